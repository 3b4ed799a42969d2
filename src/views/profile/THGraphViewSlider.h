#pragma once

#include <QWidget>

// The profile graph's vertical cursor line: one point wide, light grey, never in the way of the
// pointer (clicks pass through it to the graph). Hidden until the pointer moves over the graph.
class THGraphViewSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTag = 5;
    explicit THGraphViewSlider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

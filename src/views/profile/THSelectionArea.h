#pragma once

#include <QColor>
#include <QWidget>

// The translucent shade over a selected time range of the profile graph: its background colour
// (set by the graph) with a thin edge at each side. Hidden until a range is selected.
class THSelectionArea : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTag = 5;
    explicit THSelectionArea(QWidget *parent = nullptr);

    QColor backgroundColour() const { return m_background; }
    void setBackgroundColour(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_background;
};

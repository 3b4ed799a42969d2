#pragma once

#include <QLabel>

// The status line's text: one line that takes the room the window gives it and never asks for
// more, so that a long message (an import error with a path in it) cannot widen the window past
// the screen. A text longer than the room ends in "…" and shows whole in the tooltip; text()
// stays the whole text.
class THWindowControllerStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit THWindowControllerStatusLabel(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn in the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};

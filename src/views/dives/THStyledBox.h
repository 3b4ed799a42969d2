#pragma once

#include <QFrame>

// A box with a one-pixel border and corners of radius 3: fill grey 56 and border grey 76 in the
// dark appearance, fill 227 and border 207 in the light one, following appearance changes.
class THStyledBox : public QFrame {
    Q_OBJECT
public:
    explicit THStyledBox(QWidget *parent = nullptr);
    static QColor fillColour(bool dark);
    static QColor borderColour(bool dark);

protected:
    void paintEvent(QPaintEvent *event) override;
};

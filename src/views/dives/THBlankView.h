#pragma once

#include <QWidget>

// A plain background: the control background in the dark appearance, white in the light one,
// following appearance changes.
class THBlankView : public QWidget {
    Q_OBJECT
public:
    explicit THBlankView(QWidget *parent = nullptr);
    static QColor backgroundColour(bool dark, const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;
};

#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QWidget>

// A bar filled with a vertical gradient, a one-pixel line of the first colour along its top edge
// and one of the second along its bottom edge. The colours are shared by every such view and
// made again whenever any of them sees an appearance change: dark, a gradient from grey 32 to 44
// with lines 32 and 44; light, from grey 251 to 228 with lines (142, 153, 164) and (109, 122, 133).
class THGradientView : public QWidget {
    Q_OBJECT
public:
    explicit THGradientView(QWidget *parent = nullptr);
    struct Colours {
        QColor gradientStart;
        QColor gradientEnd;
        QColor firstLine;
        QColor secondLine;
    };
    static Colours coloursFor(bool dark);
    static const Colours &colours();
    static void remakeColours();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
};

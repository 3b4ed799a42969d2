#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QPropertyAnimation;

// A borderless window that carries a view beside a point of another window, with an arrow
// pointing at the point: the catalogue cards' edit panels hang from it. It is a frameless tool
// window that is a child of the window it points into (it stays above that window and goes
// with it), not a pop-up, so the fields inside it take the keyboard like any other window's.
//
// The window's body is a rounded rectangle in the background colour with a border, the view
// inside it with a margin; the arrow sits in the middle of the edge nearest the point, its tip
// `distance` away from the point, with rounded corners where it meets the body. The body is
// centred on the point, moved sideways as far as it takes to stay on the screen.
class THAttachedWindow : public QWidget {
    Q_OBJECT
public:
    // Where the window hangs from the point: below it (the arrow on the window's top edge) or
    // above it (the arrow on its bottom edge).
    enum Side { Below = 1, Above = 3 };

    // view: the carried view (not owned: it goes back to no parent when the window is
    // destroyed, so that its owner keeps it). window: the window pointed into; point in that
    // window's coordinates.
    THAttachedWindow(QWidget *view, QWidget *window, const QPoint &point, int side, qreal distance);
    ~THAttachedWindow() override;

    QWidget *view() const { return m_view; }
    // Carries view instead (it moves into the window when it is not there already).
    void setView(QWidget *view);
    QWidget *attachedTo() const { return parentWidget(); }
    QPoint point() const { return m_point; }
    int side() const { return m_side; }
    // Points the window at another point of its window, on that side.
    void setPoint(const QPoint &point, int side);

    // Settings of the look; the window is laid out and drawn again after each.
    void setBorderColour(const QColor &colour);
    void setBackgroundColour(const QColor &colour);
    QColor backgroundColour() const { return m_background; }
    void setBorderWidth(qreal width);
    void setViewMargin(qreal margin);
    void setCornerRadius(qreal radius);
    void setHasArrow(bool arrow);
    void setDrawsRoundCornerBesideArrow(bool round);
    void setArrowBaseWidth(qreal width);
    void setArrowHeight(qreal height);
    qreal arrowHeight() const { return m_arrowHeight; }
    qreal cornerRadius() const { return m_cornerRadius; }

    // Shows the window fully transparent and fades it in.
    void orderFrontWithFade();
    // Hides it.
    void orderOut();
    // The outline of the body and arrow, in the window's coordinates.
    QPainterPath bubblePath() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void layOut();

    QPointer<QWidget> m_view;
    QPoint m_point;
    int m_side = Below;
    qreal m_distance = 2;
    QColor m_border = Qt::gray;
    QColor m_background = Qt::white;
    qreal m_borderWidth = 1;
    qreal m_viewMargin = 2;
    qreal m_cornerRadius = 10;
    bool m_hasArrow = true;
    bool m_roundBesideArrow = true;
    qreal m_arrowBaseWidth = 15;
    qreal m_arrowHeight = 20;
    qreal m_arrowX = 0; // where the arrow sits along the edge
    QPropertyAnimation *m_fade = nullptr;
};

#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QWidget>

// A small frameless popup that points at a spot with an arrow under it: the detail bubble of
// the profile's event icons. It holds one content widget, lies above the spot at a distance,
// draws its rounded border and arrow itself and closes when the user clicks elsewhere. A click
// on the widget it belongs to closes it without reaching that widget (so that the click does
// not open it again).
class THProfileBubble : public QWidget {
    Q_OBJECT
public:
    struct Style {
        int margin = 5; // between the border and the content
        int borderWidth = 1;
        int cornerRadius = 10;
        int distance = 5; // from the spot to the arrow's tip
        int arrowBaseWidth = 7;
        int arrowHeight = 10;
        QColor background;
        QColor border;
    };

    // content becomes the window's child; owner is the widget whose clicks close it.
    THProfileBubble(QWidget *content, QWidget *owner, const Style &style);

    QWidget *content() const { return m_content; }
    const Style &style() const { return m_style; }
    // Places the window so that its arrow points at the spot (global coordinates) and shows it,
    // fading in where the platform can.
    void showPointingAt(const QPoint &globalSpot);
    // The spot it points at.
    QPoint spot() const { return m_spot; }

Q_SIGNALS:
    // The window was hidden (by a click elsewhere, by its owner or by the graph).
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The bubble's border and arrow, in the window's coordinates.
    QPainterPath outline() const;

    QWidget *m_content;
    QPointer<QWidget> m_owner;
    Style m_style;
    QPoint m_spot;
};

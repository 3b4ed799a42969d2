/*
 * Fills its whole rectangle with one flat grey; the line starts hidden at zero height, so its
 * owner sizes it before showing it.
 */
#include "THGraphViewSlider.h"

#include <QPainter>

THGraphViewSlider::THGraphViewSlider(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("graphSlider"));
    setProperty("thTag", kTag);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(1, 0);
    hide();
}

void THGraphViewSlider::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(193, 193, 193));
}

/*
 * Paints the widget in one flat colour, worked out anew at each paint so that none is kept.
 */
#include "THBlankView.h"

#include "util/THUtilitiesAppearance.h"

#include <QPainter>

THBlankView::THBlankView(QWidget *parent) : QWidget(parent) {}

QColor THBlankView::backgroundColour(bool dark, const QPalette &palette)
{
    // The palette passed in counts only when dark.
    return dark ? palette.color(QPalette::Base) : QColor(Qt::white);
}

void THBlankView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColour(THUtilities::isDarkMode(), palette()));
}

/*
 * Paints a vertical gradient with two lines over it, in colours chosen for dark or light mode. All
 * instances share one colour set, made on first use and remade when a widget gets a palette
 * change.
 */
#include "THGradientView.h"

#include "util/THColour.h"
#include "util/THUtilitiesAppearance.h"

#include <QEvent>
#include <QPainter>

namespace {
THGradientView::Colours &shared()
{
    static THGradientView::Colours colours = THGradientView::coloursFor(THUtilities::isDarkMode());
    return colours;
}
}

THGradientView::THGradientView(QWidget *parent) : QWidget(parent) {}

THGradientView::Colours THGradientView::coloursFor(bool dark)
{
    if (dark)
        return {QColor(32, 32, 32), QColor(44, 44, 44), QColor(32, 32, 32), QColor(44, 44, 44)};
    return {QColor(251, 251, 251), QColor(228, 228, 228), QColor(142, 153, 164), QColor(109, 122, 133)};
}

const THGradientView::Colours &THGradientView::colours()
{
    return shared();
}

void THGradientView::remakeColours()
{
    // Assigns through the reference shared() returns, so every instance uses the new colours at
    // its next paint.
    shared() = coloursFor(THUtilities::isDarkMode());
}

void THGradientView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        remakeColours();
        // Repaints this widget only; others repaint on their own palette event.
        update();
    }
    QWidget::changeEvent(event);
}

void THGradientView::paintEvent(QPaintEvent *)
{
    const Colours &c = colours();
    QPainter painter(this);
    // 90 degrees: from the bottom edge up.
    QLinearGradient gradient(QPointF(0, height()), QPointF(0, 0));
    // Position 0 is the bottom edge, so gradientStart lies at the bottom.
    gradient.setColorAt(0, c.gradientStart);
    gradient.setColorAt(1, c.gradientEnd);
    painter.fillRect(rect(), gradient);
    // The lines are drawn after the fill, which would otherwise cover them.
    THColour::drawPixelThickLineAtPosition(painter, c.firstLine, 0, 0, QRectF(rect()), true, false);
    THColour::drawPixelThickLineAtPosition(painter, c.secondLine, 0, 0, QRectF(rect()), true, true);
}

#include "THUtilities+Appearance.h"

#include <QGuiApplication>
#include <QPalette>

bool THUtilities::isDarkMode()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

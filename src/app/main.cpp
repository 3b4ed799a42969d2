#include "ThalvonAppDelegate.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Thalvon"));
    QApplication::setOrganizationName(QStringLiteral("Thalvon"));
    QApplication::setApplicationVersion(QStringLiteral(THALVON_VERSION));

    ThalvonAppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching())
        return 1;
    return app.exec();
}

#include "ThalvonAppDelegate.h"
#include "views/THContentViews.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Thalvon"));
    QApplication::setOrganizationName(QStringLiteral("Thalvon"));
    QApplication::setApplicationVersion(QStringLiteral(THALVON_VERSION));
    QApplication::setQuitOnLastWindowClosed(ThalvonAppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    // The window makes its content views through the makers the views register.
    THContentViews::registerContentViews();
    ThalvonAppDelegate delegate;
    QObject::connect(&delegate, &ThalvonAppDelegate::launchFinished, &app, [](bool ok) {
        if (!ok)
            QCoreApplication::exit(1);
    });
    delegate.applicationDidFinishLaunching();
    return app.exec();
}

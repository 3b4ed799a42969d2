#include "ThalvonAppDelegate.h"
#include "platform/THTemporaryFolders.h"
#include "platform/store/THStoreMemory.h"
#include "views/THContentViews.h"

#include <QApplication>

int main(int argc, char **argv)
{
    THStoreMemory::prepareHeap();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Thalvon"));
    QApplication::setOrganizationName(QStringLiteral("Thalvon"));
    QApplication::setApplicationVersion(QStringLiteral(THALVON_VERSION));
    QApplication::setQuitOnLastWindowClosed(ThalvonAppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    // Folders of an earlier run that was killed go before this run makes its own.
    THTemporaryFolders::claimAndRemoveStale();
    // The window makes its content views through the makers the views register.
    THContentViews::registerContentViews();
    // A launch that fails shows why and ends the application itself, once the user has read it.
    ThalvonAppDelegate delegate;
    delegate.openFilesWhenLaunched(ThalvonAppDelegate::filesFromArguments(QApplication::arguments()));
    delegate.applicationDidFinishLaunching();
    return app.exec();
}

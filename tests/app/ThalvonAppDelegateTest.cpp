#include "app/ThalvonAppDelegate.h"
#include "model/THUtilitiesStore.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMainWindow>

TEST(ThalvonAppDelegate, FirstLaunchCreatesTheStoreAndShowsTheWindow)
{
    qputenv("THALVON_NO_MODAL_DIALOGS", "1");
    const QString path = THUtilities::databasePath();
    QFile::remove(path);

    ThalvonAppDelegate delegate;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching()) << delegate.lastError().toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));
    ASSERT_NE(delegate.mainWindow(), nullptr);
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    EXPECT_EQ(delegate.mainWindow()->windowTitle(), QStringLiteral("Thalvon"));
}

TEST(ThalvonAppDelegate, AFileThatIsNoLogbookIsReportedAndKept)
{
    qputenv("THALVON_NO_MODAL_DIALOGS", "1");
    THTest::AllowQtWarnings allow;
    THTest::LogCapture log;
    const QString path = THUtilities::databasePath();
    QFile::remove(path);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a logbook, it is a shopping list\n");
    }
    ThalvonAppDelegate delegate;
    EXPECT_FALSE(delegate.applicationDidFinishLaunching());
    EXPECT_FALSE(delegate.lastError().isNull());
    EXPECT_EQ(delegate.mainWindow(), nullptr);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("this is not a logbook, it is a shopping list\n"));
    f.close();
    QFile::remove(path);
}

// Entry point of every test executable: an application object for the thread and event
// machinery, settings in a temporary file, a temporary folder of its own, and any Qt warning or
// key that an object's entity does not have counted as a test failure.
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#ifdef THALVON_TEST_WIDGETS
#include <QApplication>
#endif

#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObject.h"

#include <cstdio>

namespace {
void failOnQtWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    if (THTest::qtWarningsAllowed()) {
        fprintf(stderr, "(allowed) %s\n", qPrintable(message));
        return;
    }
    ADD_FAILURE() << "Qt warning: " << message.toStdString();
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir home;
    // Every run of a test program gets a temporary folder of its own (QDir::tempPath and child
    // processes follow TMPDIR): a test that looks for what an import left behind sees only its
    // own program's files, never those of another program or of a second run of the suite.
    const QString temporary = home.filePath(QStringLiteral("tmp"));
    if (!QDir().mkpath(temporary)) {
        std::fprintf(stderr, "cannot make the test's temporary folder %s\n", qPrintable(temporary));
        return 1;
    }
    qputenv("TMPDIR", temporary.toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
#ifdef THALVON_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    THSettings::shared().useFile(home.filePath(QStringLiteral("settings.ini")));
    qInstallMessageHandler(failOnQtWarnings);
    THLogging::setSink([](const QString &line) {
        THTest::checkedLogLine(line);
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    });
    THManagedObject::setUnknownKeyHandler(&THTest::failOnUnknownKey);
    ::testing::InitGoogleTest(&argc, argv);
    THTest::reportTestsSkippedForAbsentFixtures();
    return RUN_ALL_TESTS();
}

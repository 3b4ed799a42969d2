// XML files whose heads are large are told apart on a thread of the window: the window goes on
// turning meanwhile, handles the kinds when they come back, keeps the files' order, and drops
// them when it closes first. Every file is written by the test into a temporary folder.

#include "app/THAppTestSupport.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "platform/THWorker.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <iostream>

namespace XMLKindsOffWindowTest {

class XMLKindsOffWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
    }
    void TearDown() override { wc.reset(); }

    // A file of two gigabytes: the start, then a hole that reads as zero bytes.
    QString hugeFile(const QString &name, const QByteArray &start)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(start);
        EXPECT_TRUE(file.resize(qint64(2) << 30));
        return path;
    }
    QString smallFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THAppTest::ScriptedInterfaceHost host;
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    QTemporaryDir dir;
};

// The longest turn of the window's event loop while it lives, seen as the longest gap between
// the ticks of a short timer (for the record: a loaded machine stretches turns, so the test
// asserts what the window does, not how long it takes).
class TurnWatch {
public:
    TurnWatch()
    {
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { longest = std::max(longest, m_since.restart()); });
        m_since.start();
        m_tick.start();
    }
    qint64 longest = 0;

private:
    QTimer m_tick;
    QElapsedTimer m_since;
};

TEST_F(XMLKindsOffWindow, AHugeUnknownFileIsToldApartOffTheWindowAndTheOrderKept)
{
    const QString huge = hugeFile(QStringLiteral("huge.xml"), "<?xml version=\"1.0\"?>\n<logbook>\n");
    const QString small = smallFile(QStringLiteral("small.xml"), "<other/>");
    TurnWatch turns;
    wc->processFiles({huge});
    wc->processFiles({small});
    // Neither file was decided on the window's thread: the reading counts as an import, and the
    // small file waits behind the huge one.
    EXPECT_TRUE(host.alerts.isEmpty());
    EXPECT_TRUE(wc->isImporting());
    EXPECT_TRUE(wc->statusText().contains(QStringLiteral("small.xml")));
    ASSERT_TRUE(THTest::waitUntil([&] { return host.alerts.size() == 2; }, THTest::scaledTimeout(30000)));
    const QString reason = THLocalized(QStringLiteral("XMLKindUnknown"))
                               .arg(QStringLiteral("logbook"), THLocalized(QStringLiteral("XMLKindNoDocumentType")));
    EXPECT_TRUE(host.alerts[0].informativeText.contains(QStringLiteral("huge.xml")));
    EXPECT_TRUE(host.alerts[0].informativeText.contains(reason)) << host.alerts[0].informativeText.toStdString();
    EXPECT_TRUE(host.alerts[1].informativeText.contains(QStringLiteral("small.xml")));
    EXPECT_FALSE(wc->isImporting());
    std::cout << "[          ] longest window turn: " << turns.longest << " ms\n";
    RecordProperty("longest_turn_ms", int(turns.longest));

    // Small files alone are still told apart at once.
    wc->processFiles({small});
    EXPECT_EQ(host.alerts.size(), 3);
}

// The window that goes first waits for the thread it started, and what the thread handed over
// does not reach the window that has gone.
TEST_F(XMLKindsOffWindow, AWindowThatClosesFirstEndsTheReading)
{
    const QString huge = hugeFile(QStringLiteral("huge.xml"), "<dive>");
    wc->processFiles({huge, huge, huge});
    EXPECT_TRUE(host.alerts.isEmpty());
    wc.reset();
    EXPECT_FALSE(THWorker::runningNames().contains(QStringLiteral("WorkXMLKinds")));
    const qsizetype alerts = host.alerts.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(host.alerts.size(), alerts);
}

// A cancel while the kinds are read drops the files, and those waiting behind them, whole.
TEST_F(XMLKindsOffWindow, ACancelWhileTheKindsAreReadDropsTheFiles)
{
    const QString huge = hugeFile(QStringLiteral("huge.xml"), "<logbook>");
    const QString small = smallFile(QStringLiteral("small.xml"), "<other/>");
    wc->processFiles({huge});
    wc->processFiles({small});
    wc->cancelImport();
    ASSERT_TRUE(THTest::waitUntil([&] { return !wc->isImporting(); }, THTest::scaledTimeout(30000)));
    ASSERT_TRUE(THTest::waitUntil([&] { return wc->statusText().contains(QStringLiteral("huge.xml")); }));
    EXPECT_TRUE(wc->statusText().contains(QStringLiteral("small.xml")));
    EXPECT_TRUE(host.alerts.isEmpty());
}

}

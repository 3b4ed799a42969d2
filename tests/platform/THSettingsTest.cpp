// The settings file is written by a thread of the settings' own: changes and reads answer while a
// write waits for the disk, and sync() and a change of file wait until the file holds every change.
#include "platform/THSettings.h"

#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Holds every write of the settings file at its start until the test lets it go. A hold that
// lasts 30 s ends by itself and is counted: the thread it held was one the test needed to turn
// (the test's own, waiting for its own write), so the test fails instead of hanging.
class HeldWrites {
public:
    HeldWrites()
    {
        THSettings::setHoldForTesting([this] { hold(); });
    }
    ~HeldWrites()
    {
        letGo();
        THSettings::setHoldForTesting({});
    }
    // Until a write is held, delivering this thread's events meanwhile.
    bool waitForHeldWrite()
    {
        return THTest::waitUntil(
            [this] {
                std::lock_guard lock(m_mutex);
                return m_held > 0;
            },
            40000);
    }
    void letGo()
    {
        {
            std::lock_guard lock(m_mutex);
            m_letGo = true;
        }
        m_condition.notify_all();
    }
    bool overran() const
    {
        std::lock_guard lock(m_mutex);
        return m_overran;
    }

private:
    void hold()
    {
        std::unique_lock lock(m_mutex);
        ++m_held;
        if (!m_condition.wait_for(lock, std::chrono::seconds(30), [this] { return m_letGo; }))
            m_overran = true;
    }
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_held = 0;
    bool m_letGo = false;
    bool m_overran = false;
};

// Calls call on a thread of its own while writes are held: call must not return before the held
// write is let go. A wrong return comes at once; the write is let go after a short look for it.
void expectWaitsForHeldWrite(HeldWrites &writes, const std::function<void()> &call)
{
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        call();
        returned = true;
    });
    EXPECT_FALSE(THTest::waitUntil([&] { return returned.load(); }, 300))
        << "returned before the settings file held the changes";
    writes.letGo();
    caller.join();
}

// What a settings file holds on disk, read by QSettings through a copy of its own: QSettings keeps
// the values of a file this process wrote, in their types, until the file changes.
QVariantMap readFromDisk(const QString &path)
{
    static int copies = 0;
    const QString copy = path + QStringLiteral(".read%1.ini").arg(++copies);
    if (!QFile::copy(path, copy))
        return {};
    const QSettings file(copy, QSettings::IniFormat);
    QVariantMap values;
    for (const QString &key : file.allKeys())
        values.insert(key, file.value(key));
    return values;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("settings.ini"));
        settings.useFile(path);
    }
    void TearDown() override
    {
        // Back to the file every test of the program uses.
        settings.useFile(QDir::cleanPath(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/../settings.ini")));
    }
    QTemporaryDir dir;
    QString path;
    THSettings &settings = THSettings::shared();
};

TEST_F(SettingsTest, ChangesAndReadsAnswerWhileTheFileIsWritten)
{
    HeldWrites writes;
    settings.setValue(QStringLiteral("first"), 1);
    ASSERT_TRUE(writes.waitForHeldWrite());

    settings.setValue(QStringLiteral("second"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(settings.value(QStringLiteral("first")), QVariant(1));
    EXPECT_EQ(settings.value(QStringLiteral("second")),
              QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    int turns = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++turns; });
    timer.start();
    EXPECT_TRUE(THTest::waitUntil([&] { return turns >= 3; }));
    EXPECT_FALSE(writes.overran()) << "a change or the event loop waited for the settings file";

    writes.letGo();
    settings.sync();
    const QVariantMap file = readFromDisk(path);
    EXPECT_EQ(file.value(QStringLiteral("first")).toInt(), 1);
    EXPECT_EQ(file.value(QStringLiteral("second")), QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// Each value reads back from the file as QSettings itself reads it back, and a file QSettings
// wrote (a settings file of an earlier version) reads as it always did.
TEST_F(SettingsTest, SyncLeavesEveryValueInTheFileAsQSettingsWritesIt)
{
    const std::vector<std::pair<QString, QVariant>> values = {
        {QStringLiteral("bytes"), QVariant(QByteArray("\0\x01\xff=;, \n[x]", 12))},
        {QStringLiteral("list"), QVariant(QStringList{QStringLiteral("Dives"), QStringLiteral("Sites, places")})},
        {QStringLiteral("rect"), QVariant(QRect(10, -20, 300, 400))},
        {QStringLiteral("size"), QVariant(QSize(640, 480))},
        {QStringLiteral("point"), QVariant(QPoint(-3, 7))},
        {QStringLiteral("flag"), QVariant(true)},
        {QStringLiteral("text"), QVariant(QStringLiteral("a = b; c \"d\" é"))},
        {QStringLiteral("Window/number"), QVariant(42)},
        {QStringLiteral("Window/gone"), QVariant(1.5)},
    };
    const QString reference = dir.filePath(QStringLiteral("reference.ini"));
    {
        QSettings written(reference, QSettings::IniFormat);
        for (const auto &[key, value] : values)
            written.setValue(key, value);
        written.remove(QStringLiteral("Window/gone"));
    }

    HeldWrites writes;
    for (const auto &[key, value] : values)
        settings.setValue(key, value);
    settings.remove(QStringLiteral("Window/gone"));
    ASSERT_TRUE(writes.waitForHeldWrite());
    expectWaitsForHeldWrite(writes, [&] { settings.sync(); });

    const QVariantMap expected = readFromDisk(reference);
    ASSERT_EQ(expected.size(), int(values.size()) - 1);
    EXPECT_EQ(readFromDisk(path), expected);

    const QString earlier = dir.filePath(QStringLiteral("earlier.ini"));
    ASSERT_TRUE(QFile::copy(reference, earlier));
    settings.useFile(earlier);
    for (const auto &[key, value] : values) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(settings.value(key), expected.value(key));
    }
}

TEST_F(SettingsTest, ValuesSetFromSeveralThreadsAtOnceAllReachTheFile)
{
    HeldWrites writes;
    settings.setValue(QStringLiteral("start"), 0);
    ASSERT_TRUE(writes.waitForHeldWrite());

    constexpr int threads = 4;
    constexpr int keys = 25;
    auto keyOf = [](int t, int k) { return QStringLiteral("thread%1/key%2").arg(t).arg(k); };
    std::atomic<int> ready{0};
    std::vector<std::thread> setters;
    for (int t = 0; t < threads; ++t)
        setters.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) {}
            for (int k = 0; k < keys; ++k) {
                settings.setValue(keyOf(t, k), t * 100 + k);
                EXPECT_EQ(settings.intValue(keyOf(t, k)), t * 100 + k);
            }
        });
    for (std::thread &setter : setters)
        setter.join();
    writes.letGo();
    settings.sync();

    const QVariantMap file = readFromDisk(path);
    for (int t = 0; t < threads; ++t)
        for (int k = 0; k < keys; ++k)
            EXPECT_EQ(file.value(keyOf(t, k)).toInt(), t * 100 + k) << keyOf(t, k).toStdString();
}

TEST_F(SettingsTest, UseFileFinishesTheFileBeforeIt)
{
    const QString second = dir.filePath(QStringLiteral("second.ini"));
    {
        HeldWrites writes;
        settings.setValue(QStringLiteral("old"), QStringLiteral("first file"));
        ASSERT_TRUE(writes.waitForHeldWrite());
        expectWaitsForHeldWrite(writes, [&] { settings.useFile(second); });
    }
    EXPECT_EQ(readFromDisk(path), (QVariantMap{{QStringLiteral("old"), QStringLiteral("first file")}}));
    EXPECT_FALSE(settings.contains(QStringLiteral("old")));

    settings.setValue(QStringLiteral("new"), QStringLiteral("second file"));
    settings.sync();
    EXPECT_EQ(readFromDisk(second), (QVariantMap{{QStringLiteral("new"), QStringLiteral("second file")}}));
    EXPECT_EQ(readFromDisk(path).keys(), QStringList{QStringLiteral("old")});
}

}

// The diagnostic memory dump over a simulated computer: the archive's contents, the channel
// order by brand, cancel and failures, the private folder and the logbook archive.

#include "THDownloadTestSupport.h"

#include "download/THMemoryDump.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THZipArchive.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

using namespace THDownloadTest;

namespace {

// The dump reports to this host and asks it whether to stop. The mutex guards both lists while a
// dump reports; the tests read them without it, so only after run() has returned.
class RecordingDumpHost : public THMemoryDumpHost {
public:
    void dumpStatus(const QString &text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        statuses.append(text);
    }
    void dumpProgress(double percent) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        progress.append(percent);
        // A negative threshold means no cancel. With 40, the first report of 40 percent or more
        // raises the flag, and it stays up until a test lowers it. The flag is atomic because
        // dumpShouldCancel reads it without the mutex.
        if (cancelAtPercent >= 0 && percent >= cancelAtPercent)
            cancel = true;
    }
    bool dumpShouldCancel() override { return cancel.load(); }

    QStringList statuses;
    QList<double> progress;
    double cancelAtPercent = -1;
    std::atomic<bool> cancel{false};

private:
    std::mutex m_mutex;
};

// Byte i is 13 * i + 5 modulo 256: 5, 18, 31, and at i = 20, 265 wraps to 9. As 13 is odd, the
// pattern repeats only every 256 bytes, so a comparison notices bytes that moved, except by a
// multiple of 256.
QByteArray image(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + 5) & 0xFF);
    return bytes;
}

// Each test sets adjust if it needs to, calls install for a family, then dump. Archive, folder and
// host are shared by all dumps of one test, so a later dump meets what an earlier one left.
class MemoryDumpTest : public DownloadStoreTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first. A failed ASSERT below leaves SetUp at once, and GoogleTest
        // then skips the test body, so no test runs without its terminal or folder.
        DownloadStoreTest::SetUp();
        ASSERT_TRUE(m_terminal.isValid());
        ASSERT_TRUE(m_out.isValid());
        // The port under a name with a non-ASCII letter, so a device-layer log line carries one.
        m_port = m_out.filePath(QStringLiteral("tty.Tauchcomputer-\u00e4"));
        // The port is a link to the pseudo terminal: the dump and its log use the link's name,
        // while the terminal's own path still serves to check that the port was released.
        ASSERT_TRUE(QFile::link(m_terminal.path(), m_port));
        m_folder = m_out.filePath(QStringLiteral("dumps"));
        QDir().mkpath(m_folder);
    }

    // The returned simulation is the installed object itself, so a test can read its observations
    // after the dump.
    std::shared_ptr<thdc::simulation> install(thdc::family_t family, QByteArray memory, unsigned int chunk = 1024)
    {
        thdc::simulation_config config;
        config.memory.assign(memory.cbegin(), memory.cend());
        config.dumpChunk = chunk;
        // Runs after memory and chunk are set, so a test can override either, and before the
        // simulation is built from the config. A test must therefore assign adjust before it calls
        // install.
        adjust(config);
        auto simulation = std::make_shared<thdc::simulation>(config);
        thdc::simulation_install(family, simulation);
        return simulation;
    }

    THMemoryDump::Result dump(const QString &title, const QString &port = QString())
    {
        // Only a null port stands for the linked terminal. QString() is null, but
        // QStringLiteral("") is empty without being null, so it reaches the dump as an empty port,
        // which the "empty port" case needs.
        return THMemoryDump::run({port.isNull() ? m_port : port, title}, m_host, m_folder);
    }

    QString archive() const { return QDir(m_folder).filePath(QStringLiteral("diagnostic.zip")); }

    // Does nothing by default, so install can call it unchecked; calling an empty std::function
    // would throw.
    std::function<void(thdc::simulation_config &)> adjust = [](thdc::simulation_config &) {};
    PseudoTerminal m_terminal;
    QTemporaryDir m_out;
    QString m_port;
    QString m_folder;
    RecordingDumpHost m_host;
};

}

TEST_F(MemoryDumpTest, TheArchiveHoldsTheMemoryAndAUtf8Log)
{
    // The size is no multiple of the 1024-byte chunk: nine chunks make 9216 bytes and leave 784,
    // so the comparison below also covers a short end.
    const QByteArray memory = image(10000);
    install(thdc::FAMILY_CRESSI_LEONARDO, memory);
    const THMemoryDump::Result result = dump(QStringLiteral("Cressi Leonardo"));

    EXPECT_FALSE(result.failed);
    EXPECT_TRUE(result.holdsMemory);
    EXPECT_EQ(result.archivePath, archive());
    EXPECT_EQ(m_host.statuses,
              (QStringList{QStringLiteral("Device connected..."), QStringLiteral("Downloading data..."),
                           QStringLiteral("Diagnostics saved. Please email to support!")}));
    ASSERT_FALSE(m_host.progress.isEmpty());
    EXPECT_EQ(m_host.progress.first(), 0.0);
    EXPECT_EQ(m_host.progress.last(), 100.0);

    EXPECT_EQ(THZipArchive::entryNames(archive()),
              (QStringList{QStringLiteral("diagnostic.bin"), QStringLiteral("diagnostic.log")}));
    EXPECT_EQ(THZipArchive::entryData(archive(), QStringLiteral("diagnostic.bin")), memory);
    const QByteArray log = THZipArchive::entryData(archive(), QStringLiteral("diagnostic.log"));
    const QString text = QString::fromUtf8(log);
    // fromUtf8 puts a replacement character where bytes are not valid UTF-8, so encoding the text
    // again gives back the same bytes only for a valid log. The letter in the port name makes sure
    // there is a multi-byte character to check.
    EXPECT_EQ(text.toUtf8(), log) << "the log is UTF-8";
    EXPECT_TRUE(text.contains(QStringLiteral("INFO: Open: name=") + m_port)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Opening a simulated Cressi Leonardo")));
    EXPECT_FALSE(log.endsWith('\n'));
    // Each line: seconds with three decimals, the level, the message.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3} [A-Z]+: ")).match(text).hasMatch());
}

TEST_F(MemoryDumpTest, ChannelsByBrand)
{
    struct Case {
        const char *name;
        const char *title;
        thdc::family_t family;
        std::vector<FakeCableScript> cables;
        bool usbhid;
        thdc::transport_t transport;
        QStringList cableEvents; // what the fake cables saw
    };
    // The first two cases attach the same cable and both end with the serial transport; only the
    // cable events tell them apart. The Oceanic title opens the cable, the Suunto title leaves it
    // alone and takes the port.
    const Case cases[] = {
        {"Oceanic: the second cable",
         "Oceanic Veo 250",
         thdc::FAMILY_OCEANIC_VEO250,
         {{0x0403, 0x6015, {}, 0, false}},
         false,
         thdc::TRANSPORT_SERIAL,
         {QStringLiteral("open 0")}},
        {"Suunto without its cable: the port",
         "Suunto Vyper",
         thdc::FAMILY_SUUNTO_VYPER,
         {{0x0403, 0x6015, {}, 0, false}},
         false,
         thdc::TRANSPORT_SERIAL,
         {}},
        {"G2 over USB-HID", "Scubapro G2", thdc::FAMILY_UWATEC_SMART, {}, true, thdc::TRANSPORT_USBHID, {}},
        {"G2 without USB-HID: the port",
         "Scubapro G2",
         thdc::FAMILY_UWATEC_SMART,
         {},
         false,
         thdc::TRANSPORT_SERIAL,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCables cables(c.cables);
        // The lambda holds the loop's case by reference, so it may run only within this iteration,
        // as install does on the next line.
        adjust = [&](thdc::simulation_config &config) { config.usbhidAttached = c.usbhid; };
        auto simulation = install(c.family, image(300));
        THTest::LogCapture log;
        const THMemoryDump::Result result = dump(QString::fromLatin1(c.title));
        EXPECT_TRUE(result.holdsMemory);
        EXPECT_EQ(simulation->observations().transport, c.transport);
        EXPECT_EQ(cables.backend().events().filter(QStringLiteral("open")), c.cableEvents);
        // Serial transport without a cable opened means the dump fell back to the port. The G2
        // without USB-HID meets this condition and the next, so its log must tell of both failed
        // attempts.
        if (c.transport == thdc::TRANSPORT_SERIAL && c.cableEvents.isEmpty()) {
            EXPECT_TRUE(log.contains(QStringLiteral("[Dumper] D2XX open failed, resetting context.")));
            EXPECT_TRUE(log.contains(QStringLiteral("[Dumper] D2XX unavailable or failed, looking for port")));
        }
        if (QString::fromLatin1(c.title).contains(QLatin1String("G2")) && !c.usbhid) {
            EXPECT_TRUE(log.contains(QStringLiteral("[USBHID] No dive computer found.")));
            EXPECT_TRUE(log.contains(QStringLiteral("[Dumper] Failed to open HID device.")));
        }
    }
    // The lists compare in order. The Oceanic case above attaches only the second of these two
    // cables, so it also shows that the search goes past a first one that is absent.
    EXPECT_EQ(THMemoryDump::cablesForTitle(QStringLiteral("Oceanic Atom 2.0")),
              (QList<THVendorDescription>{{0x0403, 0xF460}, {0x0403, 0x6015}}));
    EXPECT_EQ(THMemoryDump::cablesForTitle(QStringLiteral("Cressi Goa")),
              (QList<THVendorDescription>{{0x0403, 0x87D0}}));
    EXPECT_TRUE(THMemoryDump::cablesForTitle(QStringLiteral("Mares Puck")).isEmpty());
}

TEST_F(MemoryDumpTest, CancelledAndFailedAttemptsArchiveOnlyTheirLog)
{
    // A first, good dump leaves its memory in the folder.
    install(thdc::FAMILY_CRESSI_LEONARDO, image(5000));
    ASSERT_TRUE(dump(QStringLiteral("Cressi Leonardo")).holdsMemory);

    struct Case {
        const char *name;
        const char *title;
        std::function<void(thdc::simulation_config &)> adjust;
        double cancelAt;
        QString port;
        QString status;
        // Also gives the expected cancelled flag, as its opposite. A row is thus either failed or
        // cancelled, and a dump that succeeds does not fit this table.
        bool failed;
    };
    const Case cases[] = {
        {"cancelled", "Cressi Leonardo", [](thdc::simulation_config &) {}, 40, QString(), QStringLiteral("Cancelled."),
         false},
        {"read error", "Cressi Leonardo", [](thdc::simulation_config &c) { c.failBeforeChunk = 2; }, -1, QString(),
         QStringLiteral("Error downloading memory: -6"), true},
        // A family whose protocol reads dives one by one says so, not a bare status.
        {"no whole-memory read", "Cressi Leonardo",
         [](thdc::simulation_config &c) {
             // Fails before any chunk is read. The unsupported status selects the localized text,
             // where the read error above puts its number into the message.
             c.failBeforeChunk = 0;
             c.failStatus = thdc::STATUS_UNSUPPORTED;
         },
         -1, QString(), THLocalized(QStringLiteral("DumpUnsupported")), true},
        {"device does not open", "Cressi Leonardo",
         [](thdc::simulation_config &c) { c.openStatus = thdc::STATUS_TIMEOUT; }, -1, QString(),
         QStringLiteral("Failed opening device."), true},
        {"no such port", "Cressi Leonardo", [](thdc::simulation_config &) {}, -1, QStringLiteral("/nonexistent/tty"),
         QStringLiteral("Failed opening the serial port."), true},
        {"empty port", "Cressi Leonardo", [](thdc::simulation_config &) {}, -1, QStringLiteral(""),
         QStringLiteral("Failed opening the serial port."), true},
        {"unknown title", "Cressi Leonardo 2", [](thdc::simulation_config &) {}, -1, QString(),
         QStringLiteral("Invalid device. Contact Support."), true},
        {"events refused", "Cressi Leonardo", [](thdc::simulation_config &c) { c.eventsStatus = thdc::STATUS_IO; }, -1,
         QString(), QStringLiteral("Failed to set events: -6"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        adjust = c.adjust;
        // Chunks of 500 split the 5000 bytes into ten, so the read error before chunk 2 comes well
        // before the end of the memory.
        install(thdc::FAMILY_CRESSI_LEONARDO, image(5000), 500);
        m_host.statuses.clear();
        // The host outlives the iteration. Without this reset the flag raised by the first case
        // would cancel the read error case too.
        m_host.cancel = false;
        m_host.cancelAtPercent = c.cancelAt;
        const THMemoryDump::Result result = dump(QString::fromLatin1(c.title), c.port);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.cancelled, !c.failed);
        EXPECT_FALSE(result.holdsMemory);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(m_host.statuses.last(), c.status);
        EXPECT_EQ(THZipArchive::entryNames(archive()), QStringList{QStringLiteral("diagnostic.log")});
        // The first dump's memory is still in the folder, but not in this archive.
        EXPECT_TRUE(QFile::exists(QDir(m_folder).filePath(QStringLiteral("diagnostic.bin"))));
        // Checked after each case, since the terminal must be released on every way out, including
        // those that stop before or just after opening.
        EXPECT_TRUE(portIsFree(m_terminal.path()));
    }
}

TEST_F(MemoryDumpTest, TheScratchFolderIsPrivate)
{
    QString error;
    const QString folder = THMemoryDump::scratchFolder(&error);
    ASSERT_FALSE(folder.isEmpty()) << error.toStdString();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("Thalvon/Dumps")));
    EXPECT_FALSE(folder.startsWith(QDir::tempPath() + QStringLiteral("/Thalvon")));
    // Masks out the owner's bits and requires that group and others have none of read, write or
    // execute.
    EXPECT_EQ(QFileInfo(folder).permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther
                     | QFileDevice::ExeGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    // A folder opened up by someone is made private again.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    // The second call must return the same folder with its permissions repaired, not a new one. A
    // new QFileInfo is then needed because an existing one may hold cached permissions.
    EXPECT_EQ(THMemoryDump::scratchFolder(), folder);
    EXPECT_FALSE(QFileInfo(folder).permissions() & QFileDevice::ReadOther);
}

TEST_F(MemoryDumpTest, TheLogbookArchiveOpensAsAStoreWithTheSavedDives)
{
    insertDive(QStringLiteral("first"));
    insertDive(QStringLiteral("second"));
    QString error;
    const QString archivePath = THMemoryDump::writeDataArchive(storePath(), m_folder, &error);
    ASSERT_FALSE(archivePath.isEmpty()) << error.toStdString();
    EXPECT_EQ(QFileInfo(archivePath).fileName(), QStringLiteral("thalvon_data.zip"));
    EXPECT_EQ(THZipArchive::entryNames(archivePath), QStringList{QStringLiteral("Thalvon.sqlite")});
    // The store's copy may remain only inside the archive, not loose in the folder.
    EXPECT_FALSE(QFile::exists(QDir(m_folder).filePath(QStringLiteral("Thalvon.sqlite"))));

    QTemporaryDir unpacked;
    ASSERT_TRUE(THZipArchive::extract(archivePath, unpacked.path(), {}, nullptr));
    // A second coordinator opens the unpacked file, so the count below comes from the archive and
    // not from the fixture's own store. It must find the two dives inserted above.
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError openError;
    ASSERT_TRUE(coordinator->addPersistentStore(unpacked.filePath(QStringLiteral("Thalvon.sqlite")), {}, &openError));
    THManagedObjectContext copy(THConcurrencyType::MainQueue, coordinator);
    EXPECT_EQ(copy.countForFetchRequest(THFetchRequest(THDive::entityName())), 2);

    // A missing store is told by the empty path and the error text. The archive of the first call
    // went to the same folder, so a file there would prove nothing.
    EXPECT_TRUE(
        THMemoryDump::writeDataArchive(m_out.filePath(QStringLiteral("missing.sqlite")), m_folder, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

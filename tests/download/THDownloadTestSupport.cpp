/*
 * Lets download tests run imports without a dive computer attached. Dives are short text records
 * that a small registered parser turns into stored dives. The store fixture creates the
 * coordinator, context and importer, and runToEnd drives that importer while a recording host logs
 * its calls as "kind:argument" strings for later checks. Device traffic goes through a
 * pseudo-terminal or through a cable backend set with FT_SetBackend. That backend is shared by the
 * whole process, so what a test installs has to be replaced afterwards. Scripted cables replay
 * given bytes and log to their backend under its mutex, while line cables pass bytes on to a
 * terminal.
 */
#include "THDownloadTestSupport.h"

#include "download/THImportMode.h"
#include "download/THImporter.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "parsers/THParser.h"
#include "parsers/THParserRegistry.h"
#include "platform/THSettings.h"
#include "platform/dc/THDc.h"
#include "simulators/device/SimulatedDevice.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "support/THTestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace THDownloadTest {

// ---- Simulated dives and their parser ---------------------------------------------------------

std::vector<unsigned char> simulatedDive(int number, double depth)
{
    // simulatedDive(3, 20.0) gives "dive 3 depth 20". The parser accepts only digits and dots for
    // the depth, so a negative depth, or one printed with an exponent, comes out as a damaged
    // dive.
    const QByteArray text = QStringLiteral("dive %1 depth %2").arg(number).arg(depth).toLatin1();
    return {text.begin(), text.end()};
}

std::vector<unsigned char> damagedDive()
{
    // The word "dive" does occur, but the parser's pattern is anchored at the start, so the two
    // leading control bytes are enough to make it fail.
    const QByteArray text("\x01\x02 not a dive");
    return {text.begin(), text.end()};
}

std::vector<unsigned char> fingerprintOf(int number)
{
    // The number goes in low byte first: 300 (0x012C) gives 2C 01 F0 0D. Only 16 bits are kept, so
    // numbers 65536 apart share a fingerprint.
    return {static_cast<unsigned char>(number & 0xFF), static_cast<unsigned char>((number >> 8) & 0xFF), 0xF0, 0x0D};
}

namespace {

// "dive <n> depth <m>": a Dive "<serial>-<n>" starting <n> days after 2024-01-01 10:00, of that
// depth. Known dives are reported as existing unless every dive is wanted.
class SimulatedDiveParser : public THParser {
public:
    explicit SimulatedDiveParser(THDive *dive) : THParser(dive) {}

protected:
    // The checks run from the bytes to the store: format, device, known identifier, and only then
    // the preparation and filling of the dive. A damaged or already known dive therefore returns
    // before any value is set on dive().
    THParseResult parseDive() override
    {
        // Static, so the pattern is compiled once and shared by all later parses.
        static const QRegularExpression form(QStringLiteral("^dive (\\d+) depth ([0-9.]+)$"));
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(data()));
        if (!match.hasMatch())
            return fail(QStringLiteral("Damaged simulated dive"));
        if (!checkDevice())
            return THParseResultFailed;
        const int number = match.captured(1).toInt();
        setIdentifier(QStringLiteral("%1-%2").arg(serial()).arg(number));
        // AllDives short-circuits the lookup, so a dive already in the store is parsed again. In
        // the other modes the identifier must be set before this line, because the lookup uses it.
        if (THImportModes::currentMode() != THImportMode::AllDives && diveExistsWithIdentifier(identifier()))
            return THParseResultDiveExists;
        if (!prepareDive())
            return THParseResultFailed;
        dive()->setValueForKey(QStringLiteral("maxDepth"), match.captured(2).toDouble());
        // Dive 3 starts on 2024-01-04 at 10:00, so a higher number means a later dive and no two
        // numbers share a day.
        dive()->setDate(QDateTime(QDate(2024, 1, 1), QTime(10, 0)).addDays(number));
        setParserTypeAndVersion(simulatedParserType, 1);
        return THParseResultSuccess;
    }
};

}

void registerSimulatedDiveParser()
{
    // Each SetUp calls this function, but the registry is shared by the whole process; the flag
    // keeps the parser from being registered again for every test.
    static std::once_flag once;
    std::call_once(once, [] {
        THParserRegistry::shared().registerParser(simulatedParserType, 1, [](THDive *dive) {
            return std::unique_ptr<THParser>(new SimulatedDiveParser(dive));
        });
    });
}

// ---- Host -----------------------------------------------------------------------------------

QStringList RecordingHost::callsOf(const QString &kind) const
{
    QStringList found;
    // The colon belongs to the prefix, so a kind never matches a longer kind that merely starts
    // with it. Only this first colon is cut off: "error:Port: busy" yields "Port: busy".
    const QString prefix = kind + QLatin1Char(':');
    for (const QString &call : calls) {
        if (call.startsWith(prefix))
            found.append(call.mid(prefix.size()));
    }
    return found;
}

// The kind is the text before the first colon. Repeats are kept, so an import that reports its end
// twice shows up as two entries.
QStringList RecordingHost::endCalls() const
{
    QStringList found;
    for (const QString &call : calls) {
        const QString kind = call.section(QLatin1Char(':'), 0, 0);
        if (kind == QLatin1String("complete") || kind == QLatin1String("error") || kind == QLatin1String("notice")
            || kind == QLatin1String("cancelled"))
            found.append(kind);
    }
    return found;
}

// Selects the same calls as endCalls but keeps the whole entry. A cancelled import has no argument
// and appears as "cancelled:", with the colon.
QStringList RecordingHost::ends() const
{
    QStringList found;
    for (const QString &call : calls) {
        const QString kind = call.section(QLatin1Char(':'), 0, 0);
        if (kind == QLatin1String("complete") || kind == QLatin1String("error") || kind == QLatin1String("notice")
            || kind == QLatin1String("cancelled"))
            found.append(call);
    }
    return found;
}

// ---- Store fixture --------------------------------------------------------------------------

void DownloadStoreTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // The old value is kept for TearDown. Until then, code that finds the data folder through this
    // variable lands in the temporary directory instead of the user's own.
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    THSettings::shared().remove(QStringLiteral("serialPort"));
    THSettings::shared().remove(THImporter::interruptedSettingKey);
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    registerSimulatedDiveParser();
    thdc::simulation_uninstall_all();
    // A backend without scripts lists no cables and refuses every index, so a test sees a cable
    // only if it installs one itself.
    FT_SetBackend(std::make_shared<FakeCableBackend>(std::vector<FakeCableScript>{}));

    // Must come before storePath(), which builds the file name from this number; the first store
    // is Thalvon-1.sqlite.
    ++m_storeNumber;
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(m_coordinator->addPersistentStore(storePath(), {}, &error)) << error.toString().toStdString();
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
}

QString DownloadStoreTest::storePath() const
{
    return m_dir.filePath(QStringLiteral("Thalvon-%1.sqlite").arg(m_storeNumber));
}

void DownloadStoreTest::TearDown()
{
    // Taken down in the reverse order of SetUp: the context goes before the coordinator it was
    // built on.
    m_context.reset();
    m_coordinator.reset();
    thdc::simulation_uninstall_all();
    FT_SetBackend(nullptr);
    THSettings::shared().remove(THImportModes::settingKey);
    THSettings::shared().remove(QStringLiteral("serialPort"));
    THSettings::shared().remove(QStringLiteral("units"));
    THSettings::shared().remove(THImporter::interruptedSettingKey);
    qputenv("XDG_DATA_HOME", m_previousDataHome);
}

// The save is checked with EXPECT because ASSERT needs a function returning void. If saving fails,
// the test is marked as failed but still gets the dive back and goes on.
THDive *DownloadStoreTest::insertDive(const QString &identifier)
{
    auto *dive = m_context->insertNewObject<THDive>(THDive::entityName());
    dive->setValueForKey(QStringLiteral("identifier"), identifier);
    THError error;
    EXPECT_TRUE(m_context->save(&error)) << error.toString().toStdString();
    return dive;
}

QStringList DownloadStoreTest::diveIdentifiers()
{
    QStringList identifiers;
    for (THManagedObject *dive : m_context->executeFetchRequest(THFetchRequest(THDive::entityName())))
        identifiers.append(dive->valueForKey(QStringLiteral("identifier")).toString());
    // The fetch asks for no order, so sorting makes the result comparable. It sorts as text:
    // "S-10" comes before "S-2".
    identifiers.sort();
    return identifiers;
}

int DownloadStoreTest::countOf(const QString &entity)
{
    return static_cast<int>(m_context->countForFetchRequest(THFetchRequest(entity)));
}

std::shared_ptr<WiredTestImporter> DownloadStoreTest::makeImporter(const QString &brand, const QString &model)
{
    // The download member is left as constructed. The test fills it in before the run, because
    // import() hands it to runWiredDownload.
    auto importer = std::make_shared<WiredTestImporter>();
    importer->setPsc(m_coordinator);
    importer->setSelectedManufacturer(brand);
    importer->setModel(model);
    importer->setDeviceRoot(m_dir.filePath(QStringLiteral("dev"))); // an empty device folder
    return importer;
}

// Needs a new RecordingHost for each run: nothing here resets host.ended, so a used host would
// satisfy the first wait at once. The number of end reports is not judged here; a test reads
// host.endCount for that.
bool DownloadStoreTest::runToEnd(const std::shared_ptr<THImporter> &importer, RecordingHost &host)
{
    importer->setWindowController(&host);
    // Counted before the import starts, as the level to return to. With one owner the count is 1,
    // rises while the run holds the importer, and must be exactly 1 again. The test must not copy
    // or drop the pointer meanwhile, or the comparison never holds.
    const long owners = importer.use_count();
    THWorker importerRun = THImporter::startImport(importer);
    const bool ended = THTest::waitUntil([&] { return host.ended; }, 15000);
    // The thread lets the importer go once the run is over.
    const bool released = THTest::waitUntil([&] { return importer.use_count() == owners; }, 5000);
    // Anything still queued (a second end report would be a fault) arrives now.
    THTest::waitUntil([] { return false; }, 50);
    // Both waits run even if the first times out, so a stuck import takes about 20 seconds to
    // return false.
    return ended && released;
}

// The store number stays the same, so this opens the same file with the dives saved so far. Dives
// from insertDive belong to the context reset here and should be fetched again. Importers made
// earlier were given the old coordinator, so call this before makeImporter.
void DownloadStoreTest::reopenReadOnly()
{
    m_context.reset();
    m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    ASSERT_TRUE(m_coordinator->addPersistentStore(storePath(), {{THStoreOption::ReadOnly, true}}, &error))
        << error.toString().toStdString();
    m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
}

// ---- Pseudo-terminal ------------------------------------------------------------------------

bool portIsFree(const QString &path)
{
    // Opening the port is the test itself, and it rests on serial_open refusing a port still in
    // use. The stream is closed at once so that the probe does not occupy the port.
    thdc::iostream_t *stream = nullptr;
    const bool opened = thdc::serial_open(&stream, nullptr, path.toUtf8().constData()) == thdc::STATUS_SUCCESS;
    thdc::iostream_close(stream);
    return opened;
}

PseudoTerminal::PseudoTerminal()
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process, and
    // O_CLOEXEC keeps child programs from inheriting it. On failure m_master stays negative and
    // isValid() is false.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0)
        return;
    char name[256] = {};
    // The terminal side can be opened by path only after it has been granted and unlocked. If a
    // step fails, the descriptor is closed and set back to -1, so the destructor does not close it
    // a second time.
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 || ptsname_r(m_master, name, sizeof name) != 0) {
        ::close(m_master);
        m_master = -1;
        return;
    }
    m_path = QString::fromLocal8Bit(name);
}

PseudoTerminal::~PseudoTerminal()
{
    closeController();
}

void PseudoTerminal::write(const QByteArray &bytes)
{
    // One write may take only part of the bytes, so the loop continues from the first byte not yet
    // sent. A failed ASSERT leaves only this function; the calling test carries on unless it
    // checks for the failure.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0) << "writing to the pseudo-terminal failed";
        done += n;
    }
}

QByteArray PseudoTerminal::read(int size, int timeoutMs)
{
    QByteArray bytes;
    struct pollfd entry {
        m_master, POLLIN, 0
    };
    // The time-out applies to each wait, not to the whole call, so bytes that trickle in can
    // stretch it beyond timeoutMs. Reading stops at size bytes, at a silent interval or at an
    // error, and returns what has come so far.
    while (bytes.size() < size && ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN)) {
        char chunk[256];
        const ssize_t n =
            ::read(m_master, chunk, std::min<size_t>(sizeof chunk, static_cast<size_t>(size - bytes.size())));
        if (n <= 0)
            break;
        bytes.append(chunk, n);
    }
    return bytes;
}

void PseudoTerminal::closeController()
{
    // The check and the reset to -1 let a test close the controlling side early, to play a device
    // that vanishes, and leave the destructor nothing to do.
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

// ---- Fake FTDI cables -----------------------------------------------------------------------

class FakeCable : public FT_Cable {
public:
    // The backend outlives its cables: FakeCables keeps it until the test ends.
    FakeCable(FakeCableBackend *backend, const FakeCableScript &script)
        : m_backend(backend), m_incoming(script.incoming), m_drainPolls(script.drainPolls)
    {
    }

    FT_STATUS read(unsigned char *buffer, DWORD size, DWORD *got) override
    {
        // Never waits. With 10 scripted bytes and reads of 4, the results are 4, 4, 2 and then 0,
        // still with FT_OK. Empty reads are not logged, so the number of polls does not change
        // events().
        const DWORD n = std::min<DWORD>(size, static_cast<DWORD>(m_incoming.size()));
        std::copy_n(m_incoming.constData(), n, buffer);
        m_incoming.remove(0, n);
        *got = n;
        if (n)
            m_backend->note(QStringLiteral("read %1").arg(n));
        return FT_OK;
    }
    FT_STATUS write(const unsigned char *buffer, DWORD size, DWORD *written) override
    {
        const QByteArray bytes(reinterpret_cast<const char *>(buffer), size);
        {
            // The lock ends with this block because note() takes the same mutex, which is not
            // recursive; calling it with the lock held would deadlock.
            std::lock_guard<std::mutex> lock(m_backend->m_mutex);
            m_backend->m_written.append(bytes);
        }
        m_backend->note(QStringLiteral("write %1").arg(QString::fromLatin1(bytes.toHex())));
        // Each write starts the countdown afresh; polls left over from an earlier write are not
        // added.
        m_pending = m_drainPolls;
        *written = size;
        return FT_OK;
    }
    FT_STATUS queueStatus(DWORD *rxBytes, DWORD *txBytes) override
    {
        *rxBytes = static_cast<DWORD>(m_incoming.size());
        *txBytes = m_pending != 0 ? 3 : 0;
        // Counted down after the answer is set: with drainPolls 2, the queries after a write
        // report 3, 3 and then 0 bytes. A value of -1 is never counted down, so the queue stays
        // full.
        if (m_pending > 0)
            --m_pending;
        m_backend->note(QStringLiteral("status tx=%1").arg(*txBytes));
        return FT_OK;
    }
    FT_STATUS purge(ULONG mask) override
    {
        // Drops all scripted bytes not yet read, so a program that purges before reading loses the
        // answer prepared for it. Purging the transmit side is only logged and leaves the
        // countdown alone.
        if (mask & FT_PURGE_RX)
            m_incoming.clear();
        m_backend->note(QStringLiteral("purge %1").arg(mask));
        return FT_OK;
    }
    FT_STATUS setBaudRate(ULONG baudRate) override
    {
        m_backend->note(QStringLiteral("baud %1").arg(baudRate));
        return FT_OK;
    }
    FT_STATUS setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) override
    {
        m_backend->note(QStringLiteral("data %1 %2 %3").arg(wordLength).arg(stopBits).arg(parity));
        return FT_OK;
    }
    FT_STATUS setFlowControl(USHORT flowControl, UCHAR, UCHAR) override
    {
        // Padded to four hex digits, so 256 is logged as "flow 0x0100".
        m_backend->note(QStringLiteral("flow 0x%1").arg(flowControl, 4, 16, QLatin1Char('0')));
        return FT_OK;
    }
    FT_STATUS setDtr(bool on) override
    {
        m_backend->note(QStringLiteral("dtr %1").arg(on));
        return FT_OK;
    }
    FT_STATUS setRts(bool on) override
    {
        m_backend->note(QStringLiteral("rts %1").arg(on));
        return FT_OK;
    }
    FT_STATUS setBreak(bool on) override
    {
        m_backend->note(QStringLiteral("break %1").arg(on));
        return FT_OK;
    }
    FT_STATUS close() override
    {
        // Logged only on an explicit call, not on destruction, so a "close" event shows that the
        // program itself closed the cable.
        m_backend->note(QStringLiteral("close"));
        return FT_OK;
    }

private:
    FakeCableBackend *m_backend;
    QByteArray m_incoming;
    int m_drainPolls;
    int m_pending = 0;
};

FT_STATUS FakeCableBackend::list(const std::vector<DWORD> &ids, std::vector<FT_ListedCable> &cables)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // open() takes an index into the latest listing, not into the scripts. If only script 1
    // matches the ids, m_listed is {1}, and open(0) opens script 1 and logs "open 1".
    m_listed.clear();
    for (size_t i = 0; i < m_scripts.size(); ++i) {
        // Vendor id in the upper 16 bits, product id in the lower: the default script gives
        // 0x04036001.
        const DWORD id = m_scripts[i].vid << 16 | m_scripts[i].pid;
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            continue;
        FT_ListedCable cable;
        cable.id = id;
        cable.location = static_cast<DWORD>(i);
        cable.serialNumber = QStringLiteral("FAKE%1").arg(i).toStdString();
        cable.description = "Simulated cable";
        cables.push_back(cable);
        m_listed.push_back(static_cast<int>(i));
    }
    return FT_OK;
}

FT_STATUS FakeCableBackend::open(DWORD index, std::unique_ptr<FT_Cable> &cable)
{
    FakeCableScript script;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Before the first list() call m_listed is empty, so every index is refused.
        if (index >= m_listed.size())
            return FT_DEVICE_NOT_FOUND;
        script = m_scripts[static_cast<size_t>(m_listed[index])];
        // Returns before the event is added, so a refused open leaves no trace in events().
        if (script.failOpen)
            return FT_DEVICE_NOT_OPENED;
        m_events.append(QStringLiteral("open %1").arg(m_listed[index]));
    }
    // The cable gets its own copy of the script, so opening it again replays the incoming bytes
    // from the start.
    cable = std::make_unique<FakeCable>(this, script);
    return FT_OK;
}

// Returns a copy made under the lock, because the import thread may still be logging while the
// test reads.
QStringList FakeCableBackend::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

QByteArray FakeCableBackend::written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

void FakeCableBackend::note(const QString &event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.append(event);
}

FakeCables::FakeCables(std::vector<FakeCableScript> cables)
    : m_backend(std::make_shared<FakeCableBackend>(std::move(cables)))
{
    FT_SetBackend(m_backend);
}

FakeCables::~FakeCables()
{
    // Puts back the empty backend from SetUp, so the rest of the test sees no cables. Cables
    // opened from the old backend must be gone by now, since they hold a plain pointer to it.
    FT_SetBackend(std::make_shared<FakeCableBackend>(std::vector<FakeCableScript>{}));
}

}

namespace THDownloadTest {

namespace {

// A cable whose far end is a terminal: reads and writes go to it, and the settings are made on it.
// A read that finds nothing waits while the simulated computer on the terminal's line still owes
// bytes, and a purge waits for them, so that the cable's time-out, like a serial port's, stands
// for the computer's silence.
class LineCable : public FT_Cable {
public:
    // Takes over the descriptor, which must be non-blocking for read() to work as written; the
    // destructor closes it.
    LineCable(int fd, std::string terminal) : m_fd(fd), m_terminal(std::move(terminal)) {}
    ~LineCable() override { close(); }

    FT_STATUS read(unsigned char *buffer, DWORD size, DWORD *got) override
    {
        ssize_t n = ::read(m_fd, buffer, size);
        // The loop has no limit of its own: it ends when bytes arrive, on a real error, or once
        // the far end owes nothing. The poll inside lasts at most 10 ms, so that debt is checked
        // again even if no byte comes.
        while (n <= 0 && (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
               && thdc::serial_far_end_owes(m_terminal, 0)) {
            struct pollfd entry {
                m_fd, POLLIN, 0
            };
            ::poll(&entry, 1, 10);
            n = ::read(m_fd, buffer, size);
        }
        *got = n > 0 ? DWORD(n) : 0;
        return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK ? FT_STATUS(FT_OK) : FT_STATUS(FT_IO_ERROR);
    }
    FT_STATUS write(const unsigned char *buffer, DWORD size, DWORD *written) override
    {
        // A short write still returns FT_OK; the caller has to look at *written and send the rest.
        const ssize_t n = ::write(m_fd, buffer, size);
        *written = n > 0 ? DWORD(n) : 0;
        return n >= 0 ? FT_STATUS(FT_OK) : FT_STATUS(FT_IO_ERROR);
    }
    FT_STATUS queueStatus(DWORD *rxBytes, DWORD *txBytes) override
    {
        // Starts at 0 so that a failed query reports nothing waiting. The transmit count is always
        // 0, so a caller waiting for the queue to drain goes on at once.
        int available = 0;
        ::ioctl(m_fd, FIONREAD, &available);
        *rxBytes = DWORD(available);
        *txBytes = 0;
        return FT_OK;
    }
    FT_STATUS purge(ULONG mask) override
    {
        if (mask & FT_PURGE_RX) {
            // What the computer still owes comes first, as from one that answers at once.
            for (int waited = 0; waited < 30000 && thdc::serial_far_end_owes(m_terminal, 0); ++waited)
                ::poll(nullptr, 0, 1);
            // Has to follow the wait: bytes arriving after the flush would be taken for the answer
            // to the next command. The wait is limited to 30000 rounds of 1 ms, about 30 seconds.
            tcflush(m_fd, TCIFLUSH);
        }
        return FT_OK;
    }
    FT_STATUS setBaudRate(ULONG baudRate) override
    {
        struct termios settings {};
        tcgetattr(m_fd, &settings);
        // 9600 has no case of its own and comes from this start value, as does any rate not listed
        // below.
        speed_t speed = B9600;
        switch (baudRate) {
        case 1200:
            speed = B1200;
            break;
        case 2400:
            speed = B2400;
            break;
        case 4800:
            speed = B4800;
            break;
        case 19200:
            speed = B19200;
            break;
        case 38400:
            speed = B38400;
            break;
        case 57600:
            speed = B57600;
            break;
        case 115200:
            speed = B115200;
            break;
        default:
            break;
        }
        cfsetspeed(&settings, speed);
        return tcsetattr(m_fd, TCSANOW, &settings) == 0 ? FT_STATUS(FT_OK) : FT_STATUS(FT_IO_ERROR);
    }
    FT_STATUS setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) override
    {
        struct termios settings {};
        tcgetattr(m_fd, &settings);
        // The old bits are cleared first because the lines below only add bits. Going from 8 to 7
        // data bits without this would leave the size at 8.
        settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
        settings.c_cflag |= wordLength == FT_BITS_7 ? CS7 : CS8;
        if (stopBits == FT_STOP_BITS_2)
            settings.c_cflag |= CSTOPB;
        // Odd parity needs both flags, since PARODD only selects the kind and PARENB turns parity
        // on. Values other than odd and even leave parity off.
        if (parity == FT_PARITY_ODD)
            settings.c_cflag |= PARENB | PARODD;
        else if (parity == FT_PARITY_EVEN)
            settings.c_cflag |= PARENB;
        return tcsetattr(m_fd, TCSANOW, &settings) == 0 ? FT_STATUS(FT_OK) : FT_STATUS(FT_IO_ERROR);
    }
    FT_STATUS setFlowControl(USHORT, UCHAR, UCHAR) override { return FT_OK; }
    FT_STATUS setDtr(bool) override { return FT_OK; }
    FT_STATUS setRts(bool) override { return FT_OK; }
    FT_STATUS setBreak(bool) override { return FT_OK; }
    FT_STATUS close() override
    {
        // Safe to repeat: after an explicit close the descriptor is -1, and the destructor's call
        // does nothing.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return FT_OK;
    }

private:
    int m_fd;
    const std::string m_terminal;
};

}

FT_STATUS LineCableBackend::list(const std::vector<DWORD> &ids, std::vector<FT_ListedCable> &cables)
{
    // Starts from an empty list, whereas FakeCableBackend::list appends. At most one entry
    // results, which is why open() accepts only index 0.
    cables.clear();
    if (std::find(ids.begin(), ids.end(), m_id) != ids.end())
        cables.push_back({m_id, 1, "LINE0001", "Simulated cable"});
    return FT_OK;
}

FT_STATUS LineCableBackend::open(DWORD index, std::unique_ptr<FT_Cable> &cable)
{
    if (index != 0)
        return FT_DEVICE_NOT_FOUND;
    // O_NONBLOCK makes an empty read return at once, which the waiting loop in LineCable::read
    // relies on.
    const int fd = ::open(m_terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return FT_DEVICE_NOT_OPENED;
    struct termios settings {};
    tcgetattr(fd, &settings);
    // Without raw mode the terminal would echo bytes, translate line ends and hold input back
    // until a newline, which would spoil binary traffic.
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    // Counts successful opens only; the counter is atomic because the import thread may open the
    // cable while the test reads opens().
    ++m_opens;
    cable = std::make_unique<LineCable>(fd, m_terminal);
    return FT_OK;
}

}

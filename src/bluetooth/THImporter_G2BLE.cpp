/*
 * A G2 download runs here as a chain of events inside a local event loop that import() turns. The
 * central's signals lead from scan to connection, discovery and notifications; after that m_state
 * names the command whose answer is awaited, and each answer sends the next command. The collected
 * stream is then cut into records and parsed from its end. Every ending goes through finish(),
 * which lets only the first one count, reports it and stops the loop. One single-shot timer,
 * restarted as the steps advance, limits the waiting.
 */
#include "THImporter_G2BLE.h"

#include "bluetooth/THBluetoothAdapters.h"
#include "download/THImportMode.h"
#include "download/THWiredDownload.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "parsers/THByteReader.h"
#include "parsers/THParser.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <QEventLoop>

namespace {

const QString kBrand = QStringLiteral("Scubapro");
constexpr quint32 kHandshakeWord = 10000;

// Numbers in commands travel with the low byte first: 10000 is 0x2710 and becomes 10 27 00 00.
QByteArray littleEndian(quint32 value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

}

const QStringList &THImporter_G2BLE::nameFilter()
{
    // A match only decides whether to connect. The model in the record comes later, from the code
    // the computer answers with.
    static const QStringList names{QStringLiteral("A1"),        QStringLiteral("A2"),         QStringLiteral("G2"),
                                   QStringLiteral("Galileo 3"), QStringLiteral("HUD"),        QStringLiteral("Aladin"),
                                   QStringLiteral("Luna 2.0"),  QStringLiteral("Luna 2.0 AI")};
    return names;
}

QString THImporter_G2BLE::modelForCode(int code)
{
    switch (code) {
    case 0x17:
        return QStringLiteral("Aladin Sport Matrix");
    case 0x22:
        return QStringLiteral("Aladin Square");
    case 0x25:
        return QStringLiteral("Aladin A1");
    case 0x28:
        return QStringLiteral("Aladin A2");
    case 0x32:
        return QStringLiteral("G2");
    case 0x34:
        return QStringLiteral("Galileo 3");
    case 0x42:
        return QStringLiteral("G2 HUD");
    case 0x50:
        return QStringLiteral("Luna 2.0 AI");
    case 0x51:
        return QStringLiteral("Luna 2.0");
    default:
        // An empty result makes the caller keep the model name it set at the start of the run.
        return QString();
    }
}

quint32 THImporter_G2BLE::timestampFromIdentifier(const QString &identifier)
{
    bool ok = false;
    // "a-b-12345" gives 12345. A text without "-" is its own last part, and a number too large for
    // 32 bits fails to convert and gives 0.
    const quint32 value = identifier.split(QLatin1Char('-')).last().toUInt(&ok);
    return ok ? value : 0;
}

bool THImporter_G2BLE::cutRecords(const QByteArray &stream, QList<QByteArray> &records)
{
    records.clear();
    const THByteReader reader(stream);
    const qint64 length = reader.size();
    // A stream this short yields no records but is not an error, so the run completes without new
    // dives.
    if (length < 9)
        return true;
    qint64 end = length;
    // The first four bytes hold the stream's total length, so no record starts before offset 4.
    // Take 44 bytes with records of 20 bytes at 4 and 24: the scan starts at 39, finds the marker
    // at 24 (24 + 20 = 44 fits), then the one at 4 (4 + 20 = 24 fits). The list then holds the
    // later record first.
    for (qint64 p = length - 5; p >= 4;) {
        if (reader.u32(p) != recordMarker) {
            --p;
            continue;
        }
        // A marker needs its length field behind it: one in the last 8 bytes ends the scan.
        if (p + 8 > length)
            break;
        const qint64 size = reader.u32(p + 4);
        // The limit is the start of the record found before this one, so two records cannot
        // overlap. A shorter size is accepted, and the bytes between the two belong to neither.
        if (p + size > end)
            return false;
        records.append(stream.mid(p, size));
        end = p;
        p -= 5;
    }
    return true;
}

// ---- The run -------------------------------------------------------------------------------------------

void THImporter_G2BLE::import()
{
    THLog(QStringLiteral("[G2BLE] Importing from Scubapro G2 (BLE)"));
    THImporter::import();
    if (!managedObjectContext()) {
        raiseError(QStringLiteral("No logbook is open."));
        return;
    }
    // The loop and both timers live on this stack frame. The members pointing to them are valid
    // only during the run and are cleared before it returns.
    QEventLoop loop;
    m_loop = &loop;
    QTimer stepTimer;
    stepTimer.setSingleShot(true);
    QObject::connect(&stepTimer, &QTimer::timeout, &loop, [this] {
        THLog(QStringLiteral("[G2BLE] No answer in time (state %1).").arg(m_state));
        // State 0 lasts until the first handshake command, so the scan message also covers
        // connecting, discovery and switching on notifications.
        finish(End::DownloadError, THLocalized(m_state == 0 ? QStringLiteral("BluetoothScanTimedOut")
                                                            : QStringLiteral("BluetoothAnswerTimedOut")));
    });
    m_stepTimer = &stepTimer;
    QTimer cancelTimer;
    QObject::connect(&cancelTimer, &QTimer::timeout, &loop, [this] { pollCancel(); });
    cancelTimer.start(m_timing.cancelPoll);

    importFromDevice();
    // The run can already end inside importFromDevice(). Quitting a loop that is not yet running
    // has no effect, so exec() would then wait with nothing left to stop it.
    if (!m_ended)
        loop.exec();
    // Normally finish() has done this already; the call covers a loop that was ended in another
    // way.
    cleanup();
    m_stepTimer = nullptr;
    m_loop = nullptr;
    if (m_central) {
        // The central is destroyed here and not in finish(), which often runs inside one of the
        // central's own signals. Disconnecting first keeps signals sent during its destruction
        // away from the handlers.
        QObject::disconnect(m_central.get(), nullptr, nullptr, nullptr);
        m_central.reset();
    }
}

void THImporter_G2BLE::startStep(int milliseconds)
{
    if (m_stepTimer)
        m_stepTimer->start(milliseconds);
}

void THImporter_G2BLE::updateStatusWithMessage(const QString &text)
{
    updateProgressWithString(text);
}

void THImporter_G2BLE::importFromDevice()
{
    m_record = THUserData();
    m_record.brand = kBrand;
    // This name stands until the model answer arrives, and remains if the code is unknown.
    m_record.justModel = QStringLiteral("G2");
    m_record.importer = this;
    m_record.managedObjectContext = managedObjectContext();
    m_record.windowController = controller();
    m_state = 0;
    m_central = THBluetoothAdapters::makeLowEnergyCentral();
    THLowEnergyCentral *central = m_central.get();
    // The loop is the context object of these connections, so they end with it and no handler can
    // run after import() has returned.
    QObject::connect(central, &THLowEnergyCentral::stateChanged, m_loop, [this](int s) { stateChanged(s); });
    QObject::connect(central, &THLowEnergyCentral::peripheralDiscovered, m_loop,
                     [this](const QString &id, const QString &name) { discovered(id, name); });
    QObject::connect(central, &THLowEnergyCentral::peripheralConnected, m_loop,
                     [this](const QString &id) { connected(id); });
    QObject::connect(central, &THLowEnergyCentral::peripheralConnectFailed, m_loop,
                     [this](const QString &, const QString &error) {
                         THLog(QStringLiteral("[G2BLE] Failed to connect: %1").arg(error));
                         finish(End::DownloadError, QStringLiteral("Failed to open device."));
                     });
    QObject::connect(
        central, &THLowEnergyCentral::servicesDiscovered, m_loop,
        [this](const QString &id, const QList<QBluetoothUuid> &s, const QString &e) { servicesDiscovered(id, s, e); });
    QObject::connect(central, &THLowEnergyCentral::characteristicsDiscovered, m_loop,
                     [this](const QString &id, const QBluetoothUuid &s, const QList<Characteristic> &c,
                            const QString &e) { characteristicsDiscovered(id, s, c, e); });
    QObject::connect(central, &THLowEnergyCentral::notificationStateChanged, m_loop,
                     [this](const QString &id, const Characteristic &c, bool on, const QString &e) {
                         notificationStateChanged(id, c, on, e);
                     });
    QObject::connect(central, &THLowEnergyCentral::valueUpdated, m_loop,
                     [this](const QString &id, const Characteristic &c, const QByteArray &v, const QString &e) {
                         valueUpdated(id, c, v, e);
                     });
    QObject::connect(central, &THLowEnergyCentral::peripheralDisconnected, m_loop,
                     [this](const QString &id) { disconnected(id); });
    updateStatusWithMessage(QStringLiteral("Looking for device.."));
    // Started only after all the connections are made, so that no state report is missed.
    central->start();
}

void THImporter_G2BLE::finish(End end, const QString &message)
{
    if (m_ended)
        return;
    // Set before anything else, so that signals raised by the cleanup or the reports below meet
    // the m_ended checks and cannot end the run twice. It is not cleared again, so one importer
    // object serves one run.
    m_ended = true;
    cleanup();
    if (m_stepTimer)
        m_stepTimer->stop();
    switch (end) {
    case End::Complete:
        // Only a completed run gets this step, and it comes before the completion report. The
        // other endings leave the collected dives without it.
        postProcessDives(m_record.diveObjects);
        importCompletedWithNewDives(m_record.divesProcessed);
        break;
    case End::Error:
        raiseError(message);
        break;
    case End::DownloadError:
        raiseDownloadError(message);
        break;
    case End::Cancelled:
        importCancelled();
        break;
    }
    if (m_loop)
        m_loop->quit();
}

void THImporter_G2BLE::pollCancel()
{
    if (m_ended || !shouldCancel())
        return;
    THLog(QStringLiteral("[G2BLE] Received cancel."));
    finish(End::Cancelled);
}

void THImporter_G2BLE::cleanup()
{
    if (m_cleanedUp)
        return;
    THLog(QStringLiteral("[G2BLE] Cleaning up."));
    // Without a peripheral there is nothing to disconnect. The flag stays false, so a later call
    // can still do the work.
    if (!m_central || m_peripheral.isEmpty())
        return;
    m_cleanedUp = true;
    // Notifications are switched off while the link and m_control still exist; both are given up
    // right after.
    if (m_control && m_notifying)
        m_central->setNotifyValue(m_peripheral, *m_control, false);
    m_control.reset();
    m_write.reset();
    m_central->cancelPeripheralConnection(m_peripheral);
    THLog(QStringLiteral("[G2BLE] Cleanup done."));
}

// ---- Finding and connecting ----------------------------------------------------------------------------

void THImporter_G2BLE::stateChanged(int state)
{
    THLog(QStringLiteral("[G2BLE] CM State: %1").arg(state));
    if (m_ended)
        return;
    if (state == THLowEnergyCentral::StateUnsupported) {
        finish(End::Error, THLocalized(QStringLiteral("NoBluetoothLE")));
        return;
    }
    // Other states are simply waited out, with the cancel poll still running. A repeated
    // powered-on report must not start a new scan once a computer has been chosen.
    if (state != THLowEnergyCentral::StatePoweredOn || !m_peripheral.isEmpty())
        return;
    THLog(QStringLiteral("[G2BLE] Scanning for devices..."));
    m_central->scanForPeripherals();
    startStep(m_timing.step);
}

void THImporter_G2BLE::discovered(const QString &identifier, const QString &name)
{
    if (m_ended)
        return;
    // Results can still arrive after the scan was stopped; the first match keeps the run.
    if (!m_peripheral.isEmpty()) {
        THLog(QStringLiteral("[G2BLE] Already connecting, hmm.."));
        return;
    }
    THLog(QStringLiteral("[G2BLE] Discovered '%1'").arg(name));
    for (const QString &entry : nameFilter()) {
        // The entry may stand anywhere in the name, in the same case: "My G2" matches, "my g2"
        // does not. Names that match nothing do not restart the timer, so they cannot prolong the
        // scan.
        if (!name.contains(entry))
            continue;
        THLog(QStringLiteral("[G2BLE] Connecting.."));
        m_peripheral = identifier;
        m_central->stopScan();
        m_central->connectPeripheral(identifier);
        startStep(m_timing.step);
        return;
    }
}

void THImporter_G2BLE::connected(const QString &identifier)
{
    if (m_ended || identifier != m_peripheral)
        return;
    THLog(QStringLiteral("[G2BLE] Connected to %1").arg(m_central->peripheralName(identifier)));
    updateStatusWithMessage(QStringLiteral("Connected!"));
    m_central->discoverServices(identifier, {});
    // This limit covers services, characteristics and notifications together, as it is not
    // restarted until the first command is written.
    startStep(m_timing.step);
}

void THImporter_G2BLE::servicesDiscovered(const QString &identifier, const QList<QBluetoothUuid> &services,
                                          const QString &error)
{
    if (m_ended || identifier != m_peripheral)
        return;
    if (!error.isEmpty() || services.isEmpty()) {
        THLog(QStringLiteral("[G2BLE] Service discovery error: %1").arg(error));
        finish(End::DownloadError, QStringLiteral("Failed to discover service."));
        return;
    }
    // Set before the requests go out, so that an answer arriving during the loop already finds the
    // full count.
    m_servicesPending = int(services.size());
    for (const QBluetoothUuid &service : services)
        m_central->discoverCharacteristics(identifier, service);
}

void THImporter_G2BLE::characteristicsDiscovered(const QString &identifier, const QBluetoothUuid &,
                                                 const QList<Characteristic> &characteristics, const QString &error)
{
    if (m_ended || identifier != m_peripheral)
        return;
    if (!error.isEmpty()) {
        THLog(QStringLiteral("discover char error: %1").arg(error));
        finish(End::DownloadError, QStringLiteral("Failed to discover service."));
        return;
    }
    for (const Characteristic &c : characteristics) {
        if (c.uuid == writeUuid) {
            m_write = c;
        } else if (c.uuid == notifyUuid) {
            m_central->setNotifyValue(identifier, c, true);
            m_control = c;
        }
    }
    // The two characteristics may belong to different services, so the check below waits for the
    // last answer. With three services the count goes 3, 2, 1, 0, and only 0 passes.
    if (--m_servicesPending > 0)
        return;
    // A computer without the two characteristics cannot be talked to.
    if (!m_control || !m_write)
        finish(End::DownloadError, QStringLiteral("Failed to discover service."));
}

void THImporter_G2BLE::notificationStateChanged(const QString &identifier, const Characteristic &characteristic,
                                                bool notifying, const QString &)
{
    if (m_ended || identifier != m_peripheral || !m_control || characteristic.uuid != m_control->uuid)
        return;
    THLog(QStringLiteral("[G2BLE] notify=%1").arg(int(notifying)));
    m_notifying = notifying;
    // The confirmation starts the command exchange. Requiring state 0 keeps a repeated one from
    // starting the handshake again in the middle of a run.
    if (notifying && m_state == 0)
        sendHandshakeStage1();
}

void THImporter_G2BLE::disconnected(const QString &identifier)
{
    if (m_ended || identifier != m_peripheral)
        return;
    THLog(QStringLiteral("[G2BLE] The computer dropped the connection."));
    // Forgotten before finish(), so that its cleanup sends nothing over a link that is gone.
    m_peripheral.clear();
    finish(End::DownloadError, THLocalized(QStringLiteral("BluetoothLinkLost")));
}

// ---- Commands and answers ------------------------------------------------------------------------------

void THImporter_G2BLE::writeCommand(const QByteArray &command, int state)
{
    // The state changes before the write, so that even an immediate answer is matched to this
    // command.
    m_state = state;
    QByteArray bytes;
    // The first byte counts the command bytes after it: the first handshake goes out as 01 1B, the
    // second as 05 1C 10 27 00 00. The longest command here has 9 bytes, well within one byte's
    // range.
    bytes.append(char(command.size()));
    bytes.append(command);
    THLog(QStringLiteral("[G2BLE] write: %1").arg(QString::fromLatin1(bytes.toHex())));
    // If nothing can be written there is no report here; the answer limit started below ends the
    // run instead.
    if (m_central && m_write && !m_peripheral.isEmpty())
        m_central->writeValue(m_peripheral, *m_write, bytes, true);
    startStep(m_timing.answer);
}

void THImporter_G2BLE::sendHandshakeStage1()
{
    writeCommand(QByteArray("\x1B", 1), 1);
}

void THImporter_G2BLE::sendHandshakeStage2()
{
    writeCommand(QByteArray("\x1C", 1) + littleEndian(kHandshakeWord), 2);
}

void THImporter_G2BLE::sendRequestModel()
{
    writeCommand(QByteArray("\x10", 1), 3);
}

void THImporter_G2BLE::sendRequestSerial()
{
    writeCommand(QByteArray("\x14", 1), 4);
}

void THImporter_G2BLE::sendRequestLength()
{
    // The length request and the data request carry the same time stamp, so the announced length
    // refers to the data asked for next.
    writeCommand(QByteArray("\xC6", 1) + littleEndian(m_timestamp) + littleEndian(kHandshakeWord), 5);
}

void THImporter_G2BLE::sendRequestData()
{
    m_buffer.clear();
    writeCommand(QByteArray("\xC4", 1) + littleEndian(m_timestamp) + littleEndian(kHandshakeWord), 6);
}

void THImporter_G2BLE::valueUpdated(const QString &identifier, const Characteristic &, const QByteArray &value,
                                    const QString &error)
{
    if (m_ended || identifier != m_peripheral)
        return;
    if (!error.isEmpty()) {
        THLog(QStringLiteral("didUpdateValue error: %1").arg(error));
        // A failed update does not end the run by itself. The timer keeps running and ends it if
        // no usable answer follows.
        return;
    }
    THLog(QStringLiteral("[G2BLE] packet: %1").arg(QString::fromLatin1(value.toHex())));
    const THByteReader reader(value);
    // Packets are not matched to commands by their content: m_state alone decides how one is read,
    // which is why only one command is outstanding at a time.
    switch (m_state) {
    case 1:
    case 2:
        // An answer shorter than what is read from it is no answer.
        if (!reader.has(0, 2))
            return;
        THLog(QStringLiteral("[G2BLE] handshake%1: %2").arg(m_state).arg(reader.u8(1), 2, 16, QLatin1Char('0')));
        // The second byte has to be 1 in both handshake steps; any other value ends the run.
        if (reader.u8(1) != 1) {
            finish(End::DownloadError, QStringLiteral("Unexpected response."));
            return;
        }
        if (m_state == 1)
            sendHandshakeStage2();
        else
            sendRequestModel();
        return;
    case 3: {
        if (!reader.has(0, 2))
            return;
        const int code = reader.u8(1);
        m_record.brand = kBrand;
        const QString model = modelForCode(code);
        if (model.isEmpty())
            THLog(QStringLiteral("[G2BLE] Unknown model type: 0x%1").arg(code, 2, 16, QLatin1Char('0')));
        else
            m_record.justModel = model;
        THLog(
            QStringLiteral("[G2BLE] Connected to %1 (0x%2)").arg(m_record.model()).arg(code, 2, 16, QLatin1Char('0')));
        sendRequestSerial();
        return;
    }
    case 4:
        // Byte 0 must be 4, and the serial number is in bytes 1 to 4. A packet that does not fit
        // is skipped and the wait goes on.
        if (!reader.has(0, 5) || reader.u8(0) != 4)
            return;
        m_record.serial = QString::number(reader.u32(1));
        THLog(QStringLiteral("[G2BLE] serial: #%1").arg(m_record.serial));
        // Needs the brand, model and serial stored above, because it looks up the computer in the
        // logbook by them.
        setTimestamp();
        sendRequestLength();
        return;
    case 5: {
        if (!reader.has(0, 5))
            return;
        const quint32 length = reader.u32(1);
        THLog(QStringLiteral("[G2BLE] Data Length: %1").arg(length));
        // Nothing to fetch is a success: the run completes with no new dives.
        if (length == 0) {
            completeImport();
            return;
        }
        if (length > maxDataLength) {
            finish(End::DownloadError, QStringLiteral("Bad profile."));
            return;
        }
        sendRequestData();
        return;
    }
    case 6: {
        // The first byte of each packet is not part of the stream, so a 20-byte packet adds 19
        // bytes.
        if (value.size() > 1)
            m_buffer.append(value.mid(1));
        // Restarted by each packet: the limit applies to a pause between packets, not to the whole
        // transfer.
        startStep(m_timing.answer);
        if (m_buffer.size() < 4)
            return;
        // The total comes from the stream's own first four bytes and is compared with the buffer
        // including them. With a total of 1000 and 250 bytes collected, progress shows 25.00%.
        const quint32 total = THByteReader(m_buffer).u32(0);
        if (total > maxDataLength) {
            finish(End::DownloadError, QStringLiteral("Bad profile."));
            return;
        }
        const double percent = total == 0 ? 100.0 : double(m_buffer.size()) / double(total) * 100.0;
        updateStatusWithMessage(QStringLiteral("Downloading data: %1%").arg(qMin(percent, 100.0), 0, 'f', 2));
        if (quint64(m_buffer.size()) >= total) {
            THLog(QStringLiteral("[G2BLE] Download complete, processing dives.."));
            // Every path through this call ends the run, so packets arriving later are dropped by
            // the m_ended check.
            processDives();
        }
        return;
    }
    // State 0 lands here too: a value that arrives before the handshake has begun ends the run.
    default:
        if (m_state == 0)
            THLog(QStringLiteral("[G2BLE] Idle?"));
        THLog(QStringLiteral("[G2BLE] Unhandled state.."));
        finish(End::DownloadError, QStringLiteral("Unexpected response."));
        return;
    }
}

void THImporter_G2BLE::setTimestamp()
{
    // Zero remains when the run does not stop at known dives, when the computer is not in the
    // logbook, or when it has no dives there.
    m_timestamp = 0;
    if (!stopsAtKnownDives())
        return;
    THGearItem *computer =
        existingComputerWithNameManufacturerSerial(m_record.justModel, m_record.brand, m_record.serial);
    if (!computer)
        return;
    THDive *latest = nullptr;
    for (THDive *dive : computer->dives())
        if (!latest || dive->rawDate() > latest->rawDate())
            latest = dive;
    if (!latest)
        return;
    m_timestamp = timestampFromIdentifier(latest->identifier());
    THLog(QStringLiteral("[G2BLE] Set timestamp: %1").arg(m_timestamp));
}

// ---- The dives -----------------------------------------------------------------------------------------

void THImporter_G2BLE::processDives()
{
    THLog(QStringLiteral("[G2BLE] Processing dives"));
    // No answer is awaited from here on, so the limit must not end the run while dives are read.
    if (m_stepTimer)
        m_stepTimer->stop();
    QList<QByteArray> records;
    if (!cutRecords(m_buffer, records)) {
        finish(End::DownloadError, QStringLiteral("Bad profile."));
        return;
    }
    // The records come last in the stream first, an order that readDive() depends on when it stops
    // at a known dive. A false result means that the run has already ended, well or badly, so
    // nothing more is reported here.
    for (const QByteArray &record : records)
        if (!readDive(record))
            return;
    THLog(QStringLiteral("[G2BLE] Dives processed."));
    completeImport();
}

bool THImporter_G2BLE::readDive(const QByteArray &bytes)
{
    if (m_ended)
        return false;
    THLog(QStringLiteral("[G2BLE] Reading Dive (%1)").arg(bytes.size()));
    // The parser gets a raw pointer into these bytes. They belong to the list in processDives()
    // and outlive it.
    std::unique_ptr<THParser> parser = THWiredDownloadDive::parserFor(
        QStringLiteral("g2_parser"), m_record.brand, m_record,
        reinterpret_cast<const unsigned char *>(bytes.constData()), unsigned(bytes.size()));
    if (!parser) {
        finish(End::DownloadError, m_record.error);
        return false;
    }
    switch (parser->parse()) {
    case THParseResultSuccess:
        ++m_record.divesProcessed;
        updateImportProgress(m_record.divesProcessed);
        if (!finaliseDive(parser->dive(), m_record)) {
            finish(End::DownloadError, m_record.error);
            return false;
        }
        return true;
    case THParseResultDiveExists:
        // When stopping at known dives, the first one found ends the run as complete, and the
        // records before it in the stream are not read. Otherwise only this record is passed over
        // and the next one follows.
        if (stopsAtKnownDives()) {
            completeImport();
            return false;
        }
        return true;
    default: {
        THWiredDownloadDive::noteFailure(*parser, m_record, QStringLiteral("[Importer] Error:"));
        // One unreadable record ends the whole run as a download error, even if dives before it
        // were read.
        finish(End::DownloadError, m_record.error);
        return false;
    }
    }
}

void THImporter_G2BLE::completeImport()
{
    THLog(QStringLiteral("[G2BLE] Import complete"));
    // Reached in three ways: no data announced, all records read, or a known dive that ends the
    // reading.
    finish(End::Complete);
}

/*
 * Runs a Bluetooth LE download as a chain of steps inside a local event loop, so import() returns
 * only when the run is over. Each reply from the connector starts the next step: serial number,
 * log format, pages of the dive list, then one dive at a time, and a closing command. m_phase
 * records how far the chain has come and decides what an error or a lost link means. The ways out
 * meet in finish(), which acts once and sets m_ended so that later callbacks and timers do
 * nothing.
 */
#include "THImporter_ShearwaterBLE.h"

#include "bluetooth/DiveCANTransport.h"
#include "bluetooth/ShearwaterConnectorMacCB.h"
#include "bluetooth/THShearwaterManifest.h"
#include "model/THEntityKeys.h"
#include "model/THDive.h"
#include "parsers/THParserShearwater.h"
#include "parsers/THParserShearwaterPNF.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cmath>

namespace {

const QString kManufacturer = QStringLiteral("Shearwater");
constexpr unsigned kAttempts = 6; // counted down before each attempt: five attempts
// This many empty pages in a row are tolerated; the fourth ends the run with an error.
constexpr int kMaxEmptyPages = 3;
// A bound on the list loop: after this many pages the run goes on with the dives queued so far.
constexpr int kMaxPages = 1000;
const QByteArray kFinalCommand = QByteArrayLiteral("uds 1 2E 90 20 00");

// Gives -1 for a character that is no hex digit, so that callers can tell it from the digit 0.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

THImporter_ShearwaterBLE::THImporter_ShearwaterBLE() = default;

THImporter_ShearwaterBLE::~THImporter_ShearwaterBLE()
{
    cleanup();
}

// ---- Helpers that read the computer's answers ------------------------------------------------------

QString THImporter_ShearwaterBLE::serialFromReply(const QByteArray &reply)
{
    // The serial number is eight hex characters of text after a three-byte header, read in pairs
    // into four bytes. Reading stops at the first character that is no hex digit, and the bytes
    // not reached stay 0: "12" followed by "G" gives "12000000".
    quint8 bytes[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const qsizetype at = 3 + 2 * i;
        const int high = at < reply.size() ? hexDigit(reply.at(at)) : -1;
        if (high < 0)
            break;
        const int low = at + 1 < reply.size() ? hexDigit(reply.at(at + 1)) : -1;
        if (low < 0) {
            // A lone digit counts as the low half of its byte: "123G" gives the bytes 12 and 03,
            // so the text is "12030000".
            bytes[i] = quint8(high);
            break;
        }
        bytes[i] = quint8(high * 16 + low);
    }
    return QStringLiteral("%1%2%3%4")
        .arg(bytes[0], 2, 16, QLatin1Char('0'))
        .arg(bytes[1], 2, 16, QLatin1Char('0'))
        .arg(bytes[2], 2, 16, QLatin1Char('0'))
        .arg(bytes[3], 2, 16, QLatin1Char('0'))
        .toUpper();
}

QByteArray THImporter_ShearwaterBLE::commandForManifest(const THPetrelManifest &manifest, bool nativeFormat)
{
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    if (nativeFormat) {
        // The native format asks for a fixed size and does not use the manifest's end address;
        // only the start is moved, by a different base than in the other format.
        address = manifest.addressStart - 0x80000000u;
        size = 0xFFFFFF;
    } else {
        size = manifest.addressEnd - manifest.addressStart;
        address = manifest.addressStart - 0x40000000u;
        if (size <= 431) {
            // Small sizes go up to the next multiple of 144, and an exact multiple gains a whole
            // block: 100 becomes 144, 144 becomes 288 and 431 becomes 432.
            size = size + 144 - size % 144;
            THLog(QStringLiteral("[ShearwaterBLE] Adjusting size to %1").arg(size));
        }
    }
    // Both numbers are hex, but only the address is padded. In the older format, a start of
    // 0x40001000 and an end of 0x40001800 give "uploadcompressed 1 00001000 800 10".
    return QStringLiteral("uploadcompressed 1 %1 %2 10")
        .arg(address, 8, 16, QLatin1Char('0'))
        .arg(size, 0, 16)
        .toUtf8();
}

// ---- The run -------------------------------------------------------------------------------------------

void THImporter_ShearwaterBLE::import()
{
    // The log format reply can only turn this on, so it has to be cleared before each run.
    m_usePetrelNativeFormat = false;
    THImporter::import();
    if (!managedObjectContext()) {
        raiseError(QStringLiteral("No logbook is open."));
        return;
    }
    // Everything of this run happens in this loop, on this thread.
    QEventLoop loop;
    // The loop and both timers live on this stack frame. The members lend them to the other
    // methods during the run and are set back to null before the frame goes.
    m_loop = &loop;
    QTimer deviceTimer;
    deviceTimer.setSingleShot(true);
    // Fires when an attempt brought no connection in time; attemptConnection then drops the old
    // connector and tries again, or gives up.
    QObject::connect(&deviceTimer, &QTimer::timeout, &loop, [this] { attemptConnection(); });
    m_deviceTimer = &deviceTimer;
    QTimer cancelTimer;
    QObject::connect(&cancelTimer, &QTimer::timeout, &loop, [this] { pollCancel(); });
    cancelTimer.start(m_timing.cancelPoll);
    m_cancelTimer = &cancelTimer;

    importFromDevice();
    // The run can already be over here, for example when a cancel was waiting at the first
    // attempt. Its quit() came before exec() and would not stop a loop started now.
    if (!m_ended)
        loop.exec();

    // Has to come before the pointers are cleared, since it stops the attempt timer through
    // m_deviceTimer.
    cleanup();
    m_deviceTimer = nullptr;
    m_cancelTimer = nullptr;
    m_loop = nullptr;
    // The stack let go during the run goes now, on the thread it belongs to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void THImporter_ShearwaterBLE::after(int milliseconds, void (THImporter_ShearwaterBLE::*step)())
{
    if (!m_loop)
        return;
    // With the loop as context, a step still waiting when the loop is destroyed is dropped.
    // m_ended is tested when the timer fires, not when it is set, because the run may end in
    // between.
    QTimer::singleShot(milliseconds, m_loop, [this, step] {
        if (!m_ended)
            (this->*step)();
    });
}

void THImporter_ShearwaterBLE::importFromDevice()
{
    updateProgressWithString(QStringLiteral("Looking for a device..."));
    // A fresh record, so that counts, dives and errors of an earlier run do not reach this one.
    m_userData = THUserData();
    m_userData.managedObjectContext = managedObjectContext();
    m_userData.brand = kManufacturer;
    m_userData.importer = this;
    m_userData.windowController = controller();
    m_downloadingManifest = false;
    m_retries = kAttempts;
    m_manufacturer = kManufacturer;
    m_device.clear();
    m_manifests.clear();
    m_phase = Phase::Searching;
    attemptConnection();
}

void THImporter_ShearwaterBLE::attemptConnection()
{
    // On a repeat, the connector of the failed attempt is still there and has to go before a new
    // one is made.
    cleanup();
    // The count goes from 6 to 5 on the first attempt. The sixth call reaches 0 and reports the
    // failure, so the fifth attempt still gets its full waiting time.
    --m_retries;
    if (shouldCancel()) {
        THLog(QStringLiteral("[ShearwaterBLE] Received cancel (pre-connect). Aborting."));
        finish(End::Cancelled);
        return;
    }
    if (m_retries == 0) {
        finish(End::Error, QStringLiteral("Failed to contact device.\n\nCheck Bluetooth is enabled and try again!"));
        return;
    }
    THLog(QStringLiteral("[ShearwaterBLE] Attempting connection, attempts remaining=%1").arg(m_retries));
    // Owned by this object through a bare pointer until cleanup() releases it.
    m_connector = new ShearwaterConnectorMacCB();
    m_connector->setDelegate(this);
    if (auto *transport = qobject_cast<DiveCANTransport *>(m_connector->deviceTransport()))
        transport->setReplyTimeout(m_timing.replyTimeout);
    // deviceConnected stops this timer; if it runs out first, the next attempt begins.
    if (m_deviceTimer)
        m_deviceTimer->start(m_timing.attempt);
}

void THImporter_ShearwaterBLE::cleanup()
{
    if (m_deviceTimer)
        m_deviceTimer->stop();
    if (m_connector) {
        // The delegate goes first, so that the disconnect below cannot come back as
        // deviceDisconnected and be taken for a lost link.
        m_connector->setDelegate(nullptr);
        m_connector->disconnect();
        // cleanup() can run inside a call from this very connector, for example when finish() is
        // reached from deviceDidUploadDive, so the object must outlive the current call.
        m_connector->deleteLater();
        m_connector = nullptr;
    }
}

void THImporter_ShearwaterBLE::sendCommand(const QByteArray &line)
{
    if (m_connector)
        m_connector->sendCommandLine(line);
}

void THImporter_ShearwaterBLE::finish(End end, const QString &message)
{
    if (m_ended)
        return;
    // Set before anything else is torn down or reported, so that a call arriving during the steps
    // below finds the run ended and the run gives one end report.
    m_ended = true;
    m_phase = Phase::Done;
    cleanup();
    if (m_cancelTimer)
        m_cancelTimer->stop();
    // The dives finished so far are the logbook's whatever else happened: they are numbered.
    if (end == End::Complete || !m_userData.diveObjects.isEmpty())
        postProcessDives(m_userData.diveObjects);
    switch (end) {
    case End::Complete:
        // A run that reached its end but had to leave dives out is reported as incomplete, with
        // both counts.
        if (divesNotRead() > 0)
            importIncompleteWithNewDives(m_userData.divesProcessed, divesNotRead());
        else
            importCompletedWithNewDives(m_userData.divesProcessed);
        break;
    case End::Error:
        raiseError(message);
        break;
    case End::Cancelled:
        importCancelled();
        break;
    }
    if (m_loop)
        m_loop->quit();
}

void THImporter_ShearwaterBLE::pollCancel()
{
    // While closing, the dives are already dealt with, so a cancel is left alone and the run ends
    // through processDivesComplete.
    if (m_ended || !shouldCancel() || m_phase == Phase::Closing)
        return;
    if (m_phase == Phase::Searching)
        THLog(QStringLiteral("[ShearwaterBLE] Received cancel (pre-connect). Aborting."));
    else
        THLog(QStringLiteral("[ShearwaterBLE] Received user cancel request during a transfer."));
    finish(End::Cancelled);
}

// ---- Identifying the computer --------------------------------------------------------------------------

void THImporter_ShearwaterBLE::connectionNotSupported()
{
    THLog(QStringLiteral("[ShearwaterBLE] Bluetooth LE not available."));
    // Ends the run at once: the remaining attempts are not used.
    finish(End::Error, QStringLiteral("Bluetooth LE is not available on your computer.\n\nTry pairing your device and "
                                      "using the \"Petrel\" download option."));
}

void THImporter_ShearwaterBLE::deviceConnected(const QString &name)
{
    THLog(QStringLiteral("[ShearwaterBLE] Connected to %1").arg(name));
    m_device = name;
    // Without this the attempt timer would fire during the download and cleanup() would drop the
    // working link.
    if (m_deviceTimer)
        m_deviceTimer->stop();
    m_phase = Phase::Identifying;
    updateProgressWithString(QStringLiteral("Connected!"));
    // The serial number request waits a moment after the connection; its reply then drives the
    // rest of the chain.
    after(m_timing.serialDelay, &THImporter_ShearwaterBLE::requestSerialNumber);
}

void THImporter_ShearwaterBLE::requestSerialNumber()
{
    // The link may have gone during the delay; then nothing is sent. The answer arrives in
    // deviceDidUploadRawData.
    if (m_connector && m_connector->isConnected())
        sendCommand("rdbi 1 8010");
}

void THImporter_ShearwaterBLE::requestSupportedLog()
{
    if (m_connector && m_connector->isConnected())
        sendCommand("rdbi 1 8021");
}

void THImporter_ShearwaterBLE::deviceDidUploadRawData(const QByteArray &reply)
{
    // Accepts positive replies to the two reads above: 0x62 marks the reply, and the next two
    // bytes repeat the identifier asked for, 80 10 or 80 21. Anything else is ignored.
    if (m_ended || reply.size() < 3 || quint8(reply.at(0)) != 0x62 || quint8(reply.at(1)) != 0x80)
        return;
    const int kind = quint8(reply.at(2));
    if (kind == 0x10) {
        // Three header bytes and eight hex characters make 11; serialFromReply would fill a
        // shorter reply with zeros and give a wrong serial number.
        if (reply.size() < 11) {
            finish(End::Error, QStringLiteral("The dive computer's serial number reply is too short."));
            return;
        }
        m_serialNumber = serialFromReply(reply);
        m_userData.serial = m_serialNumber;
        updateProgressWithString(QStringLiteral("Connected to Petrel #%1").arg(m_serialNumber));
        THLog(QStringLiteral("[ShearwaterBLE] Connected to #%1").arg(m_serialNumber));
        // Asked only now, because the list records and the dives read later need the serial
        // number.
        requestSupportedLog();
    } else if (kind == 0x21) {
        if (reply.size() < 5) {
            finish(End::Error, QStringLiteral("The dive computer's log format reply is too short."));
            return;
        }
        THLog(QStringLiteral("[ShearwaterBLE]: Log Upload: %1").arg(QString::fromLatin1(reply.toHex())));
        // This value in the fifth byte selects the native format, which changes both the download
        // command and the parser. Other values keep the default.
        if (quint8(reply.at(4)) == 0x80) {
            THLog(QStringLiteral("[ShearwaterBLE]: Using PNF."));
            m_usePetrelNativeFormat = true;
        }
        downloadManifest();
    }
}

// ---- The dive list -------------------------------------------------------------------------------------

void THImporter_ShearwaterBLE::downloadManifest()
{
    if (!m_connector || !m_connector->isConnected())
        return;
    // Lets deviceDidMakeProgress show percentages for the list; it is off again before the dives
    // are fetched.
    m_downloadingManifest = true;
    m_phase = Phase::Manifest;
    updateProgressWithString(QStringLiteral("Downloading dive list..."));
    // The same command is sent for the first page, for following pages and after an empty one; it
    // carries no page number.
    sendCommand(THShearwaterManifest::pageCommand);
}

void THImporter_ShearwaterBLE::deviceDidMakeProgress(double fraction)
{
    if (!m_downloadingManifest)
        return;
    // A fraction that is not a number is shown as 0, and 0.4567 is shown as 45.67%.
    const double percent = std::isnan(fraction) ? 0.0 : fraction * 100.0;
    updateProgressWithString(QStringLiteral("Downloading dive list... %1%").arg(percent, 0, 'f', 2));
}

void THImporter_ShearwaterBLE::deviceDidUploadManifest(const QByteArray &page)
{
    if (m_ended)
        return;
    if (page.isEmpty()) {
        // Asked again a few times; a computer that keeps sending nothing has no list to give.
        if (++m_emptyPages > kMaxEmptyPages) {
            finish(End::Error, QStringLiteral("The dive computer sent no dive list."));
            return;
        }
        downloadManifest();
        return;
    }
    // Only empty pages in a row count towards the limit.
    m_emptyPages = 0;
    ++m_pages;
    bool listEnded = false;
    for (qsizetype offset = 0;; offset += THShearwaterManifest::recordSize) {
        // No record comes back at the end of the data. If the page was filled exactly, offset
        // equals its size and listEnded stays false, so another page is asked for.
        const auto record = THShearwaterManifest::recordAt(page, offset, m_serialNumber);
        if (!record) {
            // A marker that ends the list, or a record cut short at the end of the page.
            listEnded = offset < page.size();
            break;
        }
        // A computer that answers every page with the same records has no more to give.
        const QByteArray bytes = page.mid(offset, THShearwaterManifest::recordSize);
        if (m_seenRecords.contains(bytes)) {
            listEnded = true;
            break;
        }
        m_seenRecords.insert(bytes);
        const DiveExistsResult exists = diveExistsWithIdentifier(record->identifier);
        // The duplicate check can end the whole list here: the records after this one are not
        // looked at. A known dive that gives another answer is just not queued.
        if (exists == DiveExistsStop) {
            listEnded = true;
            break;
        }
        if (exists == DiveExistsNew) {
            THLog(QStringLiteral("[ShearwaterBLE] queue manifest #%1, duration=%2, ident=%3 (%4)")
                      .arg(record->diveNumber)
                      .arg(record->duration)
                      .arg(record->identifier)
                      .arg(record->addressEnd - record->addressStart));
            m_manifests.append(*record);
        }
    }
    if (!listEnded && m_pages < kMaxPages) {
        downloadManifest();
        return;
    }
    m_downloadingManifest = false;
    // Taken now because processDives empties the list as it goes, while the progress text needs
    // the full count.
    m_divesTotal = quint64(m_manifests.size());
    processDives();
}

// ---- The dives -----------------------------------------------------------------------------------------

void THImporter_ShearwaterBLE::processDives()
{
    // Handles one dive per call: it sends the command and returns, and the upload or error
    // callback calls it again. With no dives left, or on a cancel, it closes the link instead.
    if (m_ended)
        return;
    THLog(QStringLiteral("[ShearwaterBLE] Remaining manifests: %1").arg(m_manifests.size()));
    if (!m_connector || !m_connector->isConnected()) {
        THLog(QStringLiteral("[ShearwaterBLE] Abort processing, not connected."));
        return;
    }
    bool done = false;
    if (shouldCancel()) {
        THLog(QStringLiteral("[SheartwaterBLE] Received user cancel request."));
        done = true;
    } else if (m_manifests.isEmpty()) {
        THLog(QStringLiteral("[ShearwaterBLE] Processed all dives."));
        done = true;
    }
    if (!done) {
        m_phase = Phase::Downloading;
        updateProgressWithString(
            QStringLiteral("Downloading dive %1/%2").arg(m_userData.divesProcessed + 1).arg(m_divesTotal));
        // Dives are fetched from the back of the list, so the one listed last comes first. The
        // manifest stays in m_currentManifest while its transfer runs, which lets a failure or a
        // lost link count that dive as not read.
        m_currentManifest = m_manifests.takeLast();
        const QByteArray command = commandForManifest(*m_currentManifest, m_usePetrelNativeFormat);
        THLog(QStringLiteral("[ShearwaterBLE] Sending command: [%1]").arg(QString::fromUtf8(command)));
        sendCommand(command);
        return;
    }
    THLog(QStringLiteral("[ShearwaterBLE] Finished reading manifests."));
    m_phase = Phase::Closing;
    // The computer leaves its link once it has the final write; that no longer concerns the run.
    m_connector->setDelegate(nullptr);
    sendCommand(kFinalCommand);
    // The wait gives the final command time to go out, since finish() disconnects.
    after(m_timing.completionDelay, &THImporter_ShearwaterBLE::processDivesComplete);
}

void THImporter_ShearwaterBLE::deviceDidUploadDive(const QByteArray &data)
{
    if (m_ended)
        return;
    std::unique_ptr<THParser> parser;
    // The parser has to match the format used in commandForManifest for this dive; both follow the
    // same flag.
    if (m_usePetrelNativeFormat) {
        THLog(QStringLiteral("[ShearwaterBLE] Parser: PNF"));
        auto pnf = std::make_unique<THParserShearwaterPNF>();
        if (m_currentManifest)
            pnf->setManifest(*m_currentManifest);
        parser = std::move(pnf);
    } else {
        THLog(QStringLiteral("[ShearwaterBLE] Parser: Default"));
        auto rle = std::make_unique<THParserShearwater>();
        if (m_currentManifest)
            rle->setManifest(*m_currentManifest);
        parser = std::move(rle);
    }
    parser->setManufacturer(m_manufacturer);
    parser->setDevice(m_device);
    parser->setSerial(m_serialNumber);
    parser->setData(data);
    parser->setMoc(managedObjectContext());
    // The identifier the duplicate check used for the list, so a later run recognises the stored
    // dive.
    if (m_currentManifest)
        parser->setIdentifier(m_currentManifest->identifier);
    const THParseResult result = parser->parse();
    THLog(QStringLiteral("[ShearwaterBLE] Parser result: %1").arg(int(result)));

    if (result == THParseResultSuccess) {
        THDive *dive = parser->dive();
        if (m_currentManifest && dive) {
            THLog(QStringLiteral("[ShearwaterBLE] Using manifest max %1").arg(m_currentManifest->maxDepth, 0, 'f', 2));
            // The manifest's maximum depth replaces the one the parser stored.
            dive->setValueForKey(THDiveKeys::maxDepth, m_currentManifest->maxDepth);
        }
        // Cleared once its values are used, so that a link lost later does not count this dive as
        // missed.
        m_currentManifest.reset();
        ++m_userData.divesProcessed;
        THLog(QStringLiteral("[ShearwaterBLE] Processed: %1").arg(m_userData.divesProcessed));
        m_userData.justModel = parser->device();
        THLog(QStringLiteral("[ShearwaterBLE] Finalise dive for %1").arg(m_userData.justModel));
        // A failure here ends the run, but finish() still numbers the dives already in
        // diveObjects.
        if (!finaliseDive(dive, m_userData)) {
            finish(End::Error, m_userData.error);
            return;
        }
        THLog(QStringLiteral("[ShearwaterBLE] Finalised, checking for more.."));
        processDives();
        return;
    }
    // The parser found the dive in the logbook: it is not counted, and the next one is fetched.
    if (result == THParseResultDiveExists) {
        processDives();
        return;
    }
    THLog(QStringLiteral("[Importer] Error: %1").arg(parser->error().toString()));
    const QString detail = THParseErrorDetail(parser->error());
    m_userData.error = detail.isEmpty() ? QStringLiteral("Unknown Error - please contact support.") : detail;
    finish(End::Error, m_userData.error);
}

// ---- Statuses and the end ------------------------------------------------------------------------------

void THImporter_ShearwaterBLE::deviceStatusDidChange(int code, const QString &message)
{
    THLog(QStringLiteral("[ShearwaterBLE] deviceStatusDidChange: %1: %2").arg(code).arg(message));
}

void THImporter_ShearwaterBLE::deviceStatusDidError(int code, const QString &message)
{
    THLog(QStringLiteral("[ShearwaterBLE] received error: %1").arg(message));
    if (m_ended)
        return;
    // A computer that stopped answering, or a failure before the dive list is known, ends the
    // run; a dive whose transfer failed is passed over, but the run is not complete without it.
    if (code == 275 || m_phase == Phase::Identifying || m_phase == Phase::Manifest) {
        finish(End::Error, message);
        return;
    }
    if (m_phase == Phase::Downloading) {
        if (m_currentManifest) {
            THLog(QStringLiteral("[ShearwaterBLE] The dive %1 was passed over: its transfer failed")
                      .arg(m_currentManifest->identifier));
            // Cleared before the next step, so that a lost link cannot count the same dive a
            // second time.
            m_currentManifest.reset();
            noteDiveNotRead();
        }
        processDives();
    }
}

void THImporter_ShearwaterBLE::deviceDisconnected()
{
    THLog(QStringLiteral("[ShearwaterBLE] Device disconnected."));
    // Before the computer was ready a lost connection is a failed attempt, which the attempt
    // timer repeats.
    if (m_ended || m_phase == Phase::Searching)
        return;
    // Before the dive list is read whole, the run cannot tell which dives it missed.
    if (m_phase == Phase::Identifying || m_phase == Phase::Manifest) {
        finish(End::Error, THLocalized(QStringLiteral("BluetoothLinkLost")));
        return;
    }
    // The dive in hand and those still listed are not read: the dives finished so far stay.
    if (m_phase == Phase::Downloading) {
        // With four dives still listed and one in transfer, five are missed. Each is noted, which
        // makes finish() report the run as incomplete.
        const qsizetype missed = m_manifests.size() + (m_currentManifest ? 1 : 0);
        THLog(QStringLiteral("[ShearwaterBLE] %1 dives of the list were not read").arg(missed));
        for (qsizetype i = 0; i < missed; ++i)
            noteDiveNotRead();
        m_manifests.clear();
        m_currentManifest.reset();
    }
    processDivesComplete();
}

void THImporter_ShearwaterBLE::processDivesComplete()
{
    finish(End::Complete);
}

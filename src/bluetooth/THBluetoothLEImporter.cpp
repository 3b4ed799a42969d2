/*
 * Downloads dives over Bluetooth LE with two threads: the calling thread runs import and blocks,
 * while a link thread runs THBluetoothLELink. The link reports through linkReady, linkFailed,
 * linkLost and received, which change m_phase and m_incoming under m_mutex and wake m_changed.
 * Once waitForLink sees Ready, download opens a device stream over this importer; readBytes takes
 * bytes from m_incoming and writeCommand queues bytes to the link. Dives found on the walk go
 * through ble_dive_callback to diveReceived. stopLink ends the link thread on every outcome.
 */
#include "THBluetoothLEImporter.h"

#include "bluetooth/THBluetoothLELink.h"
#include "download/THWiredDownload.h"
#include "parsers/THParser.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"
#include "platform/dc/THDcBle.h"
#include "platform/dc/THDcContext.h"
#include "platform/dc/THDcDescriptor.h"
#include "platform/dc/THDcDevice.h"
#include "platform/dc/THDcHandles.h"
#include "platform/dc/THDcIostream.h"

#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// By libdivecomputer's convention 0 ends the walk and any other value goes on to the next dive.
// The bytes are copied into the QByteArray, so the dive does not depend on the device layer's
// buffer.
int ble_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    auto *importer = record ? dynamic_cast<THBluetoothLEImporter *>(record->importer) : nullptr;
    if (!importer || !data)
        return 0;
    return importer->diveReceived(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), *record);
}

// Without a record or importer the answer is 0, so the walk goes on.
int ble_cancel_callback(void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    return record && record->importer && record->importer->shouldCancel() ? 1 : 0;
}

}

// The link holds a pointer to this importer, so its thread must be gone before the members are.
// After a finished import this does nothing, as stopLink has already cleared the pointers.
THBluetoothLEImporter::~THBluetoothLEImporter()
{
    stopLink();
}

QString THBluetoothLEImporter::withoutBluetoothSuffix(const QString &model)
{
    QString stripped = model;
    stripped.remove(QStringLiteral(" (Bluetooth)"));
    return stripped;
}

QString THBluetoothLEImporter::peripheralName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peripheralName;
}

// ---- From the link thread ------------------------------------------------------------------------

void THBluetoothLEImporter::setPeripheralName(const QString &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peripheralName = name;
}

// Only a waiting run becomes ready; a late report cannot undo a failure or a loss already
// recorded.
void THBluetoothLEImporter::linkReady()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_phase == Phase::Waiting)
            m_phase = Phase::Ready;
    }
    m_changed.notify_all();
}

// The first failure wins: later ones leave its message in place, and a failure reported after
// Ready is ignored here.
void THBluetoothLEImporter::linkFailed(const QString &message, bool downloadError)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_phase != Phase::Waiting)
            return;
        m_phase = Phase::Failed;
        m_failure = message;
        m_failureIsDownloadError = downloadError;
    }
    m_changed.notify_all();
}

void THBluetoothLEImporter::linkLost()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected = false;
        if (m_phase == Phase::Waiting) {
            m_phase = Phase::Failed;
            m_failure = THLocalized(QStringLiteral("BluetoothLinkLost"));
        } else if (m_phase == Phase::Ready) {
            // Reads fail at once from here on; the walk ends with its error.
            m_phase = Phase::Lost;
        }
    }
    m_changed.notify_all();
}

void THBluetoothLEImporter::received(const QByteArray &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (member().logsReceived)
        THLog(QStringLiteral("%1: rcvd: %2 (%3)")
                  .arg(member().logPrefix, QString::fromLatin1(value.toHex()))
                  .arg(m_incoming.size()));
    // The bytes themselves, never a share of the sender's block: the buffer is read and cut
    // on the download thread while the link thread lets its own copy go.
    m_incoming.append(value.constData(), value.size());
    m_changed.notify_all();
}

// ---- The channel --------------------------------------------------------------------------------------

int THBluetoothLEImporter::readBytes(unsigned int size, char *buffer, unsigned int *bytesRead)
{
    // Hands over what has arrived, up to size bytes, and waits only while the buffer is empty. A
    // caller that needs more must ask again. The two ways of waiting differ in how they treat
    // bytesRead on failure: the polling one leaves it alone, the other sets it to 0.
    const Member &m = member();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m.readLogShowsBuffer)
        THLog(QStringLiteral("%1 Reading %2 byte(s) (i=%3)").arg(m.logPrefix).arg(size).arg(m_incoming.size()));
    else
        THLog(QStringLiteral("%1 Reading %2 byte(s)").arg(m.logPrefix).arg(size));
    if (m.pollingRead) {
        // A look every 0.1 s; more than the wait without a byte is a time-out that leaves the
        // count alone.
        QElapsedTimer waited;
        waited.start();
        while (m_incoming.isEmpty() && m_phase != Phase::Lost) {
            if (waited.elapsed() > m.readWaitMs) {
                THLog(QStringLiteral("%1 Read Timeout").arg(m.logPrefix));
                return thdc::STATUS_TIMEOUT;
            }
            // Waiting releases the mutex, without which received could not append anything. The
            // limit is looked at only after a wake-up, so a silent read may overrun readWaitMs by
            // about 100 ms.
            m_changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    } else {
        // The condition is checked again on every wake-up, so a notification without bytes does
        // not end the wait early.
        m_changed.wait_for(lock, std::chrono::milliseconds(m.readWaitMs),
                           [this] { return !m_incoming.isEmpty() || m_phase == Phase::Lost; });
    }
    // Bytes that came before a loss are still handed out; NODEVICE is returned only once the
    // buffer is empty.
    if (m_incoming.isEmpty()) {
        if (!m.pollingRead && bytesRead)
            *bytesRead = 0;
        return m_phase == Phase::Lost ? thdc::STATUS_NODEVICE : thdc::STATUS_TIMEOUT;
    }
    // With 20 bytes waiting and a size of 8, 8 are copied and the other 12 stay at the front for
    // the next read.
    const qsizetype n = qMin<qsizetype>(size, m_incoming.size());
    if (n > 0)
        std::memcpy(buffer, m_incoming.constData(), size_t(n));
    m_incoming.remove(0, n);
    if (bytesRead)
        *bytesRead = unsigned(n);
    return thdc::STATUS_SUCCESS;
}

int THBluetoothLEImporter::writeCommand(const char *bytes, unsigned int size)
{
    const Member &m = member();
    // Where zeroWriteStatus is 0, an empty command is not refused but goes on to the link like any
    // other.
    if (size == 0 && m.zeroWriteStatus != 0) {
        THLog(QStringLiteral("%1 invalid zero length command.").arg(m.logPrefix));
        return m.zeroWriteStatus;
    }
    if (m.writeNeedsConnection) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected || m_phase == Phase::Lost) {
            THLog(QStringLiteral("%1 error: device is not connected").arg(m.logPrefix));
            return thdc::STATUS_NODEVICE;
        }
    }
    // The pause is taken without the mutex, so the link thread can go on reporting meanwhile.
    if (m.pauseBeforeWriteMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m.pauseBeforeWriteMs));
    {
        // The answer to this command is read from an empty buffer.
        std::lock_guard<std::mutex> lock(m_mutex);
        // This must come before the write is queued; afterwards it could throw away a quick
        // answer.
        m_incoming.clear();
    }
    // The bytes are copied because the link writes them later, when the caller's buffer may
    // already be reused.
    const QByteArray data(bytes, bytes ? qsizetype(size) : 0);
    THLog(QStringLiteral("%1 %2: %3")
              .arg(m.logPrefix, m.readLogShowsBuffer ? QStringLiteral("Write") : QStringLiteral("write"),
                   QString::fromLatin1(data.toHex())));
    // Queued to the link thread: writes leave in the order they were made.
    if (m_link)
        THThreadHandOver::invoke(m_link, [link = m_link, data] { link->write(data); });
    // Success means queued, not delivered. A write that gets lost shows only in a later read, as a
    // time-out or a lost device.
    return thdc::STATUS_SUCCESS;
}

// Gives at most 8 bytes of the UTF-8 name, fewer if the caller's buffer is smaller, and adds no
// terminating zero: "ABCDEFGHIJ" becomes "ABCDEFGH". Bytes after a shorter name are left as they
// were.
int THBluetoothLEImporter::ioctl(std::uint32_t request, void *data, unsigned int size)
{
    if (!member().answersName || request != thdc::IOCTL_BLE_GET_NAME || !data)
        return thdc::STATUS_UNSUPPORTED;
    const QByteArray name = peripheralName().toUtf8();
    const qsizetype n = qMin<qsizetype>(qMin<qsizetype>(8, name.size()), qsizetype(size));
    std::memcpy(data, name.constData(), size_t(n));
    return thdc::STATUS_SUCCESS;
}

// Turns one dive's bytes into a stored dive and returns what the walk expects from its callback: 0
// to stop, another value to go on. Without a parser for the type it returns 0.
int THBluetoothLEImporter::parseDive(const QString &parserType, const QString &manufacturer, const QByteArray &data,
                                     THUserData &record, bool withSerial, bool skipsHeaderless,
                                     const std::function<void(const THParser &)> &after)
{
    std::unique_ptr<THParser> parser = THWiredDownloadDive::parserFor(
        parserType, manufacturer, record, reinterpret_cast<const unsigned char *>(data.constData()),
        unsigned(data.size()));
    if (!parser)
        return 0;
    // A computer the device information does not name (or that sends none) is read as the
    // model the user chose; the record keeps no model, so no gear item is made for it.
    if (parser->device().isEmpty())
        parser->setDevice(withoutBluetoothSuffix(model()));
    if (!withSerial)
        parser->setSerial(QString());
    // The after hook runs whatever the result was, before it is judged, so it must cope with a
    // parser whose parse failed.
    const THParseResult result = parser->parse();
    if (after)
        after(*parser);
    switch (result) {
    case THParseResultSuccess:
        return THWiredDownloadDive::keep(parser->dive(), record, true) ? 1 : 0;
    case THParseResultDiveExists:
        // Whether a known dive ends the walk is decided by this call, not here.
        return returnCodeForExistingDiveWithIdentifier(parser->identifier());
    case THParseResultNoHeader:
        if (skipsHeaderless) {
            // A log the computer never finished, read the same on every run: no dive left out
            // (see eon_dive_callback).
            THLog(QStringLiteral("[Importer] Skipping incomplete dive."));
            return 1;
        }
        [[fallthrough]];
    default:
        THWiredDownloadDive::noteFailure(*parser, record, QStringLiteral("[Importer] Error:"));
        return 0;
    }
}

// ---- The run ----------------------------------------------------------------------------------------

void THBluetoothLEImporter::import()
{
    // Without an open logbook the run ends before the link thread exists, so there is nothing to
    // take down.
    THImporter::import();
    if (!managedObjectContext()) {
        raiseError(QStringLiteral("No logbook is open."));
        return;
    }
    updateProgressWithString(QStringLiteral("Looking for a device..."));
    startLink();
    if (waitForLink())
        download();
    // Reached after success, failure and cancel alike. It also runs cleanup for those ends of
    // download that return without calling it.
    stopLink();
}

void THBluetoothLEImporter::startLink()
{
    // The link is moved to its thread before that starts, and start is handed over instead of
    // called, so what it creates belongs to the link thread. Qt still carries out deferred
    // deletions when a thread finishes, which is how deleteLater frees the link there.
    m_linkThread = new QThread();
    m_linkThread->setObjectName(QStringLiteral("Bluetooth LE link"));
    m_link = new THBluetoothLELink(this);
    m_link->moveToThread(m_linkThread);
    QObject::connect(m_linkThread, &QThread::finished, m_link, &QObject::deleteLater);
    m_linkThread->start();
    THThreadHandOver::invoke(m_link, [link = m_link] { link->start(); });
}

// The order matters: cleanup needs the thread's event loop, so it precedes quit, and wait must
// return before the QThread is deleted, as deleting a running one aborts the program. By then the
// link has been deleted too, so its pointer is only cleared.
void THBluetoothLEImporter::stopLink()
{
    cleanup();
    if (!m_linkThread)
        return;
    m_linkThread->quit();
    m_linkThread->wait();
    delete m_linkThread;
    m_linkThread = nullptr;
    m_link = nullptr;
}

// Runs the link's cleanup once and blocks until it is done. Never call it from the link thread,
// which would wait for itself, nor with m_mutex held, since a report from the link during cleanup
// would need that mutex and both threads would hang.
void THBluetoothLEImporter::cleanup()
{
    if (m_cleanedUp || !m_link || !m_linkThread || !m_linkThread->isRunning())
        return;
    m_cleanedUp = true;
    THThreadHandOver::invoke(
        m_link, [link = m_link] { link->cleanup(); }, Qt::BlockingQueuedConnection);
}

bool THBluetoothLEImporter::waitForLink()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_phase == Phase::Ready)
            return true;
        if (m_phase == Phase::Failed) {
            // Message and kind are copied while the lock is held; it is then released because
            // cleanup waits for the link thread.
            const QString message = m_failure;
            const bool downloadError = m_failureIsDownloadError;
            lock.unlock();
            cleanup();
            endWithError(message, downloadError);
            return false;
        }
        if (shouldCancel()) {
            lock.unlock();
            THLog(QStringLiteral("%1 Received cancel. Aborting.").arg(member().logPrefix));
            cleanup();
            importCancelled();
            return false;
        }
        // The wait is cut to 100 ms so that a cancel is noticed soon even if nothing wakes the
        // condition.
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void THBluetoothLEImporter::endWithError(const QString &message, bool downloadError)
{
    if (downloadError)
        raiseDownloadError(message);
    else
        raiseError(message);
}

void THBluetoothLEImporter::download()
{
    const Member &m = member();
    THLog(QStringLiteral("%1 Device Ready").arg(m.logPrefix));
    const QString model = withoutBluetoothSuffix(this->model());
    // The descriptor is looked up by the name without the Bluetooth suffix, the same form
    // parseDive uses for the model.
    thdc::descriptor_handle descriptor = descriptorForManufacturer(selectedManufacturer(), model, m.family);
    if (!descriptor) {
        endWithError(QStringLiteral("Failed to find a descriptor for %1 %2").arg(selectedManufacturer(), model),
                     m.missingDescriptorIsDownloadError);
        return;
    }
    thdc::context_handle context = this->context();
    thdc::iostream_handle stream;
    thdc::device_handle device;
    // Whichever way the download ends, what it opened is let go, device first; where the end is
    // reported, before the report.
    auto release = [&] {
        device.reset();
        stream.reset();
        descriptor.reset();
        context.reset();
    };

    if (thdc::ble_iostream_open(THDcOut(stream), context.get(), this) != thdc::STATUS_SUCCESS) {
        release();
        cleanup();
        raiseError(QStringLiteral("Failed to open connection."));
        return;
    }
    // The callbacks receive the address of this local record, so the device must not outlive it.
    // Each return from here on calls release first.
    THUserData record;
    record.divesProcessed = 0;
    record.managedObjectContext = managedObjectContext();
    record.windowController = controller();
    record.importer = this;
    prepareRecord(record, peripheralName());
    updateProgressWithString(QStringLiteral("Querying device..."));

    // A false answer ends the run with no message from here.
    if (!beforeDeviceOpen()) {
        release();
        return;
    }
    if (thdc::device_open(THDcOut(device), context.get(), descriptor.get(), stream.get()) != thdc::STATUS_SUCCESS) {
        release();
        cleanup();
        // The device layer's account follows: the computer did not answer, or libdivecomputer,
        // which speaks these computers' protocols, is missing.
        raiseError(withDeviceReason(QStringLiteral("Failed to query device.")));
        return;
    }
    // The window's cancel reaches every member's walk.
    thdc::device_set_cancel(device.get(), ble_cancel_callback, &record);
    // The handler has to be in place before the walk, during which the device information is
    // reported. A member that returns no callback goes without it.
    if (thdc::event_callback_t callback = devinfoCallback()) {
        const thdc::status_t status = thdc::device_set_events(device.get(), thdc::EVENT_DEVINFO, callback, &record);
        if (status != thdc::STATUS_SUCCESS) {
            release();
            raiseDownloadError(THLocalized(QStringLiteral("FailedInstallingEventHandler")).arg(int(status)));
            return;
        }
    }
    updateProgressWithString(QStringLiteral("Downloading dives..."));
    // Blocks until the walk ends; meanwhile the reads and writes of the device layer pass through
    // this importer's channel.
    const thdc::status_t status = thdc::device_foreach(device.get(), ble_dive_callback, &record);
    // Dives the link did not carry whole never reached the callback: they count as not read.
    for (unsigned int leftOut = thdc::device_dives_left_out(device.get()); leftOut > 0; --leftOut)
        noteDiveNotRead();
    release();
    // A walk the diver cancelled ends as cancelled, not as a failed read; the dives stored
    // before it stay.
    if (status == thdc::STATUS_CANCELLED || (status != thdc::STATUS_SUCCESS && shouldCancel())) {
        raiseNotice(THLocalized(QStringLiteral("ImportCancelled")).arg(int(thdc::STATUS_CANCELLED)));
        return;
    }
    // A cancel that comes after a walk has ended with success does not count: the dives are all
    // in, and the run goes on to finish normally.
    if (status != thdc::STATUS_SUCCESS) {
        raiseDownloadError(THLocalized(QStringLiteral("FailedReadingMemory")).arg(int(status)));
        return;
    }
    // A walk stopped by the dive callback can still end with success, so the record's own error is
    // looked at separately. Post-processing is reached only when both are clear.
    if (!record.error.isEmpty()) {
        raiseDownloadError(record.error);
        return;
    }
    postProcessDives(record.diveObjects);
    // A walk that ended well but left a dive out is not complete: the computer stays marked, so
    // the next only-new run reads past the known dives to it.
    if (divesNotRead() > 0)
        importIncompleteWithNewDives(record.divesProcessed, divesNotRead());
    else
        importCompletedWithNewDives(record.divesProcessed);
    cleanup();
}

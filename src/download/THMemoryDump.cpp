/*
 * Reads a dive computer's whole memory, saves it with a log of the attempt and zips both; it also
 * archives a copy of the logbook and starts a mail with an attachment. run() goes from descriptor
 * to context, stream, device and dump, and ends in writeArchive() on success, cancel and failure
 * alike. One THMemoryDumpRecord is the userdata of the log, cancel and progress callbacks, so it
 * has to outlive the handles that were given its address. The mail composer is process-wide state
 * behind a mutex.
 */
#include "THMemoryDump.h"

#include "download/THFTDIChannel.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/THZipArchive.h"
#include "platform/dc/THDc.h"
#include "platform/dc/THDcHandles.h"
#include "platform/dc/ftdi_d2xx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <chrono>
#include <mutex>
#include <sqlite3.h>

namespace {

// Seconds on a steady clock with no fixed starting point: good for differences only, and not
// shifted when the system time is changed.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

THMemoryDumpRecord *recordOf(void *userdata)
{
    return static_cast<THMemoryDumpRecord *>(userdata);
}

// A device context at the full log level whose messages go into the record.
thdc::context_handle contextForUserData(THMemoryDumpRecord &record)
{
    thdc::context_handle context;
    if (thdc::context_new(THDcOut(context)) != thdc::STATUS_SUCCESS)
        return nullptr;
    thdc::context_set_loglevel(context.get(), thdc::LOGLEVEL_ALL);
    // The context keeps the record's address, so the record must live longer than the context.
    // run() declares the record first for that reason to hold.
    thdc::context_set_logfunc(context.get(), dumper_log_function, &record);
    return context;
}

// The D2XX library has to be told of a vendor and product pair outside its built-in list before it
// can open such a cable. A failure here is only logged; the open that follows decides.
void setVID(unsigned int vid, unsigned int pid)
{
    THLog(QString::asprintf("[Dumper] Setting 0x%04x / 0x%04x", vid, pid));
    const FT_STATUS status = FT_SetVIDPID(vid, pid);
    if (status != FT_OK)
        THLog(QStringLiteral("[Dumper] Failed to set VID/PID: %1.").arg(status));
}

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write leaves
// an earlier file at that path as it was. error must not be null.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), file.errorString());
        return false;
    }
    return true;
}

// The files of an attempt: the memory (when read), the log, and the archive of both.
void writeArchive(THMemoryDumpRecord &record, const QString &folder, THMemoryDump::Result &result)
{
    QString error;
    QList<THZipArchive::Entry> entries;
    // A failed or cancelled attempt has no memory to write, but its log is still saved and
    // archived.
    if (record.dump) {
        const QString path = QDir(folder).filePath(QStringLiteral("diagnostic.bin"));
        if (!writeFile(path, *record.dump, &error)) {
            result.status = QStringLiteral("Could not save the diagnostics: %1").arg(error);
            return;
        }
        THLog(QStringLiteral("[Dumper] Wrote memory dump: %1").arg(path));
        entries.append({QStringLiteral("diagnostic.bin"), path, {}});
    }
    const QString logPath = QDir(folder).filePath(QStringLiteral("diagnostic.log"));
    if (!writeFile(logPath, record.logs.join(QLatin1Char('\n')).toUtf8(), &error)) {
        result.status = QStringLiteral("Could not save the diagnostics: %1").arg(error);
        return;
    }
    THLog(QStringLiteral("[Dumper] Wrote log: %1").arg(logPath));
    entries.append({QStringLiteral("diagnostic.log"), logPath, {}});
    const QString archive = QDir(folder).filePath(QStringLiteral("diagnostic.zip"));
    if (!THZipArchive::create(archive, entries, &error)) {
        result.status = QStringLiteral("Could not save the diagnostics: %1").arg(error);
        return;
    }
    THLog(QStringLiteral("[Dumper] Compressed files: %1").arg(archive));
    // Without memory the status stays as the caller set it, so the reason for the failure or
    // "Cancelled." is not replaced by a message of success.
    if (record.dump)
        result.status = QStringLiteral("Diagnostics saved. Please email to support!");
    // Set only once the archive exists; the early returns above leave it untouched.
    result.archivePath = archive;
    result.holdsMemory = record.dump.has_value();
}

}

void dumper_log_function(thdc::context_t *, thdc::loglevel_t loglevel, const char *file, unsigned int line,
                         const char *, const char *message, void *userdata)
{
    static const char *const names[] = {"NONE", "ERROR", "WARNING", "INFO", "DEBUG", "ALL"};
    const int level = static_cast<int>(loglevel);
    // The level's number is the index into the table; anything outside 0 to 5 is named "ALL".
    const char *name = level >= 0 && level <= 5 ? names[level] : "ALL";
    THMemoryDumpRecord *record = recordOf(userdata);
    // Seconds since the attempt began. The record gets lines such as "1.250 INFO: text", while the
    // application log also gets the source file and line.
    const double seconds = record ? now() - record->startTime : 0;
    const QString text = QString::fromUtf8(message ? message : "");
    const QString entry = QStringLiteral("%1 %2: %3").arg(seconds, 0, 'f', 3).arg(QLatin1String(name), text);
    THLog(QStringLiteral("[Dumper] %1 (%2:%3)").arg(entry, QString::fromUtf8(file ? file : "")).arg(line));
    if (record)
        record->logs.append(entry);
}

int dumper_cancel_callback(void *userdata)
{
    THMemoryDumpRecord *record = recordOf(userdata);
    // 1 asks the device layer to stop; a missing record or host means go on.
    return record && record->host && record->host->dumpShouldCancel() ? 1 : 0;
}

void dumper_event_callback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    THMemoryDumpRecord *record = recordOf(userdata);
    if (!record || !record->host || event != thdc::EVENT_PROGRESS || !data)
        return;
    const auto *progress = static_cast<const thdc::event_progress_t *>(data);
    // A maximum of zero would make the division below meaningless, so such an event is dropped.
    if (progress->maximum == 0)
        return;
    // Sent as a percentage: 512 of 2048 gives 25.0.
    record->host->dumpProgress(double(progress->current) * 100.0 / double(progress->maximum));
}

// The vendor and product pairs run() tries in this order, chosen by a word in the title. An empty
// list makes run() skip the D2XX attempt.
QList<THVendorDescription> THMemoryDump::cablesForTitle(const QString &title)
{
    if (title.contains(QLatin1String("Cressi")))
        return {{0x0403, 0x87D0}};
    if (title.contains(QLatin1String("Oceanic")))
        return {{0x0403, 0xF460}, {0x0403, 0x6015}};
    if (title.contains(QLatin1String("Suunto")))
        return {{0x0403, 0xF680}};
    return {};
}

// The title must equal vendor, space, product exactly, the form computerTitles() gives. A null
// handle means either that the list could not be read or that nothing matched.
thdc::descriptor_handle THMemoryDump::descriptorForModel(const QString &title)
{
    thdc::iterator_handle iterator;
    if (thdc::descriptor_iterator(THDcOut(iterator)) != thdc::STATUS_SUCCESS) {
        THLog(QStringLiteral("Error creating the device descriptor iterator."));
        return nullptr;
    }
    thdc::descriptor_handle descriptor;
    while (thdc::iterator_next(iterator.get(), THDcOut(descriptor)) == thdc::STATUS_SUCCESS) {
        const QString name = QString::asprintf("%s %s", thdc::descriptor_get_vendor(descriptor.get()),
                                               thdc::descriptor_get_product(descriptor.get()));
        if (name == title)
            return descriptor;
    }
    return nullptr;
}

// The titles can be passed back as Options::device. The list is empty when the iterator cannot be
// made.
QStringList THMemoryDump::computerTitles()
{
    QStringList titles;
    thdc::iterator_handle iterator;
    if (thdc::descriptor_iterator(THDcOut(iterator)) != thdc::STATUS_SUCCESS)
        return titles;
    thdc::descriptor_handle descriptor;
    while (thdc::iterator_next(iterator.get(), THDcOut(descriptor)) == thdc::STATUS_SUCCESS)
        titles.append(QString::asprintf("%s %s", thdc::descriptor_get_vendor(descriptor.get()),
                                        thdc::descriptor_get_product(descriptor.get())));
    return titles;
}

THMemoryDump::Result THMemoryDump::run(const Options &options, THMemoryDumpHost &host, const QString &folder)
{
    Result result;
    THMemoryDumpRecord record;
    record.device = options.device;
    record.host = &host;
    // Keeps the result and the host on the same text. writeArchive() changes result.status alone,
    // which is why the host is told separately after it.
    auto status = [&](const QString &text) {
        result.status = text;
        host.dumpStatus(text);
    };

    // Everything this attempt makes is let go, whatever the path: the owners are declared so that
    // the device goes first, then the stream, the buffer, the context and the descriptor.
    thdc::descriptor_handle descriptor;
    thdc::context_handle context;
    thdc::buffer_handle buffer;
    thdc::iostream_handle stream;
    thdc::device_handle device;
    auto fail = [&](const QString &text) {
        status(text);
        // The device and the stream go before the log is written, so their last lines are in it.
        device.reset();
        stream.reset();
        THLog(QStringLiteral("[Dumper] Failed."));
        result.failed = true;
        writeArchive(record, folder, result);
        // writeArchive() may have put a saving error in place of the failure text; the host hears
        // of it only when the text changed.
        if (result.status != text)
            host.dumpStatus(result.status);
        return result;
    };

    // Looked up before a context exists, so an unknown model ends with an archive whose log is
    // empty.
    descriptor = descriptorForModel(options.device);
    if (!descriptor)
        return fail(QStringLiteral("Invalid device. Contact Support."));

    // Must be set before the context is made, because the log function subtracts it from the time
    // of each message.
    record.startTime = now();
    context = contextForUserData(record);
    const QByteArray port = options.port.toUtf8();

    // The first pair that opens ends the search; stream stays empty when none does, and that is
    // what the next two attempts test.
    for (const THVendorDescription &pair : cablesForTitle(options.device)) {
        setVID(unsigned(pair.vid), unsigned(pair.pid));
        if (d2xx_iostream_open(THDcOut(stream), context.get(), unsigned(pair.vid), unsigned(pair.pid))
            == thdc::STATUS_SUCCESS) {
            THLog(QStringLiteral("[Dumper] Opened D2XX device"));
            break;
        }
    }
    // Models with "G2" in their title are also tried over USB HID, using the first matching device
    // the iterator gives.
    if (!stream && options.device.contains(QLatin1String("G2"))) {
        THLog(QStringLiteral("Opening hid device"));
        thdc::usbhid_device_handle hid;
        thdc::iterator_handle iterator;
        if (thdc::usbhid_iterator_new(THDcOut(iterator), context.get(), descriptor.get()) == thdc::STATUS_SUCCESS)
            thdc::iterator_next(iterator.get(), THDcOut(hid));
        iterator.reset();
        if (!hid)
            THLog(QStringLiteral("[USBHID] No dive computer found."));
        else if (thdc::usbhid_open(THDcOut(stream), context.get(), hid.get()) == thdc::STATUS_SUCCESS)
            THLog(QStringLiteral("[Dumper] Opened HID device"));
        else
            THLog(QStringLiteral("[USBHID] Failed to open the usbhid device."));
        hid.reset();
        if (!stream)
            THLog(QStringLiteral("[Dumper] Failed to open HID device."));
    }
    if (!stream) {
        THLog(QStringLiteral("[Dumper] D2XX open failed, resetting context."));
        // The serial attempt starts with a fresh context. It logs into the same record, so the
        // lines of the earlier attempts stay in the log.
        context.reset();
        context = contextForUserData(record);
        THLog(QStringLiteral("[Dumper] D2XX unavailable or failed, looking for port %1").arg(options.port));
        if (thdc::serial_open(THDcOut(stream), context.get(), port.constData()) != thdc::STATUS_SUCCESS)
            return fail(QStringLiteral("Failed opening the serial port."));
    }

    if (thdc::device_open(THDcOut(device), context.get(), descriptor.get(), stream.get()) != thdc::STATUS_SUCCESS)
        return fail(QStringLiteral("Failed opening device."));
    status(QStringLiteral("Device connected..."));
    // Cancel and progress are hooked up before the dump, the long call during which they are
    // needed.
    thdc::device_set_cancel(device.get(), dumper_cancel_callback, &record);
    const thdc::status_t events =
        thdc::device_set_events(device.get(), thdc::EVENT_PROGRESS, dumper_event_callback, &record);
    if (events != thdc::STATUS_SUCCESS)
        return fail(QStringLiteral("Failed to set events: %1").arg(events));

    status(QStringLiteral("Downloading data..."));
    buffer.reset(thdc::buffer_new(0));
    // A buffer that could not be made is treated as an out-of-memory status, so device_dump() is
    // not called without one.
    const thdc::status_t dumped = buffer ? thdc::device_dump(device.get(), buffer.get()) : thdc::STATUS_NOMEMORY;
    // A cancel is not a failure: the code goes on to writeArchive(), which saves the log without
    // any memory.
    if (dumped == thdc::STATUS_CANCELLED) {
        THLog(QStringLiteral("[Dumper] Cancelled."));
        status(QStringLiteral("Cancelled."));
        result.cancelled = true;
    } else if (dumped == thdc::STATUS_UNSUPPORTED) {
        // The family's protocol reads dives one by one and has no whole-memory read.
        return fail(THLocalized(QStringLiteral("DumpUnsupported")));
    } else if (dumped != thdc::STATUS_SUCCESS) {
        return fail(QStringLiteral("Error downloading memory: %1").arg(dumped));
    } else {
        // The bytes are copied into the record, where writeArchive() looks for them; a present but
        // empty dump still counts as memory read.
        record.dump = QByteArray(reinterpret_cast<const char *>(thdc::buffer_get_data(buffer.get())),
                                 qsizetype(thdc::buffer_get_size(buffer.get())));
    }
    device.reset();
    stream.reset();
    const QString before = result.status;
    writeArchive(record, folder, result);
    if (result.status != before)
        host.dumpStatus(result.status);
    return result;
}

// The folder is open to its owner alone, and failing to set those permissions counts as failing to
// make it. The result is then an empty string; error may be null.
QString THMemoryDump::scratchFolder(QString *error)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString folder = QDir(base).filePath(QStringLiteral("Thalvon/Dumps"));
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        if (error)
            *error = QStringLiteral("The folder %1 cannot be made.").arg(folder);
        return QString();
    }
    return folder;
}

// Returns the archive's path, or an empty string with the reason in error. The logbook is copied
// through SQLite's backup interface rather than as a file, so changes still in its journal are
// included.
QString THMemoryDump::writeDataArchive(const QString &storePath, const QString &folder, QString *error)
{
    // Returns an empty string so that a caller can set the reason and leave in one statement.
    auto setError = [error](const QString &text) {
        if (error)
            *error = text;
        return QString();
    };
    if (!QFileInfo::exists(storePath))
        return setError(QStringLiteral("The logbook %1 does not exist.").arg(storePath));
    const QString copyPath = QDir(folder).filePath(QStringLiteral("Thalvon.sqlite"));
    // A copy left from an earlier run would otherwise be opened and used as the backup's target.
    QFile::remove(copyPath);
    sqlite3 *source = nullptr;
    sqlite3 *copy = nullptr;
    QString failure;
    // Read-only, so the logbook itself is not changed. SQLite normally gives a handle even when
    // opening fails, so the message can be read from it and it still has to be closed.
    if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &source, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        failure = QString::fromUtf8(sqlite3_errmsg(source));
    } else if (sqlite3_open_v2(QFile::encodeName(copyPath).constData(), &copy,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
               != SQLITE_OK) {
        failure = QString::fromUtf8(sqlite3_errmsg(copy));
    } else {
        // Waits up to 10 seconds for a lock held by another connection before giving up.
        sqlite3_busy_timeout(source, 10000);
        sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
        if (!backup) {
            // SQLite leaves the error of a failed sqlite3_backup_init() on the destination
            // connection, not on the source.
            failure = QString::fromUtf8(sqlite3_errmsg(copy));
        } else {
            // In one step: the copy is of one moment of the logbook.
            const int step = sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
            // Success is SQLITE_DONE here: -1 asks for all pages at once, and any other code means
            // the copy is not complete.
            if (step != SQLITE_DONE)
                failure = QString::fromUtf8(sqlite3_errstr(step));
        }
    }
    // Closing a null handle does nothing, so this also covers the path where the copy was not
    // opened. Both are closed before the copy is removed or zipped.
    sqlite3_close(copy);
    sqlite3_close(source);
    if (!failure.isEmpty()) {
        QFile::remove(copyPath);
        return setError(QStringLiteral("The logbook could not be copied: %1").arg(failure));
    }
    const QString archive = QDir(folder).filePath(QStringLiteral("thalvon_data.zip"));
    QString zipError;
    const bool zipped = THZipArchive::create(archive, {{QStringLiteral("Thalvon.sqlite"), copyPath, {}}}, &zipError);
    // The plain copy goes whether or not the archive was made.
    QFile::remove(copyPath);
    if (!zipped)
        return setError(QStringLiteral("The logbook could not be archived: %1").arg(zipError));
    return archive;
}

// A stored setting wins over the built-in address; an empty one counts as not set.
QString THMemoryDump::supportAddress()
{
    const QString address = THSettings::shared().stringValue(QStringLiteral("supportEmailAddress"));
    return address.isEmpty() ? QStringLiteral("support@thalvon.app") : address;
}

namespace {

std::mutex g_composerMutex;
THMemoryDump::MailComposer g_composer;

}

THMemoryDump::MailComposer THMemoryDump::setMailComposer(MailComposer composer)
{
    std::lock_guard<std::mutex> lock(g_composerMutex);
    // After the swap the parameter holds the former composer, so the caller gets it back and can
    // restore it later.
    std::swap(g_composer, composer);
    return composer;
}

// Uses the composer when one is set. Otherwise true means only that xdg-email was started, not
// that a mail was written or sent.
bool THMemoryDump::composeMail(const QString &subject, const QString &attachment)
{
    MailComposer composer;
    {
        std::lock_guard<std::mutex> lock(g_composerMutex);
        // Copied under the lock and called outside it, so a composer that takes long, or calls
        // setMailComposer() itself, does not block on the mutex.
        composer = g_composer;
    }
    if (composer)
        return composer(subject, attachment);
    // The arguments go to the program as they are; no shell reads them.
    return QProcess::startDetached(
        QStringLiteral("xdg-email"),
        {QStringLiteral("--subject"), subject, QStringLiteral("--attach"), attachment, supportAddress()});
}

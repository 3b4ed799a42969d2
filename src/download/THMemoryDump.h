#pragma once

#include "download/THVendorDescription.h"
#include "platform/dc/THDcHandles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The diagnostic memory dump: a dive computer's whole memory read through the device layer,
// without importing anything, and left with the complete device log in a zip archive the diver
// can send to support. The computer is opened the way the wired importers open it: the FTDI
// cables of its brand first, USB-HID for a "G2", a serial port last.
//
// run() works on the calling thread (the dump window runs it on a worker) and reports status
// texts and progress through the host, from that thread.

// What the dump window hears while a dump runs; called on the dumping thread.
class THMemoryDumpHost {
public:
    virtual ~THMemoryDumpHost() = default;
    virtual void dumpStatus(const QString &text) = 0;
    // 0 to 100.
    virtual void dumpProgress(double percent) = 0;
    // The cancel request, read between the device's transfers.
    virtual bool dumpShouldCancel() = 0;
};

// The record of one dump attempt, handed to the device layer's callbacks.
struct THMemoryDumpRecord {
    QString device; // the computer's title, "<vendor> <product>"
    THMemoryDumpHost *host = nullptr;
    // Log lines "<seconds> <LEVEL>: <message>", in the order the device layer wrote them.
    QStringList logs;
    double startTime = 0; // seconds on the monotonic clock
    // The memory bytes, after a dump that succeeded.
    std::optional<QByteArray> dump;
};

class THMemoryDump {
public:
    struct Options {
        QString port; // the port box's text, typed or chosen
        QString device; // the chosen computer's title
    };

    struct Result {
        bool failed = false; // a failure report (the archive holds the log only)
        bool cancelled = false;
        // The archive written (empty when even that failed), and whether it holds the memory.
        QString archivePath;
        bool holdsMemory = false;
        // The status line's last text.
        QString status;
    };

    // One attempt: the computer is found, opened and read, then "diagnostic.bin" (after a good
    // read), "diagnostic.log" (UTF-8) and "diagnostic.zip" of what this attempt wrote are put in
    // folder. Every failure ends in a status text; a failed or cancelled attempt still archives
    // its log.
    static Result run(const Options &options, THMemoryDumpHost &host, const QString &folder);

    // The cables tried for a title, by the first brand word it holds: "Cressi" 0403/87D0,
    // "Oceanic" 0403/F460 then 0403/6015, "Suunto" 0403/F680; none for any other.
    static QList<THVendorDescription> cablesForTitle(const QString &title);
    // The descriptor whose "<vendor> <product>" equals the title exactly; null when none does.
    static thdc::descriptor_handle descriptorForModel(const QString &title);
    // Every descriptor's title, in the device layer's order.
    static QStringList computerTitles();

    // The private folder the dump and the logbook archive are written to: the user's cache
    // folder + "Thalvon/Dumps", made with mode 0700 (and set back to 0700 when it exists).
    // Empty with *error set when it cannot be made.
    static QString scratchFolder(QString *error = nullptr);

    // Writes "thalvon_data.zip" into folder holding a consistent copy of the logbook store at
    // storePath (taken with SQLite's backup, so a save in progress cannot tear it) under the
    // name "Thalvon.sqlite". The archive's path, or empty with *error set.
    static QString writeDataArchive(const QString &storePath, const QString &folder, QString *error = nullptr);

    // The address support mail goes to: the setting "supportEmailAddress", else
    // "support@thalvon.app".
    static QString supportAddress();
    // Opens the desktop's mail composer (xdg-email) with the subject, the support address and
    // the file attached; false when no composer could be started.
    static bool composeMail(const QString &subject, const QString &attachment);
    // Replaces how mail is composed (tests); an empty function restores xdg-email. Returns the
    // previous one.
    using MailComposer = std::function<bool(const QString &subject, const QString &attachment)>;
    static MailComposer setMailComposer(MailComposer composer);
};

// The device layer's callbacks of a dump; userdata is the THMemoryDumpRecord.
void dumper_log_function(thdc::context_t *context, thdc::loglevel_t loglevel, const char *file, unsigned int line,
                         const char *function, const char *message, void *userdata);
int dumper_cancel_callback(void *userdata);
void dumper_event_callback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);

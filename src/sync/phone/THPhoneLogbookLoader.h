#pragma once

#include "platform/THError.h"
#include "sync/phone/THPhoneSyncChanges.h"

#include "platform/THWorker.h"

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

class QObject;

// Reads the logbook a phone sent, for the phone sync: its summary and every record the change
// detection compares. The file comes from the phone and may take long to read (or be made to),
// so it is read off the window's thread, dive by dive with progress, and a cancel is honoured
// between dives and inside SQLite's work (the reader's own bounds refuse what no logbook holds).
class THPhoneLogbookLoader {
public:
    struct Result {
        bool readable = false; // a logbook whose records were all read
        bool cancelled = false;
        QVariantMap summary; // "program", "version", "count"; empty when there is none
        THPhoneSyncPhone records;
        THError error; // why it is not readable (empty when cancelled)
    };
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // Reads the file on the calling thread; progress is called as dives are read.
    static Result read(const QString &path, const std::atomic<bool> &cancelled, const Progress &progress = {});

    // Reads the file on a worker thread; progress and done run on the receiver's thread (and not
    // at all once the receiver is gone). The loader answered owns the thread: cancel stops the
    // read, and letting the loader go cancels it and waits for the thread.
    static std::shared_ptr<THPhoneLogbookLoader> start(const QString &path, QObject *receiver,
                                                       std::function<void(const Result &)> done,
                                                       Progress progress = {});
    void cancel() { m_cancelled = true; }
    // Tests hold a read at each report of its progress to look at a read under way; the hold runs
    // on the reading thread. Empty (the default): reads are never held.
    static void setHoldForTesting(std::function<void()> hold);
    bool isCancelled() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled{false};
    // Declared last: it goes first, while what the read uses is still there.
    THWorker m_worker;
};

#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// The user's settings: an INI file (as QSettings writes it) under a registered-defaults layer. A
// key never written reads its registered default. Every change is announced through valueChanged
// and through observers registered for that one key.
//
// The values are kept in memory: reads and changes answer at once, from any thread, and never wait
// for the disk. A writer thread of the settings' own writes the changes to the file, several
// changes made meanwhile in one write; sync() waits until the file holds them all. The writer is
// started on the first change and ends, after writing what is left, as the application object
// goes.
class THSettings : public QObject {
    Q_OBJECT
public:
    static THSettings &shared();

    // Points the shared settings at an INI file (tests use a temporary one), after the changes
    // made so far are written to the file used until now. An empty path returns to the user's
    // default settings location. Registered defaults are kept.
    void useFile(const QString &path);

    void registerDefaults(const QVariantMap &defaults);
    QVariant registeredDefault(const QString &key) const;

    QVariant value(const QString &key) const;
    bool boolValue(const QString &key) const { return value(key).toBool(); }
    int intValue(const QString &key) const { return value(key).toInt(); }
    double doubleValue(const QString &key) const { return value(key).toDouble(); }
    QString stringValue(const QString &key) const { return value(key).toString(); }
    bool contains(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    // Removes key and every key under it (key/...), as QSettings does.
    void remove(const QString &key);
    // Until the file holds every change made before the call (it may wait for the disk).
    void sync();

    using Observer = std::function<void(const QVariant &)>;
    // Calls observer with the new value whenever key changes; the returned id removes it.
    int observe(const QString &key, Observer observer);
    void removeObserver(int id);

    // Tests hold each write of the file just before it starts (the changes it writes are already
    // taken); the hold runs on the thread that writes. Empty (the default): writes are never held.
    static void setHoldForTesting(std::function<void()> hold);

Q_SIGNALS:
    void valueChanged(const QString &key, const QVariant &value);

private:
    THSettings();
    ~THSettings() override;
    void notify(const QString &key, const QVariant &value);

    // A change not written yet: the value set, or none for a removed key. order keeps the
    // changes' sequence, so that a removal and a later value under the same group land in turn.
    struct Change {
        quint64 order = 0;
        std::optional<QVariant> value;
    };
    void recordLocked(const QString &key, std::optional<QVariant> value);
    void loadLocked();
    // Hands the changes to the writer thread (started if needed), or says the caller must write
    // them itself: when there is no application object, there is no window to keep turning.
    bool scheduleWriteLocked();
    // Writes the changes waiting, in turns, until none is left or another thread is writing.
    void writePending();
    void waitForWritesLocked(std::unique_lock<std::mutex> &lock);
    void writerLoop();
    // Writes what is left and ends the writer thread; later changes are written by their caller.
    void stopWriter();
    // The shared settings' stopWriter, run as the application object goes.
    static void stopSharedWriter();

    // Standard primitives, which thread checkers see through: Qt's wait condition releases and
    // takes the mutex inside the library, unseen by an instrumented build.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    // The file written; empty for the user's default location.
    QString m_path;
    QHash<QString, QVariant> m_values;
    QVariantMap m_defaults;
    QHash<QString, Change> m_pending;
    quint64 m_changes = 0;
    quint64 m_writtenChanges = 0;
    bool m_writing = false;
    bool m_stopping = false;
    // Set once the application object has gone: later changes are written by their caller.
    bool m_writerEnded = false;
    std::thread m_writer;
    struct Registration {
        QString key;
        Observer observer;
    };
    QHash<int, Registration> m_observers;
    int m_nextObserver = 1;
};

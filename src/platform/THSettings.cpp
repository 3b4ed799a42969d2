#include "THSettings.h"

#include "platform/THLog.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

std::mutex holdMutex;
std::function<void()> &holdForTesting()
{
    static std::function<void()> hold;
    return hold;
}

std::unique_ptr<QSettings> openFile(const QString &path)
{
    if (path.isEmpty())
        return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Thalvon"),
                                           QStringLiteral("Thalvon"));
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// A key as QSettings stores it: no leading, trailing or doubled slashes.
QString normalized(const QString &key)
{
    QString result;
    result.reserve(key.size());
    for (const QChar c : key) {
        if (c == QLatin1Char('/') && (result.isEmpty() || result.endsWith(QLatin1Char('/'))))
            continue;
        result.append(c);
    }
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

bool isUnder(const QString &key, const QString &group)
{
    return group.isEmpty() || key == group || (key.startsWith(group) && key.at(group.size()) == QLatin1Char('/'));
}

}

THSettings &THSettings::shared()
{
    static THSettings *instance = new THSettings();
    return *instance;
}

THSettings::THSettings()
{
    std::unique_lock lock(m_mutex);
    loadLocked();
}

THSettings::~THSettings()
{
    stopWriter();
}

void THSettings::setHoldForTesting(std::function<void()> hold)
{
    std::lock_guard lock(holdMutex);
    holdForTesting() = std::move(hold);
}

void THSettings::loadLocked()
{
    m_values.clear();
    const std::unique_ptr<QSettings> file = openFile(m_path);
    for (const QString &key : file->allKeys())
        m_values.insert(key, file->value(key));
}

void THSettings::useFile(const QString &path)
{
    std::unique_lock lock(m_mutex);
    waitForWritesLocked(lock);
    m_path = path;
    loadLocked();
}

void THSettings::registerDefaults(const QVariantMap &defaults)
{
    std::unique_lock lock(m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_defaults.insert(it.key(), it.value());
}

QVariant THSettings::registeredDefault(const QString &key) const
{
    std::unique_lock lock(m_mutex);
    return m_defaults.value(key);
}

QVariant THSettings::value(const QString &key) const
{
    std::unique_lock lock(m_mutex);
    const auto it = m_values.constFind(normalized(key));
    if (it != m_values.constEnd())
        return *it;
    return m_defaults.value(key);
}

bool THSettings::contains(const QString &key) const
{
    std::unique_lock lock(m_mutex);
    return m_values.contains(normalized(key)) || m_defaults.contains(key);
}

void THSettings::recordLocked(const QString &key, std::optional<QVariant> value)
{
    m_pending.insert(key, Change{++m_changes, std::move(value)});
}

void THSettings::setValue(const QString &key, const QVariant &value)
{
    bool writeHere = false;
    {
        std::unique_lock lock(m_mutex);
        const QString stored = normalized(key);
        m_values.insert(stored, value);
        recordLocked(stored, value);
        writeHere = scheduleWriteLocked();
    }
    if (writeHere)
        writePending();
    notify(key, value);
}

void THSettings::remove(const QString &key)
{
    QVariant now;
    bool writeHere = false;
    {
        std::unique_lock lock(m_mutex);
        const QString group = normalized(key);
        for (auto it = m_values.begin(); it != m_values.end();) {
            if (isUnder(it.key(), group)) {
                recordLocked(it.key(), std::nullopt);
                it = m_values.erase(it);
            } else {
                ++it;
            }
        }
        // The file may hold the key even where memory does not (another program wrote it).
        recordLocked(group, std::nullopt);
        writeHere = scheduleWriteLocked();
        now = m_defaults.value(key);
    }
    if (writeHere)
        writePending();
    notify(key, now);
}

bool THSettings::scheduleWriteLocked()
{
    if (m_writer.joinable()) {
        m_wake.notify_one();
        return false;
    }
    if (m_writerEnded || !QCoreApplication::instance())
        return true;
    static bool stopRegistered = false;
    if (!stopRegistered) {
        stopRegistered = true;
        qAddPostRoutine(&THSettings::stopSharedWriter);
    }
    m_writer = std::thread([this] { writerLoop(); });
    return false;
}

void THSettings::writePending()
{
    std::unique_lock lock(m_mutex);
    while (!m_writing && !m_pending.isEmpty()) {
        std::vector<std::pair<QString, Change>> changes;
        changes.reserve(m_pending.size());
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            changes.emplace_back(it.key(), it.value());
        m_pending.clear();
        const quint64 upTo = m_changes;
        const QString path = m_path;
        m_writing = true;
        lock.unlock();

        std::sort(changes.begin(), changes.end(),
                  [](const auto &a, const auto &b) { return a.second.order < b.second.order; });
        {
            std::unique_lock holdLock(holdMutex);
            const std::function<void()> hold = holdForTesting();
            holdLock.unlock();
            if (hold)
                hold();
        }
        // A QSettings of this thread's own, on the same file: it merges the changes into what the
        // file holds and writes it whole.
        const std::unique_ptr<QSettings> file = openFile(path);
        for (const auto &[key, change] : changes) {
            if (change.value)
                file->setValue(key, *change.value);
            else
                file->remove(key);
        }
        file->sync();
        if (file->status() != QSettings::NoError)
            THLog(QStringLiteral("The settings could not be written to %1").arg(file->fileName()));

        lock.lock();
        m_writing = false;
        m_writtenChanges = upTo;
        m_written.notify_all();
    }
}

void THSettings::waitForWritesLocked(std::unique_lock<std::mutex> &lock)
{
    const quint64 target = m_changes;
    while (m_writtenChanges < target) {
        if (!m_writer.joinable() && !m_writing) {
            lock.unlock();
            writePending();
            lock.lock();
            continue;
        }
        m_written.wait(lock);
    }
}

void THSettings::sync()
{
    std::unique_lock lock(m_mutex);
    waitForWritesLocked(lock);
}

void THSettings::writerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_writing) {
            // A sync on another thread is writing while this thread ends.
            m_written.wait(lock);
        } else if (!m_pending.isEmpty()) {
            lock.unlock();
            writePending();
            lock.lock();
        } else if (m_stopping) {
            return;
        } else {
            m_wake.wait(lock);
        }
    }
}

void THSettings::stopSharedWriter()
{
    shared().stopWriter();
}

void THSettings::stopWriter()
{
    std::thread writer;
    {
        std::unique_lock lock(m_mutex);
        m_writerEnded = true;
        m_stopping = true;
        m_wake.notify_all();
        writer = std::move(m_writer);
    }
    if (writer.joinable())
        writer.join();
    {
        std::unique_lock lock(m_mutex);
        m_stopping = false;
    }
    // What was changed while the thread ended.
    writePending();
}

int THSettings::observe(const QString &key, Observer observer)
{
    std::unique_lock lock(m_mutex);
    const int id = m_nextObserver++;
    m_observers.insert(id, Registration{key, std::move(observer)});
    return id;
}

void THSettings::removeObserver(int id)
{
    std::unique_lock lock(m_mutex);
    m_observers.remove(id);
}

void THSettings::notify(const QString &key, const QVariant &value)
{
    QList<Observer> toCall;
    {
        std::unique_lock lock(m_mutex);
        for (const Registration &r : std::as_const(m_observers))
            if (r.key == key)
                toCall.append(r.observer);
    }
    for (const Observer &o : toCall)
        o(value);
    Q_EMIT valueChanged(key, value);
}

#include "THSettings.h"

#include <QCoreApplication>
#include <QSettings>

THSettings &THSettings::shared()
{
    static THSettings *instance = new THSettings();
    return *instance;
}

THSettings::THSettings()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Thalvon"),
                                             QStringLiteral("Thalvon")))
{
}

THSettings::~THSettings() = default;

void THSettings::useFile(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    if (path.isEmpty())
        m_settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Thalvon"),
                                                 QStringLiteral("Thalvon"));
    else
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

void THSettings::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_defaults.insert(it.key(), it.value());
}

QVariant THSettings::registeredDefault(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_defaults.value(key);
}

QVariant THSettings::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_defaults.value(key);
}

bool THSettings::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key) || m_defaults.contains(key);
}

void THSettings::setValue(const QString &key, const QVariant &value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_settings->setValue(key, value);
    }
    notify(key, value);
}

void THSettings::remove(const QString &key)
{
    QVariant now;
    {
        QMutexLocker lock(&m_mutex);
        m_settings->remove(key);
        now = m_defaults.value(key);
    }
    notify(key, now);
}

void THSettings::sync()
{
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}

int THSettings::observe(const QString &key, Observer observer)
{
    QMutexLocker lock(&m_mutex);
    const int id = m_nextObserver++;
    m_observers.insert(id, Registration{key, std::move(observer)});
    return id;
}

void THSettings::removeObserver(int id)
{
    QMutexLocker lock(&m_mutex);
    m_observers.remove(id);
}

void THSettings::notify(const QString &key, const QVariant &value)
{
    QList<Observer> toCall;
    {
        QMutexLocker lock(&m_mutex);
        for (const Registration &r : std::as_const(m_observers))
            if (r.key == key)
                toCall.append(r.observer);
    }
    for (const Observer &o : toCall)
        o(value);
    Q_EMIT valueChanged(key, value);
}

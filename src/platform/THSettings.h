#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

class QSettings;

// The user's settings: a QSettings file under a registered-defaults layer. A key never written
// reads its registered default. Every change is announced through valueChanged and through
// observers registered for that one key. Safe to read from any thread.
class THSettings : public QObject {
    Q_OBJECT
public:
    static THSettings &shared();

    // Points the shared settings at an INI file (tests use a temporary one). An empty path
    // returns to the user's default settings location. Registered defaults are kept.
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
    void remove(const QString &key);
    void sync();

    using Observer = std::function<void(const QVariant &)>;
    // Calls observer with the new value whenever key changes; the returned id removes it.
    int observe(const QString &key, Observer observer);
    void removeObserver(int id);

Q_SIGNALS:
    void valueChanged(const QString &key, const QVariant &value);

private:
    THSettings();
    ~THSettings() override;
    void notify(const QString &key, const QVariant &value);

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_defaults;
    struct Registration {
        QString key;
        Observer observer;
    };
    QHash<int, Registration> m_observers;
    int m_nextObserver = 1;
};

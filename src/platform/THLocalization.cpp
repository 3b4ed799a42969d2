#include "THLocalization.h"

#include "THLog.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QReadWriteLock>

namespace {

QReadWriteLock &tableLock()
{
    static QReadWriteLock lock;
    return lock;
}

QHash<QString, QString> &table()
{
    static QHash<QString, QString> t;
    return t;
}

bool &loaded()
{
    static bool l = false;
    return l;
}

void loadLocked()
{
    table().clear();
    const QDir dir(QStringLiteral(":/strings"));
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
        if (!doc.isObject()) {
            THLog(QStringLiteral("[Core] Localisation file %1 is not readable: %2").arg(name, err.errorString()));
            continue;
        }
        const QJsonObject obj = doc.object();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            table().insert(it.key(), it.value().toString());
    }
    loaded() = true;
}

}

QString THLocalized(const QString &key)
{
    {
        QReadLocker lock(&tableLock());
        if (loaded()) {
            auto it = table().constFind(key);
            return it == table().constEnd() ? key : it.value();
        }
    }
    QWriteLocker lock(&tableLock());
    if (!loaded())
        loadLocked();
    auto it = table().constFind(key);
    return it == table().constEnd() ? key : it.value();
}

void THLocalization::reload()
{
    QWriteLocker lock(&tableLock());
    loadLocked();
}

void THLocalization::addEntries(const QHash<QString, QString> &entries)
{
    QWriteLocker lock(&tableLock());
    if (!loaded())
        loadLocked();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        table().insert(it.key(), it.value());
}

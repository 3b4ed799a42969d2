/*
 * Keeps the list of fuzz readers that static registrations fill, and makes the files and logbooks
 * those readers work on. Every path lies in one temporary folder, made on first use and shared by
 * the whole process. The empty logbook is written there once and copied anew for each input, so no
 * import sees what an earlier one left. A folder or input file that cannot be made ends the
 * process; a logbook that cannot be copied or opened comes back as null.
 */
#include "THFuzzReaders.h"

#include "model/THDataModel.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSQLiteStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace THFuzzReaders {

namespace {

std::vector<Reader> &registry()
{
    // A local static is built on the first call, so registrations in other source files can append
    // to it whatever order their static objects are constructed in.
    static std::vector<Reader> list;
    return list;
}

}

Registration::Registration(Reader reader)
{
    registry().push_back(reader);
}

const std::vector<Reader> &readers()
{
    return registry();
}

const Reader *readerNamed(const QString &name)
{
    for (const Reader &reader : registry())
        if (name == QLatin1String(reader.name))
            return &reader;
    return nullptr;
}

QString scratchFolder()
{
    static const std::unique_ptr<QTemporaryDir> folder = [] {
        auto made = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/thalvon-fuzz-XXXXXX"));
        if (!made->isValid())
            qFatal("cannot make the fuzz scratch folder");
        return made;
    }();
    return folder->path();
}

QString inputFile(const QByteArray &input, const QString &suffix)
{
    const QString path = scratchFolder() + QStringLiteral("/input") + suffix;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
        qFatal("cannot write the fuzz input file");
    return path;
}

namespace {

// The empty logbook, made once: making one writes the whole schema and waits for the disk.
const QString &emptyLogbook()
{
    static const QString empty = [] {
        const QString path = scratchFolder() + QStringLiteral("/empty-logbook.sqlite");
        THPersistentStoreCoordinator::create(THDataModel::currentModel())->addPersistentStore(path, {});
        return path;
    }();
    return empty;
}

}

void prepare()
{
    emptyLogbook();
}

std::shared_ptr<THPersistentStoreCoordinator> newLogbook()
{
    const QString &empty = emptyLogbook();
    const QString path = scratchFolder() + QStringLiteral("/logbook.sqlite");
    // QFile::copy does not overwrite, so the previous logbook must go first. A journal left beside
    // it could be rolled back by SQLite into the fresh copy.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
    if (!QFile::copy(empty, path))
        return nullptr;
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    THError error;
    if (!coordinator->addPersistentStore(path, {}, &error)
        || !coordinator->sqliteStore()->execute(QStringLiteral("PRAGMA synchronous = OFF"), {}, &error))
        return nullptr;
    return coordinator;
}

}

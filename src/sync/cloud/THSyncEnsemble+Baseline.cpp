// Baselines: change-set files that every active computer has merged are folded into a
// baseline (the old baseline's transactions, then those files', in order) and removed, so the
// folder does not grow without end. A computer that joins later starts from the baseline. A
// computer silent past the retention no longer holds the others back; when it comes back, the
// files it missed may be gone, and it must leech again (103).
#include "THChangeSetFile.h"
#include "THSyncEnsemblePrivate.h"
#include "THSyncError.h"
#include "platform/THLog.h"
#include "platform/store/THSQLiteStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QUuid>

namespace {
// The JSON stored under this name holds the fields name, parts and covers, and it alone decides
// which folder below baselines is current. covers maps a device to the last sequence of its change
// sets that the baseline contains.
const QString kPointer = QStringLiteral("baseline");
// Stands in for a device when baseline parts go through applyFile, so their progress is stored
// under applied:#baseline and leaves the marks of the covered devices alone.
const QString kBaselineDevice = QStringLiteral("#baseline");
}

// Only a leeching computer downloads the baseline. Any other has to have merged every file the
// baseline covers already, and then just takes over its name. With no pointer, or with the
// baseline already held, this succeeds without doing anything.
bool THSyncEnsemble::Private::applyBaselineIfNeeded(bool leeching, THError *error)
{
    QJsonObject pointer;
    bool exists = false;
    if (!readJson(path(kPointer), &pointer, &exists, error))
        return false;
    if (!exists)
        return true;
    const QString name = pointer.value(QStringLiteral("name")).toString();
    const qint64 parts = pointer.value(QStringLiteral("parts")).toInteger();
    const QJsonObject covers = pointer.value(QStringLiteral("covers")).toObject();
    // The name becomes part of a cloud path and parts bounds the download loop, so both are
    // checked before use. A missing name reads as empty, a missing count as 0, and 0 parts is
    // accepted.
    if (!isDeviceName(name) || parts < 0 || parts > 100000) {
        THSetError(error,
                   THSyncError::make(THSyncErrorBadChangeSet, QStringLiteral("the baseline pointer is damaged")));
        return false;
    }
    // Each fold makes a new UUID as the name, so an equal name means the same baseline.
    if (state(QStringLiteral("baseline")) == name)
        return true;
    const QString me = device();
    if (!leeching) {
        for (auto it = covers.begin(); it != covers.end(); ++it) {
            // With covers at 12 for a device, a mark of 12 or more passes, while 11 means file 12
            // was never merged here and can no longer be counted on in the changes folder. This
            // computer's own entry is skipped, as a normal merge passes over its own files.
            if (it.key() == me || appliedSequence(it.key()) >= it.value().toInteger())
                continue;
            THLog(QStringLiteral("[CloudSync] Files of %1 this computer never merged were folded away").arg(it.key()));
            deleech(nullptr);
            THSetError(error,
                       THSyncError::make(THSyncErrorLeechRequired,
                                         QStringLiteral("This computer was away too long and must join again.")));
            return false;
        }
        return setState(QStringLiteral("baseline"), name, error);
    }
    // The baseline's name is stored only after the last part, so a failure midway makes the next
    // attempt start again at part 1. Records already saved then lose to their own stamps and
    // change nothing.
    for (qint64 part = 1; part <= parts; ++part) {
        const QString remote = path(QStringLiteral("baselines/%1/%2").arg(name, changeFileName(part)));
        const QString local = cacheFile(QStringLiteral("baseline"));
        THError e;
        THChangeLog::Stamp latest;
        const bool ok =
            (cloud(config.cloudFileSystem->downloadFromPath(remote, local, THChangeSetFile::kMaxFileBytes, &e), e,
                   error)
             && checkFile(local, error, &latest) && applyFile(local, kBaselineDevice, part, latest, error));
        QFile::remove(local);
        if (!ok)
            return false;
        // The parts fill the range from 0.1 to 0.5: part 2 of 4 posts 0.3.
        post(THSyncActivityDidMakeProgressNotification, 0.1 + 0.4 * double(part) / double(parts));
    }
    // The marks and the baseline's name are committed together. A mark only rises: covers 12 lifts
    // 9 to 12 but leaves 15 alone. The next merge then expects file 13 first, instead of waiting
    // for files that were folded away.
    THSQLiteStore::WriteTransaction transaction(store());
    if (!transaction.begin(error))
        return false;
    for (auto it = covers.begin(); it != covers.end(); ++it)
        if (isDeviceName(it.key()) && appliedSequence(it.key()) < it.value().toInteger()
            && !setState(QStringLiteral("applied:") + it.key(), QString::number(it.value().toInteger()), error))
            return false;
    return setState(QStringLiteral("baseline"), name, error) && transaction.commit(error);
}

// The order is what keeps the folder readable: upload all new parts, switch the pointer, then
// remove what was folded. A failure before the switch leaves the old baseline and its change sets
// in use.
bool THSyncEnsemble::Private::consolidate(THError *error)
{
    QList<THCloudItem> items;
    THError e;
    if (!cloud(config.cloudFileSystem->contentsOfDirectory(path(QStringLiteral("devices")), &items, &e), e, error))
        return false;
    const qint64 oldest = now() - config.retentionMs;
    const QString me = device();
    QList<QJsonObject> active;
    QStringList expired;
    QString first;
    for (const THCloudItem &item : items) {
        const QString name = item.name.chopped(item.name.endsWith(QLatin1String(".json")) ? 5 : 0);
        if (!item.name.endsWith(QLatin1String(".json")) || !isDeviceName(name))
            continue;
        QJsonObject record;
        bool exists = false;
        if (!readJson(path(QStringLiteral("devices/") + item.name), &record, &exists, error))
            return false;
        if (!exists)
            continue;
        if (record.value(QStringLiteral("seen")).toInteger() < oldest) {
            expired.append(item.name);
            continue;
        }
        active.append(record);
        // If this computer's own record is absent or expired, first cannot become its id and it
        // does not fold.
        if (first.isEmpty() || name < first)
            first = name;
    }
    // One computer folds at a time: the active one with the lowest id.
    if (first != me || active.isEmpty())
        return true;
    QJsonObject pointer;
    bool exists = false;
    if (!readJson(path(kPointer), &pointer, &exists, error))
        return false;
    const QJsonObject covers = pointer.value(QStringLiteral("covers")).toObject();
    QList<THCloudItem> devices;
    if (!cloud(config.cloudFileSystem->contentsOfDirectory(path(QStringLiteral("changes")), &devices, &e), e, error))
        return false;
    QJsonObject watermark;
    qint64 foldable = 0;
    // This walks the change folders, not the active records, so files of an expired computer are
    // folded too.
    for (const THCloudItem &d : devices) {
        if (!d.isDirectory || !isDeviceName(d.name))
            continue;
        qint64 w = std::numeric_limits<qint64>::max();
        for (const QJsonObject &record : active)
            w = std::min(w, record.value(QStringLiteral("applied")).toObject().value(d.name).toInteger());
        // If active computers have applied 9 and 7 and the old baseline covers 5, the watermark is
        // 7 and two files are foldable. A record without an entry for this device counts as 0; the
        // maximum then keeps the watermark at 5, so coverage never drops.
        w = std::max(w, covers.value(d.name).toInteger());
        watermark.insert(d.name, w);
        foldable += w - covers.value(d.name).toInteger();
    }
    if (foldable < config.foldThreshold)
        return true;

    // The new baseline: the old one's items, then every newly covered file's, in order.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString modelHash = config.model->versionHash();
    qint64 parts = 0;
    std::unique_ptr<THChangeSetWriter> writer;
    QString writing;
    // Closes the part being written and uploads it under the next number, starting at 1. Without
    // an open writer it does nothing.
    auto flush = [&]() -> bool {
        if (!writer)
            return true;
        bool ok = writer->finish(error);
        writer.reset();
        ok = ok
             && cloud(config.cloudFileSystem->uploadLocalFile(
                          writing, path(QStringLiteral("baselines/%1/%2").arg(name, changeFileName(++parts))), &e),
                      e, error);
        QFile::remove(writing);
        return ok;
    };
    // Appends one file's items to the open part. The writer outlives the call, so small source
    // files share a part.
    auto copy = [&](const QString &remote) -> bool {
        const QString local = cacheFile(QStringLiteral("fold"));
        bool ok =
            cloud(config.cloudFileSystem->downloadFromPath(remote, local, THChangeSetFile::kMaxFileBytes, &e), e, error)
            && checkFile(local, error);
        THChangeSetReader reader(local);
        ok = ok && reader.open(modelHash, error);
        THChangeSetReader::Item item;
        THChangeLog::Stamp stamp;
        while (ok && reader.next(&item, error)) {
            // The size is tested before each item, so a part can pass the limit by one item. When
            // the split falls inside a transaction, the new part repeats that transaction's stamp
            // first, because checkFile refuses a record outside a transaction.
            if (!writer || writer->bodyLength() > kFileSplitBytes) {
                ok = flush();
                writing = cacheFile(QStringLiteral("fold-out"));
                writer = std::make_unique<THChangeSetWriter>(writing, THChangeSetFile::Baseline, modelHash);
                ok = ok && writer->open(error) && (item.isTransaction || writer->beginTransaction(stamp, error));
            }
            if (item.isTransaction) {
                stamp = item.stamp;
                ok = ok && writer->beginTransaction(stamp, error);
            } else {
                ok = ok && writer->addRecord(item.record, error);
            }
        }
        QFile::remove(local);
        return ok && (error == nullptr || error->isNull());
    };
    const QString oldName = pointer.value(QStringLiteral("name")).toString();
    const qint64 oldParts = pointer.value(QStringLiteral("parts")).toInteger();
    if (exists && isDeviceName(oldName))
        for (qint64 part = 1; part <= oldParts; ++part)
            if (!copy(path(QStringLiteral("baselines/%1/%2").arg(oldName, changeFileName(part)))))
                return false;
    // With covers at 5 and a watermark of 7, files 6 and 7 are copied.
    for (auto it = watermark.begin(); it != watermark.end(); ++it)
        for (qint64 s = covers.value(it.key()).toInteger() + 1; s <= it.value().toInteger(); ++s)
            if (!copy(path(QStringLiteral("changes/%1/%2").arg(it.key(), changeFileName(s)))))
                return false;
    if (!flush())
        return false;
    // From this write on, other computers see the new baseline, so its last part must be uploaded
    // by now.
    if (!writeJson(path(kPointer),
                   QJsonObject{{QStringLiteral("name"), name},
                               {QStringLiteral("parts"), parts},
                               {QStringLiteral("covers"), watermark}},
                   error))
        return false;
    // A failure here can be ignored: applyBaselineIfNeeded compares the marks with covers next
    // time and stores the name then.
    setState(QStringLiteral("baseline"), name, nullptr);
    // What the baseline holds now goes; failures only leave files for the next fold.
    if (exists && isDeviceName(oldName))
        config.cloudFileSystem->removeItem(path(QStringLiteral("baselines/") + oldName), nullptr);
    for (auto it = watermark.begin(); it != watermark.end(); ++it)
        for (qint64 s = covers.value(it.key()).toInteger() + 1; s <= it.value().toInteger(); ++s)
            config.cloudFileSystem->removeItem(path(QStringLiteral("changes/%1/%2").arg(it.key(), changeFileName(s))),
                                               nullptr);
    for (const QString &gone : expired)
        config.cloudFileSystem->removeItem(path(QStringLiteral("devices/") + gone), nullptr);
    THLog(QStringLiteral("[CloudSync] Folded %1 merged files into a new baseline").arg(foldable));
    return true;
}

// The shared folder is outside input: damaged, hostile or foreign files are skipped whole and
// leave the store as it was; the good file is then applied once.
#include "CloudSyncTestSupport.h"

#include "model/THDataModel.h"
#include "platform/THZipArchive.h"
#include "sync/cloud/THChangeSetFile.h"
#include "sync/cloud/THSyncError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using THSyncTest::Computer;
using THSyncTest::dump;

namespace {

constexpr qint64 kStart = 1'700'000'000'000;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray zipped(const QString &work, const QList<THZipArchive::Entry> &entries)
{
    const QString path = work + QStringLiteral("/made.zip");
    QFile::remove(path);
    EXPECT_TRUE(THZipArchive::create(path, entries));
    return readAll(path);
}

// A change-set file with one transaction of the given records, checksummed as ours are.
QByteArray changeSet(const QString &work, const std::vector<THChangeRecord> &records,
                     const QString &modelHash = THDataModel::currentModel()->versionHash())
{
    const QString path = work + QStringLiteral("/made.thcs");
    THChangeSetWriter writer(path, THChangeSetFile::Changes, modelHash);
    EXPECT_TRUE(writer.open(nullptr));
    EXPECT_TRUE(writer.beginTransaction({(kStart + 99999) << 16, QStringLiteral("evil-device")}, nullptr));
    for (const THChangeRecord &r : records)
        EXPECT_TRUE(writer.addRecord(r.encode(), nullptr));
    EXPECT_TRUE(writer.finish(nullptr));
    return zipped(work, {{QStringLiteral("data"), path, {}}});
}

THChangeRecord diveRecord(const QString &uuid, const QString &notes)
{
    THChangeRecord r;
    r.kind = THChangeRecord::Kind::Insert;
    r.entity = QStringLiteral("Dive");
    r.uuid = uuid;
    r.attributes = {{QStringLiteral("notes"), notes}};
    return r;
}

TEST(SyncHostileFiles, BadFilesAreSkippedWholeAndTheGoodOneIsAppliedOnce)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(cloud);
    QDir().mkpath(work);
    Computer a(dir.filePath(QStringLiteral("a")), cloud, kStart);
    Computer b(dir.filePath(QStringLiteral("b")), cloud, kStart);
    b.zip().setMaxUnpackedBytes(1024 * 1024);
    THSyncTest::makeDive(a.context(), QStringLiteral("first"), 10);
    a.save();
    a.leech();
    b.leech();

    // A's next file is the one every variant below stands in for.
    THSyncTest::makeDive(a.context(), QStringLiteral("second"), 20);
    a.save();
    a.publish();
    const QString device = a.ensemble().deviceIdentifier();
    const QString changes = cloud + QStringLiteral("/MainStore.v2/changes/") + device;
    const QString name = QStringLiteral("/000000000002.thcs");
    const QByteArray good = readAll(changes + name);
    ASSERT_FALSE(good.isEmpty());
    QFile::remove(changes + name);
    const QStringList before = dump(b.storePath());

    QRandomGenerator random(58);
    std::vector<std::pair<std::string, QByteArray>> variants;
    for (int i = 0; i < 6; ++i) {
        const qsizetype cut = qsizetype(random.bounded(quint32(good.size())));
        variants.push_back({"cut at " + std::to_string(cut), good.left(cut)});
    }
    // What an archive unpacks to (empty when it does not unpack).
    auto unpacked = [&](const QByteArray &zip) {
        const QString folder = work + QStringLiteral("/unpacked");
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        writeAll(work + QStringLiteral("/probe.zip"), zip);
        QStringList written;
        return THZipArchive::extract(work + QStringLiteral("/probe.zip"), folder, {}, &written)
                   ? readAll(folder + QStringLiteral("/data"))
                   : QByteArray();
    };
    const QByteArray goodBody = unpacked(good);
    ASSERT_FALSE(goodBody.isEmpty());
    for (int i = 0; i < 6; ++i) {
        // Inside the packed data (past the entry's local header, before the central directory).
        // A few bits of a deflate stream change nothing (the padding of its last byte, some
        // code lengths of unused symbols): such a flip is the good file, so only flips that
        // change what comes out stand for damage.
        QByteArray flipped;
        qsizetype at = 0;
        do {
            flipped = good;
            at = 64 + qsizetype(random.bounded(quint32(good.size() - 64 - 128)));
            flipped[at] = char(flipped[at] ^ (1 << random.bounded(8)));
        } while (unpacked(flipped) == goodBody);
        variants.push_back({"byte flipped at " + std::to_string(at), flipped});
    }
    {
        // The inner file damaged and packed again: the zip is sound, the checksum is not; or
        // the body is sound and the header's item count (outside the checksum) is not.
        const QString inner = work + QStringLiteral("/inner");
        QDir().mkpath(inner);
        QByteArray body = goodBody;
        body[body.size() - 3] = char(body[body.size() - 3] ^ 0x20);
        writeAll(inner + QStringLiteral("/data"), body);
        variants.push_back(
            {"inner checksum", zipped(work, {{QStringLiteral("data"), inner + QStringLiteral("/data"), {}}})});
        QByteArray count = goodBody;
        count[120] = char(count[120] ^ 0x04);
        writeAll(inner + QStringLiteral("/data"), count);
        variants.push_back(
            {"item count", zipped(work, {{QStringLiteral("data"), inner + QStringLiteral("/data"), {}}})});
    }
    variants.push_back({"zip bomb", zipped(work, {{QStringLiteral("data"), {}, QByteArray(8 * 1024 * 1024, '\0')}})});
    variants.push_back({"entry climbing out", zipped(work, {{QStringLiteral("../data"), {}, QByteArray("x")}})});
    variants.push_back({"two entries", zipped(work, {{QStringLiteral("data"), {}, QByteArray("x")},
                                                     {QStringLiteral("more"), {}, QByteArray("y")}})});
    THChangeRecord spaceship = diveRecord(QStringLiteral("u-1"), QStringLiteral("x"));
    spaceship.entity = QStringLiteral("Spaceship");
    variants.push_back(
        {"unknown entity", changeSet(work, {diveRecord(QStringLiteral("u-0"), QStringLiteral("ok")), spaceship})});
    variants.push_back(
        {"unknown model version",
         changeSet(work, {diveRecord(QStringLiteral("u-2"), QStringLiteral("x"))}, QString(64, QLatin1Char('f')))});
    THChangeRecord site;
    site.entity = QStringLiteral("DiveSite");
    site.uuid = QStringLiteral("u-3");
    site.attributes = {{QStringLiteral("image"), QStringLiteral("../../.bashrc")}};
    variants.push_back({"file name leaving its folder", changeSet(work, {site})});

    for (const auto &[what, bytes] : variants) {
        writeAll(changes + name, bytes);
        b.merge();
        EXPECT_TRUE(dump(b.storePath()) == before) << what;
    }
    // Temporary and conflict copies are never read; the file they shadow waits.
    QFile::remove(changes + name);
    writeAll(changes + QStringLiteral("/.000000000002.thcs.1a2b.upload"), good);
    writeAll(changes + QStringLiteral("/000000000002 (conflicted copy).thcs"), good);
    writeAll(changes + QStringLiteral("/000000000003.thcs"),
             changeSet(work, {diveRecord(QStringLiteral("u-4"), QStringLiteral("later"))}));
    b.merge();
    EXPECT_EQ(dump(b.storePath()), before) << "later file waits behind the missing one";

    // The good file arrives: it and the one behind it are applied, once.
    writeAll(changes + name, good);
    b.merge();
    EXPECT_EQ(b.all(QStringLiteral("Dive")).size(), 3);
    const QStringList after = dump(b.storePath());
    writeAll(changes + name, changeSet(work, {diveRecord(QStringLiteral("u-5"), QStringLiteral("replaced"))}));
    b.merge();
    EXPECT_EQ(dump(b.storePath()), after) << "an applied file is never applied again";
}

// A cloud file system that fails on demand.
class FailingFileSystem : public THFolderCloudFileSystem {
public:
    using THFolderCloudFileSystem::THFolderCloudFileSystem;
    int failCode = 0;
    QString failOn; // "connect", "download", "upload"
    bool fail(const QString &what, THError *error)
    {
        if (failCode == 0 || what != failOn)
            return false;
        THSetError(error, THSyncError::fileSystem(failCode, QStringLiteral("injected")));
        return true;
    }
    bool connect(THError *error) override
    {
        return !fail(QStringLiteral("connect"), error) && THFolderCloudFileSystem::connect(error);
    }
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override
    {
        return !(path.contains(QLatin1String("/changes/")) && fail(QStringLiteral("download"), error))
               && THFolderCloudFileSystem::downloadFromPath(path, localPath, maxBytes, error);
    }
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override
    {
        return !fail(QStringLiteral("upload"), error)
               && THFolderCloudFileSystem::uploadLocalFile(localPath, path, error);
    }
};

TEST(SyncFailures, InjectedFailuresReachTheEngineAsTheirCodes)
{
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    auto failing = std::make_shared<FailingFileSystem>(cloud);
    Computer a(dir.filePath(QStringLiteral("a")), cloud, kStart);
    Computer b(dir.filePath(QStringLiteral("b")), cloud, kStart, failing);
    THSyncTest::makeDive(a.context(), QStringLiteral("one"), 10);
    a.save();
    a.leech();
    b.leech();
    THSyncTest::makeDive(a.context(), QStringLiteral("two"), 10);
    a.save();
    a.publish();

    struct Case {
        const char *on;
        int code;
        bool requestError;
    };
    for (const Case &c : {Case{"connect", THCloudFileSystemErrorUnavailable, true},
                          Case{"download", THCloudFileSystemErrorUnauthorised, false},
                          Case{"upload", THCloudFileSystemErrorIO, false}}) {
        failing->failOn = QString::fromLatin1(c.on);
        failing->failCode = c.code;
        THError error;
        const bool ok = QLatin1String(c.on) == QLatin1String("upload")
                            ? (THSyncTest::makeDive(b.context(), QStringLiteral("b"), 1), b.save(),
                               b.ensemble().processPendingChangesNow(&error))
                            : b.ensemble().mergeNow(&error);
        EXPECT_FALSE(ok) << c.on;
        EXPECT_EQ(error.domain, THSyncErrorDomain) << c.on;
        EXPECT_EQ(error.code, THSyncErrorCloudRequest) << c.on;
        if (c.requestError) {
            EXPECT_FALSE(error.userInfo.value(QStringLiteral("requestError")).toString().isEmpty());
            EXPECT_FALSE(error.userInfo.contains(QStringLiteral("errors")));
        } else {
            const QVariantList errors = error.userInfo.value(QStringLiteral("errors")).toList();
            ASSERT_EQ(errors.size(), 1) << c.on;
            EXPECT_EQ(errors.first().value<THError>().code, c.code);
            EXPECT_EQ(errors.first().value<THError>().domain, THCloudFileSystemErrorDomain);
        }
        failing->failCode = 0;
    }
    // After the failures everything goes through, nothing lost.
    b.sync();
    a.merge();
    EXPECT_EQ(dump(a.storePath()), dump(b.storePath()));

    // The folder's ensemble is replaced: 202, the store is deleeched, the delegate told.
    QDir(cloud + QStringLiteral("/MainStore.v2")).removeRecursively();
    THError error;
    EXPECT_FALSE(a.ensemble().mergeNow(&error));
    a.leech(); // a new ensemble with a new identity
    EXPECT_FALSE(b.ensemble().mergeNow(&error));
    EXPECT_EQ(error.code, THSyncErrorEnsembleIdentityChanged);
    EXPECT_EQ(b.deleeches, 1);
    EXPECT_EQ(b.lastDeleech.code, THSyncErrorEnsembleIdentityChanged);
    EXPECT_FALSE(b.ensemble().isLeeched());
    // Joining the new ensemble brings the logbooks together again.
    b.leech();
    a.merge();
    EXPECT_EQ(dump(a.storePath()), dump(b.storePath()));
}

TEST(SyncRetention, FilesEveryoneMergedAreFoldedAndAComputerAwayTooLongMustLeechAgain)
{
    constexpr qint64 kOneDay = 24 * 3600 * 1000;
    QTemporaryDir dir;
    const QString cloud = dir.filePath(QStringLiteral("cloud"));
    QDir().mkpath(cloud);
    Computer a(dir.filePath(QStringLiteral("a")), cloud, kStart, {}, 2);
    Computer b(dir.filePath(QStringLiteral("b")), cloud, kStart, {}, 2);
    Computer c(dir.filePath(QStringLiteral("c")), cloud, kStart, {}, 1);
    THSyncTest::makeDive(a.context(), QStringLiteral("one"), 10);
    a.save();
    a.leech();
    b.leech();
    c.leech();
    // C goes quiet with an unpublished edit; A and B sync now and then for 100 days.
    THSyncTest::makeDive(c.context(), QStringLiteral("c offline"), 3);
    c.save();
    for (int round = 0; round < 4; ++round) {
        for (Computer *x : {&a, &b}) {
            x->advance(25 * kOneDay);
            THSyncTest::makeDive(x->context(), QStringLiteral("r%1").arg(round), round);
            x->save();
            x->sync();
        }
    }
    a.merge();
    b.merge();
    EXPECT_TRUE(QFileInfo::exists(cloud + QStringLiteral("/MainStore.v2/baseline")));
    // A fourth computer starts from the baseline.
    Computer d(dir.filePath(QStringLiteral("d")), cloud, kStart + 200 * kOneDay, {}, 1);
    d.leech();
    EXPECT_EQ(dump(d.storePath()), dump(a.storePath()));

    // C is back: its files were folded away, so it must leech again; its own dive survives.
    c.advance(110 * kOneDay);
    c.publish();
    THError error;
    EXPECT_FALSE(c.ensemble().mergeNow(&error));
    EXPECT_EQ(error.code, THSyncErrorLeechRequired);
    EXPECT_FALSE(c.ensemble().isLeeched());
    c.leech();
    a.merge();
    EXPECT_EQ(dump(c.storePath()), dump(a.storePath()));
    EXPECT_EQ(a.all(QStringLiteral("Dive")).size(), 1 + 1 + 8);
}

}

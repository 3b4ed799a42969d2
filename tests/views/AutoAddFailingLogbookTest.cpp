// Photos added automatically to a logbook that cannot take them: its dives cannot be read (a
// damaged table), it is open read-only, or it has no key left for a new item. The run ends with
// the store's words, the logbook file stays as it was and no copy is left in the photo folder.

#include "PhotosTestSupport.h"

#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "support/THDamagedTable.h"
#include "support/THNoKeysLeftLogbook.h"
#include "support/THTestSupport.h"
#include "views/photos/THAutoAddScanner.h"

#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Builds a two-dive logbook for each of three faults, damages it, uses up its keys or opens it
// read-only, and runs the photo scan against it. The store's own message comes from a second
// context on the same coordinator and must equal the one the scan ends with. The helpers record
// the logbook's bytes and the home folder's files before and after, so a changed logbook or a
// leftover copy shows up as a difference.
QSet<QString> filesBelow(const QString &folder)
{
    QSet<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The coordinator is returned even when the store cannot be added; the failure is recorded with
// the store's message and the test goes on.
THPersistentStoreCoordinatorPtr open(const QString &path, bool readOnly = false)
{
    auto coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
    QVariantMap options;
    if (readOnly)
        options.insert(THStoreOption::ReadOnly, true);
    THError error;
    EXPECT_TRUE(coordinator->addPersistentStore(path, options, &error)) << error.toString().toStdString();
    return coordinator;
}

}

TEST(AutoAddFailingLogbook, EndsWithTheStoresWordsAndKeepsNoCopy)
{
    enum class Fault { UnreadableDives, ReadOnly, NoKeysLeft };
    const struct {
        const char *name;
        Fault fault;
    } cases[] = {
        {"dives that cannot be read", Fault::UnreadableDives},
        {"open read-only", Fault::ReadOnly},
        {"no key left", Fault::NoKeysLeft},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        THTest::TemporaryDataHome home;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Logbook.sqlite"));
        // Two dives of fifty minutes; the photos are taken during the first.
        {
            // The block ends this context and coordinator before the file is damaged or opened
            // again, so the later steps work from what was saved to disk.
            auto coordinator = open(path);
            THManagedObjectContext context(THConcurrencyType::MainQueue, coordinator);
            for (int day = 1; day <= 2; ++day) {
                THManagedObject *dive = context.insertNewObjectForEntityForName(THDive::entityName());
                dive->setValueForKey(QStringLiteral("rawDate"), QDateTime(QDate(2026, 6, day), QTime(10, 0), Qt::UTC));
                dive->setValueForKey(QStringLiteral("timezone"), QStringLiteral("UTC"));
                dive->setValueForKey(QStringLiteral("totalDuration"), 3000);
            }
            ASSERT_TRUE(context.save());
        }
        if (c.fault == Fault::UnreadableDives) {
            ASSERT_TRUE(THTest::damageTablePages(
                path, THDataModel::currentModel()->entityForName(THDive::entityName())->storage().table));
        }
        if (c.fault == Fault::NoKeysLeft)
            THTest::useUpKeys(path);
        auto coordinator = open(path, c.fault == Fault::ReadOnly);
        THManagedObjectContext main(THConcurrencyType::MainQueue, coordinator);

        // What the store says when the window tries the same: a new item saved, or the dives read.
        QString storeSays;
        // A refusal to insert is taken first; where there is none, the save has to fail and fill
        // in the error. The trial item is then rolled back, so it is not pending when the scan
        // runs.
        if (c.fault != Fault::UnreadableDives) {
            main.insertNewObjectForEntityForName(QStringLiteral("Buddy"));
            THError error = main.insertRefusal();
            if (error.isNull()) {
                EXPECT_FALSE(main.save(&error));
            }
            storeSays = error.message;
            main.rollback();
        }
        const QString card = dir.filePath(QStringLiteral("card"));
        // Taken 300 s into the first dive's 3000 s, so the photos would match if nothing were
        // wrong with the logbook.
        for (const char *name : {"a.jpg", "b.jpg"})
            THPhotosTest::jpeg(card, QString::fromLatin1(name),
                               {THPhotosTest::takenAt(QDateTime(QDate(2026, 6, 1), QTime(10, 5)))});
        // Recorded after the trial insert, so that nothing done before the scan counts as a
        // change.
        const QByteArray before = bytesOf(path);
        const QSet<QString> homeBefore = filesBelow(home.path());

        THAutoAddScanner::Input input;
        input.coordinator = coordinator;
        input.paths = {card};
        // Stays unset if the callback is never called, which differs from a run that ended with an
        // empty message.
        std::optional<QString> finished;
        THAutoAddScanner::Callbacks callbacks;
        callbacks.finished = [&](const QString &error) { finished = error; };
        const std::atomic<bool> cancel{false};
        THAutoAddScanner::run(input, callbacks, cancel);

        if (c.fault == Fault::UnreadableDives) {
            THError error;
            main.executeFetchRequest(THFetchRequest(THDive::entityName()), &error);
            storeSays = error.message;
        }
        // An empty message is how a run without an error ends, so comparing against one would
        // prove nothing.
        ASSERT_FALSE(storeSays.isEmpty());
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(*finished, storeSays);
        EXPECT_EQ(bytesOf(path), before) << "the logbook file changed";
        EXPECT_EQ(filesBelow(home.path()), homeBefore) << "copies were left in the photo folder";
    }
}

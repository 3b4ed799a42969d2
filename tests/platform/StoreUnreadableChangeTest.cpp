// A change never goes on with values the store could not read: with another program holding the
// file past the busy time-out, a deletion, an edit or a link that needs an unread value, list or
// row is not made (the context records why, and no save writes anything meanwhile); the read
// that failed is read again once the file is free, and the same change then keeps every value
// for its undo.
#include "StoreTestModel.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THUndoManager.h"
#include "support/THFileHolder.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <sqlite3.h>

using namespace StoreTest;

namespace {

const QByteArray kSamples = QByteArray(4096, '\x5a');

using THTest::FileHolder;

// A stored dive "D" with samples, two tanks and a signature.
void storeDive(const Fixture &f)
{
    auto c = f.context();
    THManagedObject *dive =
        insert(*c, QStringLiteral("Dive"),
               {{QStringLiteral("name"), QStringLiteral("D")}, {QStringLiteral("samples"), kSamples}});
    for (int air : {200, 180})
        insert(*c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), air}})
            ->setObjectForKey(QStringLiteral("dive"), dive);
    insert(*c, QStringLiteral("Signature"), {{QStringLiteral("text"), QStringLiteral("S")}})
        ->setObjectForKey(QStringLiteral("dive"), dive);
    ASSERT_TRUE(c->save());
}

// The dive as a fresh context reads it from the file: its samples, tank count and signature.
struct Stored {
    bool present = false;
    QByteArray samples;
    int tanks = 0;
    int allTanks = 0;
    bool signature = false;
};

Stored stored(const Fixture &f)
{
    Stored s;
    auto c = f.context();
    THFetchRequest tanks(QStringLiteral("Tank"));
    s.allTanks = int(c->countForFetchRequest(tanks));
    THManagedObject *dive = fetchOne(*c, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("D"));
    if (!dive)
        return s;
    s.present = true;
    s.samples = dive->valueForKey(QStringLiteral("samples")).toByteArray();
    s.tanks = dive->countForKey(QStringLiteral("tanks"));
    s.signature = dive->objectForKey(QStringLiteral("signature")) != nullptr;
    return s;
}

// How the dive stands in the context before the file is held: what of it was read already.
enum class Read { Fault, Row, RowAndSamples };

THManagedObject *diveAsRead(THManagedObjectContext &c, const THManagedObjectID &id, Read read)
{
    THManagedObject *dive = c.objectWithID(id);
    if (read != Read::Fault)
        dive->valueForKey(QStringLiteral("name"));
    if (read == Read::RowAndSamples)
        dive->valueForKey(QStringLiteral("samples"));
    return dive;
}

}

TEST(StoreUnreadableChange, ADeletionThatCannotReadWhatItKeepsIsNotMadeAndIsWholeOnceTheFileIsFree)
{
    // Each case leaves another read to fail first: the dive's row, its samples, its tank list.
    const struct {
        const char *what;
        Read read;
    } cases[] = {
        {"the dive's row", Read::Fault},
        {"its samples", Read::Row},
        {"its tanks and signature", Read::RowAndSamples},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        storeDive(f);
        THManagedObjectID id;
        {
            auto c = f.context();
            id = fetchOne(*c, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("D"))->objectID();
        }
        THManagedObjectContext c(THConcurrencyType::MainQueue, f.coordinator({{THStoreOption::BusyTimeout, 50}}));
        auto undo = std::make_shared<THUndoManager>();
        c.setUndoManager(undo);
        THManagedObject *dive = diveAsRead(c, id, k.read);

        FileHolder holder(f.path);
        {
            THTest::LogCapture log;
            undo->beginUndoGrouping();
            c.deleteObject(dive);
            undo->endUndoGrouping();
            EXPECT_FALSE(dive->isDeleted());
            EXPECT_FALSE(c.hasChanges());
            const THError refusal = c.insertRefusal();
            EXPECT_EQ(refusal.code, THStoreErrorChangeRefused);
            EXPECT_EQ(refusal.localizedDescription(),
                      THMakeStoreError(THStoreErrorChangeRefused, QStringLiteral("x: database is locked"))
                          .localizedDescription());
            EXPECT_TRUE(log.contains(QStringLiteral("A change was refused")));
        }
        holder.release();
        c.clearInsertRefusal();
        undo->removeAllActions();

        // The file free again, the same deletion reads what it keeps, and its undo brings the
        // dive back whole.
        undo->beginUndoGrouping();
        c.deleteObject(dive);
        undo->endUndoGrouping();
        ASSERT_TRUE(dive->isDeleted());
        THError error;
        ASSERT_TRUE(c.save(&error)) << error.toString().toStdString();
        EXPECT_FALSE(stored(f).present);
        EXPECT_EQ(stored(f).allTanks, 0);
        undo->undo();
        ASSERT_TRUE(c.save(&error)) << error.toString().toStdString();
        const Stored back = stored(f);
        EXPECT_TRUE(back.present);
        EXPECT_EQ(back.samples, kSamples);
        EXPECT_EQ(back.tanks, 2);
        EXPECT_EQ(back.allTanks, 2);
        EXPECT_TRUE(back.signature);
    }
}

TEST(StoreUnreadableChange, AReadThatFailedIsReadAgainNotTakenForAbsent)
{
    Fixture f;
    storeDive(f);
    THManagedObjectID id;
    {
        auto c = f.context();
        id = fetchOne(*c, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("D"))->objectID();
    }
    THManagedObjectContext c(THConcurrencyType::MainQueue, f.coordinator({{THStoreOption::BusyTimeout, 50}}));
    THManagedObject *fault = c.objectWithID(id);
    {
        FileHolder holder(f.path);
        THTest::LogCapture log;
        EXPECT_FALSE(fault->valueForKey(QStringLiteral("name")).isValid());
        // The rest of the turn waits no more for the held file.
        const quint64 read = c.valuesReadFromStore();
        EXPECT_FALSE(fault->valueForKey(QStringLiteral("samples")).isValid());
        EXPECT_EQ(fault->countForKey(QStringLiteral("tanks")), 0);
        EXPECT_EQ(fault->objectForKey(QStringLiteral("signature")), nullptr);
        EXPECT_EQ(c.valuesReadFromStore(), read);
        THError error;
        EXPECT_EQ(c.existingObjectWithID(id, &error), nullptr);
        EXPECT_FALSE(error.isNull());
        // The next turn reads again (and fails again while the file is held).
        QCoreApplication::processEvents();
        EXPECT_FALSE(fault->valueForKey(QStringLiteral("samples")).isValid());
        EXPECT_FALSE(fault->valueForKey(QStringLiteral("name")).isValid());
    }
    QCoreApplication::processEvents();
    // Nothing of it was taken for a row that is gone, absent samples or an empty list.
    EXPECT_EQ(fault->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("D"));
    EXPECT_EQ(fault->valueForKey(QStringLiteral("samples")).toByteArray(), kSamples);
    EXPECT_EQ(fault->countForKey(QStringLiteral("tanks")), 2);
    EXPECT_NE(fault->objectForKey(QStringLiteral("signature")), nullptr);
    EXPECT_EQ(c.existingObjectWithID(id), fault);
}

TEST(StoreUnreadableChange, EditsAndLinksThatNeedAnUnreadValueAreNotMade)
{
    // Each edit needs a value of the dive the held file keeps from being read.
    const struct {
        const char *what;
        std::function<bool(THManagedObjectContext &, THManagedObject *dive, THManagedObject *newTank)> edit;
    } cases[] = {
        {"new samples (the old ones kept for undo)",
         [](THManagedObjectContext &, THManagedObject *dive, THManagedObject *) {
             return dive->setValueForKey(QStringLiteral("samples"), QByteArray("new"));
         }},
        {"new samples written as a primitive",
         [](THManagedObjectContext &, THManagedObject *dive, THManagedObject *) {
             return dive->setPrimitiveValueForKey(QStringLiteral("samples"), QByteArray("new"));
         }},
        {"a tank added to its list",
         [](THManagedObjectContext &, THManagedObject *dive, THManagedObject *tank) {
             return dive->addObjectForKey(QStringLiteral("tanks"), tank);
         }},
        {"its tank list set anew",
         [](THManagedObjectContext &, THManagedObject *dive, THManagedObject *tank) {
             return dive->setObjectsForKey(QStringLiteral("tanks"), {tank});
         }},
        {"its signature taken away",
         [](THManagedObjectContext &, THManagedObject *dive, THManagedObject *) {
             return dive->setObjectForKey(QStringLiteral("signature"), nullptr);
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        storeDive(f);
        THManagedObjectID id;
        {
            auto c = f.context();
            id = fetchOne(*c, QStringLiteral("Dive"), QStringLiteral("name"), QStringLiteral("D"))->objectID();
        }
        THManagedObjectContext c(THConcurrencyType::MainQueue, f.coordinator({{THStoreOption::BusyTimeout, 50}}));
        c.setUndoManager(std::make_shared<THUndoManager>());
        THManagedObject *dive = c.objectWithID(id);
        THManagedObject *tank = insert(c, QStringLiteral("Tank"), {{QStringLiteral("airStart"), 150}});
        FileHolder holder(f.path);
        THTest::LogCapture log;
        EXPECT_FALSE(k.edit(c, dive, tank));
        EXPECT_EQ(c.insertRefusal().code, THStoreErrorChangeRefused);
        EXPECT_FALSE(dive->isUpdated());
        // Nothing is saved while the refusal stands.
        holder.release();
        THError error;
        EXPECT_FALSE(c.save(&error));
        EXPECT_EQ(error.code, THStoreErrorChangeRefused);
        EXPECT_EQ(stored(f).samples, kSamples);
        EXPECT_EQ(stored(f).tanks, 2);
        EXPECT_TRUE(stored(f).signature);
    }
}

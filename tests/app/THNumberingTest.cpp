#include "app/THAppTestSupport.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "platform/store/THFetchRequest.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <optional>

namespace {

using THAppTest::SettingsGuard;
using THAppTest::TemporaryStore;

const QDateTime origin(QDate(2023, 5, 1), QTime(8, 0), QTimeZone::utc());

// One dive of a case: its start (seconds after the origin), duration, whether it is one of the
// download's new dives, what it already holds, and what it should hold afterwards.
struct DiveSpec {
    qint64 start;
    qint64 duration;
    bool isNew;
    std::optional<int> number = std::nullopt;
    std::optional<int> repetitive = std::nullopt;
    std::optional<int> interval = std::nullopt;
    // Expected; absent: the value must stay absent.
    std::optional<int> wantNumber = std::nullopt;
    std::optional<int> wantRepetitive = std::nullopt;
    std::optional<int> wantInterval = std::nullopt;
    bool onComputer = true;
};

struct Case {
    const char *name;
    QList<DiveSpec> dives; // the new ones are handed over in this order
    int startingDiveNumber = 0;
};

// Puts the dives into the logbook the way a download does: the older dives are in the main
// context already; the new ones are saved by another context and merged in.
class Numbering : public ::testing::Test {
protected:
    void SetUp() override { THAppTest::prepareApplication(); }

    QList<THDive *> build(THWindowController &wc, const Case &c, QList<THManagedObjectID> *newIDs)
    {
        THManagedObjectContext *main = wc.managedObjectContext();
        THManagedObject *computer = main->insertNewObjectForEntityForName(QStringLiteral("GearItem"));
        computer->setValueForKey(QStringLiteral("type"), QStringLiteral("Computer"));
        computer->setValueForKey(QStringLiteral("serial"), QStringLiteral("SN-1"));
        if (c.startingDiveNumber)
            computer->setValueForKey(QStringLiteral("startingDiveNumber"), c.startingDiveNumber);

        auto fill = [](THManagedObject *dive, const DiveSpec &d, THManagedObject *gear) {
            dive->setValueForKey(QStringLiteral("timezone"), QStringLiteral("UTC"));
            dive->setValueForKey(QStringLiteral("rawDate"), origin.addSecs(d.start));
            dive->setValueForKey(QStringLiteral("totalDuration"), d.duration);
            dive->setValueForKey(QStringLiteral("computerSerial"), QStringLiteral("SN-1"));
            if (d.number)
                dive->setValueForKey(QStringLiteral("diveNumber"), *d.number);
            if (d.repetitive)
                dive->setValueForKey(QStringLiteral("repetitiveDiveNumber"), *d.repetitive);
            if (d.interval)
                dive->setValueForKey(QStringLiteral("surfaceInterval"), *d.interval);
            if (d.onComputer)
                dive->addObjectForKey(QStringLiteral("relationshipGearItems"), gear);
        };

        QList<THManagedObject *> old(c.dives.size(), nullptr);
        for (qsizetype i = 0; i < c.dives.size(); ++i) {
            if (!c.dives[i].isNew) {
                old[i] = main->insertNewObjectForEntityForName(QStringLiteral("Dive"));
                fill(old[i], c.dives[i], computer);
            }
        }
        EXPECT_TRUE(wc.saveAction());

        THManagedObjectContext importer(THConcurrencyType::PrivateQueue, wc.persistentStoreCoordinator());
        THSaveChanges saved;
        importer.addDidSaveObserver([&saved](const THSaveChanges &changes) { saved = changes; });
        THManagedObject *gear = importer.objectWithID(computer->objectID());
        QList<THManagedObjectID> ids(c.dives.size());
        for (qsizetype i = 0; i < c.dives.size(); ++i) {
            if (c.dives[i].isNew) {
                THManagedObject *dive = importer.insertNewObjectForEntityForName(QStringLiteral("Dive"));
                fill(dive, c.dives[i], gear);
                ids[i] = dive->objectID();
                newIDs->append(dive->objectID());
            }
        }
        THError error;
        EXPECT_TRUE(importer.save(&error)) << error.toString().toStdString();
        wc.mergeChanges(saved);

        QList<THDive *> dives;
        for (qsizetype i = 0; i < c.dives.size(); ++i)
            dives.append(dynamic_cast<THDive *>(c.dives[i].isNew ? main->objectWithID(ids[i]) : old[i]));
        return dives;
    }

    static void expectValue(const THDive *dive, const char *key, std::optional<int> want, const std::string &where)
    {
        const QVariant value = dive->valueForKey(QString::fromLatin1(key));
        if (want) {
            ASSERT_TRUE(value.isValid()) << where << " " << key << " is absent";
            EXPECT_EQ(value.toInt(), *want) << where << " " << key;
        } else {
            EXPECT_FALSE(value.isValid()) << where << " " << key << " = " << value.toString().toStdString();
        }
    }

    void run(const Case &c)
    {
        TemporaryStore store;
        THWindowController wc(nullptr, store.coordinator);
        QList<THManagedObjectID> ids;
        const QList<THDive *> dives = build(wc, c, &ids);
        wc.postProcessDives(ids);
        for (qsizetype i = 0; i < dives.size(); ++i) {
            const DiveSpec &d = c.dives[i];
            const std::string where = std::string(c.name) + ", dive " + std::to_string(i);
            ASSERT_NE(dives[i], nullptr) << where;
            expectValue(dives[i], "diveNumber", d.isNew ? d.wantNumber : d.number, where);
            expectValue(dives[i], "repetitiveDiveNumber", d.isNew ? d.wantRepetitive : d.repetitive, where);
            expectValue(dives[i], "surfaceInterval", d.isNew ? d.wantInterval : d.interval, where);
        }
    }

    SettingsGuard settings{{QStringLiteral("numberBasedOnDiver")}};
};

constexpr qint64 hour = 3600;
constexpr qint64 day = 86400;

}

TEST_F(Numbering, NewDivesContinueTheComputersNumbersAndSeries)
{
    const Case cases[] = {
        {"a day's gap continues the series, one second more starts a new one",
         {
             {0, hour, false, 7, 1, 0},
             // 2 h after the old dive's end.
             {hour + 2 * hour, 1800, true, {}, {}, {}, 8, 2, 120},
             // Exactly a day after the previous end.
             {3 * hour + 1800 + day, 600, true, {}, {}, {}, 9, 3, 1440},
             // A day and a second after the previous end.
             {3 * hour + 1800 + day + 600 + day + 1, 600, true, {}, {}, {}, 10, 1, 0},
         }},
        {"overlapping dives get a negative interval, gaps under a minute none",
         {
             {0, hour, false, 1, 1, 0},
             {hour - 600, 1200, true, {}, {}, {}, 2, 2, -10},
             {hour + 600 + 59, 600, true, {}, {}, {}, 3, 3, 0},
         }},
        {"a dive that has a number keeps it and uses none up",
         {
             {0, hour, false, 3, 1, 0},
             {2 * hour, hour, true, 2, {}, {}, 2, 2, 60},
             {4 * hour, hour, true, {}, 5, 30, 4, 5, 30},
         }},
        {"a new dive before every older one starts the series",
         {
             {-10 * hour, hour, true, {}, {}, {}, 11, 1, 0},
             {0, hour, false, 10, 1, 0},
         }},
        {"a starting number above the highest is used",
         {
             {0, hour, false, 120, 1, 0},
             {3 * hour, hour, true, {}, {}, {}, 500, 2, 120},
         },
         500},
        {"a starting number below the highest is passed over",
         {
             {0, hour, false, 700, 1, 0},
             {3 * hour, hour, true, {}, {}, {}, 701, 2, 120},
         },
         500},
    };
    for (const Case &c : cases)
        run(c);
}

TEST_F(Numbering, ADownloadWithoutItsComputerStaysUnnumbered)
{
    Case c{"no computer gear item",
           {
               {0, hour, false, 4, 1, 0},
               {2 * hour, hour, true, {}, {}, {}, {}, {}, {}, false},
           }};
    run(c);
}

TEST_F(Numbering, NumbersCanContinueTheDiversNumbers)
{
    THSettings::shared().setValue(QStringLiteral("numberBasedOnDiver"), true);
    TemporaryStore store;
    THWindowController wc(nullptr, store.coordinator);
    THManagedObjectContext *main = wc.managedObjectContext();
    THManagedObject *diver = main->insertNewObjectForEntityForName(QStringLiteral("Diver"));
    for (int number : {12, 40}) {
        THManagedObject *old = main->insertNewObjectForEntityForName(QStringLiteral("Dive"));
        old->setValueForKey(QStringLiteral("diveNumber"), number);
        old->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
    }
    auto *fresh = main->insertNewObject<THDive>(QStringLiteral("Dive"));
    EXPECT_EQ(wc.startingNumberForDownloadedDive(fresh), 1) << "no diver yet";
    fresh->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
    EXPECT_EQ(wc.startingNumberForDownloadedDive(fresh), 41);
}

TEST_F(Numbering, RenumberingAComputerNumbersItsDivesInDateOrderAndSaves)
{
    TemporaryStore store;
    THWindowController wc(nullptr, store.coordinator);
    THManagedObjectContext *main = wc.managedObjectContext();
    auto *computer = main->insertNewObject<THGearItem>(QStringLiteral("GearItem"));
    computer->setValueForKey(QStringLiteral("type"), QStringLiteral("Computer"));
    computer->setValueForKey(QStringLiteral("startingDiveNumber"), 1);
    const struct {
        qint64 start;
        int oldNumber;
        int want;
    } dives[] = {{2 * day, 17, 3}, {0, 99, 1}, {day, 5, 2}};
    QList<THManagedObject *> made;
    for (const auto &d : dives) {
        THManagedObject *dive = main->insertNewObjectForEntityForName(QStringLiteral("Dive"));
        dive->setValueForKey(QStringLiteral("timezone"), QStringLiteral("UTC"));
        dive->setValueForKey(QStringLiteral("rawDate"), origin.addSecs(d.start));
        dive->setValueForKey(QStringLiteral("diveNumber"), d.oldNumber);
        dive->addObjectForKey(QStringLiteral("relationshipGearItems"), computer);
        made.append(dive);
    }
    wc.renumberDivesForComputer(computer);
    for (qsizetype i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i]->valueForKey(QStringLiteral("diveNumber")).toInt(), dives[i].want) << i;
    EXPECT_FALSE(main->hasChanges());
}

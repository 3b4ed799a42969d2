#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THWallClock.h"
#include "views/THContentViews.h"
#include "views/dives/THRunningTotals.h"
#include "views/dives/THViewControllerDives.h"
#include "support/THLocalTimeCases.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QUrl>
#include <algorithm>

using THShellTest::Logbook;
using THShellTest::Window;

namespace {

// The totals as the dive list first defined them: every listed dive sorted by its date (asked of
// the dive, compared as dates), walked in that order.
QHash<QString, QVariantMap> totalsByDates(QList<THManagedObject *> dives)
{
    std::stable_sort(dives.begin(), dives.end(), [](THManagedObject *a, THManagedObject *b) {
        return static_cast<THDive *>(a)->date() < static_cast<THDive *>(b)->date();
    });
    QHash<QString, QVariantMap> result;
    QHash<QString, qint64> totals;
    for (THManagedObject *dive : dives) {
        auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(THDiveKeys::relationshipDiver));
        if (!diver)
            continue;
        const QString name = diver->displayName();
        auto total = totals.find(name);
        if (total == totals.end())
            total = totals.insert(name, diver->valueForKey(THDiverKeys::previousDiveTime).toLongLong());
        *total += dive->valueForKey(THDiveKeys::totalDuration).toLongLong();
        result[name].insert(QUrl(dive->objectID().URIRepresentation()).path(), *total);
    }
    return result;
}

// Names the first entry in which two sets of totals differ (empty when they agree).
QString firstDifference(const QHash<QString, QVariantMap> &got, const QHash<QString, QVariantMap> &expected)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        for (auto entry = it->cbegin(); entry != it->cend(); ++entry)
            if (got.value(it.key()).value(entry.key()) != *entry)
                return QStringLiteral("%1 %2: %3 instead of %4")
                    .arg(it.key(), entry.key(), got.value(it.key()).value(entry.key()).toString(), entry->toString());
    if (got != expected)
        return QStringLiteral("entries beyond the expected ones");
    return {};
}

// Dives whose sites' wall clocks fall around the changes of several zones' clocks (so that in
// whichever zone the tests run some of them land in the local hour skipped or repeated), in
// sites of several zones (none, one unknown), a few sharing one start, some undated; three
// divers, two of them of one name, and dives of nobody.
void aroundClockChanges(Logbook &l)
{
    THManagedObject *ana = l.diver(QStringLiteral("Ana"), QStringLiteral("Reef"));
    ana->setValueForKey(THDiverKeys::previousDiveTime, 3600);
    THManagedObject *namesake = l.diver(QStringLiteral("Ana"), QStringLiteral("Reef"));
    namesake->setValueForKey(THDiverKeys::previousDiveTime, 99999);
    THManagedObject *bo = l.diver(QStringLiteral("Bo"), QStringLiteral("Wen"));
    // Most dives are of the one name, so that dives taken in another order give other totals.
    const QList<THManagedObject *> divers{ana, namesake, ana, ana, bo, nullptr};
    const QStringList zones{QStringLiteral("UTC"),
                            QStringLiteral("Europe/Berlin"),
                            QStringLiteral("America/New_York"),
                            QStringLiteral("Australia/Lord_Howe"),
                            QString(),
                            QStringLiteral("Nowhere/Atoll")};
    // Wall-clock times of changes: Berlin and New York forward and back, Lord Howe's half hours.
    const QList<QDateTime> changes{
        QDateTime(QDate(2024, 3, 31), QTime(2, 0)), QDateTime(QDate(2024, 10, 27), QTime(2, 0)),
        QDateTime(QDate(2024, 3, 10), QTime(2, 0)), QDateTime(QDate(2024, 11, 3), QTime(1, 0)),
        QDateTime(QDate(2024, 4, 7), QTime(1, 30)), QDateTime(QDate(2024, 10, 6), QTime(2, 0)),
        QDateTime(QDate(1995, 6, 1), QTime(9, 0))};
    int n = 0;
    for (const QString &zone : zones)
        for (const QDateTime &change : changes)
            for (int minutes = -90; minutes <= 150; minutes += 20, ++n) {
                const QDateTime wall = change.addSecs(minutes * 60);
                THManagedObject *dive =
                    l.dive({{THDiveKeys::diveNumber, n + 1}, {THDiveKeys::totalDuration, 60 * (1 + n % 17)}});
                if (!zone.isNull())
                    dive->setValueForKey(THDiveKeys::timezone, zone);
                // A few dives of one diver start at the same time at the same site.
                const QDateTime at = THWallClock::instant(wall.date(), wall.time(), QTimeZone(zone.toUtf8()));
                if (n % 23 != 5)
                    dive->setValueForKey(THDiveKeys::rawDate, at);
                if (THManagedObject *diver = divers[n % divers.size()])
                    dive->setObjectForKey(THDiveKeys::relationshipDiver, diver);
                if (n % 29 == 0) {
                    THManagedObject *twin = l.dive({{THDiveKeys::diveNumber, 10000 + n},
                                                    {THDiveKeys::totalDuration, 333},
                                                    {THDiveKeys::rawDate, at},
                                                    {THDiveKeys::timezone, zone}});
                    twin->setObjectForKey(THDiveKeys::relationshipDiver, divers[n % divers.size()]);
                }
            }
}

}

// The totals come from the store's rows for dives unchanged since read and from the dives
// themselves for changed ones; either way they are the ones the dates of the dives give, for the
// whole list and for the few dives a printout shows.
TEST(RunningTotals, EqualThoseOfTheDivesDatesAroundClockChanges)
{
    Window window(aroundClockChanges);
    THContentViews::registerContentViews();
    window.awake();
    auto *dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    THArrayController *list = window.wc->divesController();
    ASSERT_GT(list->arrangedObjects().size(), 300);

    // Unsaved changes of date, zone, duration and diver.
    const QList<THManagedObject *> &arranged = list->arrangedObjects();
    THManagedObject *bo = nullptr;
    for (THManagedObject *d : arranged)
        if (auto *diver = dynamic_cast<THDiver *>(d->objectForKey(THDiveKeys::relationshipDiver));
            diver && diver->displayName().startsWith(QLatin1String("Bo")))
            bo = diver;
    ASSERT_NE(bo, nullptr);
    arranged[7]->setValueForKey(THDiveKeys::rawDate, QDateTime(QDate(2024, 3, 31), QTime(0, 40), Qt::UTC));
    arranged[11]->setValueForKey(THDiveKeys::timezone, QStringLiteral("Asia/Kolkata"));
    arranged[12]->setValueForKey(THDiveKeys::totalDuration, 4321);
    arranged[13]->setObjectForKey(THDiveKeys::relationshipDiver, bo);
    arranged[14]->setObjectForKey(THDiveKeys::relationshipDiver, nullptr);
    arranged[15]->setValueForKey(THDiveKeys::rawDate, QVariant());

    // In zones whose clocks change differently, the dives' local starts worked out afresh in each.
    for (const char *machine : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        THLocalTimeCases::MachineZone zone(machine);
        dives->systemTimezoneDidChange();
        for (int round = 0; round < 2; ++round) {
            const QHash<QString, QVariantMap> got = dives->runningTotalsForDivers();
            const QHash<QString, QVariantMap> expected = totalsByDates(list->arrangedObjects());
            ASSERT_EQ(expected.size(), 2);
            EXPECT_EQ(firstDifference(got, expected), QString()) << machine << ", round " << round;

            // A printout of a few dives: their entries only, the same.
            const QList<THManagedObject *> printed{arranged[3], arranged[13], arranged[arranged.size() - 1]};
            const QSet<const THManagedObject *> wanted(printed.cbegin(), printed.cend());
            QHash<QString, QVariantMap> few;
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                for (THManagedObject *dive : printed)
                    if (const QString key = QUrl(dive->objectID().URIRepresentation()).path(); it->contains(key))
                        few[it.key()].insert(key, it->value(key));
            EXPECT_EQ(firstDifference(THRunningTotals::forDives(window.context(), arranged, &wanted), few), QString())
                << machine << ", round " << round;

            // Saved, the same from the dives' keys in a context of a report's own (as a printout
            // works them out on its thread).
            if (round == 1) {
                THManagedObjectContext report(THConcurrencyType::PrivateQueue,
                                              window.context()->persistentStoreCoordinator());
                std::vector<qint64> keys;
                QSet<qint64> printedKeys;
                for (THManagedObject *dive : arranged)
                    keys.push_back(dive->primaryKey());
                for (THManagedObject *dive : printed)
                    printedKeys.insert(dive->primaryKey());
                EXPECT_EQ(firstDifference(THRunningTotals::forKeys(&report, keys), expected), QString()) << machine;
                EXPECT_EQ(firstDifference(THRunningTotals::forKeys(&report, keys, &printedKeys), few), QString())
                    << machine;
            }

            // The second round takes every dive from the store's rows, the changes saved.
            if (round == 0) {
                ASSERT_TRUE(window.context()->save());
            }
        }
        // Changed again, for the next zone.
        arranged[7]->setValueForKey(THDiveKeys::totalDuration,
                                    100 + arranged[7]->valueForKey(THDiveKeys::totalDuration).toInt());
        arranged[9]->setValueForKey(THDiveKeys::timezone, QStringLiteral("Pacific/Chatham"));
    }
}

// The bottom label's dive count and total time keep the stored dives' durations between changes
// of the store: whatever happens to the list (insert, delete, undo, redo, edit, save, a save by
// another connection to the file), its text is what a full recount of the listed dives gives.
#include "app/THArrayController.h"
#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"
#include "util/THConversionFunctions.h"
#include "views/THContentViews.h"

#include <gtest/gtest.h>

#include <QLabel>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::Window;

namespace {

const QString &durationKey = THDiveKeys::totalDuration;

// The label's text worked out afresh: a listed dive changed in the window counts with its own
// duration, any other with the one the file holds now (read through a connection of its own).
QString fullRecount(Window &w)
{
    const QList<THManagedObject *> &dives = w.wc->divesController()->arrangedObjects();
    if (dives.isEmpty())
        return THLocalized(QStringLiteral("NoDives"));
    THPersistentStoreCoordinatorPtr coordinator = w.store.open();
    THManagedObjectContext reader(THConcurrencyType::MainQueue, coordinator);
    double seconds = 0;
    for (THManagedObject *dive : dives) {
        if (dive->primaryKey() <= 0 || (!dive->isFault() && dive->hasChanges())) {
            seconds += dive->valueForKey(durationKey).toDouble();
        } else {
            THManagedObject *stored = reader.existingObjectWithID(dive->objectID());
            EXPECT_NE(stored, nullptr) << "a listed dive the file holds";
            if (stored)
                seconds += stored->valueForKey(durationKey).toDouble();
        }
    }
    const qsizetype count = dives.size();
    return QStringLiteral("%1 %2: %3")
        .arg(count)
        .arg(THLocalized(count == 1 ? QStringLiteral("Dive") : QStringLiteral("Dives")))
        .arg(THConversionFunctions::formattedTimeStringFromSeconds(seconds, THTimeComponentDays | THTimeComponentHours
                                                                                | THTimeComponentMinutes));
}

} // namespace

TEST(BottomLabelTotals, FollowEveryChangeOfTheListAndTheFile)
{
    Window w([](Logbook &l) {
        for (int i = 0; i < 40; ++i)
            l.dive({{QStringLiteral("totalDuration"), 1800 + i * 97}});
    });
    THSettings::shared().setValue(QStringLiteral("THPreferencePreferShortTimes"), false);
    THContentViews::registerContentViews();
    w.awake();
    THManagedObjectContext *context = w.context();
    THUndoManager *undo = context->undoManager();
    ASSERT_NE(undo, nullptr);
    auto listed = [&](int row) { return w.wc->divesController()->arrangedObjects().at(row); };

    struct Step {
        const char *what;
        bool changesText; // the step changes the count or the total (so a stale label shows)
        std::function<void()> act;
    };
    const Step steps[] = {
        {"as opened", false, [] {}},
        {"a new dive, not saved", true,
         [&] {
             Logbook(context).dive({{QStringLiteral("totalDuration"), 5400}});
         }},
        {"the new dive saved", false, [&] { ASSERT_TRUE(context->save()); }},
        {"a stored dive's duration edited", true, [&] { listed(3)->setValueForKey(durationKey, 9000); }},
        {"the edit saved", false, [&] { ASSERT_TRUE(context->save()); }},
        {"another edit saved at once", true,
         [&] {
             listed(5)->setValueForKey(durationKey, 20000);
             ASSERT_TRUE(context->save());
         }},
        {"two dives deleted", true,
         [&] {
             undo->removeAllActions();
             THManagedObject *a = listed(0), *b = listed(7);
             context->deleteObject(a);
             context->deleteObject(b);
             context->processPendingChanges();
         }},
        {"the deletion undone", true, [&] { undo->undo(); }},
        {"the deletion redone", true, [&] { undo->redo(); }},
        {"the deletion saved", false, [&] { ASSERT_TRUE(context->save()); }},
        {"the deletion undone after its save", true,
         [&] {
             undo->undo();
             ASSERT_TRUE(context->save());
         }},
        {"a dive's duration saved by another connection", true,
         [&] {
             const THManagedObjectID id = listed(2)->objectID();
             THPersistentStoreCoordinatorPtr coordinator = w.store.open();
             THManagedObjectContext writer(THConcurrencyType::MainQueue, coordinator);
             THManagedObject *dive = writer.existingObjectWithID(id);
             ASSERT_NE(dive, nullptr);
             dive->setValueForKey(durationKey, 30000);
             ASSERT_TRUE(writer.save());
         }},
        {"the list filtered, a listed dive edited and a new one not listed", true,
         [&] {
             w.wc->divesController()->setFilterPredicate(
                 THPredicate::predicateWithFormat(QStringLiteral("totalDuration > 3000")));
             listed(2)->setValueForKey(durationKey, 7000);
             Logbook(context).dive({{QStringLiteral("totalDuration"), 60}});
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        w.wc->updateBottomStatisticsLabel(); // the label counted before the change
        const QString before = w.wc->bottomStatisticsLabel()->text();
        step.act();
        settle();
        w.wc->updateBottomStatisticsLabel();
        const QString after = w.wc->bottomStatisticsLabel()->text();
        EXPECT_EQ(after.toStdString(), fullRecount(w).toStdString());
        if (step.changesText) {
            EXPECT_NE(after.toStdString(), before.toStdString());
        }
    }
}

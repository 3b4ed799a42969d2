/*
 * Runs the renumber, date shift and delete commands of the dive list on a filled logbook and
 * checks the stored attributes, the saved state and the undo step each leaves. The tests select
 * dives, open the command's panel if it has one, fill in its fields and apply it. Renumbering and
 * deletion may go on after the call that starts them, so the tests turn the event loop until the
 * command has ended before they read results. The date shift is checked as soon as it is applied.
 */
#include "ListCommandsTestSupport.h"
#include "ObserverTestSupport.h"

#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "views/dives/THViewControllerDivesCommands.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QSpinBox>
#include <QThread>
#include <QTimeZone>

using namespace ListCommandsTest;

namespace {

// Fixed and in UTC, so the offsets added to it are plain seconds, with no daylight saving change
// in between.
const QDateTime base(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);

struct Planned {
    qint64 startOffset; // seconds after base
    double duration; // seconds
};

}

TEST(RenumberDives, NumbersAndSeriesFollowThePanelsSettings)
{
    // One run of the command: the text typed as the first number, the panel's settings, the dives
    // in date order, and the values expected afterwards. The three expected lists run parallel to
    // dives, one entry for each.
    struct Case {
        const char *what;
        QString start;
        bool renumber;
        bool repetitive;
        int hours;
        QList<Planned> dives;
        QList<int> numbers;
        QList<int> repetitiveNumbers;
        // Minutes from the end of the previous dive to the start of this one, 0 for the first of a
        // series. A dive ending at 600 s and the next starting at 87000 s give 86400 / 60 = 1440;
        // a start at 300 s, before that end, gives -5. A gap equal to the limit stays in the
        // series, and one second more resets the number to 1 and the interval to 0.
        QList<double> intervals;
    };
    // Dive numbers start at 5, repetitive numbers at 9 and intervals at 99 before the command.
    const QList<Case> cases{
        {"thousands separator",
         QStringLiteral("1,024"),
         true,
         false,
         24,
         {{0, 600}, {3600, 600}},
         {1024, 1025},
         {9, 9},
         {99, 99}},
        {"options off: unchanged",
         QStringLiteral("1"),
         false,
         false,
         24,
         {{0, 600}, {3600, 600}},
         {5, 5},
         {9, 9},
         {99, 99}},
        {"no number starts at 0", QStringLiteral("abc"), true, false, 24, {{0, 600}}, {0}, {9}, {99}},
        {"a gap of exactly 24 h keeps the series",
         QStringLiteral("1"),
         false,
         true,
         24,
         {{0, 600}, {600 + 86400, 600}},
         {5, 5},
         {1, 2},
         {0, 1440}},
        {"one second more starts a new one",
         QStringLiteral("1"),
         false,
         true,
         24,
         {{0, 600}, {600 + 86401, 600}},
         {5, 5},
         {1, 1},
         {0, 0}},
        {"an overlap stays in the series",
         QStringLiteral("1"),
         false,
         true,
         24,
         {{0, 600}, {300, 600}},
         {5, 5},
         {1, 2},
         {0, -5}},
        {"48 hours",
         QStringLiteral("1"),
         false,
         true,
         48,
         {{0, 600}, {600 + 86401, 600}, {87601 + 172801, 600}},
         {5, 5, 5},
         {1, 2, 1},
         {0, 86401.0 / 60, 0}},
    };
    for (const Case &c : cases) {
        // Filled from the last dive to the first but by prepending, so made[i] is the dive planned
        // in c.dives[i] and the expected values can be read with the same index.
        QList<THManagedObject *> made;
        DiveList d([&](Logbook &l) {
            // Listed newest first so the command must sort by date itself.
            for (qsizetype i = c.dives.size() - 1; i >= 0; --i)
                made.prepend(l.dive({{QStringLiteral("rawDate"), base.addSecs(c.dives[i].startOffset)},
                                     {QStringLiteral("totalDuration"), c.dives[i].duration},
                                     {QStringLiteral("diveNumber"), 5},
                                     {QStringLiteral("repetitiveDiveNumber"), 9},
                                     {QStringLiteral("surfaceInterval"), 99.0}}));
        });
        // Set before the panel opens, because the panel takes its initial state from these
        // settings, as the checks below confirm.
        THSettings::shared().setValue(QStringLiteral("renumberPanelRenumber"), c.renumber);
        THSettings::shared().setValue(QStringLiteral("renumberPanelRepetitive"), c.repetitive);
        THSettings::shared().setValue(QStringLiteral("renumberPanelRepetitiveHours"), c.hours);
        d.select(made);
        d.dives->showRenumberDivesPanel();
        QDialog *panel = d.dives->renumberPanel();
        ASSERT_NE(panel, nullptr);
        // The panel proposes the number the dives already have, so the case's own start text can
        // only be typed in after it is shown.
        EXPECT_EQ(panel->findChild<QLineEdit *>(QStringLiteral("renumberStart"))->text(), QStringLiteral("5"));
        EXPECT_EQ(panel->findChild<QCheckBox *>(QStringLiteral("renumberRenumber"))->isChecked(), c.renumber);
        EXPECT_EQ(panel->findChild<QSpinBox *>(QStringLiteral("renumberHours"))->value(), c.hours);
        panel->findChild<QLineEdit *>(QStringLiteral("renumberStart"))->setText(c.start);
        d.dives->performRenumber();
        // The command takes as many dives a step as the machine manages in its time; wait for its end.
        ASSERT_TRUE(waitFor([&] { return !d.dives->isRunningCommand(); })) << c.what;
        EXPECT_FALSE(panel->isVisible()) << c.what;
        EXPECT_FALSE(d.context()->hasChanges()) << c.what << ": saved";
        for (qsizetype i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i]->valueForKey(QStringLiteral("diveNumber")).toInt(), c.numbers[i]) << c.what << " #" << i;
            EXPECT_EQ(made[i]->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt(), c.repetitiveNumbers[i])
                << c.what << " #" << i;
            // Compared with a tolerance because an interval such as 86401 / 60 minutes has no
            // exact binary value.
            EXPECT_NEAR(made[i]->valueForKey(QStringLiteral("surfaceInterval")).toDouble(), c.intervals[i], 1e-6)
                << c.what << " #" << i;
        }
        // With both options off no value changes, so the undo check is left out for that case.
        if (c.renumber || c.repetitive) {
            EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("Renumber Dives")));
            // One undo has to restore both kinds of number, whichever of them the case changed.
            d.undo()->undo();
            EXPECT_EQ(made[0]->valueForKey(QStringLiteral("diveNumber")).toInt(), 5) << c.what;
            EXPECT_EQ(made[0]->valueForKey(QStringLiteral("repetitiveDiveNumber")).toInt(), 9) << c.what;
        }
    }
}

TEST(ShiftDates, EveryDiveMovesByTheSameSecondsWhateverItsZone)
{
    // The dives lie a day apart in three different zones, so a shift worked out from local clock
    // times could show up as a wrong UTC date.
    QList<THManagedObject *> made;
    const QList<QByteArray> zones{"Pacific/Auckland", "Europe/Berlin", "America/New_York"};
    DiveList d([&](Logbook &l) {
        for (int i = 0; i < zones.size(); ++i)
            made << l.dive({{QStringLiteral("rawDate"), base.addDays(i)},
                            {QStringLiteral("timezone"), QString::fromLatin1(zones[i])},
                            {QStringLiteral("diveNumber"), i + 1}});
    });
    d.select(made);
    d.dives->showBatchAdjustPanel();
    QDialog *sheet = d.dives->batchAdjustPanel();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto *first = static_cast<THDive *>(made.first());
    auto *picker = sheet->findChild<QDateTimeEdit *>(QStringLiteral("batchAdjustPicker"));
    // The picker opens on the first selected dive's date. What counts on applying is how far it is
    // moved from there: one hour later moves all three dives by 3600 s, each from its own date.
    EXPECT_EQ(picker->dateTime(), first->date());
    EXPECT_FALSE(sheet->findChild<QLabel *>(QStringLiteral("batchAdjustLabel"))->text().isEmpty());

    // Cancel changes nothing.
    picker->setDateTime(first->date().addSecs(3600));
    d.dives->cancelBatchDateAdjust();
    EXPECT_FALSE(sheet->isVisible());
    // Checked before the sheet is opened again, so a change made by Cancel cannot be mistaken for
    // one made by the later apply.
    EXPECT_EQ(first->rawDate(), base);

    // The sheet and picker pointers found earlier are used again here, so the panel has to survive
    // being cancelled and shown a second time.
    d.dives->showBatchAdjustPanel();
    picker->setDateTime(first->date().addSecs(3600));
    d.dives->applyBatchDateAdjust();
    EXPECT_FALSE(sheet->isVisible());
    for (int i = 0; i < made.size(); ++i) {
        auto *dive = static_cast<THDive *>(made[i]);
        EXPECT_EQ(dive->rawDate(), base.addDays(i).addSecs(3600)) << zones[i].constData();
        // Only the moment moves; the zone the dive is displayed in stays as it was.
        EXPECT_EQ(dive->displayTimezone(), QString::fromLatin1(zones[i]));
    }
    EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("Shift Dates")));
    d.undo()->undo();
    // The last dive is looked at, not the one the picker showed, so an undo that restored only the
    // first would fail.
    EXPECT_EQ(static_cast<THDive *>(made[2])->rawDate(), base.addDays(2));
}

// Many dives are renumbered and deleted a bounded number at a time, each step in a turn of the
// event loop of its own, with the progress shown; each command is still one undo step.
TEST(RenumberDives, ManyDivesGoABoundedStepATurnAsOneUndoStepAndSoDoesTheirDeletion)
{
    using THDivesCommands::SteppedCommand;
    // Three full steps and 20 dives more, so at least four steps are needed even when each takes
    // the most it may.
    const qsizetype count = 3 * SteppedCommand::kDivesPerStep + 20;
    QList<THManagedObject *> made;
    DiveList d([&](Logbook &l) {
        for (qsizetype i = 0; i < count; ++i)
            made << l.dive({{QStringLiteral("rawDate"), base.addSecs(7200 * (count - i))},
                            {QStringLiteral("totalDuration"), 1800},
                            {QStringLiteral("diveNumber"), 5}});
    });
    d.select(made);
    // The changes each turn hands to the views (one notification a step).
    QList<qsizetype> perStep;
    // Counts only while the command runs, which keeps other changes, such as those made after an
    // undo, out of the step sizes.
    THTest::ScopedObserver observer(
        THManagedObjectContextObjectsDidChangeNotification,
        [&](const THNotification &n) {
            if (d.dives->isRunningCommand())
                perStep << n.userInfo.value(QStringLiteral("updated")).toList().size()
                               + n.userInfo.value(QStringLiteral("deleted")).toList().size();
        },
        d.context());
    // Turns the event loop until the command ends or a minute has passed, and returns the number
    // of turns. On a timeout it simply returns, and the checks that follow it fail.
    const auto runToTheEnd = [&](const char *progressKey) {
        int turns = 0;
        bool progressShown = false;
        // Keeps the text ahead of the first placeholder: "Working %1 of %2" would give "Working ".
        // The localized text needs words there, since an empty prefix would match any status line.
        const QString progress = THLocalized(QString::fromLatin1(progressKey)).section(QStringLiteral("%1"), 0, 0);
        // Bounded by time, not turns: between its steps the command waits for its saves, which
        // are written off the window's thread.
        QElapsedTimer clock;
        clock.start();
        while (d.dives->isRunningCommand() && !clock.hasExpired(60000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The short sleep gives the writing thread time instead of spinning; it is skipped
            // once the command has ended.
            if (d.dives->isRunningCommand())
                QThread::msleep(1);
            // Remembered once seen, because the status line may already show something else in the
            // last turn.
            progressShown = progressShown || d.window.wc->statusText().startsWith(progress);
            ++turns;
        }
        EXPECT_TRUE(progressShown) << "the status line shows how far the command got";
        return turns;
    };

    THSettings::shared().setValue(QStringLiteral("renumberPanelRenumber"), true);
    THSettings::shared().setValue(QStringLiteral("renumberPanelRepetitive"), false);
    d.dives->showRenumberDivesPanel();
    // The earliest dive, made[count - 1], then gets 100 and the latest, made[0], gets 100 + count
    // - 1.
    d.dives->renumberPanel()->findChild<QLineEdit *>(QStringLiteral("renumberStart"))->setText(QStringLiteral("100"));
    d.dives->performRenumber();
    EXPECT_TRUE(d.dives->isRunningCommand()) << "more dives than one step takes";
    // Three and not four, which leaves room for a first step done inside performRenumber itself.
    EXPECT_GE(runToTheEnd("RenumberingDives"), 3);
    for (qsizetype changed : std::as_const(perStep))
        EXPECT_LE(changed, SteppedCommand::kDivesPerStep);
    EXPECT_GE(perStep.size(), 4);
    // Numbered in date order (the last made is the earliest), and saved.
    for (qsizetype i = 0; i < count; ++i)
        ASSERT_EQ(made[i]->valueForKey(QStringLiteral("diveNumber")).toLongLong(), 100 + (count - 1 - i)) << i;
    EXPECT_FALSE(d.context()->hasChanges());
    EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("Renumber Dives")));
    d.undo()->undo();
    for (THManagedObject *dive : std::as_const(made))
        ASSERT_EQ(dive->valueForKey(QStringLiteral("diveNumber")).toInt(), 5);
    // Saves the restored numbers, so that the check for unsaved changes after the deletion speaks
    // of the deletion alone.
    d.window.wc->saveAction();

    // Emptied so that the limit below is checked against the deletion's steps only.
    perStep.clear();
    d.select(made);
    d.dives->deleteSelectedItems();
    EXPECT_TRUE(d.dives->isRunningCommand());
    d.dives->deleteSelectedItems(); // a second Delete meanwhile starts nothing
    runToTheEnd("DeletingDives");
    for (qsizetype changed : std::as_const(perStep))
        EXPECT_LE(changed, SteppedCommand::kDivesPerStep);
    EXPECT_EQ(d.list()->count(), 0);
    EXPECT_FALSE(d.context()->hasChanges());
    EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("Delete Dives")));
    d.undo()->undo();
    settle();
    // After the deletion and its undo the dives are counted afresh, not read through the pointers
    // in made.
    EXPECT_EQ(d.all().size(), count);
    observer.remove();
}

// Values a dive never recorded show as missing, never as a reading of 0; a recorded 0 still shows
// as 0: the dive list's consumption columns, a site card's depths, the statistics' average depth,
// and the inspector and profile of a dive whose record the logbook file cannot give.

#include "app/THShellTestSupport.h"
#include "model/THDataModel.h"
#include "model/THDiveSite.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/StoreRecordDamage.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "util/THConversionFunctions.h"
#include "views/THContentViews.h"
#include "views/catalogue/sites/THSiteCollectionView.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorBinding.h"
#include "views/inspector/THViewControllerInspector.h"
#include "views/profile/THGraphView.h"
#include "views/statistics/THStatistics.h"

#include <gtest/gtest.h>

#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>

#include <optional>

using THShellTest::Logbook;
using THShellTest::settle;

namespace {

// Looks the key up through the same localization as the views, so expected texts hold in whatever
// language the tests run.
QString L(const char *key)
{
    return THLocalized(QString::fromLatin1(key));
}

}

// Each case becomes one dive in a single list, and the formatted table cells are compared with
// what its tank pressures allow. The cases differ only in the tank row and its two pressures.
TEST(MissingReadings, DiveListConsumptionColumnsAreEmptyWithoutTheReadingsForARate)
{
    // The units setting is shared by the whole process and decides the expected texts, so the
    // guard is taken before the value is changed.
    THAppTest::SettingsGuard units({QStringLiteral("units")});
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    struct Case {
        const char *name;
        bool row;
        // An empty optional is a pressure that was not given to the tank row, which is different
        // from a pressure of 0.
        std::optional<double> airStart, airEnd; // psi
        // The SAC column: empty, "0.00 bar/min", or a rate above 0.
        enum { Empty, Zero, Rate } sac;
    };
    const QList<Case> cases{
        {"no tank row", false, {}, {}, Case::Empty},         {"no pressures", true, {}, {}, Case::Empty},
        {"no end pressure", true, 3000.0, {}, Case::Empty},  {"both pressures equal", true, 3000.0, 3000.0, Case::Zero},
        {"2000 psi used", true, 3000.0, 1000.0, Case::Rate},
    };
    // Filled in the same order as the cases, so a dive's index here is also the index of its case.
    QList<THDive *> dives;
    for (const Case &c : cases) {
        // Depth and duration are present in every case, which leaves the pressures as the only
        // reason a rate can be missing.
        auto *dive = static_cast<THDive *>(
            logbook.dive({{QStringLiteral("averageDepth"), 20.0}, {QStringLiteral("totalDuration"), 2400}}));
        if (c.row)
            dive->addTankAndGas(THUtilities::tankWithO2(21, 0, c.airStart, c.airEnd, 2400, &context));
        dives << dive;
    }
    logbook.save();
    THArrayController list(THDive::entityName());
    list.setManagedObjectContext(&context);
    list.fetch();
    THDivesTableModel model(&list);
    for (int row = 0; row < model.rowCount(); ++row) {
        auto *dive = static_cast<THDive *>(list.arrangedObjects().at(row));
        // The table's row order is not assumed. The lookup goes by pointer, which works because
        // the list fetches through the same context that created the dives.
        const Case &c = cases.at(dives.indexOf(dive));
        SCOPED_TRACE(c.name);
        const QString sac = model.data(model.index(row, model.columnOf(QStringLiteral("sacRate")))).toString();
        const QString rmv = model.data(model.index(row, model.columnOf(QStringLiteral("rmvRate")))).toString();
        switch (c.sac) {
        case Case::Empty:
            EXPECT_EQ(sac, QString());
            EXPECT_EQ(rmv, QString());
            break;
        case Case::Zero:
            // Equal pressures (3000 - 3000 = 0) are a real result of no gas used, so the cell must
            // print a number and not go blank.
            EXPECT_EQ(sac, "0.00 " + L("SACMetric"));
            break;
        case Case::Rate:
            // Checked first, because the text comparison below takes its expected value from the
            // same rate and would also pass with a rate of 0.
            EXPECT_GT(dive->sacRate(), 0);
            EXPECT_EQ(sac, THConversionFunctions::formattedSacStringWithSac(dive->sacRate()));
            break;
        }
    }
}

TEST(MissingReadings, SiteCardDepthsNeedADiveThatHoldsThem)
{
    THAppTest::SettingsGuard units({QStringLiteral("units")});
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    Logbook logbook(&context);
    using Depths = QList<std::optional<double>>; // the average depth of each dive at the site
    // An empty list is a site without dives, while a list of empty optionals is a site whose dives
    // hold no depth. Both must show the same text.
    const struct {
        const char *name;
        Depths depths;
        std::optional<double> shown; // absent: "None"
    } cases[] = {
        {"no dives", {}, std::nullopt},
        {"dives without an average depth", {std::nullopt, std::nullopt}, std::nullopt},
        {"a recorded 0", {0.0}, 0.0},
        {"0 and 12 recorded, one without", {0.0, std::nullopt, 12.0}, 6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *site = static_cast<THDiveSite *>(logbook.site(QString::fromLatin1(c.name), QStringLiteral("Malta")));
        for (const std::optional<double> &depth : c.depths) {
            THManagedObject *dive = logbook.dive();
            // Without a depth both attributes stay unset, so the dive still belongs to the site
            // but has nothing to add to its figures.
            if (depth) {
                dive->setValueForKey(QStringLiteral("averageDepth"), *depth);
                dive->setValueForKey(QStringLiteral("maxDepth"), *depth);
            }
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
        }
        // A new card for each case, so no figure from the previous site can carry over.
        THSiteCollectionView card;
        card.bindToObject(site);
        // For 0, absent and 12 the average is (0 + 12) / 2 = 6. Counting the dive without a depth
        // would give 4, and dropping the recorded 0 would give 12.
        const QString expected =
            c.shown ? THConversionFunctions::formattedShortDistanceStringWithDistance(*c.shown) : L("None");
        EXPECT_EQ(THSiteCollectionView::depthFigure(card.averageDepth), expected);
        // Only presence is compared, since the shown value is an average: in the last case it is 6
        // while the deepest dive has 12.
        EXPECT_EQ(card.maxDepth.has_value(), c.shown.has_value());
    }
}

// Works on plain rows built by hand, so no store or context is needed.
TEST(MissingReadings, StatisticsAverageDepthOnlyOverDivesThatHoldOne)
{
    THAppTest::SettingsGuard units({QStringLiteral("units")});
    THSettings::shared().setValue(QStringLiteral("units"), 0);
    using Depths = QList<std::optional<double>>;
    const struct {
        const char *name;
        Depths depths;
        std::optional<double> shown; // absent: "None"
    } cases[] = {
        {"no dives", {}, std::nullopt},
        {"no dive holds one", {std::nullopt, std::nullopt}, std::nullopt},
        {"only a recorded 0", {0.0, std::nullopt}, 0.0},
        // A recorded 0 is a depth like any other.
        {"0 and 12", {0.0, 12.0}, 6.0},
        {"10 and 20 and one without", {10.0, std::nullopt, 20.0}, 15.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the rows that the view below points into, so it must be complete before any
        // address is taken: a later append could move the elements.
        QList<THStatsDive> rows;
        for (const std::optional<double> &depth : c.depths) {
            THStatsDive d;
            d.averageDepth = depth;
            rows << d;
        }
        THStatsRows view;
        for (const THStatsDive &d : rows)
            view << &d;
        // With 10, absent and 20 the figure is 30 / 2 = 15; dividing by all three dives would give
        // 10.
        EXPECT_EQ(THStatistics::figures(view).value(QStringLiteral("statsAverageDepth")),
                  c.shown ? THConversionFunctions::formattedDistanceStringWithDistance(*c.shown) : L("None"));
    }
}

TEST(MissingReadings, AnUnreadableDiveSaysSoInTheInspectorAndTheProfile)
{
    THTest::LogCapture log;
    THShellTest::Window window([](Logbook &l) {
        // Dive 1 stays healthy and dive 2 is the one damaged below. Both last 1800 seconds.
        for (int n : {1, 2})
            l.dive({{QStringLiteral("diveNumber"), n},
                    {QStringLiteral("maxDepth"), 20.0},
                    {QStringLiteral("totalDuration"), 1800},
                    {QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, n), QTime(9, 0))}});
    });
    THAppTest::SettingsGuard geometry({QStringLiteral("THInspectorGeometry")});
    // Dive 2's record is damaged on disk, and the window reads it afresh.
    THManagedObjectContext *context = window.context();
    // The key is noted while dive 2 can still be read, because its dive number cannot identify it
    // once the record is damaged.
    qint64 damagedKey = 0;
    for (THManagedObject *dive : context->executeFetchRequest(THFetchRequest(THDive::entityName())))
        if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() == 2)
            damagedKey = dive->primaryKey();
    const QString table = THDataModel::currentModel()->entityForName(THDive::entityName())->storage().table;
    ASSERT_TRUE(THTest::damageRecordHeader(window.store.path, table, damagedKey));
    // Drops the objects already loaded; their values in memory would otherwise hide the damage.
    // Only the key is carried past this point.
    context->reset();
    THContentViews::registerContentViews();
    window.awake();
    auto *dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    THArrayController *list = window.wc->divesController();
    int damagedRow = -1, healthyRow = -1;
    for (int row = 0; row < list->arrangedObjects().size(); ++row)
        (list->arrangedObjects().at(row)->primaryKey() == damagedKey ? damagedRow : healthyRow) = row;
    ASSERT_GE(damagedRow, 0);
    ASSERT_GE(healthyRow, 0);

    struct Case {
        const char *name;
        QList<int> rows;
        QString title, notice; // an empty notice is hidden
        bool fieldsEnabled;
    };
    // In the mixed selection the title counts both dives, the notice says 1 of 2 is unreadable,
    // and the fields stay enabled for the readable one.
    const QList<Case> cases{
        {"the unreadable dive", {damagedRow}, L("Dive"), L("DiveUnreadable"), false},
        {"a healthy dive", {healthyRow}, L("Dive #%1").arg(1), QString(), true},
        {"both", {damagedRow, healthyRow}, L("%1 Dives").arg(2), L("DivesUnreadable").arg(1).arg(2), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        list->setSelectionIndexes(c.rows);
        dives->getInfo();
        settle();
        THViewControllerInspector *inspector = dives->inspectorController();
        ASSERT_NE(inspector, nullptr);
        QWidget *panel = inspector->inspector();
        EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("inspectorTitle"))->text(), c.title);
        auto *notice = panel->findChild<QLabel *>(QStringLiteral("inspectorUnreadable"));
        // Asks whether the label would show if the panel did, so the result does not depend on the
        // panel being on screen.
        EXPECT_EQ(notice->isVisibleTo(panel), !c.notice.isEmpty());
        if (!c.notice.isEmpty()) {
            EXPECT_EQ(notice->text(), c.notice);
        }
        // Readable and unreadable dives together must account for the whole selection, so a
        // damaged dive is counted and not silently dropped.
        EXPECT_EQ(inspector->dives().size() + inspector->unreadableCount(), c.rows.size());

        // Neither an empty dive's "00:00" nor "Multiple values" for the dive that has no values.
        auto *duration = qobject_cast<QLineEdit *>(inspector->field(QStringLiteral("totalDuration")));
        auto *date = inspector->field(QStringLiteral("date"));
        ASSERT_NE(duration, nullptr);
        ASSERT_NE(date, nullptr);
        // 1800 seconds read as 30:00. The mixed selection shows it too, since the unreadable dive
        // must not count as a differing value.
        EXPECT_EQ(duration->text(), c.fieldsEnabled ? QStringLiteral("30:00") : QString());
        EXPECT_EQ(duration->isEnabled(), c.fieldsEnabled);
        auto *dateEdit = qobject_cast<QDateTimeEdit *>(date);
        ASSERT_NE(dateEdit, nullptr);
        EXPECT_FALSE(dateEdit->text().contains(THInspectorBinding::multipleValuesText()));
        EXPECT_EQ(dateEdit->isEnabled(), c.fieldsEnabled);
    }

    // The profile pane names the damage rather than passing for a dive without a profile.
    list->setSelectionIndexes({damagedRow});
    dives->loadProfile();
    settle();
    ASSERT_NE(dives->graphView(), nullptr);
    EXPECT_EQ(dives->graphView()->emptyText(), L("DiveUnreadable"));
    // This dive was given no samples, so it gets the ordinary empty text. Selecting it second also
    // shows that the damage text does not stay behind in the pane.
    list->setSelectionIndexes({healthyRow});
    dives->loadProfile();
    settle();
    EXPECT_EQ(dives->graphView()->emptyText(), L("NoData"));
}

/*
 * Checks how stored dives are parsed again from their kept raw data once a newer parser version is
 * registered. A fake parser turns a short text into a depth, a profile and an alarm, so the raw
 * data of a test dive decides what a refresh writes and whether it fails. The tests move from the
 * registry's version numbers, through the choice of dives that may be refreshed, to the refresh
 * command with its alert, its undo step and the graph. A dive stamped 1 is behind the fake
 * parser's version 2; one stamped 2 is not.
 */
#include "ListCommandsTestSupport.h"

#include "model/THEventType.h"
#include "parsers/THParser.h"
#include "parsers/THParserRegistry.h"
#include "platform/THLocalization.h"
#include "views/profile/THGraphView.h"

using namespace ListCommandsTest;

namespace {

// A parser whose raw data is "<max depth>" or "<max depth>|FAIL": it writes the depth, a
// two-sample profile down to it and an alarm, or fails after writing them.
class THListCommandsFakeParser : public THParser {
public:
    using THParser::THParser;

protected:
    // The failure is reported after the depth, the samples and the alarm are written, so a failed
    // refresh has real changes to take back. The type and version are stamped on the successful
    // path alone.
    THParseResult parseDive() override
    {
        if (!openRefresh() || !prepareDive())
            return THParseResultFailed;
        // "22|FAIL" splits into "22" and "FAIL": depth 22, then a failure. "21" gives a single
        // field and succeeds. Text that is no number counts as depth 0.
        const QList<QByteArray> fields = data().split('|');
        const double depth = fields.value(0).toDouble();
        dive()->setValueForKey(QStringLiteral("maxDepth"), depth);
        dive()->setSamples(profile({0, depth}));
        insertEvent(THEventTypeGeneralAlarm, 30, QStringLiteral("new alarm"));
        if (fields.contains("FAIL"))
            return fail(QStringLiteral("Broken log."));
        // This version has to agree with the one registered below. With a lower stamp, a dive that
        // was just refreshed would still count as outdated.
        setParserTypeAndVersion(QStringLiteral("listcmds_fake_parser"), 2);
        return THParseResultSuccess;
    }
};

}

TH_REGISTER_PARSER(THListCommandsFakeParser, "listcmds_fake_parser", 2)

TEST(RefreshDives, RegistryHoldsTheRefreshableParsersAndTheirVersions)
{
    // Raising a parser's version means raising it here too, since the comparison is exact.
    const QList<QPair<QString, int>> table{
        {QStringLiteral("oceanic_atom2_parser"), 2},      {QStringLiteral("shearwater_rle"), 4},
        {QStringLiteral("shearwater_teric"), 4},          {QStringLiteral("g2_parser"), 1},
        {QStringLiteral("mares_genius_style_parser"), 1}, {QStringLiteral("cressi_goa_parser"), 1},
        {QStringLiteral("mares_icon_style_parser"), 1},   {QStringLiteral("suunto_eonsteel_parser"), 1},
        {QStringLiteral("deepsix_excursion_parser"), 1},
    };
    for (const auto &[type, version] : table)
        EXPECT_EQ(THParserRegistry::shared().currentVersionForType(type), version) << type.toStdString();
    // The lookup respects case, and a type it doesn't know has version 0.
    EXPECT_EQ(THParserRegistry::shared().currentVersionForType(QStringLiteral("OCEANIC_ATOM2_PARSER")), 0);
}

TEST(RefreshDives, OnlyStoredLogsOfAnOlderParserAreOffered)
{
    // "offered" is the answer of canRefreshDive() by default, "forced" its answer when the second
    // argument is true.
    struct Case {
        const char *what;
        QByteArray raw;
        QString type;
        QVariant version;
        bool offered;
        bool forced;
    };
    // Forcing lifts just the version check: the dive at version 2 becomes refreshable, but a dive
    // without raw data or with a type the registry doesn't know stays refused. A missing version
    // counts as older.
    const QList<Case> cases{
        {"older version", "x", QStringLiteral("oceanic_atom2_parser"), 1, true, true},
        {"current version, Alt forces", "x", QStringLiteral("oceanic_atom2_parser"), 2, false, true},
        {"no version stamped", "x", QStringLiteral("oceanic_atom2_parser"), QVariant(), true, true},
        {"no raw data", "", QStringLiteral("oceanic_atom2_parser"), 1, false, false},
        {"inline decoder type", "x", QStringLiteral("ostc_style_parser"), 0, false, false},
        {"exact type only", "x", QStringLiteral("Oceanic_Atom2_Parser"), 0, false, false},
    };
    DiveList d;
    for (const Case &c : cases) {
        THManagedObject *dive = Logbook(d.context())
                                    .dive({{QStringLiteral("rawData"), c.raw},
                                           {QStringLiteral("parserType"), c.type},
                                           {QStringLiteral("parserVersion"), c.version}});
        EXPECT_EQ(d.dives->canRefreshDive(static_cast<THDive *>(dive)), c.offered) << c.what;
        EXPECT_EQ(d.dives->canRefreshDive(static_cast<THDive *>(dive), true), c.forced) << c.what;
    }
}

TEST(RefreshDives, AFailureStopsAtItsDiveWhichStaysAsItWasAndOneUndoTakesEverythingBack)
{
    // The dives are kept in the order they are made: one that parses, one that fails, one that
    // comes after the failure. Each starts at depth 10, which none of the raw texts yields, so a
    // changed depth proves a refresh.
    QList<THManagedObject *> dives;
    DiveList d([&dives](Logbook &l) {
        for (const char *raw : {"21", "22|FAIL", "23"})
            dives << l.dive({{QStringLiteral("identifier"), QString::fromLatin1(raw)},
                             {QStringLiteral("dataSource"), QStringLiteral("Acme Reef")},
                             {QStringLiteral("rawData"), QByteArray(raw)},
                             {QStringLiteral("parserType"), QStringLiteral("listcmds_fake_parser")},
                             {QStringLiteral("parserVersion"), 1},
                             {QStringLiteral("maxDepth"), 10.0}});
    });
    THManagedObjectContext *context = d.context();
    // An empty detail is left unset, which makes the photo marker an event without text.
    auto addEvent = [context](THManagedObject *dive, int type, const QString &detail) {
        THManagedObject *e = context->insertNewObjectForEntityForName(QStringLiteral("Event"));
        e->setValueForKey(QStringLiteral("type"), type);
        e->setValueForKey(QStringLiteral("time"), 10.0);
        if (!detail.isEmpty())
            e->setValueForKey(QStringLiteral("detail"), detail);
        e->setObjectForKey(QStringLiteral("relationshipEventToDive"), dive);
        return e;
    };
    THManagedObject *bookmark = addEvent(dives[0], THEventTypeBookmark, QStringLiteral("turtle"));
    THManagedObject *marker = addEvent(dives[0], THEventTypeImage, QString());
    THManagedObject *oldAlarm = addEvent(dives[0], THEventTypeGeneralAlarm, QStringLiteral("old"));
    Logbook(context).save();
    // With the history emptied after the set-up, the undo below can't reach back into the creation
    // of the dives and events.
    d.undo()->removeAllActions();

    // The menu item: off while no selected dive can be refreshed.
    QAction *item = d.dives->listCommand(QStringLiteral("refreshSelectedDives"));
    ASSERT_NE(item, nullptr);
    // This dive has raw data and a known type, so its stamp of 2, equal to the registered version,
    // is the one reason for the menu item to be off.
    THManagedObject *current =
        Logbook(context).dive({{QStringLiteral("rawData"), QByteArrayLiteral("5")},
                               {QStringLiteral("parserType"), QStringLiteral("listcmds_fake_parser")},
                               {QStringLiteral("parserVersion"), 2}});
    Logbook(context).save();
    d.select({current});
    EXPECT_FALSE(d.dives->validateMenuItem(item));
    d.select(dives);
    EXPECT_TRUE(d.dives->validateMenuItem(item));

    // The first dive goes from 10 to 21, the second fails, and the third is never reached, though
    // 23 would have parsed.
    d.dives->refreshSelectedDives();
    ASSERT_EQ(d.host.alerts.size(), 1);
    EXPECT_EQ(d.host.alerts[0].messageText, QStringLiteral("Error Refreshing"));
    EXPECT_EQ(d.host.alerts[0].informativeText,
              QStringLiteral("An error was encountered updating your dive:\n\nBroken log."));
    EXPECT_DOUBLE_EQ(dives[0]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 21);
    EXPECT_EQ(dives[0]->valueForKey(QStringLiteral("parserVersion")).toInt(), 2);
    EXPECT_DOUBLE_EQ(dives[1]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 10)
        << "the failing dive is unchanged";
    // The stamp stays at 1 along with the depth, so the failed dive can still be offered for a
    // refresh later.
    EXPECT_EQ(dives[1]->valueForKey(QStringLiteral("parserVersion")).toInt(), 1);
    EXPECT_DOUBLE_EQ(dives[2]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 10)
        << "after the failure: untouched";
    // The bookmark with a text and the photo marker survive; the alarm is the log's new one.
    const QList<THManagedObject *> events = dives[0]->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
    EXPECT_TRUE(events.contains(bookmark));
    EXPECT_TRUE(events.contains(marker));
    EXPECT_FALSE(events.contains(oldAlarm));
    // Three events: the bookmark, the photo marker and the alarm that the parser inserted.
    EXPECT_EQ(events.size(), 3);

    // One step for every dive refreshed: both back at once.
    d.select({dives[0], dives[2]});
    // The failing dive is left out of the new selection, so the second refresh can run through to
    // its end.
    d.undo()->undo();
    EXPECT_DOUBLE_EQ(dives[0]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 10);
    // The dive needs a stamp below 2 to be refreshable again. The edit is processed before the
    // refresh starts, so it isn't still pending when the command runs.
    dives[0]->setValueForKey(QStringLiteral("parserVersion"), 1);
    context->processPendingChanges();
    d.dives->refreshSelectedDives();
    EXPECT_DOUBLE_EQ(dives[0]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 21);
    EXPECT_DOUBLE_EQ(dives[2]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 23);
    EXPECT_EQ(d.undo()->undoActionName(), THLocalized(QStringLiteral("Refresh Dives")));
    // A single undo has to bring back both depths, 21 and 23, to 10.
    d.undo()->undo();
    EXPECT_DOUBLE_EQ(dives[0]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 10);
    EXPECT_DOUBLE_EQ(dives[2]->valueForKey(QStringLiteral("maxDepth")).toDouble(), 10);
    EXPECT_EQ(dives[2]->valueForKey(QStringLiteral("parserVersion")).toInt(), 1);
}

TEST(RefreshDives, TheGraphShowsTheNewProfileOfTheDiveItShows)
{
    // The stored profile has three samples and the one parsed from "33" has two, 0 and 33, so the
    // sample count alone tells the old profile from the new.
    THManagedObject *shown = nullptr;
    DiveList d([&shown](Logbook &l) {
        shown = l.dive({{QStringLiteral("rawData"), QByteArrayLiteral("33")},
                        {QStringLiteral("samples"), profile({0, 12, 0})},
                        {QStringLiteral("parserType"), QStringLiteral("listcmds_fake_parser")},
                        {QStringLiteral("parserVersion"), 1}});
    });
    d.select({shown});
    d.dives->loadProfile();
    ASSERT_NE(d.dives->graphView(), nullptr);
    ASSERT_EQ(d.dives->graphView()->dive(), shown);
    ASSERT_TRUE(d.dives->profileSamples());
    EXPECT_EQ(d.dives->profileSamples()->size(), 3u);
    // loadProfile() isn't called again after this: the refresh itself has to replace the samples
    // the view holds.
    d.dives->refreshSelectedDives();
    ASSERT_TRUE(d.dives->profileSamples());
    ASSERT_EQ(d.dives->profileSamples()->size(), 2u);
    EXPECT_FLOAT_EQ(d.dives->profileSamples()->back().depth, 33.0f);
}

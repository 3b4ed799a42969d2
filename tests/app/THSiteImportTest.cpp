// Sites and critters coming back into the catalogue: the fuzzy scorer, the matching of a file's
// sites against the logbook's, the review sheet of sites lists and KML files with its one undo
// step, and critters lists with their categories. Every file is written by the test.

#include "app/THAppTestSupport.h"
#include "app/THFileImportTestSupport.h"
#include "app/THSiteImport.h"
#include "app/THStringScore.h"
#include "app/THViewControllerSiteImporter.h"
#include "app/THWindowController.h"
#include "interchange/THCatalogueLists.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QFile>
#include <QHash>
#include <QTableView>
#include <QTemporaryDir>

using THFileImportTest::doctype;
using THFileImportTest::writeFile;

namespace {

// Builds one site element by plain concatenation, so arguments must already be valid XML text;
// nothing is escaped. Without lat neither coordinate is written, which is how a test makes an
// entry that has no position. A call that gives lat should give lon too, since a null lon would
// leave an empty longitude element.
QByteArray site(const char *country, const char *location, const char *name, const char *lat = nullptr,
                const char *lon = nullptr)
{
    // Wrapping the first argument in a QByteArray makes the chain concatenate bytes; two bare char
    // pointers could not be added.
    QByteArray s = "<site><country>" + QByteArray(country) + "</country><location>" + location + "</location><name>"
                   + name + "</name><waterType>Salt</waterType>";
    if (lat)
        s += "<latitude>" + QByteArray(lat) + "</latitude><longitude>" + QByteArray(lon) + "</longitude>";
    return s + "</site>\n";
}

// Wraps site elements in the doctype and root of a sites list, so that one string can be written
// out as a complete file.
QByteArray siteImportList(const QByteArray &sites)
{
    return doctype("sites", THSitesList::doctypeSystemIdentifier) + "<sites>\n" + sites + "</sites>\n";
}

QByteArray crittersList(const QByteArray &critters)
{
    return doctype("critters", THCrittersList::doctypeSystemIdentifier) + "<critters>\n" + critters + "</critters>\n";
}

// One critter element. Name, species and category are always written, even when empty, so passing
// "" tests an empty element and not an absent one.
QByteArray critter(const char *name, const char *species, const char *category, const char *size = "0")
{
    return "<critter><name>" + QByteArray(name) + "</name><species>" + species + "</species><size>" + size
           + "</size><category>" + category + "</category></critter>\n";
}

// A scorer answering from a table of (text, other) pairs; anything else scores 0.
struct TableScorer {
    // The key is ordered: the text from the file comes first, the logbook's second. A lookup the
    // other way round misses and scores 0.
    QHash<QPair<QString, QString>, double> scores;
    // Every pair asked for, in order and with repeats, so a test can prove which sites were not
    // scored at all.
    QList<QPair<QString, QString>> asked;
    // The returned function holds a pointer to this object, so the table must outlive it. It reads
    // the table at call time, so scores changed after scorer() is called still count. The
    // fuzziness argument is ignored.
    THSiteImport::Scorer scorer()
    {
        return [this](const QString &text, const QString &other, double) {
            asked.append({text, other});
            return scores.value({text, other}, 0.0);
        };
    }
};

// Each test gets a window controller over its own temporary store. Sites are put straight into the
// controller's context and files into dir, then the import is driven through the controller or
// through the review it opens.
class SiteImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        // Set before the controller is built, so that it starts as on a later launch.
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
        // Borrowed from the controller: the pointer, and the objects fetched through it, must not
        // be used once wc is reset.
        context = wc->managedObjectContext();
    }
    void TearDown() override
    {
        // A failed assertion can leave a test with its review still open. It is rejected while the
        // controller still exists, and the controller then goes before the store its coordinator
        // came from.
        if (QDialog *sheet = wc->siteImporter())
            sheet->reject();
        wc.reset();
    }
    // Inserts a site without saving it. Coordinates of 0 and 0 mean "no position": the keys are
    // left unset instead of being written as zeros. A single non-zero value writes both.
    THDiveSite *addSite(const QString &country, const QString &location, const QString &name, double lat = 0,
                        double lon = 0)
    {
        auto *s = context->insertNewObject<THDiveSite>(THDiveSite::entityName());
        s->setValueForKey(THDiveSiteKeys::country, country);
        s->setValueForKey(THDiveSiteKeys::location, location);
        s->setValueForKey(THDiveSiteKeys::name, name);
        if (lat != 0 || lon != 0) {
            s->setValueForKey(THDiveSiteKeys::gpsLat, lat);
            s->setValueForKey(THDiveSiteKeys::gpsLon, lon);
        }
        return s;
    }
    // Fetches through the controller's own context. The tests count with it before any save, so
    // they rely on pending inserts being in the result.
    QList<THManagedObject *> all(const char *entity)
    {
        return context->executeFetchRequest(THFetchRequest(QString::fromLatin1(entity)));
    }
    // Null when no review is open, because qobject_cast passes null through, and also null if the
    // open dialog is of another type.
    THViewControllerSiteImporter *sheet() const
    {
        return qobject_cast<THViewControllerSiteImporter *>(wc->siteImporter());
    }

    // Members are destroyed in reverse order, so the guard, declared first, goes last, after the
    // controller and the store. The key SetUp writes has to be listed here.
    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch")}};
    THAppTest::ScriptedInterfaceHost host;
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    THManagedObjectContext *context = nullptr;
    QTemporaryDir dir;
};

}

// The third argument is the fuzziness. Exact values are asserted just at the ends, 0 and 1;
// between them the test compares scores with each other, so the formula may change as long as the
// order holds.
TEST(StringScore, ScoresFromZeroToOneAndGrowWithLikeness)
{
    using THStringScore::score;
    EXPECT_EQ(score(QStringLiteral("Blue Hole"), QStringLiteral("Blue Hole"), 0.6), 1.0);
    // Run with fuzziness 0, so the full score cannot come from forgiven mismatches: letter case
    // makes no difference in itself.
    EXPECT_EQ(score(QStringLiteral("blue hole"), QStringLiteral("Blue Hole"), 0.0), 1.0) << "letter case";
    EXPECT_EQ(score(QString(), QString(), 0.6), 1.0);
    EXPECT_EQ(score(QString(), QStringLiteral("Wall"), 0.6), 0.0);
    EXPECT_EQ(score(QStringLiteral("Wall"), QString(), 0.6), 0.0);
    EXPECT_EQ(score(QStringLiteral("xyz"), QStringLiteral("Blue Hole"), 0.6), 0.0) << "nothing in common";

    const QString target = QStringLiteral("Blue Hole");
    const double prefix = score(QStringLiteral("Blue"), target, 0.6);
    const double typo = score(QStringLiteral("Blue Hoke"), target, 0.6);
    const double scattered = score(QStringLiteral("Bhe"), target, 0.6);
    // A leading part, one wrong letter and letters picked in order with gaps are each a partial
    // likeness, so none may reach either end of the range.
    for (double s : {prefix, typo, scattered}) {
        EXPECT_GT(s, 0.0);
        EXPECT_LT(s, 1.0);
    }
    EXPECT_GT(score(QStringLiteral("Blue Hole North"), target, 0.6), score(QStringLiteral("Canyon"), target, 0.6));
    // Fuzziness forgives characters that are not found at all.
    EXPECT_GT(score(QStringLiteral("Blue Hoke"), target, 0.9), score(QStringLiteral("Blue Hoke"), target, 0.3));
    // The k of "Hoke" does not occur in "Blue Hole". With no fuzziness that one missing character
    // brings the whole score down to 0.
    EXPECT_EQ(score(QStringLiteral("Blue Hoke"), target, 0.0), 0.0);
}

TEST_F(SiteImport, TheGuessRejectsWeakCandidatesAndKeepsTheFirstOfEqualTotals)
{
    // Scores are scripted so each threshold is met exactly where the rules draw it.
    THDiveSite *blueHole = addSite(QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("Blue Hole"));
    THDiveSite *elsewhere = addSite(QStringLiteral("Belize"), QStringLiteral("Dahab"), QStringLiteral("Blue Hole"));
    THDiveSite *noCountry = addSite(QString(), QStringLiteral("Dahab"), QStringLiteral("Blue Hole"));
    // addSite stored an empty string. This replaces it with a null value, so the site has no
    // country at all, which is a different case from an empty one.
    noCountry->setValueForKey(THDiveSiteKeys::country, QVariant());
    // The right site stands last, so it can be found only by passing over the two before it, whose
    // location and name are just as good.
    const QList<THDiveSite *> sites{elsewhere, noCountry, blueHole};

    // Both keys are written without "The ". If the prefix were left on the entry, the lookup would
    // miss, the name would score 0 and the guess would be rejected.
    TableScorer table;
    table.scores[{QStringLiteral("Blue Hole"), QStringLiteral("Blue Hole")}] = 1.0;
    table.scores[{QStringLiteral("Dahab"), QStringLiteral("Dahab")}] = 1.0;
    THDiveSiteProxy proxy;
    // "The " goes on both sides; only the site of the same country is scored.
    EXPECT_EQ(THSiteImport::guessSite(QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("The Blue Hole"),
                                      sites, proxy, table.scorer()),
              blueHole);
    EXPECT_EQ(proxy.scoreName, 1.0);
    EXPECT_EQ(proxy.scoreLocation, 1.0);
    // Two questions are one name and one location, for the single Egyptian site. This has to be
    // checked here, as the guesses below add to the same list.
    EXPECT_EQ(table.asked.size(), 2) << "sites of another or no country are never scored";
    // Now the prefix is on the logbook's side and the entry has none; the same table must still
    // answer, so the prefix is dropped there as well.
    blueHole->setValueForKey(THDiveSiteKeys::name, QStringLiteral("The Blue Hole"));
    EXPECT_EQ(THSiteImport::guessSite(QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("Blue Hole"),
                                      sites, proxy, table.scorer()),
              blueHole);
    // The trailing space is enough to make this another country, so no site is left to score even
    // though name and location would fit.
    EXPECT_EQ(THSiteImport::guessSite(QStringLiteral("Egypt "), QStringLiteral("Dahab"), QStringLiteral("Blue Hole"),
                                      sites, proxy, table.scorer()),
              nullptr)
        << "countries compare exactly";

    struct Case {
        const char *name;
        double n, l;
        bool match;
    };
    // The rows come in pairs on either side of a limit. Name and location must add up to enough:
    // 0.3 + 0.15 = 0.45 fails, 0.3 + 0.2 = 0.5 passes. The sum alone does not decide: 0.25 with
    // 0.95 makes 1.2 and fails, while 0.05 with 0.9 makes 0.95 and passes, because a nearly
    // perfect location asks for a better name.
    const Case cases[] = {
        {"location 0.95 with name 0.25", 0.25, 0.95, false},
        {"location 0.95 with name 0.3", 0.3, 0.95, true},
        {"name 0.04 whatever the location", 0.04, 1.0, false},
        {"name 0.05", 0.05, 0.9, true},
        {"0.3 and 0.15", 0.3, 0.15, false},
        {"0.3 and 0.2", 0.3, 0.2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TableScorer t;
        // The site was renamed "The Blue Hole" above, yet the key has no prefix, since the name is
        // scored without it.
        t.scores[{QStringLiteral("Wall"), QStringLiteral("Blue Hole")}] = c.n;
        t.scores[{QStringLiteral("Reef"), QStringLiteral("Dahab")}] = c.l;
        THDiveSiteProxy p;
        THDiveSite *found = THSiteImport::guessSite(QStringLiteral("Egypt"), QStringLiteral("Reef"),
                                                    QStringLiteral("Wall"), {blueHole}, p, t.scorer());
        EXPECT_EQ(found != nullptr, c.match);
        // A rejected candidate must not leave its score behind: the fresh proxy still reads 0.
        EXPECT_EQ(p.scoreName, c.match ? c.n : 0.0);
    }

    // Equal totals: the first stays; a strictly better later one wins.
    THDiveSite *first = addSite(QStringLiteral("Egypt"), QStringLiteral("A"), QStringLiteral("One"));
    // The two sites get the same pair of scores the other way round, 0.5 + 0.3 and 0.3 + 0.5, so
    // the totals tie exactly while the name scores still tell which site was taken.
    THDiveSite *second = addSite(QStringLiteral("Egypt"), QStringLiteral("B"), QStringLiteral("Two"));
    TableScorer t;
    t.scores[{QStringLiteral("X"), QStringLiteral("One")}] = 0.5;
    t.scores[{QStringLiteral("L"), QStringLiteral("A")}] = 0.3;
    t.scores[{QStringLiteral("X"), QStringLiteral("Two")}] = 0.3;
    t.scores[{QStringLiteral("L"), QStringLiteral("B")}] = 0.5;
    THDiveSiteProxy p;
    EXPECT_EQ(THSiteImport::guessSite(QStringLiteral("Egypt"), QStringLiteral("L"), QStringLiteral("X"),
                                      {first, second}, p, t.scorer()),
              first);
    EXPECT_EQ(p.scoreName, 0.5);
    // This lifts the second total to 0.3 + 0.6 = 0.9 against 0.8, so the later site now wins
    // although its name score is the lower one.
    t.scores[{QStringLiteral("L"), QStringLiteral("B")}] = 0.6;
    EXPECT_EQ(THSiteImport::guessSite(QStringLiteral("Egypt"), QStringLiteral("L"), QStringLiteral("X"),
                                      {first, second}, p, t.scorer()),
              second);
    EXPECT_EQ(p.scoreName, 0.3);
    EXPECT_EQ(p.scoreLocation, 0.6);
}

// Covers two steps after the guess: which entries become rows of the review, and what happens when
// two rows claim the same site.
TEST_F(SiteImport, ListingAndDroppingRulesAndTheContestForOneSite)
{
    THDiveSite *withGPS =
        addSite(QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("Canyon"), 28.5, 34.5);
    THDiveSite *without = addSite(QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("Bells"));
    const QList<THDiveSite *> sites{withGPS, without};
    // Country and location are the same for each entry, so the name decides which site is matched
    // and the coordinates decide whether the row is kept.
    auto entry = [](const char *name, double lat, double lon) {
        THSitesListEntry e;
        e.country = QStringLiteral("Egypt");
        e.location = QStringLiteral("Dahab");
        e.name = QString::fromLatin1(name);
        e.latitude = lat;
        e.longitude = lon;
        return e;
    };
    const QList<THDiveSiteProxy> proxies = THSiteImport::proxiesForSites(
        {
            entry("Canyon", 28.6, 34.6), // matched, the site has a position: dropped
            entry("Bells", 0, 0), // matched, no position in the file: dropped
            entry("Bells", 28.1, 0), // one coordinate is no position: dropped
            entry("Lighthouse", 0, 0), // nothing matched: created even without a position
            entry("Bells", 28.4, 34.4), // matched, gives the site its position
        },
        sites);
    // Five entries leave two rows, in the order of the file. The two dropped "Bells" entries do
    // not compete with the last one for the site.
    ASSERT_EQ(proxies.size(), 2);
    EXPECT_EQ(proxies[0].name, QStringLiteral("Lighthouse"));
    EXPECT_EQ(proxies[0].site, nullptr);
    EXPECT_EQ(proxies[0].action, unsigned(THSiteImportActionCreate));
    EXPECT_EQ(proxies[1].site, without);
    EXPECT_EQ(proxies[1].action, unsigned(THSiteImportActionUpdateGPS));
    EXPECT_EQ(proxies[1].waterType, QString());

    // Two proxies on one site: the higher total keeps it; of equal totals the earlier loses.
    auto contest = [without](double a, double b) {
        // The location scores keep their default, so the name score alone decides which total is
        // higher.
        QList<THDiveSiteProxy> list(2);
        for (int i = 0; i < 2; ++i) {
            list[i].site = without;
            list[i].action = THSiteImportActionUpdateGPS;
            list[i].scoreName = i == 0 ? a : b;
        }
        THSiteImport::settleContest(list);
        return list;
    };
    // keeper is the index of the row that keeps the site. On the tie, 0.7 against 0.7, the later
    // row keeps it, the opposite of guessSite, where the first of equal sites stays.
    for (const auto &[a, b, keeper] : {std::tuple{0.9, 0.6, 0}, std::tuple{0.6, 0.9, 1}, std::tuple{0.7, 0.7, 1}}) {
        const QList<THDiveSiteProxy> settled = contest(a, b);
        EXPECT_EQ(settled[keeper].site, without) << a << " " << b;
        EXPECT_EQ(settled[keeper].action, unsigned(THSiteImportActionUpdateGPS));
        // The loser is not removed from the list. It loses its site and turns into a new site to
        // create, so the entry still reaches the review.
        EXPECT_EQ(settled[1 - keeper].site, nullptr);
        EXPECT_EQ(settled[1 - keeper].action, unsigned(THSiteImportActionCreate));
    }
}

TEST_F(SiteImport, ASitesListReachesTheReviewAndApplyingIsOneUndoStep)
{
    THDiveSite *blueHole = addSite(QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("Blue Hole"));
    addSite(QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("Canyon"), 28.55, 34.52);
    ASSERT_TRUE(context->save());
    // Saving and emptying the undo stack gives a known start: the changes and the undo step found
    // later can come only from the import.
    context->undoManager()->removeAllActions();
    const QString path =
        writeFile(dir, QStringLiteral("sites.xml"),
                  siteImportList(site("Egypt", "Dahab", "The Blue Hole", "28.5722", "34.5369")
                                 + site("Egypt", "Dahab", "Canyon", "28.6", "34.6")
                                 + site("Egypt", "Dahab", "Lighthouse Reef", "28.49", "34.51")
                                 + site("Belize", "Lighthouse Reef", "Great Blue Hole", "17.3", "-87.5")));
    // Through the dispatch, as a dropped or opened file is; the review opens at once and shows
    // the matching's progress until its rows arrive.
    wc->processFiles({path});
    // Taken without waiting: the dialog exists as soon as processFiles returns, before its rows
    // do.
    THViewControllerSiteImporter *review = sheet();
    ASSERT_NE(review, nullptr);
    EXPECT_FALSE(wc->isImporting()) << "the review is no import run";
    // The wait keeps the event loop running, which the matching needs to deliver its rows. Reading
    // proxies() earlier could find them still missing.
    ASSERT_TRUE(THTest::waitUntil([&] { return !review->isMatching(); }));
    EXPECT_TRUE(review->importButton()->isEnabled());
    // Four entries make three rows: Canyon is matched and already has a position, so it has
    // nothing to offer and is dropped.
    ASSERT_EQ(review->proxies().size(), 3);
    EXPECT_EQ(review->proxies()[0].site, blueHole) << "The Blue Hole against Blue Hole";
    EXPECT_EQ(review->proxies()[0].action, unsigned(THSiteImportActionUpdateGPS));
    EXPECT_EQ(review->proxies()[1].name, QStringLiteral("Lighthouse Reef"));
    EXPECT_EQ(review->proxies()[2].site, nullptr) << "another country never matches";
    EXPECT_EQ(review->tableViewSites()->model()->rowCount(), 3);

    // Turning the box off leaves the matched row; choosing "update" for a new site goes back.
    review->toggleAction(1, 1);
    // Row 1 has no site that could take a position, so choice 1, the update, falls back to
    // creating.
    EXPECT_EQ(review->proxies()[1].action, unsigned(THSiteImportActionCreate));
    // Choice 2 is skip. It is set before the box is turned off and on, so the import below also
    // proves that the choice survives the filtering.
    review->toggleAction(2, 2);
    EXPECT_EQ(review->proxies()[2].action, unsigned(THSiteImportActionSkip));
    review->createMissingSites()->setChecked(false);
    // The filter returns indexes into proxies(), not copies. Rows 1 and 2 have no site and are
    // hidden; row 0 has one and stays.
    EXPECT_EQ(review->filteredProxies(), QList<int>{0});
    review->createMissingSites()->setChecked(true);
    EXPECT_EQ(review->filteredProxies(), QList<int>({0, 1, 2}));

    review->importData();
    EXPECT_TRUE(THTest::waitUntil([&] { return wc->siteImporter() == nullptr; }));
    EXPECT_DOUBLE_EQ(blueHole->valueForKey(THDiveSiteKeys::gpsLat).toDouble(), 28.5722);
    QStringList names;
    for (THManagedObject *s : all("DiveSite"))
        names << s->valueForKey(THDiveSiteKeys::name).toString();
    names.sort();
    // The names are sorted first, as the fetch gives no order. Two sites were there and Lighthouse
    // Reef is new; Great Blue Hole was set to skip.
    EXPECT_EQ(names,
              QStringList({QStringLiteral("Blue Hole"), QStringLiteral("Canyon"), QStringLiteral("Lighthouse Reef")}))
        << "the skipped site is not made; matched sites are not doubled";
    EXPECT_TRUE(context->hasChanges()) << "the review does not save";

    // One step takes it all back.
    ASSERT_TRUE(context->undoManager()->canUndo());
    context->undoManager()->undo();
    // With the stack emptied before the import, nothing left to undo after a single undo() shows
    // that the new site and the changed position were one group.
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_EQ(all("DiveSite").size(), 2);
    EXPECT_FALSE(blueHole->hasGPS());

    // Read again with nothing new: "Nothing Found".
    blueHole->setValueForKey(THDiveSiteKeys::gpsLat, 28.5722);
    // The undo took the position away again. With it put back, the "Blue Hole" entry at 1, 2 has
    // nothing to add, and Canyon has had its position from the start.
    blueHole->setValueForKey(THDiveSiteKeys::gpsLon, 34.5369);
    const QString known =
        writeFile(dir, QStringLiteral("known.xml"),
                  siteImportList(site("Egypt", "Dahab", "Blue Hole", "1", "2") + site("Egypt", "Dahab", "Canyon")));
    wc->importSitesFromFilenames({known});
    // No row is left after the matching, so the review goes away without being told to and an
    // alert gives the reason.
    ASSERT_TRUE(THTest::waitUntil([&] { return wc->siteImporter() == nullptr; }));
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].messageText, THLocalized(QStringLiteral("NothingFound")));

    // A damaged file among good ones ends the command with "Import Error"; nothing is offered.
    const QString damaged =
        writeFile(dir, QStringLiteral("damaged.xml"), siteImportList(site("A", "B", "C")).left(120));
    // The good file comes first and would have something to offer, since the undo removed
    // Lighthouse Reef. The damaged one after it must still stop the whole command.
    wc->importSitesFromFilenames({path, damaged});
    EXPECT_EQ(wc->siteImporter(), nullptr);
    ASSERT_EQ(host.alerts.size(), 2);
    EXPECT_EQ(host.alerts[1].messageText, THLocalized(QStringLiteral("ImportError")));
    // Compares just the text in front of the %1 placeholder, so the check does not depend on what
    // is filled in there.
    EXPECT_TRUE(host.alerts[1].informativeText.startsWith(
        THLocalized(QStringLiteral("SitesXMLReadError")).section(QStringLiteral("%1"), 0, 0)));
}

// Goes from the plain function to the threaded one: matchEntries with a counting scorer, with the
// built-in scorer and with a progress that stops it, then matchInBackground run to its end and
// cancelled.
TEST_F(SiteImport, MatchingRunsOffTheWindowsThreadOnlyAgainstSitesOfTheSameCountryAndStops)
{
    // Scored only against the sites of the entry's country, each text at most so long.
    QList<THSiteRecord> records;
    for (int i = 0; i < 300; ++i)
        records.append({i % 3 == 0 ? QStringLiteral("Egypt") : QStringLiteral("Belize"), QStringLiteral("Dahab"),
                        QStringLiteral("Reef %1").arg(i), false});
    records.append(
        {QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("Canyon ") + QString(5000, 'x'), false});
    // Checks the length of each text as it is asked for. The long names on both sides, 7 + 5000
    // characters, are there to put the cap to the test.
    THSiteImport::Scorer counting = [&](const QString &text, const QString &other, double) {
        EXPECT_LE(text.size(), THSiteImport::kMaximumScoredLength);
        EXPECT_LE(other.size(), THSiteImport::kMaximumScoredLength);
        return 0.0;
    };
    int asked = 0;
    // Returning 0 for each pair means no site is ever good enough, so the count covers the whole
    // search.
    THSiteImport::Scorer scorer = [&](const QString &text, const QString &other, double fuzziness) {
        ++asked;
        return counting(text, other, fuzziness);
    };
    THSitesListEntry entry;
    entry.country = QStringLiteral("Egypt");
    entry.location = QStringLiteral("Dahab");
    entry.name = QStringLiteral("Canyon ") + QString(5000, 'y');
    const auto matches = THSiteImport::matchEntries({entry}, records, &scorer);
    ASSERT_TRUE(matches);
    // Indexes 0 to 299 hold 100 multiples of 3, and the long Canyon record makes 101 for Egypt.
    // Each is asked about twice, once for the name and once for the location.
    EXPECT_EQ(asked, 2 * 101) << "name and location of the 101 Egyptian sites only";

    // The built-in scorer finds what it found before; an answer of false from the progress stops.
    records[3].name = QStringLiteral("The Blue Hole");
    // Record 3 is one of the Egyptian ones, as 3 is a multiple of 3. The prefix stands on the
    // record's side only. The position matters too: a matched entry without one would be dropped.
    entry.name = QStringLiteral("Blue Hole");
    entry.latitude = 28.5;
    entry.longitude = 34.5;
    const auto found = THSiteImport::matchEntries({entry}, records);
    ASSERT_TRUE(found && found->size() == 1);
    // The match names its site by index in records, so the result is tied to that list and its
    // order.
    EXPECT_EQ(found->first().siteIndex, 3);
    EXPECT_DOUBLE_EQ(found->first().proxy.scoreName, 1.0);
    // Stopping gives an empty optional and not a shorter list, so a partial result cannot be
    // mistaken for a finished one.
    EXPECT_FALSE(THSiteImport::matchEntries(QList<THSitesListEntry>(1000, entry), records, nullptr,
                                            [](qsizetype done) { return done < 100; }));

    // In the background the answer comes on the main thread; a cancelled matching answers nothing.
    QObject receiver;
    // Two layers: the outer one says whether the callback has run, the inner one whether it
    // brought a result. A cancelled matching still calls back, with the inner one empty. The
    // callbacks write to these locals, which are declared before the worker and so outlive it.
    std::optional<std::optional<QList<THSiteMatch>>> answer;
    QList<qsizetype> progress;
    THWorker matching = THSiteImport::matchInBackground(
        QList<THSitesListEntry>(500, entry), records, &receiver,
        [&](qsizetype count, qsizetype total) {
            EXPECT_EQ(total, 500);
            progress.append(count);
        },
        [&](std::optional<QList<THSiteMatch>> matched) { answer = std::move(matched); });
    ASSERT_TRUE(THTest::waitUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    // The 500 entries are identical and fit the same record, yet each has its own match in the
    // result.
    EXPECT_EQ((*answer)->size(), 500);
    ASSERT_FALSE(progress.isEmpty());
    // The last report must reach the total, or a progress bar would stop short of its end.
    EXPECT_EQ(progress.last(), 500);
    // At most 101 reports for 500 entries: progress is thinned out instead of posting one event
    // for each entry.
    EXPECT_LE(progress.size(), 101);
    // Clears the outer layer, so the next wait cannot be satisfied by the first run's answer.
    answer.reset();
    // The large list makes it very likely that the thread is still at work when cancel() comes. An
    // empty progress function is allowed.
    matching = THSiteImport::matchInBackground(
        QList<THSitesListEntry>(100000, entry), records, &receiver, {},
        [&](std::optional<QList<THSiteMatch>> matched) { answer = std::move(matched); });
    matching.cancel();
    ASSERT_TRUE(THTest::waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
    // Letting the owner go waits for the thread; nothing of the matching runs after it.
    matching = THWorker();
    EXPECT_FALSE(THWorker::runningNames().contains(QStringLiteral("WorkSiteMatching")));
}

TEST_F(SiteImport, TheReviewShowsTheMatchingAndCancellingItStopsIt)
{
    // 400 sites of one country against 4000 entries leave up to 1.6 million pairs to consider,
    // meant to keep the matching busy while the review is cancelled.
    for (int i = 0; i < 400; ++i)
        addSite(QStringLiteral("Egypt"), QStringLiteral("Dahab"), QStringLiteral("Reef %1").arg(i));
    QByteArray sites;
    // The temporary name lives until the end of the statement, and site() has copied the
    // characters by then, so passing constData() is sound.
    for (int i = 0; i < 4000; ++i)
        sites += site("Egypt", "Dahab", QByteArray("Wall ").append(QByteArray::number(i)).constData(), "28.5", "34.5");
    const QString path = writeFile(dir, QStringLiteral("many.xml"), siteImportList(sites));
    wc->importSitesFromFilenames({path});
    THViewControllerSiteImporter *review = sheet();
    ASSERT_NE(review, nullptr);
    // A fast machine may have finished already, so these checks apply only if the matching is
    // still running; the rest of the test holds either way.
    if (review->isMatching()) {
        EXPECT_FALSE(review->importButton()->isEnabled()) << "nothing is applied half-matched";
        // isVisibleTo asks whether the bar would show within the review, so the answer does not
        // depend on the window being on screen.
        EXPECT_TRUE(review->matchingProgress()->isVisibleTo(review));
    }
    // The review goes while matching: the matching stops and its answer is let go.
    review->cancel();
    EXPECT_TRUE(THTest::waitUntil([&] { return wc->siteImporter() == nullptr; }));
    // The condition is never true, so this simply runs the event loop for its full time limit. A
    // late answer or alert would arrive here and be caught by the checks below.
    THTest::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(host.alerts.isEmpty()) << "a cancelled review says nothing";
    EXPECT_EQ(all("DiveSite").size(), 400);
}

TEST_F(SiteImport, AReviewOfThousandsOfSitesDrawsItsRowsWithoutAWidgetEach)
{
    QList<THDiveSiteProxy> proxies(9000);
    for (int i = 0; i < proxies.size(); ++i)
        proxies[i].name = QStringLiteral("Wall %1").arg(i);
    // Built without the window controller and handed finished proxies, so no file is read and no
    // matching runs.
    THViewControllerSiteImporter review;
    review.setManagedObjectContext(context);
    review.setProxies(proxies);
    // Shown before the widgets are counted, so that any widget the view makes for its rows on
    // display would already exist.
    review.show();
    QAbstractItemModel *rows = review.tableViewSites()->model();
    ASSERT_EQ(rows->rowCount(), 9000);
    EXPECT_LT(review.tableViewSites()->viewport()->findChildren<QWidget *>().size(), 5);
    // The last row is read through the model, so it need not be on screen. The cell's text has
    // several lines, or may have, and the name is the first.
    EXPECT_EQ(rows->index(8999, 0).data().toString().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Wall 8999"));
    // The action column edits the proxy: skip is taken, adding a position to no site is not.
    EXPECT_TRUE(rows->setData(rows->index(5, 2), 2, Qt::EditRole));
    EXPECT_EQ(review.proxies()[5].action, unsigned(THSiteImportActionSkip));
    EXPECT_TRUE(rows->setData(rows->index(6, 2), 1, Qt::EditRole));
    // setData reports success even though the update was not taken. The proxy keeps creating, and
    // reading the cell back gives 0, the choice for create.
    EXPECT_EQ(review.proxies()[6].action, unsigned(THSiteImportActionCreate));
    EXPECT_EQ(rows->index(6, 2).data(Qt::EditRole).toInt(), 0);
    review.reject();
}

TEST_F(SiteImport, AKmlFileReachesTheReviewAndHostileOnesAreRefused)
{
    // The placemarks in the file carry no country, so this site can be found only if a KML entry
    // is matched without the rule that countries must be equal.
    THDiveSite *known = addSite(QStringLiteral("Australia"), QStringLiteral("Cairns"), QStringLiteral("Cod Hole"));
    // The upper-case ending checks that the file type is recognised whatever the letter case. The
    // placemarks cover one folder, a folder inside it, spaces around coordinates, a missing
    // position and a repeated name.
    const QString kml = writeFile(dir, QStringLiteral("reefs.KML"), R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
  <Folder>
    <Placemark><name>Osprey Reef</name><Point><coordinates>146.55,-13.9,0</coordinates></Point></Placemark>
    <Folder><Placemark><name>Nested Away</name></Placemark></Folder>
  </Folder>
  <Placemark><name>Cod Hole</name><Point><coordinates> 145.1,-16.5,0 </coordinates></Point></Placemark>
  <Placemark><name>No Position</name></Placemark>
  <Placemark><name>Osprey Reef</name><Point><coordinates>1,2</coordinates></Point></Placemark>
</Document></kml>)");
    wc->processFiles({kml});
    EXPECT_FALSE(wc->isImporting());
    THViewControllerSiteImporter *review = sheet();
    ASSERT_NE(review, nullptr);
    QStringList names;
    // Read at once, with no wait for a matching: the rows of a KML file are there when
    // processFiles returns.
    for (const THDiveSiteProxy &p : review->proxies())
        names << p.name;
    // Placemarks of the document and of a folder directly in it are read, but not those one folder
    // deeper. The second Osprey Reef is left out as its name has been seen.
    EXPECT_EQ(names,
              QStringList({QStringLiteral("Osprey Reef"), QStringLiteral("Cod Hole"), QStringLiteral("No Position")}));
    EXPECT_EQ(review->proxies()[1].site, known);
    EXPECT_EQ(review->proxies()[1].action, unsigned(THSiteImportActionUpdateGPS));
    // KML writes longitude before latitude, so 146.55,-13.9 must not be swapped. The values also
    // show that the first Osprey Reef was kept, not the one at 1,2.
    EXPECT_DOUBLE_EQ(review->proxies()[0].gpsLon, 146.55);
    EXPECT_DOUBLE_EQ(review->proxies()[0].gpsLat, -13.9);
    review->importData();
    EXPECT_TRUE(THTest::waitUntil([&] { return wc->siteImporter() == nullptr; }));
    EXPECT_EQ(all("DiveSite").size(), 3) << "two new, Cod Hole given its position";
    EXPECT_DOUBLE_EQ(known->valueForKey(THDiveSiteKeys::gpsLat).toDouble(), -16.5);
    ASSERT_EQ(host.notifications.size(), 1);
    // The number counts the sites made, Osprey Reef and No Position; Cod Hole was only updated and
    // is not in it.
    EXPECT_EQ(host.notifications[0].second, THLocalized(QStringLiteral("SitesImported")).arg(2));

    // A document declaring entities is refused before anything is read.
    const QString hostile = writeFile(dir, QStringLiteral("bomb.kml"),
                                      "<?xml version=\"1.0\"?><!DOCTYPE kml [<!ENTITY a 'aaaaaaaa'>"
                                      "<!ENTITY b '&a;&a;&a;&a;&a;&a;'>]><kml><Document><Placemark><name>&b;</name>"
                                      "</Placemark></Document></kml>");
    // The entity would expand to just 6 x 8 = 48 letters, so a limit on size is not what this
    // tests: the declaration itself has to be refused.
    wc->processFiles({hostile});
    EXPECT_EQ(wc->siteImporter(), nullptr);
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].messageText, THLocalized(QStringLiteral("ImportError")));
    // The count is still that of the first import, so the refused file added nothing.
    EXPECT_EQ(all("DiveSite").size(), 3);
}

TEST_F(SiteImport, CrittersListsAddWhatTheLogbookLacksWithSharedCategories)
{
    THManagedObject *clown = context->insertNewObjectForEntityForName(QStringLiteral("Critter"));
    clown->setValueForKey(THCritterKeys::name, QStringLiteral("Clownfish"));
    clown->setValueForKey(THCritterKeys::species, QStringLiteral("Amphiprion ocellaris"));
    THManagedObject *fish = context->insertNewObjectForEntityForName(QStringLiteral("CritterCategory"));
    fish->setValueForKey(THCritterCategoryKeys::name, QStringLiteral("Fish"));
    // The existing critter is tied to Fish, so the import has a category to find and reuse instead
    // of making a second one.
    clown->setObjectForKey(THCritterKeys::relationshipCritterToCritterCategory, fish);
    // Saved here so that the unsaved changes found after the import are the import's own.
    ASSERT_TRUE(context->save());

    const QString path = writeFile(
        dir, QStringLiteral("critters.xml"),
        crittersList(critter("Clownfish", "Amphiprion ocellaris", "Fish") + // the logbook has it
                     critter("Clownfish", "Amphiprion percula", "Fish", "0.1") + // another species
                     critter("Manta", "Mobula alfredi", "Rays", "4.5") + critter("Manta", "Mobula alfredi", "Rays")
                     + critter("Eagle ray", "Aetobatus narinari", "Rays")));
    wc->processFiles({path});
    // Checked without waiting: critters have no review, and the import is done when processFiles
    // returns.
    ASSERT_EQ(host.notifications.size(), 1);
    EXPECT_EQ(host.notifications[0].first, THLocalized(QStringLiteral("ImportComplete")));
    // Five entries less the one the logbook has. Name and species together decide, so the second
    // Clownfish is new. Entries are compared with the logbook as it was before this file, which is
    // why both Mantas are added.
    EXPECT_EQ(host.notifications[0].second, THLocalized(QStringLiteral("CritterImported")).arg(4))
        << "a list naming a critter twice adds both";
    EXPECT_TRUE(context->hasChanges()) << "nothing is saved";
    const QList<THManagedObject *> categories = all("CritterCategory");
    ASSERT_EQ(categories.size(), 2) << "Fish is found, Rays made once and shared";
    QHash<QString, int> perCategory;
    // This loop demands a category of each critter, so it has to run before Nudibranch, which has
    // none, is imported below.
    for (THManagedObject *c : all("Critter")) {
        THManagedObject *category = c->objectForKey(THCritterKeys::relationshipCritterToCritterCategory);
        ASSERT_NE(category, nullptr);
        ++perCategory[category->valueForKey(THCritterCategoryKeys::name).toString()];
        if (c->valueForKey(THCritterKeys::species).toString() == QLatin1String("Amphiprion percula")) {
            EXPECT_DOUBLE_EQ(c->valueForKey(THCritterKeys::size).toDouble(), 0.1);
        }
    }
    // Fish holds the old Clownfish and the new species. Rays holds two Mantas and the Eagle ray,
    // which with Fish makes the five critters so far.
    EXPECT_EQ(perCategory.value(QStringLiteral("Fish")), 2);
    EXPECT_EQ(perCategory.value(QStringLiteral("Rays")), 3);

    // The same list again adds none; one new critter has its own text.
    wc->importCrittersFromFilenames({path});
    // The critters of the first run are still unsaved, yet they count as known, so the comparison
    // looks at the context and not just at what has been stored.
    EXPECT_EQ(host.notifications.last().second, THLocalized(QStringLiteral("CritterImportedNone")));
    const QString one = writeFile(dir, QStringLiteral("one.xml"), crittersList(critter("Nudibranch", "", "")));
    wc->importCrittersFromFilenames({one});
    EXPECT_EQ(host.notifications.last().second, THLocalized(QStringLiteral("CritterImportedOne")));
    EXPECT_EQ(all("Critter").size(), 6);
    // The empty category of Nudibranch makes no category object; otherwise there would be a third
    // one with no name.
    EXPECT_EQ(all("CritterCategory").size(), 2);

    // A damaged file stops with "Import Error" and no notification; earlier files' critters stay.
    const QString next =
        writeFile(dir, QStringLiteral("next.xml"), crittersList(critter("Turtle", "Chelonia mydas", "")));
    const QString damaged = writeFile(dir, QStringLiteral("damaged.xml"), "<critters><critter><name>x");
    // Remembered beforehand because earlier imports have already left notifications; only the
    // difference says anything about this run.
    const qsizetype notes = host.notifications.size();
    // The good file goes first, so its critter is in the context by the time the damaged one
    // fails. Sites lists differ: there a damaged file keeps the good ones from being offered.
    wc->importCrittersFromFilenames({next, damaged});
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].messageText, THLocalized(QStringLiteral("ImportError")));
    EXPECT_EQ(host.notifications.size(), notes);
    // Six critters before and Turtle now: stopping does not roll back what an earlier file of the
    // same command has added.
    EXPECT_EQ(all("Critter").size(), 7);
}

// The known-dive check every download's dives go through: a Dive of the logbook with the dive's
// identifier is that dive only when it starts where the dive starts, or holds its bytes; the
// identifiers of several families (Vyper, D, Cobalt, NiTeK Q, SDE) are the start's numbers
// without zero padding, so two starts can share one.

#include "THDownloadTestSupport.h"

#include "download/THImportMode.h"
#include "download/THImporter.h"
#include "model/THDive.h"
#include "parsers/THDecodedDive.h"
#include "parsers/THDiveWriter.h"
#include "platform/store/THManagedObjectContext.h"

#include <QTimeZone>

#include <functional>

namespace {

const QTimeZone kSite(QByteArrayLiteral("Europe/Berlin"));

THDecodedDive diveAt(const QDate &date, const QTime &time, const QByteArray &bytes)
{
    THDecodedDive dive;
    dive.identifier = QStringLiteral("202411210300-7"); // 2024-01-12 10:30 and 2024-11-02 10:30
    dive.start = THDecodedStart::wallClock(date, time, kSite);
    dive.rawData = bytes;
    return dive;
}

class KnownDiveTest : public DownloadStoreTest {
protected:
    // A Dive stored as the download stores the decoded dive, then changed as the case says.
    THDive *store(THImporter &importer, const THDecodedDive &decoded)
    {
        THDiveWriter writer(importer.managedObjectContext());
        THDive *dive =
            writer.insertDive(decoded.identifier, QStringLiteral("Vyper"), QStringLiteral("7"), decoded.rawData);
        EXPECT_TRUE(dive && writer.write(decoded));
        THError error;
        EXPECT_TRUE(importer.managedObjectContext()->save(&error)) << error.toString().toStdString();
        return dive;
    }
};

}

TEST_F(KnownDiveTest, ADiveIsKnownOnlyWhenItIsTheStoredDive)
{
    const QDate jan12(2024, 1, 12), nov02(2024, 11, 2);
    const QTime half(10, 30);
    const THDecodedDive stored = diveAt(jan12, half, "january");
    struct Case {
        const char *what;
        std::function<void(THDive &)> change; // what became of the stored Dive since
        THDecodedDive dive;
        bool known;
    };
    const Case cases[] = {
        {"the same dive", {}, stored, true},
        {"another start of the same identifier", {}, diveAt(nov02, half, "november"), false},
        {"the start edited in the logbook, the same bytes",
         [](THDive &d) { d.setDate(QDate(2024, 1, 13), QTime(9, 0)); }, stored, true},
        {"the start edited, other bytes", [](THDive &d) { d.setDate(QDate(2024, 1, 13), QTime(9, 0)); },
         diveAt(jan12, half, "other"), false},
        {"the Dive's zone changed since, its instant kept",
         [](THDive &d) { d.setTimezone(QTimeZone(QByteArrayLiteral("Asia/Tokyo"))); }, diveAt(jan12, half, "x"), true},
        {"another program's reading, the site's clock as an instant in UTC",
         {},
         [&] {
             THDecodedDive dive = diveAt(jan12, half, "document");
             dive.start = THDecodedStart::atInstant(QDateTime(jan12, half, QTimeZone::utc()), QTimeZone::utc());
             return dive;
         }(),
         true},
        {"a Dive without a start", [](THDive &d) { d.setValueForKey(QStringLiteral("rawDate"), QVariant()); },
         diveAt(nov02, half, "november"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(THImportMode::CheckAll);
        auto importer = makeImporter(QStringLiteral("Suunto"), QStringLiteral("Vyper"));
        THDive *dive = store(*importer, stored);
        ASSERT_TRUE(dive);
        if (c.change) {
            c.change(*dive);
            THError error;
            ASSERT_TRUE(importer->managedObjectContext()->save(&error));
        }
        EXPECT_EQ(importer->diveExistsWithIdentifier(c.dive.identifier, c.dive),
                  c.known ? DiveExistsSkip : DiveExistsNew);
    }
}

// Two dives of one start: the logbook's one Dive of that start is the first of them the run
// meets, and the second is new; with both stored, both are known. Only-new stops at a known one;
// all dives takes every dive as new.
TEST_F(KnownDiveTest, DivesOfOneStartAreKnownAsOftenAsTheLogbookHoldsThem)
{
    const THDecodedDive first = diveAt(QDate(2024, 6, 15), QTime(14, 0), "first");
    const THDecodedDive second = diveAt(QDate(2024, 6, 15), QTime(14, 0), "second");
    THImportModes::setCurrentMode(THImportMode::CheckAll);
    auto importer = makeImporter(QStringLiteral("Suunto"), QStringLiteral("Vyper"));
    store(*importer, first);
    EXPECT_EQ(importer->diveExistsWithIdentifier(first.identifier, first), DiveExistsSkip);
    EXPECT_EQ(importer->diveExistsWithIdentifier(second.identifier, second), DiveExistsNew);
    store(*importer, second);

    auto again = makeImporter(QStringLiteral("Suunto"), QStringLiteral("Vyper"));
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    EXPECT_EQ(again->diveExistsWithIdentifier(second.identifier, second), DiveExistsStop);
    EXPECT_EQ(again->diveExistsWithIdentifier(first.identifier, first), DiveExistsStop);
    THImportModes::setCurrentMode(THImportMode::AllDives);
    EXPECT_EQ(again->diveExistsWithIdentifier(first.identifier, first), DiveExistsNew);
}

// The importer base: import modes, duplicate check, finishing of new dives, find-or-create rules,
// reports to the host, descriptor lookup and serial-port choice.

#include "THDownloadTestSupport.h"

#include "download/THImportMode.h"
#include "download/THSerialPortPattern.h"
#include "model/THCertification.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/dc/THLibdivecomputer.h"
#include "platform/dc/THDc.h"
#include "support/THTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <limits>

using namespace THDownloadTest;

namespace {

// Gives each test a fresh importer for a Cressi Goa on top of the store that DownloadStoreTest
// prepares. A test makes dives with newDive and a record with recordFor, hands them to the
// importer, and reads the results back from the dives, the record or the importer's context. Test
// objects and importer objects share that one context, so results can be compared as plain
// pointers. The helpers all go through m_importer, so they work only between SetUp and TearDown.
class ImporterTest : public DownloadStoreTest {
protected:
    void SetUp() override
    {
        DownloadStoreTest::SetUp();
        m_importer = makeImporter(QStringLiteral("Cressi"), QStringLiteral("Goa"));
    }
    void TearDown() override
    {
        // The importer is let go before the base tears down, in the reverse order of SetUp.
        m_importer.reset();
        DownloadStoreTest::TearDown();
    }

    THManagedObjectContext &importContext() { return *m_importer->managedObjectContext(); }

    // The dive is inserted but not saved. The duplicate test relies on that for its "unsaved" row,
    // and the finishing tests leave the saving to finaliseDive.
    THDive *newDive(const QString &identifier)
    {
        auto *dive = importContext().insertNewObject<THDive>(THDive::entityName());
        dive->setValueForKey(QStringLiteral("identifier"), identifier);
        return dive;
    }

    // The record holds bare pointers to the importer and its context, so it must not outlive the
    // fixture's importer. Owner and customDataSource stay unset, and a test that needs them fills
    // them in. finaliseDive writes its results, computerItem and diveObjects, into the same
    // record.
    THUserData recordFor(const QString &brand, const QString &justModel, const QString &serial)
    {
        THUserData record;
        record.brand = brand;
        record.justModel = justModel;
        record.serial = serial;
        record.importer = m_importer.get();
        record.managedObjectContext = m_importer->managedObjectContext();
        return record;
    }

    std::shared_ptr<WiredTestImporter> m_importer;
};

QString vendorAndProduct(thdc::descriptor_t *descriptor)
{
    // A null descriptor becomes ordinary text, so a table row can expect "no descriptor" in the
    // same column as a name such as "Cressi Goa".
    if (!descriptor)
        return QStringLiteral("(none)");
    return QStringLiteral("%1 %2").arg(QString::fromUtf8(thdc::descriptor_get_vendor(descriptor)),
                                       QString::fromUtf8(thdc::descriptor_get_product(descriptor)));
}

// Creates an empty file along with the folders above it. The function returns void because
// ASSERT_TRUE needs that, and a failed assertion leaves only this helper, not the test that called
// it.
void makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

}

TEST(ImportModeTest, StoredValuesAreReadAsKeysOrAsTheTitlesOlderVersionsStored)
{
    struct Case {
        QVariant stored;
        THImportMode mode;
    };
    // A stored mode may be the key or the title in the current language, and both lead to the same
    // enum value. CheckAll is also the answer for whatever matches neither.
    const std::vector<Case> cases = {
        {QStringLiteral("ImportModeAllDives"), THImportMode::AllDives},
        {QStringLiteral("ImportModeCheckAll"), THImportMode::CheckAll},
        {QStringLiteral("ImportModeOnlyNewDives"), THImportMode::OnlyNewDives},
        {THLocalized(QStringLiteral("ImportModeAllDives")), THImportMode::AllDives},
        {THLocalized(QStringLiteral("ImportModeOnlyNewDives")), THImportMode::OnlyNewDives},
        // No mode, or a title of another language: known dives are skipped, never imported twice.
        {QVariant(), THImportMode::CheckAll},
        {QStringLiteral("Nur neue Tauchgänge"), THImportMode::CheckAll},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        EXPECT_EQ(THImportModes::modeFromValue(c.stored), c.mode);
    }
    // Writing goes one way only: the mode is stored as its key, not as the localized title, so the
    // setting still reads correctly after a change of language.
    THImportModes::setCurrentMode(THImportMode::AllDives);
    EXPECT_EQ(THSettings::shared().value(THImportModes::settingKey).toString(), QStringLiteral("ImportModeAllDives"));
    // The settings object is shared by the whole process, so the key is removed lest the chosen
    // mode reach later tests.
    THSettings::shared().remove(THImportModes::settingKey);
}

// Two questions are asked for each row. diveExistsWithIdentifier looks the dive up and then
// applies the mode, while returnCodeForExistingDiveWithIdentifier takes it as given that the dive
// is known and only turns the mode into an answer.
TEST_F(ImporterTest, DuplicateCheckFollowsTheImportMode)
{
    insertDive(QStringLiteral("saved"));
    newDive(QStringLiteral("unsaved")); // earlier in the same run
    struct Case {
        QVariant mode;
        QString identifier;
        DiveExistsResult exists;
        DiveExistsResult parserFoundIt;
    };
    const QString onlyNew = QStringLiteral("ImportModeOnlyNewDives");
    // The two answers part in two places. "other" is in no store, so the look-up says New, but a
    // caller who claims to have found it gets Stop under OnlyNewDives. With AllDives the look-up
    // says New even for "saved", whereas the second method says Skip.
    const std::vector<Case> cases = {
        {onlyNew, QStringLiteral("saved"), DiveExistsStop, DiveExistsStop},
        {onlyNew, QStringLiteral("unsaved"), DiveExistsStop, DiveExistsStop},
        {onlyNew, QStringLiteral("other"), DiveExistsNew, DiveExistsStop},
        {QStringLiteral("ImportModeCheckAll"), QStringLiteral("saved"), DiveExistsSkip, DiveExistsSkip},
        {QStringLiteral("ImportModeAllDives"), QStringLiteral("saved"), DiveExistsNew, DiveExistsSkip},
        {THLocalized(onlyNew), QStringLiteral("saved"), DiveExistsStop, DiveExistsStop},
        {QVariant(), QStringLiteral("saved"), DiveExistsSkip, DiveExistsSkip},
        {QStringLiteral("Alle Tauchgänge"), QStringLiteral("saved"), DiveExistsSkip, DiveExistsSkip},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.mode.toString() + QLatin1Char('/') + c.identifier).toStdString());
        // An invalid variant stands for a setting that was never made, so the key is removed
        // instead of being stored with an invalid value.
        if (c.mode.isValid())
            THSettings::shared().setValue(THImportModes::settingKey, c.mode);
        else
            THSettings::shared().remove(THImportModes::settingKey);
        EXPECT_EQ(m_importer->diveExistsWithIdentifier(c.identifier), c.exists);
        EXPECT_EQ(m_importer->returnCodeForExistingDiveWithIdentifier(c.identifier), c.parserFoundIt);
    }
}

TEST_F(ImporterTest, FinishingDivesSharesOneComputerItemAndFindsTheDiver)
{
    // One record serves both dives. The first finaliseDive puts the computer item into it and the
    // second dive is linked to that same item, which is what keeps a run from making one computer
    // per dive.
    THUserData record = recordFor(QStringLiteral("Cressi"), QStringLiteral("Goa"), QStringLiteral("77"));
    THDive *first = newDive(QStringLiteral("77-1"));
    THDive *second = newDive(QStringLiteral("77-2"));
    ASSERT_TRUE(m_importer->finaliseDive(first, record));
    ASSERT_TRUE(m_importer->finaliseDive(second, record));

    // The record lists the finished dives in the order they were finished, so the comparison
    // covers order as well as content.
    EXPECT_EQ(record.diveObjects, (QList<THManagedObjectID>{first->objectID(), second->objectID()}));
    ASSERT_NE(record.computerItem, nullptr);
    EXPECT_EQ(record.computerItem->name(), QStringLiteral("Goa"));
    EXPECT_EQ(record.computerItem->serial(), QStringLiteral("77"));
    EXPECT_EQ(record.computerItem->valueForKey(QStringLiteral("manufacturer")).toString(), QStringLiteral("Cressi"));
    EXPECT_FALSE(record.computerItem->valueForKey(QStringLiteral("datePurchase")).isValid())
        << "when the computer was bought is not known";
    for (THDive *dive : {first, second}) {
        // The whole list is compared, so a computer linked twice or a stray second item would fail
        // here too.
        EXPECT_EQ(dive->objectsForKey(QStringLiteral("relationshipGearItems")),
                  QList<THManagedObject *>{record.computerItem});
        EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Cressi Goa"));
        EXPECT_FALSE(dive->hasChanges()) << "each dive is saved";
    }
    // Without an owner name the computer belongs to "<maker> Diver", who becomes the dive's diver.
    auto *diver = dynamic_cast<THDiver *>(first->objectForKey(QStringLiteral("relationshipDiver")));
    // The cast yields null both for a missing diver and for an object of another type, so this one
    // check covers both before the pointer is used.
    ASSERT_NE(diver, nullptr);
    EXPECT_EQ(diver->displayName(), QStringLiteral("Cressi Diver"));
    EXPECT_EQ(record.computerItem->objectForKey(QStringLiteral("relationshipOwner")), diver);
}

TEST_F(ImporterTest, AKnownComputerBringsItsOwnerAndTheOwnersDefaultCertification)
{
    THManagedObjectContext &ctx = importContext();
    auto *owner = ctx.insertNewObject<THDiver>(THDiver::entityName());
    owner->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Ann"));
    owner->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Smith"));
    auto *card = ctx.insertNewObject<THCertification>(THCertification::entityName());
    card->setValueForKey(QStringLiteral("isDefault"), true);
    card->setObjectForKey(QStringLiteral("relationshipDiver"), owner);
    auto *computer = ctx.insertNewObject<THGearItem>(THGearItem::entityName());
    computer->setValueForKey(QStringLiteral("manufacturer"), QStringLiteral("Cressi"));
    computer->setValueForKey(QStringLiteral("serial"), QStringLiteral("77"));
    // The name differs from the record's model "Goa" on purpose of the match: only maker "Cressi"
    // and serial "77" agree, so a look-up that also compared names would make a second computer.
    computer->setValueForKey(QStringLiteral("name"), QStringLiteral("Goa (old name)"));
    computer->setObjectForKey(QStringLiteral("relationshipOwner"), owner);
    ASSERT_TRUE(ctx.save());

    // The record names no owner, so Ann can reach the dive only through the computer's
    // relationshipOwner, and the certification only through Ann.
    THUserData record = recordFor(QStringLiteral("Cressi"), QStringLiteral("Goa"), QStringLiteral("77"));
    THDive *dive = newDive(QStringLiteral("77-1"));
    ASSERT_TRUE(m_importer->finaliseDive(dive, record));

    EXPECT_EQ(record.computerItem, computer) << "found by maker and serial, whatever its name";
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiver")), owner);
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipCertification")), card);
    // Still one diver: with an owner already on the computer, no "Cressi Diver" is made beside
    // Ann.
    EXPECT_EQ(countOf(THDiver::entityName()), 1);
}

TEST_F(ImporterTest, RecordsWithoutModelOrSerialOrWithTheirOwnSource)
{
    // No model: no computer item; the owner name still finds the diver (made once).
    THUserData noModel = recordFor(QStringLiteral("Suunto"), QString(), QStringLiteral("1"));
    noModel.owner = QStringLiteral("Bob Diver Jones");
    noModel.customDataSource = QStringLiteral("DM4");
    THDive *fileDive = newDive(QStringLiteral("a"));
    ASSERT_TRUE(m_importer->finaliseDive(fileDive, noModel));
    EXPECT_EQ(fileDive->countForKey(QStringLiteral("relationshipGearItems")), 0);
    EXPECT_EQ(fileDive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("DM4"));
    auto *bob = dynamic_cast<THDiver *>(fileDive->objectForKey(QStringLiteral("relationshipDiver")));
    ASSERT_NE(bob, nullptr);
    // The name is split at its first space, so all that follows "Bob" is the last name, even when
    // it holds a space itself.
    EXPECT_EQ(bob->valueForKey(QStringLiteral("lastName")).toString(), QStringLiteral("Diver Jones"));
    // Spaces around the name are ignored, and the diver made while finishing the dive is found
    // instead of a second one being made.
    EXPECT_EQ(m_importer->diverWithName(QStringLiteral("  Bob Diver Jones ")), bob);

    // A computer without a serial never matches a stored one: each run makes its own item.
    for (int run = 0; run < 2; ++run) {
        // Each round needs a new record. A shared one would still carry the computer item of the
        // first round, and the second dive would not show what the look-up does.
        THUserData unnamed = recordFor(QStringLiteral("Mares"), QStringLiteral("Puck"), QString());
        ASSERT_TRUE(m_importer->finaliseDive(newDive(QStringLiteral("puck-%1").arg(run)), unnamed));
    }
    // Both items come from the two Puck rounds, since the Suunto record without a model added
    // none.
    EXPECT_EQ(m_importer->allGear().size(), 2);
}

TEST_F(ImporterTest, TankLookupComparesWorkingPressureAndNameOnlyWhenGiven)
{
    THTank *stored = m_importer->tankWithSize(12, 3000, QStringLiteral("Twelve"));
    ASSERT_NE(stored, nullptr);
    // A pressure of 0 and a null name mean "not given", so size 12 alone decides. This runs while
    // the stored tank is the only one of that size; the calls for 200 and "Other" below each ask
    // for a tank that does not match it.
    EXPECT_EQ(m_importer->tankWithSize(12, 0, QString()), stored);
    EXPECT_EQ(m_importer->tankWithSize(12, 3000, QStringLiteral("Twelve")), stored);
    EXPECT_NE(m_importer->tankWithSize(12, 200, QString()), stored);
    EXPECT_NE(m_importer->tankWithSize(12, 0, QStringLiteral("Other")), stored);

    // No tank of size 15 exists yet, so one is made. Lacking a given name, it is called after its
    // size and the metric unit, and its type is set to aluminium.
    THTank *sized = m_importer->tankWithSize(15, 0, QString());
    EXPECT_EQ(sized->valueForKey(QStringLiteral("name")).toString(),
              THLocalized(QStringLiteral("TankNewSize")).arg(15).arg(THLocalized(QStringLiteral("TankSizeMetric"))));
    EXPECT_EQ(sized->valueForKey(QStringLiteral("type")).toString(), THLocalized(QStringLiteral("TankAluminium")));

    // A size no whole number shows names no size.
    for (double size : {1e308, std::numeric_limits<double>::infinity()}) {
        // 1e308 is finite yet far beyond the range of any integer type, so checking for infinity
        // alone would not be enough before the size is turned into a whole number for the name.
        THTank *huge = m_importer->tankWithSize(size, 0, QString());
        ASSERT_NE(huge, nullptr);
        EXPECT_EQ(huge->valueForKey(QStringLiteral("name")).toString(), THLocalized(QStringLiteral("TankNew")));
    }

    // An empty name is a name: it must match, and a new tank keeps it.
    EXPECT_NE(m_importer->tankWithSize(15, 0, QLatin1String("")), sized);
    THTank *unnamed = m_importer->tankWithSize(18, 0, QLatin1String(""));
    ASSERT_NE(unnamed, nullptr);
    // The values are compared as variants because an unset value and an empty string both give an
    // empty toString(). Only the variant shows that the empty name was really stored.
    EXPECT_EQ(unnamed->valueForKey(QStringLiteral("name")), QVariant(QLatin1String("")));
    EXPECT_EQ(m_importer->tankWithSize(18, 0, QLatin1String("")), unnamed);
}

TEST_F(ImporterTest, AnEmptyOwnerNameIsANameAndOnlyANullOneIsNone)
{
    // The computer of an empty owner belongs to the diver of that (empty) name, not to
    // "<maker> Diver"; the dive takes that diver.
    THUserData record = recordFor(QStringLiteral("Cressi"), QStringLiteral("Goa"), QStringLiteral("78"));
    // Qt tells a null string from an empty one: a default QString is null, one assigned from an
    // empty literal is not, and isEmpty() is true for both. Code that decides whether an owner was
    // given therefore has to ask isNull().
    record.owner = QLatin1String("");
    THDive *dive = newDive(QStringLiteral("78-1"));
    ASSERT_TRUE(m_importer->finaliseDive(dive, record));
    auto *owner = dynamic_cast<THDiver *>(record.computerItem->objectForKey(QStringLiteral("relationshipOwner")));
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(owner->valueForKey(QStringLiteral("firstName")).toString().isEmpty());
    EXPECT_TRUE(owner->valueForKey(QStringLiteral("lastName")).toString().isEmpty());
    EXPECT_EQ(dive->objectForKey(QStringLiteral("relationshipDiver")), owner);

    // Without a model, an empty owner still names the dive's diver; a null one gives none.
    THUserData emptyOwner = recordFor(QStringLiteral("Suunto"), QString(), QStringLiteral("1"));
    emptyOwner.owner = QLatin1String("");
    THDive *withEmpty = newDive(QStringLiteral("b"));
    ASSERT_TRUE(m_importer->finaliseDive(withEmpty, emptyOwner));
    // This is the diver made for the first record, found again by the empty name although this
    // record has another maker and no computer.
    EXPECT_EQ(withEmpty->objectForKey(QStringLiteral("relationshipDiver")), owner);
    THUserData noOwner = recordFor(QStringLiteral("Suunto"), QString(), QStringLiteral("1"));
    THDive *withNone = newDive(QStringLiteral("c"));
    ASSERT_TRUE(m_importer->finaliseDive(withNone, noOwner));
    EXPECT_EQ(withNone->objectForKey(QStringLiteral("relationshipDiver")), nullptr);
    EXPECT_EQ(countOf(THDiver::entityName()), 1) << "the diver without a name is made once";
}

TEST_F(ImporterTest, SitesAndDiversAreFoundThroughTheRunsIndexWhateverChangedUnderIt)
{
    THManagedObjectContext &ctx = importContext();
    // Country and location are fixed, so the name alone decides whether a site is found or made.
    auto site = [&](const char *name) {
        return m_importer->siteWithCountry(QStringLiteral("NO"), QStringLiteral("Gulen"), QString::fromLatin1(name));
    };
    // Inserts a site straight into the context, past the importer, so the importer's index gets no
    // word of it from this call.
    auto insertSite = [&](const char *name) {
        auto *made = ctx.insertNewObject<THDiveSite>(THDiveSite::entityName());
        made->setValueForKey(QStringLiteral("country"), QStringLiteral("NO"));
        made->setValueForKey(QStringLiteral("location"), QStringLiteral("Gulen"));
        made->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
        return made;
    };
    THDiveSite *stored = insertSite("Stored");
    ASSERT_TRUE(ctx.save());

    // The first look-up makes the importer read its index. "Wreck" is not stored, so it is made,
    // and later calls must find both it and the sites that were read.
    THDiveSite *wreck = site("Wreck");
    EXPECT_EQ(site("Stored"), stored) << "read with the index";
    EXPECT_EQ(site("Wreck"), wreck);
    // Made by other code of the run after the index was read: unsaved, then saved.
    THDiveSite *unsaved = insertSite("Unsaved");
    EXPECT_EQ(site("Unsaved"), unsaved);
    THDiveSite *saved = insertSite("Saved");
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(site("Saved"), saved);
    // Four sites: Stored, Wreck, Unsaved and Saved. A look-up that missed one of them would have
    // made a double and raised the count.
    EXPECT_EQ(countOf(THDiveSite::entityName()), 4);
    // Renamed, deleted, rolled back: the index is never believed blindly.
    wreck->setValueForKey(QStringLiteral("name"), QStringLiteral("Old Wreck"));
    ASSERT_TRUE(ctx.save());
    // The index may still list the renamed site under "Wreck". An entry therefore has to be
    // checked against the site's present name before it is returned, and here a new site is made.
    THDiveSite *newWreck = site("Wreck");
    EXPECT_NE(newWreck, wreck);
    EXPECT_EQ(site("Old Wreck"), wreck);
    ctx.deleteObject(stored);
    ASSERT_TRUE(ctx.save());
    THDiveSite *again = site("Stored");
    // The old pointer belongs to a deleted object, so the new site is judged by its own state and
    // not compared with it.
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isDeleted());
    // Saving here leaves "Dropped" as the only pending change, so the rollback below takes away
    // that site and nothing else.
    ASSERT_TRUE(ctx.save());
    THDiveSite *dropped = site("Dropped");
    ctx.rollback();
    THDiveSite *remade = site("Dropped");
    ASSERT_NE(remade, nullptr);
    EXPECT_TRUE(remade->isInserted()) << "the rolled-back site is made again, not answered";
    ASSERT_TRUE(ctx.save());
    // Counted through: of the four sites, Wreck lives on as Old Wreck and a new Wreck makes five;
    // Stored is deleted and made again, still five; Dropped is rolled back and remade, which gives
    // six.
    EXPECT_EQ(countOf(THDiveSite::entityName()), 6);
    Q_UNUSED(dropped);

    // Divers: by display name, a nameless one by the empty name, and one another reader inserted.
    THDiver *ann = m_importer->diverWithName(QStringLiteral("Ann Lee"));
    // Only a first name is set, so the display name is "Bob". The diver is inserted past the
    // importer, after the look-up for Ann, and must still be found.
    auto *direct = ctx.insertNewObject<THDiver>(THDiver::entityName());
    direct->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Bob"));
    ASSERT_TRUE(ctx.save());
    EXPECT_EQ(m_importer->diverWithName(QStringLiteral("Bob")), direct);
    EXPECT_EQ(m_importer->diverWithName(QStringLiteral(" Ann Lee ")), ann);
    THDiver *nameless = m_importer->diverWithName(QLatin1String(""));
    // A name of blanks is trimmed to the empty name and so leads to the same diver.
    EXPECT_EQ(m_importer->diverWithName(QLatin1String("  ")), nameless);
    EXPECT_EQ(m_importer->diverWithName(THLocalized(QStringLiteral("UnnamedDiver"))), nameless)
        << "a nameless diver shows the placeholder name";
    ASSERT_TRUE(ctx.save());
    // Ann, Bob and the nameless diver; the other look-ups only found one of these three.
    EXPECT_EQ(countOf(THDiver::entityName()), 3);
}

TEST_F(ImporterTest, ReportsReachTheHostOnTheMainThreadInOrder)
{
    RecordingHost host(nullptr);
    m_importer->setWindowController(&host);
    std::thread worker([this] {
        m_importer->updateProgressWithDives(0); // shows nothing
        m_importer->updateProgressWithDives(1);
        m_importer->updateProgressWithDives(3);
        m_importer->raiseDownloadError(QStringLiteral("cable unplugged"));
    });
    worker.join();
    // The worker has finished, but the main thread has not yet run its event loop. The reports are
    // still queued, and a host called directly from the worker would show up here.
    EXPECT_TRUE(host.calls.isEmpty()) << "nothing runs on the sending thread";
    // The error is sent last and reports arrive in order, so once the host has ended, the status
    // lines before it have been delivered too. One dive gets the singular text, three the text
    // with the number.
    ASSERT_TRUE(THTest::waitUntil([&] { return host.ended; }));
    EXPECT_EQ(host.calls,
              (QStringList{QStringLiteral("status:") + THLocalized(QStringLiteral("ImportedOne")),
                           QStringLiteral("status:") + THLocalized(QStringLiteral("Imported")).arg(3),
                           QStringLiteral("error:")
                               + THLocalized(QStringLiteral("FailedDownload"))
                                     .arg(QStringLiteral("Cressi Goa"), QStringLiteral("cable unplugged"))}));
}

// The look-up finds the computer by its maker and product as the device layer lists them; a
// computer the family does not list gets the family's last descriptor, and the log says so.
TEST_F(ImporterTest, DescriptorLookupIgnoresCaseAndFallsBackToTheFamilysLastDescriptor)
{
    struct Case {
        QString brand;
        QString model;
        thdc::family_t family;
        QString expected;
        // True where the family has no such computer and its last descriptor is given in its
        // place; the log must then say so.
        bool missed = false;
    };
    // Maker and product must both fit. The family does list a Neon, but "Suunto Neon" is still a
    // miss and gets the Cressi Goa, the family's last descriptor.
    const std::vector<Case> cases = {
        {QStringLiteral("cressi"), QStringLiteral("NEON"), thdc::FAMILY_CRESSI_GOA, QStringLiteral("Cressi Neon")},
        {QStringLiteral("Cressi"), QStringLiteral("Leonardo"), thdc::FAMILY_CRESSI_GOA, QStringLiteral("Cressi Goa"),
         true},
        {QStringLiteral("Suunto"), QStringLiteral("Neon"), thdc::FAMILY_CRESSI_GOA, QStringLiteral("Cressi Goa"), true},
        // The Wisdom 2 is of the Atom 2 family under its own name; the Wisdom of the VT Pro's.
        {QStringLiteral("Sherwood"), QStringLiteral("Wisdom 2"), thdc::FAMILY_OCEANIC_ATOM2,
         QStringLiteral("Sherwood Wisdom 2")},
        {QStringLiteral("Sherwood"), QStringLiteral("Wisdom"), thdc::FAMILY_OCEANIC_VTPRO,
         QStringLiteral("Sherwood Wisdom")},
        // Listed under other names: the newer Insight, a brand's other maker's name.
        {QStringLiteral("Sherwood"), QStringLiteral("Insight"), thdc::FAMILY_OCEANIC_ATOM2,
         QStringLiteral("Sherwood Insight 2")},
        {QStringLiteral("SeemannSub"), QStringLiteral("XP5"), thdc::FAMILY_OCEANIC_VEO250,
         QStringLiteral("Seemann XP5")},
        {QStringLiteral("Dacor"), QStringLiteral("Darwin Air"), thdc::FAMILY_MARES_DARWIN,
         QStringLiteral("Mares Darwin Air")},
        {QStringLiteral("Tusa"), QStringLiteral("IQ900 (Zen)"), thdc::FAMILY_OCEANIC_ATOM2,
         QStringLiteral("Tusa Zen (IQ-900)")},
        // No descriptor belongs to the null family.
        {QStringLiteral("Cressi"), QStringLiteral("Goa"), thdc::FAMILY_NULL, QStringLiteral("(none)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.brand + QLatin1Char(' ') + c.model).toStdString());
        // A new capture for each row keeps a message logged for one computer from satisfying the
        // check of another.
        THTest::LogCapture log;
        // The handle owns the descriptor, so the bare pointers taken from it below are good only
        // while it is in scope.
        const thdc::descriptor_handle descriptor = m_importer->descriptorForManufacturer(c.brand, c.model, c.family);
        EXPECT_EQ(vendorAndProduct(descriptor.get()), c.expected);
        if (descriptor) {
            EXPECT_EQ(thdc::descriptor_get_type(descriptor.get()), c.family);
            EXPECT_TRUE(log.contains(QStringLiteral("[Importer] Configure ") + c.expected));
            // Checked both ways: the message must appear on a miss and must be absent on a match,
            // including matches under another listed name such as Insight 2.
            EXPECT_EQ(log.contains(QStringLiteral("is listed as")), c.missed);
        }
    }
}

// libdivecomputer's descriptor for a computer of the device layer: by maker and product, else by
// model number within the family, else (a miss, which the open logs) the family's last.
TEST(LibdivecomputerLookupTest, NameThenModelNumberThenAMiss)
{
    if (!THLibdivecomputer::isAvailable())
        GTEST_SKIP() << "built without libdivecomputer";
    struct Case {
        const char *name;
        THLibdivecomputer::Computer computer;
        THLibdivecomputer::Match how;
        // Null where the product is left unchecked: the last entry of a family depends on the
        // library's own list, and without a family there is no product at all.
        const char *product;
    };
    // The rows follow the order of the search. "vt4" matches by name though its model number is 0.
    // "Vyper2" lacks the space of the listed "Vyper 2", so the name fails and number 0x10 finds
    // it. With neither fitting, the family's last is taken, and an unknown family yields nothing.
    const Case cases[] = {
        {"by name, any case",
         {unsigned(thdc::FAMILY_OCEANIC_ATOM2), 0, "oceanic", "vt4"},
         THLibdivecomputer::Match::Name,
         "VT4"},
        {"by model number",
         {unsigned(thdc::FAMILY_SUUNTO_VYPER2), 0x10, "Suunto", "Vyper2"},
         THLibdivecomputer::Match::Model,
         "Vyper 2"},
        {"a miss",
         {unsigned(thdc::FAMILY_OCEANIC_VTPRO), 0x1, "Nobody", "Nothing"},
         THLibdivecomputer::Match::FamilyLast,
         nullptr},
        {"no such family", {0x7FFF0000u, 0, "Nobody", "Nothing"}, THLibdivecomputer::Match::None, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THLibdivecomputer::Listed found;
        EXPECT_EQ(THLibdivecomputer::find(c.computer, &found), c.how);
        if (c.product) {
            EXPECT_EQ(found.product, c.product);
            EXPECT_EQ(found.family, c.computer.family);
        }
    }
}

// Ports as this system names them, under a device folder made by the test.
TEST_F(ImporterTest, SerialPortChoiceMatchesPatternsToThisSystemsPorts)
{
    const QString root = m_dir.filePath(QStringLiteral("devtree"));
    const QString ftdi = root + QStringLiteral("/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K3XYZ1-if00-port0");
    const QString slab =
        root + QStringLiteral("/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0");
    for (const QString &node : {QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1"), QStringLiteral("ttyACM0"),
                                QStringLiteral("ttyS0"), QStringLiteral("console")})
        makeFile(root + QLatin1Char('/') + node);
    // makeFile has created only the root itself, and QFile::link does not create missing folders.
    QDir().mkpath(root + QStringLiteral("/serial/by-id"));
    // The targets are relative to the folder of the link: two steps up from serial/by-id is the
    // test's root, so the links resolve inside the test tree and not in the machine's own /dev.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB1"), ftdi));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../ttyUSB0"), slab));
    // From here on the root takes the place of /dev, so a pattern such as /dev/ttyACM* finds
    // root/ttyACM0 and the outcome does not depend on the ports of the machine.
    m_importer->setDeviceRoot(root);

    struct Case {
        const char *name;
        QStringList patterns;
        QString expected;
    };
    // Patterns written with macOS names are carried over to Linux ports. "A9K*" fits serial
    // A9K3XYZ1, and the answer is the by-id link itself, not the ttyUSB1 behind it. A bare
    // "usbserial*" gives ttyUSB0, and usbmodem gives ttyACM0 even with a number such as 1411. When
    // the first pattern finds nothing, as with OSTC, the next is tried.
    const std::vector<Case> cases = {
        {"adapter serial prefix", {QStringLiteral("/dev/tty.usbserial-A9K*")}, ftdi},
        {"adapter serial exact", {QStringLiteral("/dev/tty.usbserial-A9K3XYZ1")}, ftdi},
        // Not a whole serial number: the usual cable paths come next, and the Silicon Labs
        // adapter is one of them.
        {"partial serial without star", {QStringLiteral("/dev/tty.usbserial-A9K3")}, slab},
        {"any USB-serial adapter", {QStringLiteral("/dev/tty.usbserial*")}, root + QStringLiteral("/ttyUSB0")},
        {"modem-class device", {QStringLiteral("/dev/tty.usbmodem*")}, root + QStringLiteral("/ttyACM0")},
        {"patterns in order",
         {QStringLiteral("/dev/tty.OSTC*"), QStringLiteral("/dev/tty.usbmodem1411")},
         root + QStringLiteral("/ttyACM0")},
        {"a path of this system", {QStringLiteral("/dev/ttyACM*")}, root + QStringLiteral("/ttyACM0")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_importer->getSerialPortWithLikelyMatches(c.patterns), c.expected);
    }

    // A preference that exists wins; one that no longer exists is passed over, and the diver is
    // told which port is used in its place.
    RecordingHost host(nullptr);
    m_importer->setWindowController(&host);
    // ttyS0 does not fit the pattern asked for below, so getting it shows that the preference is
    // looked at before the patterns.
    THSettings::shared().setValue(QStringLiteral("serialPort"), root + QStringLiteral("/ttyS0"));
    EXPECT_EQ(m_importer->getSerialPortWithLikelyMatches({QStringLiteral("/dev/tty.usbmodem*")}),
              root + QStringLiteral("/ttyS0"));
    THSettings::shared().setValue(QStringLiteral("serialPort"), root + QStringLiteral("/ttyUSB9"));
    EXPECT_EQ(m_importer->getSerialPortWithLikelyMatches({QStringLiteral("/dev/tty.usbmodem*")}),
              root + QStringLiteral("/ttyACM0"));
    // Reports to the host are queued even when sent from the main thread, so the event loop has to
    // run before they can be read.
    QCoreApplication::processEvents();
    // Exactly one status: the call that used the existing ttyS0 reported nothing, and only the
    // replacement of ttyUSB9 by ttyACM0 did.
    EXPECT_EQ(host.callsOf(QStringLiteral("status")),
              QStringList{THLocalized(QStringLiteral("SerialPortChosenGone"))
                              .arg(root + QStringLiteral("/ttyUSB9"), root + QStringLiteral("/ttyACM0"))});
    // The host is local to this test while the importer lives on until TearDown, so the importer
    // must forget it first.
    m_importer->setWindowController(nullptr);
    THSettings::shared().remove(QStringLiteral("serialPort"));
}

TEST_F(ImporterTest, SerialPortChoiceWithoutUsualCablesTakesTheFirstPortOrNone)
{
    const QString root = m_dir.filePath(QStringLiteral("devtree2"));
    QDir().mkpath(root);
    m_importer->setDeviceRoot(root);
    THTest::LogCapture log;
    EXPECT_EQ(m_importer->getSerialPortWithLikelyMatches({QStringLiteral("/dev/tty.usbserial*")}), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("[Importer] No serial ports found.")));

    // The port appears after the first call, so finding it shows that the ports are listed anew
    // each time. rfcomm0 fits neither the pattern nor a usual cable and is taken simply as the
    // first port there is.
    makeFile(root + QStringLiteral("/rfcomm0"));
    EXPECT_EQ(m_importer->getSerialPortWithLikelyMatches({QStringLiteral("/dev/tty.usbserial*")}),
              root + QStringLiteral("/rfcomm0"));
}

TEST(SerialPortPatternTest, ByIdNamesGiveTheirSerialNumber)
{
    struct Case {
        QString name;
        QString serial;
    };
    // The serial is the piece between the last underscore and "-if", with or without a "-port0"
    // after it. That rule also yields "D" from "Controller_D", a word of the product name, so a
    // result need not be a true serial number. A name without this form gives an empty string.
    const std::vector<Case> cases = {
        {QStringLiteral("usb-FTDI_FT232R_USB_UART_A9K3XYZ1-if00-port0"), QStringLiteral("A9K3XYZ1")},
        {QStringLiteral("usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0"), QStringLiteral("D")},
        {QStringLiteral("usb-Keyspan_USA-19H_2A1B-if00"), QStringLiteral("2A1B")},
        {QStringLiteral("pci-serial"), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THSerialPortPattern::serialOfByIdName(c.name), c.serial) << c.name.toStdString();
}

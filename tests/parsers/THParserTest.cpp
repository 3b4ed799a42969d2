// The shared steps of every parser: results and errors, the duplicate check, the device of a
// refresh, the reset of a refreshed dive, the parser table, and above all that a parse that does
// not succeed leaves the context as it found it.

#include "THParserTestSupport.h"

#include "model/THDataModel.h"
#include "model/THGearItem.h"
#include "parsers/THParseRefresh.h"
#include "parsers/THParser.h"
#include "parsers/THParserRegistry.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THSQLPredicateTranslator.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THUndoManager.h"
#include "support/THRawSQLite.h"
#include "support/THTestSupport.h"

#include <QFile>

#include <sqlite3.h>

using namespace THParserTest;

namespace {

// A parser of a made-up log: "<id>|<depth>[|FAIL][|SAVE]". It goes through every shared step;
// "FAIL" makes it fail after it has changed the dive (after a save of the context with "SAVE").
class THFakeParser : public THParser {
public:
    using THParser::THParser;

protected:
    // The shared steps build on each other. openRefresh() comes first because a refreshed dive
    // supplies the raw data and the device that checkDevice() and data() need. The duplicate check
    // precedes prepareDive(), so a known dive is reported before a new one is made.
    THParseResult parseDive() override
    {
        if (!openRefresh() || !checkDevice())
            return THParseResultFailed;
        const QList<QByteArray> fields = data().split('|');
        // With serial 77 the log "A|12" gets the identifier 77-A and a maximum depth of 12.
        const QString id = QStringLiteral("%1-%2").arg(serial(), QString::fromLatin1(fields.value(0)));
        // The identifier is on the parser after this returns true, although setIdentifier() below
        // is not reached; the test of the import modes relies on that.
        if (shouldSkipExistingDive(id))
            return THParseResultDiveExists;
        // A download keeps an identifier it was given, while a refresh always takes the one built
        // from the log.
        if (identifier().isEmpty() || isRefresh())
            setIdentifier(id);
        if (!prepareDive())
            return THParseResultFailed;
        dive()->setValueForKey(QStringLiteral("maxDepth"), fields.value(1).toDouble());
        // The text differs from the notes of storedDive(), so a failed refresh that doesn't
        // restore them shows in the snapshot.
        dive()->setValueForKey(QStringLiteral("notes"), QStringLiteral("overwritten"));
        insertEvent(THEventTypeGasChange, 30, QStringLiteral("switch"));
        addTank(32, 0, 3000, 1000, 600);
        // Saves half-way through the parse. A later failure then has changes to take back that are
        // already in the store, not just pending in the context.
        if (fields.contains("SAVE") && !moc()->save())
            return fail(QStringLiteral("Could not save."));
        if (fields.contains("FAIL"))
            return fail(QStringLiteral("Broken log."));
        // Reached on success only, so a failed parse never writes the new version.
        setParserTypeAndVersion(QStringLiteral("fake_parser"), 2);
        return THParseResultSuccess;
    }
};

}

// Makes the fake parser findable by the type it stamps on its dives. Type and version must match
// the call to setParserTypeAndVersion() above: a higher version here would leave each refreshed
// dive open to yet another refresh.
TH_REGISTER_PARSER(THFakeParser, "fake_parser", 2)

namespace {

class ParserFrameworkTest : public ParserStoreTest {
protected:
    // Leaves the identifier unset, so the parser builds it from the log. The parser belongs to the
    // caller, who can read its dive and error afterwards.
    THParseResult download(const QByteArray &bytes, THFakeParser &parser)
    {
        parser.setManufacturer(QStringLiteral("Acme"));
        parser.setDevice(QStringLiteral("Reef 2"));
        parser.setSerial(QStringLiteral("77"));
        parser.setData(bytes);
        parser.setMoc(&context());
        return parser.parse();
    }

    // A stored dive as the fake parser wrote it, with a photo event, a bookmark with text and
    // one without, saved.
    THDive *storedDive(const QByteArray &raw = QByteArrayLiteral("A|12"))
    {
        THFakeParser parser;
        EXPECT_EQ(download(raw, parser), THParseResultSuccess);
        THDive *dive = parser.dive();
        // Names manufacturer and device in one text, from which a refresh takes both. Without it
        // the refresh would find no device and fail.
        dive->setValueForKey(QStringLiteral("dataSource"), QStringLiteral("Acme Reef 2"));
        // One below the registered version 2, so that the dive counts as older and a refresh is
        // offered.
        dive->setValueForKey(QStringLiteral("parserVersion"), 1);
        dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("my notes"));
        // The three events cover both outcomes of a refresh: the photo at 100 and the bookmark
        // with text at 200 stay, the bookmark without text at 300 goes.
        addEvent(dive, THEventTypeImage, 100);
        addEvent(dive, THEventTypeBookmark, 200, QStringLiteral("turtle"));
        addEvent(dive, THEventTypeBookmark, 300);
        save();
        return dive;
    }
};

TEST_F(ParserFrameworkTest, ParseErrorCarriesItsMessageUnderDetail)
{
    const THError error = THParseError(QStringLiteral("Broken."));
    EXPECT_EQ(error.domain, QStringLiteral("Parse Error"));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.userInfo.value(QStringLiteral("detail")).toString(), QStringLiteral("Broken."));
    EXPECT_EQ(THParseErrorDetail(error), QStringLiteral("Broken."));
}

// The base class has no layout of its own and must answer with an error of its own rather than
// store an empty dive.
TEST_F(ParserFrameworkTest, BaseParserHasNoDecoder)
{
    THParser parser;
    parser.setMoc(&context());
    EXPECT_EQ(parser.parse(), THParseResultNotImplemented);
    EXPECT_EQ(THParseErrorDetail(parser.error()), QStringLiteral("parse not implemented"));
    EXPECT_EQ(countOf(THDive::entityName()), 0);
}

// The parser is given no identifier, so 77-A shows that it was built from the serial and the log.
// The computer's name is manufacturer and device joined by a space.
TEST_F(ParserFrameworkTest, DownloadFillsTheDiveAndStampsIt)
{
    THFakeParser parser;
    ASSERT_EQ(download("A|12", parser), THParseResultSuccess);
    THDive *dive = parser.dive();
    ASSERT_NE(dive, nullptr);
    EXPECT_EQ(dive->identifier(), QStringLiteral("77-A"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("Acme Reef 2"));
    EXPECT_EQ(dive->computerSerial(), QStringLiteral("77"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("rawData")).toByteArray(), QByteArrayLiteral("A|12"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("parserType")).toString(), QStringLiteral("fake_parser"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("parserVersion")).toInt(), 2);
    EXPECT_EQ(tanksOf(dive), (std::vector<TankRow>{{1, 32, 0, 3000, 1000, 600}}));
    // The context's lack of an undo manager is kept.
    EXPECT_EQ(context().undoManager(), nullptr);
}

TEST_F(ParserFrameworkTest, ExistingDiveIsReportedInEveryModeButAllDives)
{
    // The setting holds the mode's key; logbooks of older versions hold its localized title.
    struct Case {
        // The key of the import mode, which is also the key of its localized title.
        const char *modeKey;
        bool storedAsTitle;
        THParseResult result;
        int dives;
    };
    for (const Case &c : {Case{"ImportModeOnlyNewDives", false, THParseResultDiveExists, 1},
                          Case{"ImportModeCheckAll", false, THParseResultDiveExists, 1},
                          Case{"ImportModeAllDives", false, THParseResultSuccess, 2},
                          Case{"ImportModeOnlyNewDives", true, THParseResultDiveExists, 1},
                          Case{"ImportModeAllDives", true, THParseResultSuccess, 2}}) {
        SCOPED_TRACE(std::string(c.modeKey) + (c.storedAsTitle ? " as title" : " as key"));
        // Pending changes are dropped first and the stored dives deleted after, so each case
        // starts with the single dive inserted below.
        context().reset();
        for (THDive *d : dives())
            context().deleteObject(d);
        save();
        insertDive(QStringLiteral("77-A"));
        const QString key = QString::fromLatin1(c.modeKey);
        // A title is stored in the language of the running program, so it is looked up here the
        // same way the settings would have held it.
        THSettings::shared().setValue(QStringLiteral("import.mode"), c.storedAsTitle ? THLocalized(key) : key);
        THFakeParser parser;
        EXPECT_EQ(download("A|12", parser), c.result);
        // The identifier must be known in both outcomes, also when the download stops at the
        // existing dive.
        EXPECT_EQ(parser.identifier(), QStringLiteral("77-A"));
        EXPECT_EQ(countOf(THDive::entityName()), c.dives);
    }
}

// Answers of SQLite on a store file of the tests, read over a connection of their own.
class RawLogbook : public THTest::RawSQLite {
public:
    using RawSQLite::RawSQLite;

    // The indexes of table whose only column is column.
    QStringList indexesOn(const QString &table, const QString &column)
    {
        // group_concat() joins the columns of an index with commas, so an index over two columns
        // gives "a,b" and doesn't match a single name. The look-up needs an index that holds the
        // identifier alone.
        return this->column(QStringLiteral("SELECT l.name FROM pragma_index_list(?1) l "
                                           "WHERE (SELECT group_concat(name) FROM pragma_index_info(l.name)) = ?2"),
                            {table, column});
    }
    // SQLite's plan for a count of the entity's rows that match predicate, as the store counts.
    QString countPlan(const THEntityDescription *entity, const THPredicatePtr &predicate)
    {
        // The callback would turn objects in the predicate into their keys. The predicates used
        // here compare text, so it has nothing to find.
        THSQLPredicateTranslator translator(
            entity, [](const QVariant &, const THEntityDescription **, qint64 *) { return false; });
        THStoreQuery query;
        if (!translator.translate(predicate, &query)) {
            ADD_FAILURE() << "the predicate is not answered by SQLite alone";
            return {};
        }
        // Values left unbound are NULL: the plan is the same.
        return plan(QStringLiteral("SELECT count(*) FROM \"%1\" t%2 WHERE %3")
                        .arg(entity->storage().table, query.joins, query.where));
    }
};

// A download checks every dive against the logbook by its identifier; in a logbook of thousands
// of dives that look-up must go through an index, which a logbook made before the index existed
// gains at its next writable open. A read-only logbook is checked without it, with the same answers.
TEST_F(ParserFrameworkTest, DuplicateCheckFindsDivesThroughTheIdentifierIndexAlsoInOlderLogbooks)
{
    insertDive(QStringLiteral("77-A"));
    // The raw connection below reads the file, which holds the dive only after a save.
    save();
    const THEntityDescription *entity = m_coordinator->managedObjectModel()->entityForName(THDive::entityName());
    ASSERT_NE(entity, nullptr);
    bool isRelationship = false;
    int attribute = -1;
    // Table and column names are taken from the model, so the test doesn't depend on how the store
    // spells them.
    ASSERT_TRUE(entity->lookupProperty(QStringLiteral("identifier"), &isRelationship, &attribute));
    const QString table = entity->storage().table;
    const QString column = entity->storage().attributeColumns[attribute];
    const THPredicatePtr check =
        THPredicate::predicateWithFormat(QStringLiteral("identifier == %@"), {QStringLiteral("77-A")});
    const QString path = m_dir.filePath(QStringLiteral("Thalvon.sqlite"));
    // SQLite words an indexed look-up as SEARCH and a full read of the table as SCAN, with t as
    // the alias used in countPlan(). Looking for INDEX separately also accepts a covering index
    // and leaves out a search by primary key.
    auto usesIndex = [](const QString &plan) {
        return plan.startsWith(QLatin1String("SEARCH t USING")) && plan.contains(QLatin1String("INDEX"));
    };
    {
        RawLogbook raw(path);
        const QStringList made = raw.indexesOn(table, column);
        ASSERT_EQ(made.size(), 1) << "a new logbook has the index";
        EXPECT_TRUE(usesIndex(raw.countPlan(entity, check))) << raw.countPlan(entity, check).toStdString();
    }
    // The logbook as an older version left it.
    m_context.reset();
    // The store is closed before the raw connection drops the index, and the context goes before
    // the coordinator it works on.
    m_coordinator.reset();
    {
        RawLogbook raw(path);
        for (const QString &index : raw.indexesOn(table, column))
            ASSERT_TRUE(raw.exec(QStringLiteral("DROP INDEX \"%1\"").arg(index)));
        // Without this the later checks would prove little: it shows that the plan really changes
        // when the index is gone.
        EXPECT_FALSE(usesIndex(raw.countPlan(entity, check))) << "the plan shows whether the index is read";
    }
    // Read-only has to come first. The writable open puts the index back into the file, after
    // which the read-only case would find it.
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        m_coordinator = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        ASSERT_TRUE(m_coordinator->addPersistentStore(path, {{THStoreOption::ReadOnly, readOnly}}, &error))
            << error.toString().toStdString();
        m_context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, m_coordinator);
        {
            RawLogbook raw(path);
            EXPECT_EQ(raw.indexesOn(table, column).size(), readOnly ? 0 : 1);
            EXPECT_EQ(usesIndex(raw.countPlan(entity, check)), !readOnly) << raw.countPlan(entity, check).toStdString();
        }
        // A is the dive saved at the start and must be found; B is new and must be accepted. Both
        // answers have to be right with and without the index.
        for (const auto &[bytes, result] : {std::pair{QByteArrayLiteral("A|12"), THParseResultDiveExists},
                                            std::pair{QByteArrayLiteral("B|12"), THParseResultSuccess}}) {
            THFakeParser parser;
            EXPECT_EQ(download(bytes, parser), result) << bytes.toStdString();
        }
        // Discards the new dive of B, which is unsaved, before the context closes.
        context().rollback();
        m_context.reset();
        m_coordinator.reset();
    }
}

TEST_F(ParserFrameworkTest, FailedDownloadLeavesNothingBehind)
{
    // One log fails with its changes still pending, the other after they were saved, which needs a
    // real removal from the store.
    for (const QByteArray &raw : {QByteArrayLiteral("A|12|FAIL"), QByteArrayLiteral("A|12|SAVE|FAIL")}) {
        SCOPED_TRACE(raw.toStdString());
        THFakeParser parser;
        EXPECT_EQ(download(raw, parser), THParseResultFailed);
        EXPECT_EQ(THParseErrorDetail(parser.error()), QStringLiteral("Broken log."));
        // A failed download gives up its dive, so no caller can go on with an object that was
        // taken back. A failed refresh, by contrast, still answers its dive.
        EXPECT_EQ(parser.dive(), nullptr);
        EXPECT_EQ(countOf(THDive::entityName()), 0);
        EXPECT_EQ(countOf(QStringLiteral("Event")), 0);
        EXPECT_EQ(countOf(QStringLiteral("TankAndGas")), 0);
        EXPECT_EQ(context().undoManager(), nullptr);
        // What a helper saved on the way is taken back by the next save too.
        save();
        // Dropping what the context holds makes the counts below come from the store, where a dive
        // left by the save inside the parse would be seen.
        context().reset();
        EXPECT_EQ(countOf(THDive::entityName()), 0);
        EXPECT_EQ(countOf(QStringLiteral("TankAndGas")), 0);
    }
}

TEST_F(ParserFrameworkTest, RefreshTakesTheDeviceFromTheDataSourceOrTheComputerItem)
{
    struct Case {
        const char *dataSource;
        bool computerItem;
        const char *manufacturer; // null: the refresh fails for want of a device
        const char *device;
    };
    // The first word of the data source is the manufacturer and the rest the device, without a
    // closing part in brackets. A data source with both wins over the computer item. One word or
    // an empty text isn't enough: the item then supplies both names, and without an item the
    // refresh fails.
    const Case cases[] = {
        {"Oceanic Atom 3.1 (ios)", false, "Oceanic", "Atom 3.1"},
        {"Acme Reef 2", true, "Acme", "Reef 2"},
        {"Acme", true, "Acme Gear", "Reef Item"},
        {"Manual", true, "Acme Gear", "Reef Item"},
        {"", true, "Acme Gear", "Reef Item"},
        {"Manual", false, nullptr, nullptr},
        {"Oceanic", false, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataSource);
        THDive *dive = insertDive(QStringLiteral("d"));
        dive->setValueForKey(QStringLiteral("rawData"), QByteArrayLiteral("A|5"));
        dive->setValueForKey(QStringLiteral("computerSerial"), QStringLiteral("77"));
        dive->setValueForKey(QStringLiteral("dataSource"), QString::fromLatin1(c.dataSource));
        // A computer of another serial and a non-computer of the same serial are passed over.
        auto addItem = [&](const char *type, const char *serial) {
            auto *item = context().insertNewObject<THGearItem>(THGearItem::entityName());
            item->setValueForKey(QStringLiteral("type"), QString::fromLatin1(type));
            item->setValueForKey(QStringLiteral("serial"), QString::fromLatin1(serial));
            item->setValueForKey(QStringLiteral("manufacturer"), QStringLiteral("Acme Gear"));
            item->setValueForKey(QStringLiteral("name"), QStringLiteral("Reef Item"));
            dive->addObjectForKey(QStringLiteral("relationshipGearItems"), item);
        };
        // Each of these two matches in one respect only, the type or the serial. They have the
        // same names as the right item, but in the cases without it the refresh must fail all the
        // same.
        addItem("Computer", "78");
        addItem("Mask", "77");
        if (c.computerItem)
            addItem("Computer", "77");
        save();

        // Passing a dive makes this a refresh. Manufacturer, device, serial and raw data are not
        // set here, because the parser has to find them itself.
        THFakeParser parser(dive);
        parser.setMoc(&context());
        const THParseResult result = parser.parse();
        if (!c.manufacturer) {
            EXPECT_EQ(result, THParseResultFailed);
            EXPECT_EQ(THParseErrorDetail(parser.error()), THParseMessageNoDevice);
        } else {
            EXPECT_EQ(result, THParseResultSuccess);
            EXPECT_EQ(parser.manufacturer(), QString::fromLatin1(c.manufacturer));
            EXPECT_EQ(parser.device(), QString::fromLatin1(c.device));
        }
        // Removed so that the next case, which inserts a dive with the same identifier, starts
        // without this one.
        context().deleteObject(dive);
        save();
    }
}

TEST_F(ParserFrameworkTest, RefreshRebuildsTanksAndEventsButKeepsPhotosAndNamedBookmarks)
{
    THDive *dive = storedDive();
    THFakeParser parser(dive);
    parser.setMoc(&context());
    ASSERT_EQ(parser.parse(), THParseResultSuccess);
    EXPECT_EQ(parser.dive(), dive);
    // The gas change appears once, although the download had already made one at the same time:
    // the old one was removed first. The bookmark without text is gone.
    EXPECT_EQ(eventsOf(dive), (std::vector<EventRow>{{THEventTypeGasChange, 30, QStringLiteral("switch")},
                                                     {THEventTypeImage, 100, QString()},
                                                     {THEventTypeBookmark, 200, QStringLiteral("turtle")}}));
    // One row, not two: the tank of the download is replaced rather than added to.
    EXPECT_EQ(tanksOf(dive), (std::vector<TankRow>{{1, 32, 0, 3000, 1000, 600}}));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("parserVersion")).toInt(), 2);
    EXPECT_EQ(countOf(THDive::entityName()), 1);
}

TEST_F(ParserFrameworkTest, RefreshWithoutRawDataFails)
{
    THDive *dive = storedDive();
    // An invalid value clears the attribute, as in a dive that was never downloaded.
    dive->setValueForKey(QStringLiteral("rawData"), QVariant());
    save();
    const QString before = snapshotOf(dive);
    THFakeParser parser(dive);
    parser.setMoc(&context());
    EXPECT_EQ(parser.parse(), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(parser.error()), QStringLiteral("No data found."));
    EXPECT_EQ(snapshotOf(dive), before);
}

TEST_F(ParserFrameworkTest, RefreshNeverReportsAnExistingDive)
{
    // The stored dive already has the identifier 77-A that the refresh builds again. The duplicate
    // check must not take the dive for its own duplicate.
    THDive *dive = storedDive();
    THFakeParser parser(dive);
    parser.setMoc(&context());
    EXPECT_EQ(parser.parse(), THParseResultSuccess);
}

TEST_F(ParserFrameworkTest, FailedRefreshLeavesTheDiveAsItWas)
{
    // Four rounds: with and without an undo manager, and failing before or after a save. The
    // parser has to restore the dive in each of them, so it can't rely on the user's undo manager
    // being there.
    for (const bool withUndo : {false, true}) {
        for (const QByteArray &raw : {QByteArrayLiteral("A|40|FAIL"), QByteArrayLiteral("A|40|SAVE|FAIL")}) {
            SCOPED_TRACE(raw.toStdString() + (withUndo ? " with undo" : " without undo"));
            context().reset();
            if (withUndo)
                context().setUndoManager(std::make_shared<THUndoManager>());
            THDive *dive = storedDive();
            // An earlier user change that must stay undoable.
            dive->setValueForKey(QStringLiteral("visibility"), QStringLiteral("good"));
            // Records the change of visibility as a step of its own before the parse begins.
            context().processPendingChanges();
            dive->setValueForKey(QStringLiteral("rawData"), raw);
            // Taken after the failing log was put in, so the log itself and the depth of 12 from
            // the first download are part of what must come back. The depth 40 in the log must not
            // show.
            const QString before = snapshotOf(dive);

            THFakeParser parser(dive);
            parser.setMoc(&context());
            EXPECT_EQ(parser.parse(), THParseResultFailed);
            EXPECT_EQ(parser.dive(), dive);
            EXPECT_EQ(snapshotOf(dive), before);
            save();
            // After the reset the dive is fetched anew from the store. The earlier pointer is no
            // longer used, and the comparison covers what was really saved.
            context().reset();
            ASSERT_EQ(dives().size(), 1);
            EXPECT_EQ(snapshotOf(dives().first()), before);
            // Taking the changes back must not leave them to be redone, or the user could bring in
            // the failed parse with a redo. Without an undo manager none may stay behind either.
            if (withUndo)
                EXPECT_FALSE(context().undoManager()->canRedo());
            else
                EXPECT_EQ(context().undoManager(), nullptr);
            for (THDive *d : dives())
                context().deleteObject(d);
            save();
            // Takes the undo manager away again for the rounds that follow.
            context().setUndoManager(nullptr);
        }
    }
}

TEST_F(ParserFrameworkTest, FailedRefreshKeepsTheUserUndoHistory)
{
    context().setUndoManager(std::make_shared<THUndoManager>());
    THDive *dive = storedDive();
    dive->setValueForKey(QStringLiteral("rawData"), QByteArrayLiteral("A|12|FAIL"));
    // Empties the history, so that the change of visibility is the step that must be left at the
    // end.
    context().undoManager()->removeAllActions();
    dive->setValueForKey(QStringLiteral("visibility"), QStringLiteral("good"));
    context().processPendingChanges();

    THFakeParser parser(dive);
    parser.setMoc(&context());
    ASSERT_EQ(parser.parse(), THParseResultFailed);
    EXPECT_FALSE(context().undoManager()->canRedo());
    // The one undo step is still the user's own change.
    context().undoManager()->undo();
    // The value was absent before the change, so one undo has to make it absent again. Nothing
    // else may be left to undo after that.
    EXPECT_FALSE(dive->valueForKey(QStringLiteral("visibility")).isValid());
    EXPECT_FALSE(context().undoManager()->canUndo());
}

TEST_F(ParserFrameworkTest, SuccessfulRefreshIsOneUndoStep)
{
    context().setUndoManager(std::make_shared<THUndoManager>());
    THDive *dive = storedDive();
    // The steps of the download and of storedDive() are dropped, so that whatever can be undone
    // later comes from the refresh.
    context().undoManager()->removeAllActions();
    const QString before = snapshotOf(dive);

    THFakeParser parser(dive);
    parser.setMoc(&context());
    ASSERT_EQ(parser.parse(), THParseResultSuccess);
    EXPECT_NE(snapshotOf(dive), before);
    EXPECT_EQ(context().undoManager()->undoActionName(), THLocalized(QStringLiteral("RefreshDive")));
    // A single undo has to bring back the depth, notes, tanks, events and parser version together.
    // A second step left over would mean that the refresh was recorded in pieces.
    context().undoManager()->undo();
    EXPECT_EQ(snapshotOf(dive), before);
    EXPECT_FALSE(context().undoManager()->canUndo());
}

// This is the case of refreshing several dives as one action: the caller opens the group and the
// parsers work inside it. A parser that reverted by undoing the whole group would also undo the
// dive before it.
TEST_F(ParserFrameworkTest, ParsesInsideAnOpenUndoGroupJoinItAndAFailureRevertsOnlyItself)
{
    context().setUndoManager(std::make_shared<THUndoManager>());
    THDive *first = storedDive();
    THDive *second = storedDive(QByteArrayLiteral("B|30"));
    // The raw data now ends in FAIL. It is saved and the history emptied afterwards, so this
    // change is no part of the group under test.
    second->setValueForKey(QStringLiteral("rawData"), QByteArrayLiteral("B|30|FAIL"));
    save();
    context().undoManager()->removeAllActions();
    const QString firstBefore = snapshotOf(first);
    const QString secondBefore = snapshotOf(second);

    THUndoManager *undo = context().undoManager();
    undo->beginUndoGrouping();
    THFakeParser good(first);
    good.setMoc(&context());
    EXPECT_EQ(good.parse(), THParseResultSuccess);
    // Kept to show two things: that the failure of the second dive doesn't touch the first, and
    // that a redo arrives at the same state.
    const QString firstAfter = snapshotOf(first);
    EXPECT_NE(firstAfter, firstBefore);
    THFakeParser bad(second);
    bad.setMoc(&context());
    EXPECT_EQ(bad.parse(), THParseResultFailed);
    EXPECT_TRUE(bad.hasError());
    EXPECT_EQ(snapshotOf(second), secondBefore) << "the failing dive is back as it was";
    EXPECT_EQ(snapshotOf(first), firstAfter) << "the dive before keeps its new values";
    // Set while the group is still open, so the name given here replaces the one a refresh alone
    // would have and belongs to the one step for both dives.
    undo->setActionName(QStringLiteral("Refresh"));
    undo->endUndoGrouping();

    // One step takes both back; redo gives the refreshed dive again.
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Refresh"));
    undo->undo();
    EXPECT_EQ(snapshotOf(first), firstBefore);
    EXPECT_EQ(snapshotOf(second), secondBefore);
    EXPECT_FALSE(undo->canUndo());
    undo->redo();
    EXPECT_EQ(snapshotOf(first), firstAfter);
    EXPECT_EQ(snapshotOf(second), secondBefore);
}

// Types are compared exactly, upper and lower case included. An unknown type gives version 0 and
// no parser, instead of a parser that happens to be similar.
TEST_F(ParserFrameworkTest, RegistryFindsParsersByExactType)
{
    THParserRegistry &registry = THParserRegistry::shared();
    EXPECT_TRUE(registry.parserTypes().contains(QStringLiteral("fake_parser")));
    EXPECT_EQ(registry.currentVersionForType(QStringLiteral("fake_parser")), 2);
    EXPECT_EQ(registry.currentVersionForType(QStringLiteral("Fake_Parser")), 0);
    EXPECT_EQ(registry.createParser(QStringLiteral("nothing"), nullptr), nullptr);
    EXPECT_NE(dynamic_cast<THFakeParser *>(registry.createParser(QStringLiteral("fake_parser"), nullptr).get()),
              nullptr);
    // The registry refuses an empty type, a version of 0 and a missing factory. Version 0 is its
    // answer for an unknown type, so no parser may claim it.
    EXPECT_FALSE(registry.registerParser(QString(), 1, [](THDive *) { return std::unique_ptr<THParser>(); }));
    EXPECT_FALSE(registry.registerParser(QStringLiteral("x"), 0, [](THDive *) { return std::unique_ptr<THParser>(); }));
    EXPECT_FALSE(registry.registerParser(QStringLiteral("x"), 1, {}));
}

TEST_F(ParserFrameworkTest, RefreshIsOfferedForRawDataOfAKnownParserThatIsOlder)
{
    struct Case {
        const char *name;
        QByteArray raw;
        const char *type;
        int version;
        bool force;
        bool offered;
    };
    // Forcing sets aside the version check and nothing else: without raw data or without a known
    // parser a refresh isn't offered, forced or not.
    const Case cases[] = {
        {"older version", "A|1", "fake_parser", 1, false, true},
        {"current version", "A|1", "fake_parser", 2, false, false},
        {"current version, forced", "A|1", "fake_parser", 2, true, true},
        {"no raw data", QByteArray(), "fake_parser", 1, true, false},
        {"no raw data, older version", QByteArray(), "fake_parser", 1, false, false},
        {"no raw data, unknown type", QByteArray(), "av1_style_parser", 0, true, false},
        {"unknown type", "A|1", "av1_style_parser", 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THDive *dive = insertDive(QStringLiteral("x"));
        // Missing raw data is stored as an absent value, not as an empty byte array.
        dive->setValueForKey(QStringLiteral("rawData"), c.raw.isEmpty() ? QVariant() : QVariant(c.raw));
        dive->setValueForKey(QStringLiteral("parserType"), QString::fromLatin1(c.type));
        dive->setValueForKey(QStringLiteral("parserVersion"), c.version);
        EXPECT_EQ(THParseRefresh::canRefreshDive(dive, c.force), c.offered);
    }
}

TEST_F(ParserFrameworkTest, RefreshDiveRunsTheParserOfTheStoredType)
{
    THDive *dive = storedDive("B|33");
    // A wrong depth is put in so that the 33 from the log "B|33" can only come from the refresh.
    dive->setValueForKey(QStringLiteral("maxDepth"), 1.0);
    THError error;
    EXPECT_EQ(THParseRefresh::refreshDive(dive, &context(), &error), THParseResultSuccess);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 33.0);

    dive->setValueForKey(QStringLiteral("parserType"), QStringLiteral("av1_style_parser"));
    const QString before = snapshotOf(dive);
    // No parser is found for the type, so the answer is an error of the refresh itself and the
    // dive must not be touched.
    EXPECT_EQ(THParseRefresh::refreshDive(dive, &context(), &error), THParseResultNotImplemented);
    EXPECT_EQ(THParseErrorDetail(error), THParseRefresh::THParseMessageUnsupportedSource);
    EXPECT_EQ(snapshotOf(dive), before);

    dive->setValueForKey(QStringLiteral("parserType"), QStringLiteral("fake_parser"));
    dive->setValueForKey(QStringLiteral("rawData"), QByteArrayLiteral("B|50|FAIL"));
    // The depth is 33 at this point and the log says 50. A failed refresh that kept the new depth
    // would differ from this snapshot.
    const QString beforeFailure = snapshotOf(dive);
    EXPECT_EQ(THParseRefresh::refreshDive(dive, &context(), &error), THParseResultFailed);
    EXPECT_EQ(THParseErrorDetail(error), QStringLiteral("Broken log."));
    EXPECT_EQ(snapshotOf(dive), beforeFailure);
}

}

// The search's folded texts of every dive, read from the store as a long list's window reads them
// (in blocks, packed where they can be), against a fresh read of each dive's fields from the dive
// itself as the oracle; and what they say of dives for search words, against the words looked
// for in those texts.

#include "app/THAppTestSupport.h"
#include "app/THSearchFoldedTexts.h"
#include "app/THShellTestSupport.h"
#include "app/THWindowController.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "platform/store/THDerivedTable.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THKeyValueCoding.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THRelationshipDescription.h"
#include "platform/store/THValue.h"
#include "support/THRawSQLite.h"

#include <limits>

#include <gtest/gtest.h>

using THShellTest::Logbook;

namespace {

using Texts = THSearchFoldedTexts;
const QChar kSeparator = Texts::Entry::separator;

QStringList searchFields()
{
    return THWindowController::searchFieldsForKind(THViewController::Kind::Dives);
}

// Each searched field of the dive read afresh from the dive and folded as the search compares it.
QList<QStringList> freshTexts(const THManagedObject *dive)
{
    QList<QStringList> texts;
    for (const QString &field : searchFields()) {
        const bool any = field.startsWith(QLatin1String("ANY "));
        const QVariant value = dive->valueForKeyPath(any ? field.mid(4) : field);
        QStringList folded;
        for (const QVariant &text : any ? THKVC::collectionMembers(value) : QVariantList{value})
            if (text.typeId() == QMetaType::QString)
                folded << THValue::fold(text.toString(), true, true);
        texts << folded;
    }
    return texts;
}

QString joined(const QList<QStringList> &texts)
{
    QString all;
    for (const QStringList &field : texts)
        for (const QString &text : field)
            all += text + kSeparator;
    return all;
}

// 3,200 dives (read in three blocks: 1,000, 2,000 and the rest): sites with accents, buddies, tags, dive types, divers
// (whose names their objects work out), boats (some empty), dives with no text at all, and some
// texts holding the separator (which are not packed).
void fill(Logbook &book)
{
    THManagedObject *sites[3] = {book.site(QStringLiteral("Reef Garden"), QStringLiteral("Égypte")),
                                 book.site(QStringLiteral("Blue Hole"), QStringLiteral("Malta")),
                                 book.site(QStringLiteral("Ånge Wall"), QString())};
    THManagedObject *diver = book.diver(QStringLiteral("Jo"), QStringLiteral("Diaz"));
    THManagedObject *night = book.tag(QStringLiteral("Night"), {});
    for (int i = 1; i <= 3200; ++i) {
        if (i % 400 == 7) {
            book.dive({{QStringLiteral("diveNumber"), i}});
            continue;
        }
        QString boat = i % 9 == 0 ? QString(QLatin1String("")) : QStringLiteral("Calm %1").arg(i);
        if (i % 650 == 11)
            boat = QStringLiteral("Split") + kSeparator + QStringLiteral("Boat");
        THManagedObject *dive = book.dive({{QStringLiteral("diveNumber"), i}, {QStringLiteral("boatName"), boat}});
        dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), sites[i % 3]);
        if (i % 5 == 0)
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
        if (i % 7 == 0)
            dive->addObjectForKey(QStringLiteral("relationshipTags"), night);
        if (i % 11 == 0)
            for (const QString &name : {QStringLiteral("Ana"), QStringLiteral("Lea")}) {
                THManagedObject *buddy =
                    dive->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("Buddy"));
                buddy->setValueForKey(QStringLiteral("name"), name);
                dive->addObjectForKey(QStringLiteral("relationshipBuddies"), buddy);
            }
    }
}

// Gives the dive of key from the key to in the closed logbook file db: its rows and every link
// to it, as another program writing the file may have given it.
void moveDiveKey(THTest::RawSQLite &db, qint64 from, qint64 to)
{
    const THManagedObjectModelPtr &model = THDataModel::currentModel();
    const THEntityDescription *dive = model->entityForName(THDive::entityName());
    const auto update = [&db, from, to](const QString &table, const QString &column) {
        const QString sql =
            QStringLiteral("UPDATE \"%1\" SET %2 = %3 WHERE %2 = %4").arg(table, column).arg(to).arg(from);
        ASSERT_TRUE(db.exec(sql)) << sql.toStdString();
    };
    QStringList rows{dive->storage().table};
    rows += dive->storage().lazyTables;
    for (const THDerivedTableDescription &table : dive->derivedTables())
        if (!db.column(QStringLiteral("SELECT name FROM sqlite_master WHERE name = '%1'").arg(table.table())).isEmpty())
            rows << table.table();
    for (const QString &table : std::as_const(rows))
        update(table, QStringLiteral("Z_PK"));
    for (int e = 0; e < model->entityCount(); ++e) {
        const THEntityDescription *entity = model->entityAt(e);
        const THEntityDescription::Storage &storage = entity->storage();
        for (size_t r = 0; r < entity->relationships().size(); ++r) {
            if (entity->relationships()[r].destinationEntityName() != THDive::entityName())
                continue;
            if (!storage.relationshipColumns[qsizetype(r)].isEmpty())
                update(storage.table, storage.relationshipColumns[qsizetype(r)]);
            else if (!storage.joinTables[qsizetype(r)].isEmpty())
                update(storage.joinTables[qsizetype(r)],
                       storage.joinOwnerSide[r] ? QStringLiteral("Z_B") : QStringLiteral("Z_A"));
        }
    }
}

// The logbook of fill in a file, with keys one after the other; or sparse: the dive of the
// smallest key given 4,000,000,000,000 and one in the middle the last key there is.
struct Book {
    explicit Book(bool sparse)
    {
        {
            THManagedObjectContext filling(THConcurrencyType::MainQueue, store.coordinator);
            Logbook logbook(&filling);
            fill(logbook);
            logbook.save();
        }
        if (sparse) {
            store.coordinator.reset();
            THTest::RawSQLite db(store.path);
            const QString table = THDataModel::currentModel()->entityForName(THDive::entityName())->storage().table;
            const QStringList keys = db.column(QStringLiteral("SELECT Z_PK FROM \"%1\" ORDER BY Z_PK").arg(table));
            moveDiveKey(db, keys.first().toLongLong(), 4'000'000'000'000);
            moveDiveKey(db, keys[keys.size() / 2].toLongLong(), std::numeric_limits<qint64>::max());
            store.coordinator = store.open();
        }
        context = std::make_unique<THManagedObjectContext>(THConcurrencyType::MainQueue, store.coordinator);
    }
    THAppTest::TemporaryStore store;
    std::unique_ptr<THManagedObjectContext> context;
};

struct Read {
    Texts::Packed packed;
    Texts::Entries entries;
    // What the read handed over: the texts packed so far (the last hand-over's) and every
    // block's entries that could not be packed.
    int blocks = 0;
    Texts::Packed handedPacked;
    Texts::Entries handedEntries;
    // The last key each block handed over was told, and the first key each one handed over
    // that the blocks before had not.
    std::vector<qint64> lastKeys;
    std::vector<qint64> firstKeys;
    // Texts handed over that shared their data with another string when they were handed over.
    int shared = 0;
};

Read readEveryDive(const THPersistentStoreCoordinatorPtr &coordinator)
{
    Read read;
    read.entries = Texts::readStored(coordinator, searchFields(), nullptr, &read.packed,
                                     [&read](Texts::Packed &&packedSoFar, Texts::Entries &&unpacked, qint64 lastKey) {
                                         ++read.blocks;
                                         qint64 first = std::numeric_limits<qint64>::max();
                                         for (const qint64 key : packedSoFar.keys)
                                             if (read.lastKeys.empty() || key > read.lastKeys.back())
                                                 first = std::min(first, key);
                                         for (auto it = unpacked.cbegin(); it != unpacked.cend(); ++it)
                                             first = std::min(first, it.key());
                                         read.firstKeys.push_back(first);
                                         read.lastKeys.push_back(lastKey);
                                         const auto shares = [](const QString &text) {
                                             return !text.isEmpty() && !text.isDetached();
                                         };
                                         read.shared += shares(packedSoFar.texts) ? 1 : 0;
                                         for (const Texts::Entry &entry : std::as_const(unpacked))
                                             for (const Texts::Field &field : entry)
                                                 for (const QString &text : field.texts)
                                                     read.shared += shares(text) ? 1 : 0;
                                         read.handedPacked = std::move(packedSoFar);
                                         read.handedEntries.insert(unpacked);
                                     });
    return read;
}

}

// Every dive's texts as read (packed, or kept in its entry where they cannot be) are those a
// fresh read of the dive gives; what the read handed over on the way is the same texts, as
// copies of their own.
TEST(THSearchFoldedTexts, ReadingEveryDiveGivesWhatAFreshReadOfEachDiveGives)
{
    for (const bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "keys far apart" : "keys one after the other");
        Book book(sparse);
        const Read read = readEveryDive(book.store.coordinator);
        ASSERT_TRUE(read.packed.packs());
        EXPECT_EQ(read.blocks, 2) << "the first blocks are handed over, not the last";
        const QList<THManagedObject *> dives = book.context->executeFetchRequest(THFetchRequest(THDive::entityName()));
        ASSERT_EQ(dives.size(), 3200);
        if (sparse) {
            std::vector<qint64> keys;
            for (const THManagedObject *dive : dives)
                keys.push_back(dive->primaryKey());
            EXPECT_EQ(std::count(keys.begin(), keys.end(), 4'000'000'000'000), 1);
            EXPECT_EQ(std::count(keys.begin(), keys.end(), std::numeric_limits<qint64>::max()), 1);
            // Room for what is packed, not for every key from the first to the last.
            EXPECT_LE(read.packed.keys.capacity(), dives.size());
            EXPECT_LE(read.packed.starts.capacity(), dives.size() + 1);
        }
        int packed = 0, kept = 0, handedPacked = 0;
        for (const THManagedObject *dive : dives) {
            const qint64 key = dive->primaryKey();
            const QList<QStringList> expected = freshTexts(dive);
            QStringView texts;
            if (read.packed.find(key, &texts)) {
                ++packed;
                EXPECT_EQ(texts.toString(), joined(expected)) << "dive " << key;
                EXPECT_FALSE(read.entries.contains(key)) << "each text is held once";
            } else {
                ASSERT_TRUE(read.entries.contains(key)) << "dive " << key;
                ++kept;
                const Texts::Entry &entry = read.entries.value(key);
                for (qsizetype f = 0; f < entry.size(); ++f) {
                    EXPECT_TRUE(entry[f].read);
                    EXPECT_EQ(entry[f].texts, expected[f]) << "dive " << key << " field " << f;
                }
            }
            if (QStringView handed; read.handedPacked.find(key, &handed)) {
                ++handedPacked;
                EXPECT_EQ(handed.toString(), joined(expected)) << "dive " << key;
            }
            if (read.handedEntries.contains(key)) {
                const Texts::Entry &handed = read.handedEntries.value(key);
                const Texts::Entry &entry = read.entries.value(key);
                ASSERT_EQ(handed.size(), entry.size());
                for (qsizetype f = 0; f < entry.size(); ++f)
                    EXPECT_EQ(handed[f].texts, entry[f].texts);
            }
        }
        EXPECT_EQ(read.shared, 0) << "what the window is handed shares nothing with what the read goes on with";
        EXPECT_EQ(kept, 5) << "the dives with a text holding the separator";
        EXPECT_EQ(packed, 3195);
        EXPECT_EQ(handedPacked + read.handedEntries.size(), 3000) << "the first two blocks' dives";
        // Each block is told its last key: the dives of a block are those after the last key
        // told before, up to its own.
        std::vector<qint64> ascending;
        for (const THManagedObject *dive : dives)
            ascending.push_back(dive->primaryKey());
        std::sort(ascending.begin(), ascending.end());
        EXPECT_EQ(read.lastKeys, (std::vector<qint64>{ascending[999], ascending[2999]}));
        EXPECT_EQ(read.firstKeys, (std::vector<qint64>{ascending[0], ascending[1000]}));
    }
}

// What the texts say of dives for search words, asked about every dive at once (one pass through
// the texts) or about a few (each dive's texts found apart), is what the words looked for in a
// fresh read of each dive's texts say: texts that lack a word refuse the dive, texts that hold
// every word let it through (or leave it to the dive when another condition is to be asked), and
// a dive whose texts are not kept is left to the dive, or refused when only kept texts count.
TEST(THSearchFoldedTexts, VerdictsOnWordsAreThoseOfEachDivesFreshTexts)
{
    for (const bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "keys far apart" : "keys one after the other");
        Book book(sparse);
        Read read = readEveryDive(book.store.coordinator);
        Texts texts;
        texts.fields = searchFields();
        texts.packed = std::move(read.packed);
        texts.byKey = std::move(read.entries);
        const QList<THManagedObject *> dives = book.context->executeFetchRequest(THFetchRequest(THDive::entityName()));
        // Some dives' texts dropped since (they changed).
        std::vector<qint64> keys;
        QHash<qint64, QList<QStringList>> fresh;
        for (const THManagedObject *dive : dives) {
            keys.push_back(dive->primaryKey());
            fresh.insert(dive->primaryKey(), freshTexts(dive));
            if (dive->valueForKey(QStringLiteral("diveNumber")).toInt() % 250 == 3)
                texts.packed.drop(dive->primaryKey());
        }
        const QList<QStringList> searches{
            {QStringLiteral("reef")},
            {QStringLiteral("EGYPTE"), QStringLiteral("ana")},
            {QStringLiteral("e")},
            {QStringLiteral("night"), QStringLiteral("diaz"), QStringLiteral("calm 7")},
            {QStringLiteral("nowhere")},
            {QStringLiteral("split") + kSeparator + QStringLiteral("boat")},
            {QString(), QStringLiteral("ange")},
        };
        for (const QStringList &search : searches) {
            const Texts::Words words(search);
            for (const bool ask : {false, true})
                for (const bool keptOnly : {false, true}) {
                    SCOPED_TRACE(search.join(QLatin1Char('|')).toStdString() + (ask ? " asking" : "")
                                 + (keptOnly ? " kept only" : ""));
                    std::vector<THKeyVerdict> all(keys.size());
                    texts.judge(words, ask, keptOnly, keys, all.data());
                    for (size_t i = 0; i < keys.size(); ++i) {
                        const qint64 key = keys[i];
                        THKeyVerdict expected = THKeyVerdict::Unknown;
                        if (texts.packed.holds(key)) {
                            bool every = true;
                            for (const QString &word : words.words) {
                                bool found = false;
                                for (const QStringList &field : fresh.value(key))
                                    for (const QString &text : field)
                                        found = found || text.contains(word);
                                every = every && found;
                            }
                            expected = !every ? THKeyVerdict::Refused
                                       : ask  ? THKeyVerdict::Unknown
                                              : THKeyVerdict::LetThrough;
                        } else if (keptOnly && !texts.byKey.contains(key)) {
                            expected = THKeyVerdict::Refused;
                        }
                        ASSERT_EQ(all[i], expected) << "dive " << key;
                    }
                    // A few dives at once (the two of the largest keys among them): the same verdicts.
                    std::vector<qint64> ordered = keys;
                    std::sort(ordered.begin(), ordered.end());
                    const std::vector<qint64> few{keys[3], keys[700], ordered[3199], keys[1234], ordered[3198]};
                    std::vector<THKeyVerdict> some(few.size());
                    texts.judge(words, ask, keptOnly, few, some.data());
                    for (size_t i = 0; i < few.size(); ++i)
                        EXPECT_EQ(some[i], all[size_t(std::find(keys.begin(), keys.end(), few[i]) - keys.begin())]);
                    // A block of keys one after the other (as a read hands them over), out of
                    // order: only their texts are gone through, with the same verdicts.
                    std::vector<qint64> block(ordered.begin() + 1000, ordered.begin() + 2000);
                    std::reverse(block.begin(), block.end());
                    std::vector<THKeyVerdict> blocked(block.size());
                    texts.judge(words, ask, keptOnly, block, blocked.data());
                    for (size_t i = 0; i < block.size(); ++i)
                        ASSERT_EQ(blocked[i], all[size_t(std::find(keys.begin(), keys.end(), block[i]) - keys.begin())])
                            << "dive " << block[i];
                }
        }
    }
}

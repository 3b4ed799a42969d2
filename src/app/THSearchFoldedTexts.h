#pragma once

#include "app/THKeptArrangements.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class THManagedObjectContext;

// The texts of dives' searched fields, folded as the search compares them (case and diacritics
// off), by the dive's key: kept across searches, so that a key that must judge every dive
// compares folded texts only. Read for every dive at once from the store (a query per field, in
// blocks of ascending keys); a long list's on a worker (readStored), whose first blocks are
// handed to the window while the rest are read.
struct THSearchFoldedTexts {
    struct Field {
        bool read = false;
        bool exact = true; // false: a value has a shape only the field's condition judges
        QStringList texts;
    };
    // One dive's fields, and once every field is read and each holds plain texts, all of its
    // texts in one string, each ended by separator: a search word is then looked for in that
    // string alone. A word holding separator would match across two texts, so such a word is
    // looked for in each text instead. Nothing writes the fields of an entry once all are read
    // (a changed dive's entry is dropped), so the joined string stays current.
    struct Entry : QList<Field> {
        using QList<Field>::QList;
        static constexpr QChar separator = QChar(0xFFFF);
        bool joinedBuilt = false;
        QString joined;
        // The length of its texts packed one after the other, each ended by separator; -1 when
        // a field is not read or not plain, or a text holds separator.
        qsizetype packedSize() const;
        // Builds joined when every field is read and plain; true when it is built.
        bool buildJoined();
    };
    using Entries = QHash<qint64, Entry>; // per dive key
    // The same entries with every text a copy of its own (shared with nothing of entries), for
    // another thread to keep.
    static Entries detachedCopy(const Entries &entries);

    // The texts of many dives in one buffer, each text ended by Entry::separator, with the keys
    // packed in ascending order beside it: a search compares the texts one after the other in
    // memory instead of visiting each dive's entry, and what they take follows the number of
    // dives packed, however far apart their keys lie. Only dives whose fields are all read and
    // plain are packed; the packing takes them out of their entries, so that each text is held
    // once. A word the joined texts cannot answer for (one holding the separator, or empty) is
    // looked for in each text, the texts being the runs between separators (a text holding the
    // separator is not packed). Made with a read of every dive, in ascending keys; a dive whose
    // texts are dropped leaves it.
    struct Packed {
        QString texts;
        // The keys packed, ascending; and per key, where its texts begin in texts (they end where
        // the next key's begin), with absent set once they are dropped; the last is where the
        // texts end.
        std::vector<qint64> keys;
        std::vector<quint32> starts;
        static constexpr quint32 absent = 0x80000000u;

        bool packs() const { return !keys.empty(); }
        // Room for count keys, so that packing them moves nothing.
        void reserve(size_t count)
        {
            keys.reserve(count);
            starts.reserve(count + 1);
        }
        // Moves the texts of entries (keys above every one packed so far) that can be packed in
        // here, in ascending keys; the others stay in entries.
        void append(Entries &entries);
        // Packs the texts of entries that can be packed and takes them out of entries.
        static Packed of(Entries &entries);
        // Where key stands among keys; -1 when it is not packed.
        qsizetype indexOf(qint64 key) const
        {
            if (keys.empty() || key < keys.front() || key > keys.back())
                return -1;
            // The keys only grow, by one at least: key stands no further from the first than
            // its distance from the first key, nor further from the last than its distance from
            // the last key. In a logbook whose keys were given one after the other that leaves a
            // few places to look at, however many dives it holds.
            const size_t last = keys.size() - 1;
            const quint64 fromFirst = quint64(key) - quint64(keys.front());
            const quint64 toLast = quint64(keys.back()) - quint64(key);
            const size_t high = fromFirst < last ? size_t(fromFirst) : last;
            const size_t low = toLast < last ? last - size_t(toLast) : 0;
            const auto found = std::lower_bound(keys.begin() + qsizetype(low), keys.begin() + qsizetype(high) + 1, key);
            return found != keys.end() && *found == key ? qsizetype(found - keys.begin()) : -1;
        }
        // The packed texts of key; false when it has none.
        bool find(qint64 key, QStringView *joined) const
        {
            const qsizetype at = indexOf(key);
            if (at < 0 || (starts[size_t(at)] & absent))
                return false;
            const quint32 start = starts[size_t(at)];
            *joined = QStringView(texts).sliced(start, (starts[size_t(at) + 1] & ~absent) - start);
            return true;
        }
        bool holds(qint64 key) const
        {
            const qsizetype at = indexOf(key);
            return at >= 0 && !(starts[size_t(at)] & absent);
        }
        void drop(qint64 key)
        {
            if (const qsizetype at = indexOf(key); at >= 0)
                starts[size_t(at)] |= absent;
        }
        // For each key packed from the one at `from` to the one before `to` (in the order of
        // keys), 1 when its packed texts hold every word (none holding the separator or empty):
        // one pass through those keys' texts per word, however many dives are asked about.
        std::vector<char> holdingAll(const QStringList &words, size_t from, size_t to) const;
    };

    // The folded words of a search, and whether each may be looked for in a dive's joined texts:
    // an empty word is found in any text (and in none where a dive has none), and one holding the
    // separator could match across two texts.
    struct Words {
        QStringList words;
        bool joinable = true;
        explicit Words(const QStringList &typed);
        // Whether a dive's packed texts (joined by the separator) hold every word.
        bool foundIn(QStringView joined) const;
    };
    // What the texts kept say of the dives of keys for words (in verdicts, in their order): a
    // dive whose texts are packed is refused when they lack a word, and let through when they
    // hold every word and ask is false (no other condition to ask the dive about); with keptOnly
    // a dive whose texts are not kept is refused; any other is left to the dive. Many keys at
    // once are answered by one pass through the packed texts.
    void judge(const Words &words, bool ask, bool keptOnly, std::span<const qint64> keys, THKeyVerdict *verdicts) const;
    // When set, told the keys of the dives each judge call is asked about (tests count the dives
    // a search judges).
    static inline std::function<void(std::span<const qint64> keys)> judgeWatch;

    // A long list's texts are read in blocks of dives, the first this many.
    static constexpr size_t firstBlock = 1000;
    // The blocks are handed to the window while they hold this many dives in all.
    static constexpr size_t handedOver = 16384;
    // How a read hands a block over, on the reading thread, once the block is packed: it calls
    // handOver. A read begun while blockReadHold is set hands its blocks over through it (tests
    // hold the read there, after the hand-over).
    using Hold = std::function<void(const std::function<void()> &handOver)>;
    static inline Hold blockReadHold;

    // Reads fields of the dives of entries (by key, from firstKey to lastKey) from context's store
    // with one query per field: far cheaper than a read per dive and relationship. A field the
    // store cannot answer for (a value a related object works out, such as a diver's display
    // name) is read from the few related objects instead; one it cannot read at all is left
    // unread (read from each object when needed). Each query only gathers its rows; they are
    // folded after it, so that the store, which other threads share, is held for the query
    // alone. False when cancel was set.
    static bool readFields(THManagedObjectContext *context, const QStringList &fields,
                           const QHash<qint64, QList<Field> *> &entries, const std::atomic_bool *cancel = nullptr,
                           qint64 firstKey = std::numeric_limits<qint64>::min(),
                           qint64 lastKey = std::numeric_limits<qint64>::max());
    // The texts of fields of every dive the store holds, read in a context of its own (any
    // thread): those that can be packed into packed, the others (a field's value only its
    // condition judges) returned as entries. The dives are read in blocks of ascending keys, the
    // first small and each next one larger. After each of the first blocks (not the last) block
    // is handed the texts packed so far and the block's entries that could not be packed, as
    // copies this read no longer touches, and the block's last key (the texts are those of
    // every dive up to it; the block's dives are those after the last key handed before), so
    // that a search waiting for the texts can list the matches among the dives read so far. The
    // texts handed over with the last of those blocks, and every block's entries, are texts of
    // one read of every dive. None when cancel was set. hold (when given) hands the blocks over.
    static Entries readStored(
        const THPersistentStoreCoordinatorPtr &coordinator, const QStringList &fields, const std::atomic_bool *cancel,
        Packed *packed, const std::function<void(Packed &&packedSoFar, Entries &&unpacked, qint64 lastKey)> &block = {},
        const Hold &hold = {});

    QStringList fields; // the fields the texts are read from
    // Each dive's texts are in one of the two: packed when read from the store for every dive
    // at once (a long list) and plain, else in its entry.
    Entries byKey;
    Packed packed;
    // How many of the dive list's dives the folding ahead of a search has gone through.
    qsizetype prepared = 0;
    bool complete = false; // every dive of the list has every field folded
    // The store was read for every dive at once since the texts were last dropped.
    bool readFromStore = false;
    // Raised whenever every text is dropped: a read of the store begun before is of no use.
    quint64 generation = 0;
    // A read of the store runs on a worker; the dives whose texts were dropped meanwhile and
    // those the window held unsaved changes for when it began are not taken from it.
    bool reading = false;
    QSet<qint64> notFromRead;
    // The flag the read in flight stops at: set once its texts are of no use (every text dropped
    // again), so that it frees what it read at once instead of reading on for nothing beside the
    // read that takes its place.
    std::shared_ptr<std::atomic_bool> readCancel;
    void cancelRead()
    {
        if (readCancel)
            readCancel->store(true);
        readCancel.reset();
    }
    // A search waits for that read (it runs when the texts come in), and the folding ahead.
    bool searchWaiting = false;
    bool foldWhenRead = false;
    // The search run when every text is in leaves the count of its matches to the next turn of
    // the event loop: counting a long list's matches (their durations read from the store) in
    // the same turn as the search would make that turn the window's longest.
    bool countLater = false;

    // Where dropped texts are freed: a long list's hundred thousand entries take the window's
    // thread a few hundred milliseconds to free, so the window hands them to a worker. Without
    // it they are freed at once.
    std::function<void(Entries &&, Packed &&)> dispose;
    // Frees texts no longer kept, through dispose when it is set.
    void letGo(Entries &&texts, Packed &&old)
    {
        if (dispose && (!texts.isEmpty() || !old.texts.isEmpty()))
            dispose(std::move(texts), std::move(old));
    }

    // Some dive's texts are kept.
    bool holdsAny() const { return !byKey.isEmpty() || packed.packs(); }

    // Drops every text and reads those of fields for every dive the store holds at once, on the
    // calling thread: the read a long list's window has its worker do.
    void readAll(const THPersistentStoreCoordinatorPtr &coordinator);

    void clear()
    {
        letGo(std::exchange(byKey, {}), std::exchange(packed, {}));
        prepared = 0;
        complete = false;
        readFromStore = false;
        ++generation;
        cancelRead();
        reading = false;
        notFromRead.clear();
    }
    // Drops one dive's texts (it changed); the others stay.
    void forget(qint64 key)
    {
        byKey.remove(key);
        packed.drop(key);
        if (reading)
            notFromRead.insert(key);
        prepared = 0;
        complete = false;
    }
};

#pragma once

// The search field's and the smart-logbook sheet's parts of THWindowController: the editor the
// sheet holds, as the window sees it, and the state the THWindowController+Search*.cpp sources
// share.

#include "app/THWindowController.h"
#include "model/THStoreWorkerPool.h"
#include "platform/store/THPredicate.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

class QDialog;
class QScrollArea;

// The smart-logbook editor: rows of criteria making one predicate over dives. The views make
// it (the window only knows this face of it).
class THWindowController::PredicateEditor : public QWidget {
public:
    using QWidget::QWidget;

    // The predicate of the rows (null when there are none).
    virtual THPredicatePtr objectValue() const = 0;
    // Shows a stored predicate as rows; null removes every row.
    virtual void setObjectValue(const THPredicatePtr &predicate) = 0;
    // Every row, compound rows included.
    virtual int numberOfRows() const = 0;
    virtual int rowHeight() const = 0;
    // Appends one criterion row.
    virtual void addRow() = 0;

    // Called whenever rows are added or removed (set by the window).
    std::function<void()> rowsChanged;
};

// The texts of dives' searched fields, folded as the search compares them, by the dive's key.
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
        qsizetype packedSize() const
        {
            qsizetype length = 0;
            for (const Field &field : *this) {
                if (!field.read || !field.exact)
                    return -1;
                for (const QString &text : field.texts) {
                    if (text.contains(separator))
                        return -1;
                    length += text.size() + 1;
                }
            }
            return length;
        }
        // Builds joined when every field is read and plain; true when it is built.
        bool buildJoined()
        {
            if (joinedBuilt)
                return true;
            qsizetype length = 0;
            for (const Field &field : std::as_const(*this)) {
                if (!field.read || !field.exact)
                    return false;
                for (const QString &text : field.texts)
                    length += text.size() + 1;
            }
            joined.reserve(length);
            for (const Field &field : std::as_const(*this))
                for (const QString &text : field.texts)
                    joined.append(text).append(separator);
            joinedBuilt = true;
            return true;
        }
    };
    using Entries = QHash<qint64, Entry>; // per dive key
    // The texts of many dives in one buffer, each text ended by Entry::separator, found by key
    // without a table lookup: a search compares them one after the other in memory instead of
    // visiting each dive's entry. Only dives whose fields are all read and plain are packed; the
    // packing takes them out of their entries, so that each text is held once. A word the joined
    // texts cannot answer for (one holding the separator, or empty) is looked for in each text,
    // the texts being the runs between separators (a text holding the separator is not packed).
    // Made with a read of every dive, in ascending keys; a dive whose texts are dropped leaves it.
    struct Packed {
        QString texts;
        qint64 firstKey = 0;
        // Per key from firstKey, where its texts begin in texts (they end where the next key's
        // begin), with absent set when it has none; the last is where the texts end.
        std::vector<quint32> starts;
        static constexpr quint32 absent = 0x80000000u;

        // A packing for keys first..last, count of them (none when they lie so far apart that
        // the table would be sparse: such a logbook is searched entry by entry).
        static Packed forKeys(qint64 first, qint64 last, qsizetype count)
        {
            Packed packed;
            if (count <= 0 || last < first || last - first >= 4 * count + 1024)
                return packed;
            packed.firstKey = first;
            packed.starts.assign(size_t(last - first + 2), absent);
            return packed;
        }
        bool packs() const { return !starts.empty(); }
        // Moves the texts of entries (keys above every one packed so far, within the table)
        // that can be packed in here, in ascending keys; the others stay in entries.
        void append(Entries &entries)
        {
            if (!packs() || entries.isEmpty())
                return;
            std::vector<qint64> keys;
            keys.reserve(size_t(entries.size()));
            qsizetype length = 0;
            for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
                const qint64 at = it.key() - firstKey;
                if (at < m_next || at >= qint64(starts.size()) - 1)
                    continue;
                const qsizetype size = it->packedSize();
                if (size < 0)
                    continue;
                keys.push_back(it.key());
                length += size;
            }
            if (qint64(texts.size()) + length >= qint64(absent))
                return; // beyond the table's reach: searched entry by entry
            std::sort(keys.begin(), keys.end());
            if (texts.capacity() < texts.size() + length)
                texts.reserve(std::max(texts.size() + length, texts.capacity() + texts.capacity() / 2));
            for (const qint64 key : keys) {
                const qint64 at = key - firstKey;
                fillTo(at);
                starts[size_t(at)] = quint32(texts.size());
                m_next = at + 1;
                auto it = entries.find(key);
                for (const Field &field : std::as_const(*it))
                    for (const QString &text : field.texts)
                        texts.append(text).append(Entry::separator);
                entries.erase(it);
            }
            // Where the last packed key's texts end, until the next key is packed.
            starts[size_t(m_next)] = quint32(texts.size()) | absent;
        }
        // Packs the texts of entries that can be packed and takes them out of entries.
        static Packed of(Entries &entries)
        {
            if (entries.isEmpty())
                return {};
            qint64 first = std::numeric_limits<qint64>::max(), last = std::numeric_limits<qint64>::min();
            for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
                first = std::min(first, it.key());
                last = std::max(last, it.key());
            }
            Packed packed = forKeys(first, last, entries.size());
            packed.append(entries);
            packed.texts.squeeze();
            return packed;
        }
        // The packed texts of key; false when it has none.
        bool find(qint64 key, QStringView *joined) const
        {
            const qint64 at = key - firstKey;
            if (at < 0 || at >= qint64(starts.size()) - 1 || (starts[size_t(at)] & absent))
                return false;
            const quint32 start = starts[size_t(at)];
            *joined = QStringView(texts).sliced(start, (starts[size_t(at) + 1] & ~absent) - start);
            return true;
        }
        bool holds(qint64 key) const
        {
            QStringView joined;
            return find(key, &joined);
        }
        void drop(qint64 key)
        {
            const qint64 at = key - firstKey;
            if (at >= 0 && at < qint64(starts.size()) - 1)
                starts[size_t(at)] |= absent;
        }

    private:
        // Marks the keys from the next one up to at as having no texts.
        void fillTo(qint64 at)
        {
            for (; m_next < at; ++m_next)
                starts[size_t(m_next)] = quint32(texts.size()) | absent;
        }
        qint64 m_next = 0; // the first key (from firstKey) not packed or passed yet
    };
    // A long list's texts are read in blocks of dives, the first this many. A read begun while
    // blockReadHold is set calls it on the reading thread after each block is handed over
    // (tests hold the read there).
    static constexpr size_t firstBlock = 1000;
    // The blocks are handed to the window while they hold this many dives in all.
    static constexpr size_t handedOver = 16384;
    static inline std::function<void()> blockReadHold;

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

struct THWindowController::Search {
    // The search waits for the event loop: a newer keystroke replaces a filter not yet run.
    QTimer filterTimer;
    // The text last typed (a field emptied by the program drops a pending filter).
    QString typedText;
    // The dive search last run: its filter, fields, words and the chosen entry's predicate. A
    // search whose words only grow these checks the dives it listed, not the whole logbook.
    THPredicatePtr lastFilter;
    QStringList lastFields;
    QStringList lastWords;
    THPredicatePtr lastEntryPredicate;
    // Raised by every change of the logbook: a dive listed by the last search may no longer
    // match its words (its site renamed), so a search whose words only shrink checks every dive
    // again after one.
    quint64 changes = 0;
    quint64 lastChanges = 0;
    // The searched texts of each dive, folded as the search compares them (case and diacritics
    // off), kept across searches: a key that must judge every dive (the first one, one after a
    // deletion) compares folded texts only. Read for every dive at once from the store (a query
    // per field): for a long list by a worker from the moment the list is shown (and again
    // after they were dropped, once the field takes focus or a key needs them), for a short one
    // by the first key or focus itself; a dive the window holds unsaved changes for is read from
    // its object. A key typed while the worker reads lists the matches among the first dives
    // read (the label saying the search goes on) and runs whole when every text is in, without
    // holding the window meanwhile.
    // A change of the logbook drops the texts of the dives it changed, or all of them when a
    // site, diver, buddy, tag or type changed.
    THSearchFoldedTexts folded;
    // The texts of the blocks of dives the worker has read so far (while it reads), which share
    // their texts with those it hands over at the end; and what lists the matches among them.
    THSearchFoldedTexts partial;
    std::function<void()> showPartialMatches;
    int foldedObserver = 0;
    QTimer prepareTimer; // one turn of the folding ahead per timeout
    THStoreWorkerPool workers{1}; // the store's reads of the texts; cancelled and waited for first
    ~Search();

    QPointer<QDialog> panel;
    QScrollArea *editorScroll = nullptr;
    PredicateEditor *editor = nullptr;
    // The smart logbook being edited (empty while a new one is made).
    QString editingPredicateUuid;
    // The number of editor rows the panel is sized for.
    qint64 previousOutlineViewRowCount = 2;
};

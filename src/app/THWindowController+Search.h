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
    // The joined texts of many dives in one buffer, found by key without a table lookup: a
    // search compares them one after the other in memory instead of visiting each dive's
    // entry. Made with a read of every dive; a dive whose texts are dropped leaves it.
    struct Packed {
        QString texts;
        qint64 firstKey = 0;
        // Per key from firstKey, where its joined texts begin and end in texts; -1: none.
        std::vector<std::pair<qsizetype, qsizetype>> spans;

        // Packs the joined texts of entries (those that can be joined) and drops the entries'
        // own copies.
        static Packed of(Entries &entries)
        {
            Packed packed;
            if (entries.isEmpty())
                return packed;
            qint64 first = std::numeric_limits<qint64>::max(), last = std::numeric_limits<qint64>::min();
            qsizetype length = 0;
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                first = std::min(first, it.key());
                last = std::max(last, it.key());
                if (it->buildJoined())
                    length += it->joined.size();
            }
            // Keys far apart would make a sparse table: such a logbook is searched entry by entry.
            if (last - first >= 4 * entries.size() + 1024)
                return packed;
            packed.firstKey = first;
            packed.spans.assign(size_t(last - first + 1), {-1, -1});
            packed.texts.reserve(length);
            for (qint64 key = first; key <= last; ++key) {
                auto it = entries.find(key);
                if (it == entries.end() || !it->joinedBuilt)
                    continue;
                const qsizetype start = packed.texts.size();
                packed.texts.append(it->joined);
                packed.spans[size_t(key - first)] = {start, packed.texts.size()};
                it->joined = QString();
                it->joinedBuilt = false;
            }
            return packed;
        }
        // The packed texts of key; false when it has none.
        bool find(qint64 key, QStringView *joined) const
        {
            const qint64 at = key - firstKey;
            if (at < 0 || at >= qint64(spans.size()) || spans[size_t(at)].first < 0)
                return false;
            const auto [start, end] = spans[size_t(at)];
            *joined = QStringView(texts).sliced(start, end - start);
            return true;
        }
        void drop(qint64 key)
        {
            const qint64 at = key - firstKey;
            if (at >= 0 && at < qint64(spans.size()))
                spans[size_t(at)] = {-1, -1};
        }
    };
    // A long list's texts are read in blocks of dives, the first this many. A read begun while
    // blockReadHold is set calls it on the reading thread after each block is handed over
    // (tests hold the read there).
    static constexpr size_t firstBlock = 1000;
    // The blocks are handed to the window while they hold this many dives in all.
    static constexpr size_t handedOver = 16384;
    static inline std::function<void()> blockReadHold;

    QStringList fields; // the fields the texts are read from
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

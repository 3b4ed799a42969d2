#pragma once

#include "platform/store/THSortDescriptor.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>

#include <functional>
#include <memory>
#include <span>
#include <vector>

class THManagedObject;

// The sort keys of the objects a list arranges: one column per sort descriptor, a row per object
// keyed. An arranged entry names its row, so that entries copied from one arrangement into
// another (a filtered list taken from every object's) share their keys rather than copy them:
// a long list's entries are a few bytes each. Rows are only added (an object whose keys changed
// gets a new one), until the list is arranged anew with keys of its own.
class THArrangementKeys {
public:
    using Column = std::vector<QVariant>;
    using Row = QVarLengthArray<QVariant, 2>; // one object's keys
    THArrangementKeys() = default;
    // The columns read for a list, a row per listed object (as long as each other).
    explicit THArrangementKeys(std::vector<Column> &&columns, quint32 rows);
    qsizetype columnCount() const { return qsizetype(m_columns.size()); }
    quint32 rows() const { return m_rows; }
    const QVariant &at(quint32 row, qsizetype column) const { return m_columns[size_t(column)][row]; }
    // Adds an object's keys (one per column); their row.
    quint32 append(Row &&keys);
    bool equals(quint32 row, const Row &keys) const;

private:
    std::vector<Column> m_columns;
    quint32 m_rows = 0;
};
using THArrangementKeysPtr = std::shared_ptr<THArrangementKeys>;

// An object of a list as THArrayController arranges it: the object, its primary key (read when
// it was placed: a walk by key reads no object) and the row of its sort keys.
struct THArrangedEntry {
    THManagedObject *object = nullptr;
    qint64 key = 0;
    quint32 row = 0;
};
using THArrangedEntries = std::vector<THArrangedEntry>;

// What a filter's stand-in says of objects told by their primary keys alone (Unknown: the
// filter reads the object): an object refused so is passed over unread, which in a long list
// spares reading every object the filter holds back. One call judges many keys at once (the
// verdicts in their order), so that the judge may go through what it holds in its own order.
enum class THKeyVerdict : char { Unknown, Refused, LetThrough };
using THKeyJudge = std::function<void(std::span<const qint64> keys, THKeyVerdict *verdicts)>;

// The primary keys from first to last, both included.
struct THKeyRange {
    qint64 first = 0;
    qint64 last = 0;
    bool holds(qint64 key) const { return key >= first && key <= last; }
};

// The arrangements a filtered list keeps aside, so that a wider filter costs what the list will
// show rather than what the logbook holds:
//
// - every object's arrangement (with its keys, in the order no filter would list them), kept
//   while a filter is set: a wider filter, or none, is a pass over it that reads no key and sorts
//   nothing. Deleted objects leave it with each change of the context; objects that come or
//   change are noted, and keyed and placed when it is next used (a few bytes an object: the
//   entries share the list's keys);
// - the lists a narrowing filter was taken from (a key typed into the search field): each keeps
//   what the narrowing took out and where, so that taking the key back puts them in again
//   without judging anything. They hold only until the list or the context changes otherwise;
// - while every object is sorted in the background, what the list will show of that sort when
//   it is in (the filter set meanwhile and the objects it lets through).
class THKeptArrangements {
public:
    using Entry = THArrangedEntry;
    using Entries = THArrangedEntries;

    // ---- Every object's arrangement

    bool holdsWhole() const { return m_wholeKept; }
    // Keeps the arrangement of every object (the list's, as a filter is set on it).
    void keepWhole(Entries &&entries);
    const Entries &whole() const { return m_whole; }
    // Hands the arrangement of every object back, for the list with no filter (and keeps none).
    Entries takeWhole();
    // Hands it over as it is, to be freed elsewhere (and keeps none).
    Entries releaseWhole();
    void dropWhole();
    // Follows a change of the context: objects gone (isGone: null when none went) leave at once
    // (they may be freed before the next use); objects that came (in the content's order) and
    // changed are noted. Too many changed, or objects that came among ranked texts (which
    // cannot take a text read later in place), drop it.
    void noteChanges(const QList<THManagedObject *> &added, const QList<THManagedObject *> &changed,
                     const std::function<bool(THManagedObject *)> &isGone, bool ranked);
    // How objects are keyed and ordered, for bringing the arrangement up to date.
    struct Order {
        QList<THSortDescriptor> sort;
        std::function<THArrangementKeys::Row(THManagedObject *)> keysOf;
        THArrangementKeys *keys = nullptr; // the entries' keys, where new ones are added
        const QList<THManagedObject *> *content = nullptr; // ties keep its order
        bool ranked = false; // some keys are ranks of texts
    };
    // Brings the arrangement up to the changes noted since: the objects that came, and those
    // whose keys changed, are keyed and merged in (the rest keep their places). False when none
    // is kept, or it cannot take them (ranked texts) and was dropped.
    bool update(const Order &order);
    // The entries of the kept arrangement a filter lets through, in its order. byKey (when
    // given) judges every object first by its key; the others are asked through matches. With
    // listed (a wider filter than the one that gave listed, a part of the kept arrangement in
    // its order), the listed objects pass unasked. With asked, of the objects not listed only
    // those whose keys it holds are judged (the others are held back unread). Objects gone from
    // the context without a notice yet are passed over.
    Entries filtered(const std::function<bool(THManagedObject *)> &matches, const THKeyJudge &byKey,
                     const Entries *listed, const THKeyRange *asked = nullptr) const;

    // ---- Lists narrowed from

    // What a narrowing does with each entry of the list.
    enum Narrowed : char { TakenOut, Stays, Gone };
    // Narrows list (that of a filter whose text is format) to the entries that stay, in their
    // order; those taken out are kept with their places, for widenTo (those gone are dropped).
    // A list that is not as its filter gives it (the context changed since it was made, or holds
    // changes not saved: objects may come and go unannounced) is narrowed and not kept (keep).
    void narrow(const QString &format, Entries &list, const std::vector<Narrowed> &narrowed, bool keep);
    // Takes narrowings back, the latest first, until list is that of the filter whose text is
    // format; false (nothing changed) when no list of that filter is kept.
    bool widenTo(const QString &format, Entries &list);
    void dropNarrowings();
    qsizetype narrowings() const { return qsizetype(m_narrowings.size()); }

    // ---- A sort of every object in the background

    // A sort of every object begins (or of the listed ones, sortsWhole false); listsWhole: no
    // filter is set; shown: the objects the filter lets through (when it sorts every object).
    void beginSort(bool sortsWhole, bool listsWhole, std::vector<THManagedObject *> &&shown);
    bool sortsWhole() const { return m_sortsWhole; }
    // A filter is set while the sort runs: the objects it lets through (none: no filter), for the
    // sort's result.
    void filterWhileSorting(std::vector<THManagedObject *> &&matches);
    // The objects the filter set while the sort ran lets through, ascending by address (a
    // narrower filter checks them only).
    std::vector<THManagedObject *> takeMatches() { return std::exchange(m_matches, {}); }
    const std::vector<THManagedObject *> &matches() const { return m_matches; }
    // The sort is in: entries (and with keepsWhole, whole: every object's) become the list to
    // show, filtered by what was set meanwhile (filtered: some filter is set now); every object's
    // arrangement is kept when a filter is set. *listsWhole: the list shown is every object.
    Entries finishSort(Entries &&entries, Entries &&whole, bool keepsWhole, bool filtered, bool *listsWhole);
    void dropSort();

private:
    Entries m_whole;
    bool m_wholeKept = false;
    QList<THManagedObject *> m_wholeAdded;
    QSet<const THManagedObject *> m_wholeChanged;

    // A narrowing: the filter of the list it was taken from, and what it took out with the
    // places the entries had in that list (ascending).
    struct Narrowing {
        QString format;
        Entries out;
        std::vector<quint32> places;
    };
    std::vector<Narrowing> m_narrowings;

    bool m_sortsWhole = false; // the pending sort is of every object
    bool m_listsWhole = false; // with no filter set
    // A filter was set while the sort ran: its objects (by address; none when no filter is set)
    // are those the sort's result shows.
    bool m_refilter = false;
    std::vector<THManagedObject *> m_matches;
};

#pragma once

#include "app/THKeptArrangements.h"
#include "platform/store/THPredicate.h"
#include "platform/store/THSortDescriptor.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVarLengthArray>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class THManagedObject;
class THManagedObjectContext;
class THManagedObjectID;
class THStoreWorkerPool;

// A list model of the objects of one entity in a context, as the window's lists use it (the
// dive list's dives, the divers, the sites): the content is every object of the entity, read by
// fetch; the arranged objects are those the filter predicate lets through (evaluated in memory,
// so derived keys may be used), in the order of the sort descriptors; the selection is a set of
// indexes into the arranged objects.
//
// The content follows the context: objects of the entity inserted into it are added, deleted
// ones removed, and changed ones are filtered and placed again. Each object's sort keys are read
// once per arrangement (never in a comparison), through the sort key function, which a view may
// replace with faster readers of its own. Following the context reads the keys of the objects
// that came or changed only and merges them into the list, which keeps its order (except where
// a text ranked by the locale's rules comes or changes: then the list is arranged again).
//
// While a filter is set, the arrangement of every object (with its keys, as no filter would
// list them) is kept when the list had it: a wider filter, or none, is then a pass over it that
// reads no key and sorts nothing; a narrower filter keeps the list it was taken from, and taking
// it back costs what the list then shows (see THKeptArrangements).
//
// The selection is kept by object across every re-arrangement. When it would become empty while
// objects are listed it moves to the first one (avoidsEmptySelection, on by default).
//
// GUI thread only, like the context it reads.
class THArrayController : public QObject {
    Q_OBJECT
public:
    explicit THArrayController(QString entityName, QObject *parent = nullptr);
    ~THArrayController() override;

    const QString &entityName() const { return m_entityName; }
    THManagedObjectContext *managedObjectContext() const { return m_context; }
    // Starts following the context's changes (null: none).
    void setManagedObjectContext(THManagedObjectContext *context);

    // Reads every object of the entity and arranges them. False (content unchanged, error set)
    // when the fetch fails.
    bool fetch(QString *error = nullptr);
    bool hasFetched() const { return m_fetched; }
    // True: fetch hands out objects the context does not hold yet as faults, read in blocks when
    // first touched (a long list shows its first rows without reading every object first).
    void setFetchesObjectsAsFaults(bool faults) { m_faults = faults; }
    const QList<THManagedObject *> &content() const { return m_content; }

    const THPredicatePtr &filterPredicate() const { return m_filter; }
    // Sets the filter and arranges the objects again.
    void setFilterPredicate(const THPredicatePtr &predicate);
    // What the test it comes with says of objects, told by their primary keys alone where that
    // can be told (see THKeyJudge): an object refused so is passed over unread, which in a long
    // list spares reading every object the test holds back.
    using KeyVerdict = THKeyVerdict;
    using KeyJudge = THKeyJudge;
    // The same, with the objects judged by `judge` in this arrangement (a faster test that must
    // mean the same as `predicate` for them); later arrangements use `predicate`. `byKey` (when
    // given) says for `judge` what it can by an object's key.
    void setFilterPredicate(const THPredicatePtr &predicate, const THPredicatePtr &judge, KeyJudge byKey = {});
    // Sets a filter that lets through no object the current one holds back (the search field's
    // text grown by a key): only the listed objects are checked, against `narrowing`, which
    // together with the current filter must mean the same as `predicate`; they keep their order.
    // `byKey` (when given) says for `narrowing` what it can by an object's key.
    void narrowFilterPredicate(const THPredicatePtr &predicate, const THPredicatePtr &narrowing,
                               const KeyJudge &byKey = {});
    // Sets a filter that lets through every object the current one does (a key deleted from the
    // search field's text), judged by `judge` as setFilterPredicate does: where the list was
    // narrowed from a list of `predicate` (the same text) with nothing changed since, that list
    // comes back as it was; else, where the arrangement of every object is kept, only the
    // objects not listed now are checked.
    void widenFilterPredicate(const THPredicatePtr &predicate, const THPredicatePtr &judge, KeyJudge byKey = {});
    // Sets a filter whose list is told by judging only the objects whose primary keys lie within
    // `keys` (the dives a search's texts have come in for so far, or the block of them just
    // read): of the objects not listed now, those within keys are judged by `judge` (`byKey`
    // first) as setFilterPredicate does, and the others are held back unread; with keepsListed
    // the objects the current filter lets through (none when no filter is set) stay unasked,
    // else only those judged now are listed. Each object let through takes its place in every
    // object's kept arrangement, so nothing is sorted and no other object is judged again. The
    // list is not what `predicate` gives every object (later changes are judged by `predicate`).
    // Without a kept arrangement (or while a sort runs in the background) the objects are
    // arranged again with the same outcome.
    using KeyRange = THKeyRange;
    void setFilterPredicateWithin(const THPredicatePtr &predicate, const THPredicatePtr &judge, const KeyJudge &byKey,
                                  KeyRange keys, bool keepsListed);
    const QList<THSortDescriptor> &sortDescriptors() const { return m_sort; }
    // Sets the order and arranges the objects again (a long list in the background, see
    // setSortsInBackground).
    void setSortDescriptors(const QList<THSortDescriptor> &descriptors);
    // From `minimum` listed objects on (0: never), a new order is sorted on a thread of the
    // list's own: the keys are read here, the sort runs there, and the list, which shows its
    // last arrangement meanwhile, takes the order when it is in (isSortPending is false again,
    // backgroundSortFinished is emitted). Any arrangement before that (a change of the context,
    // another order) drops it; the newest one wins. A filter set meanwhile lets it run: the
    // filtered list is taken from it when it is in (fewer objects than `minimum` are shown at
    // once too), and it is kept for a wider filter.
    void setSortsInBackground(qsizetype minimum);
    // The number of listed objects from which a new order is sorted in the background (0: never).
    qsizetype sortsInBackgroundFrom() const { return m_backgroundSortMinimum; }
    bool isSortPending() const { return m_sortPending; }

    using SortKeyFunction = std::function<QVariant(THManagedObject *object, const QString &keyPath)>;
    // Replaces how sort keys are read (null: the object's value for the key path).
    void setSortKeyFunction(SortKeyFunction function);
    // Reads one sort key of every listed object at once, in their order, where that is faster
    // than one by one; false: the keys are read through the sort key function.
    using SortKeysFunction = std::function<bool(const std::vector<THManagedObject *> &objects, const QString &keyPath,
                                                std::vector<QVariant> *keys)>;
    void setSortKeysFunction(SortKeysFunction function) { m_sortKeys = std::move(function); }
    // Called with every change of the context, before the list reads a key of a changed
    // object: a reader that keeps keys learns there which of them no longer hold.
    using ChangeFunction = std::function<void(const QVariantMap &userInfo)>;
    void setObjectsWillChangeFunction(ChangeFunction function) { m_willChange = std::move(function); }
    // Filters and sorts the content again.
    void rearrangeObjects();

    const QList<THManagedObject *> &arrangedObjects() const { return m_arranged; }
    int count() const { return int(m_arranged.size()); }
    // The primary key of the arranged object at index, as read when the object was placed in the
    // list (an object's key never changes): a walk over a long list by key reads no object.
    qint64 arrangedPrimaryKey(qsizetype index) const { return m_arrangedKeys[size_t(index)]; }
    // The index of the object among the arranged objects; -1 when it is not listed.
    int indexOfArrangedObject(const THManagedObject *object) const;

    // Selection: ascending indexes into the arranged objects.
    const QList<int> &selectionIndexes() const { return m_selection; }
    // Selects the listed objects at those indexes (others are ignored); false when nothing
    // changed.
    bool setSelectionIndexes(const QList<int> &indexes);
    bool setSelectionIndex(int index) { return setSelectionIndexes(index < 0 ? QList<int>() : QList<int>{index}); }
    // The selected objects in list order.
    QList<THManagedObject *> selectedObjects() const;
    bool setSelectedObjects(const QList<THManagedObject *> &objects);
    bool canSelectNext() const;
    bool canSelectPrevious() const;
    // Selects the object after (before) the last (first) selected one.
    void selectNext();
    void selectPrevious();

    bool avoidsEmptySelection() const { return m_avoidsEmptySelection; }
    void setAvoidsEmptySelection(bool avoid) { m_avoidsEmptySelection = avoid; }

Q_SIGNALS:
    // The arranged objects changed (any number of rows). The selection already holds its new
    // indexes; when they moved, selectionChanged follows.
    void arrangedObjectsChanged();
    // The selected objects (or their indexes) changed.
    void selectionChanged();
    // A sort run in the background was applied (arrangedObjectsChanged came before).
    void backgroundSortFinished();

private:
    using Keys = THArrangementKeys::Row;
    using Entry = THArrangedEntry;
    void objectsDidChange(const QVariantMap &userInfo);
    // The object is in the context and not deleted.
    static bool isListable(const THManagedObject *object);
    bool matches(THManagedObject *object) const;
    Keys sortKeysOf(THManagedObject *object) const;
    bool lessThan(const Entry &a, const Entry &b) const;
    // A sort key of every listed object, in the list's order.
    using KeyColumn = THArrangementKeys::Column;
    // The entries of the objects with their primary keys (primaryKeys, in the same order), each
    // naming the row of the same place among keys read for them (any thread: the objects are
    // only carried along).
    static std::vector<Entry> entriesOf(const std::vector<THManagedObject *> &objects,
                                        const std::vector<qint64> &primaryKeys);
    // Sorts the entries by the sort descriptors (stable), in the order lessThan gives (any
    // thread: reads the keys only).
    static void sortEntries(std::vector<Entry> &entries, const THArrangementKeys &keys,
                            const QList<THSortDescriptor> &sort);
    // Filters, reads the keys and sorts; a new order of a long list is sorted in the background
    // when inBackground. sameObjects: the filter is as it was for the list shown (a new order).
    void arrange(const QList<THManagedObject *> &keepSelected, bool inBackground = false, bool sameObjects = false);
    // whole: listed is every object, shown those the filter lets through (the list takes those,
    // and keeps the whole arrangement for a wider filter).
    void sortInBackground(std::vector<THManagedObject *> &&listed, std::vector<qint64> &&primaryKeys,
                          std::vector<KeyColumn> &&columns, bool whole, std::vector<THManagedObject *> &&shown);
    // Sets the filter while a sort of every object runs in the background: the objects it lets
    // through are noted for that sort's result; false when no such sort is pending.
    bool filterWhileSorting(const QList<THManagedObject *> &keepSelected);
    // Shows the listed objects (in the content's order), sorted here, while the background sort
    // runs, when they are fewer than a background sort is for.
    void showWhileSorting(const std::vector<THManagedObject *> &listed, const QList<THManagedObject *> &keepSelected);
    // Each sort key of every listed object, one column per sort descriptor.
    std::vector<KeyColumn> keyColumnsOf(const std::vector<THManagedObject *> &listed) const;
    // Filters the arrangement of every object (the list itself when no filter is set, else the
    // one kept beside it), keeping its order; false when there is none to filter. byKey judges
    // objects by their keys first; with widens the listed objects pass unasked; with asked only
    // the other objects whose keys it holds are judged.
    bool filterWholeList(const QList<THManagedObject *> &keepSelected, const KeyJudge &byKey, bool widens,
                         const KeyRange *asked = nullptr);
    // Keeps the list's arrangement of every object aside before a filter is applied to it.
    void keepWhole();
    // How the kept arrangement is keyed and ordered.
    THKeptArrangements::Order order() const;
    // The objects deleted in the context that no notice has told of yet.
    QSet<const THManagedObject *> goneWithoutNotice() const;
    void finishBackgroundSort(quint64 generation, std::vector<Entry> &&entries, bool keepsWhole,
                              std::vector<Entry> &&whole, THArrangementKeysPtr keys);
    // Replaces the texts of the columns whose descriptors compare by the locale's rules with
    // their ranks; true when any were.
    static bool rankTexts(std::vector<KeyColumn> &columns, const QList<THSortDescriptor> &sort);
    void reindex();
    // Selects the kept objects that are still listed (or the first); true when the selection
    // changed.
    bool restoreSelection(const QList<THManagedObject *> &keepSelected);
    // After a new arrangement: indexes it, selects the kept objects still listed and tells the
    // views (the selection too when it changed).
    void arrangementDidChange(const QList<THManagedObject *> &keepSelected);

    QString m_entityName;
    THManagedObjectContext *m_context = nullptr;
    int m_observer = 0;
    bool m_fetched = false;
    bool m_faults = false;
    QList<THManagedObject *> m_content;
    THPredicatePtr m_filter;
    THPredicatePtr m_judge; // the filter's stand-in during one arrangement
    QList<THSortDescriptor> m_sort;
    SortKeyFunction m_sortKey;
    SortKeysFunction m_sortKeys;
    ChangeFunction m_willChange;
    std::vector<Entry> m_entries; // the arranged objects with their sort keys' rows
    // The sort keys of the entries (of the list, of every object's kept arrangement and of the
    // lists narrowings were taken from).
    THArrangementKeysPtr m_keys = std::make_shared<THArrangementKeys>();
    QList<THManagedObject *> m_arranged;
    std::vector<qint64> m_arrangedKeys; // their primary keys
    // Places by object, made on demand (indexOfArrangedObject).
    mutable QHash<const THManagedObject *, int> m_index;
    mutable bool m_indexed = false;
    mutable int m_lookups = 0;
    QList<int> m_selection;
    // Some sort keys are text ranks (rankTexts).
    bool m_ranked = false;
    bool m_avoidsEmptySelection = true;
    // Raised by every arrangement: a background sort begun before it is dropped.
    quint64 m_generation = 0;
    bool m_sortPending = false;
    // The entries are every object of the content in order (arranged with no filter).
    bool m_entriesWhole = false;
    // The context changed since the list was arranged by its filter (the texts a filter reads
    // may have changed): a narrowing of it is not kept for a wider filter.
    bool m_stale = false;
    // Every object's arrangement while a filter is set, the lists narrowings were taken from,
    // and what a sort of every object in the background will show.
    THKeptArrangements m_kept;
    qsizetype m_backgroundSortMinimum = 0;
    std::unique_ptr<THStoreWorkerPool> m_sorter; // made when first needed
};

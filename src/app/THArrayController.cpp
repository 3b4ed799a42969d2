#include "THArrayController.h"

#include "model/THStoreWorkerPool.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THValue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

THArrayController::THArrayController(QString entityName, QObject *parent)
    : QObject(parent), m_entityName(std::move(entityName))
{
}

THArrayController::~THArrayController()
{
    setManagedObjectContext(nullptr);
    // A sort still running is waited for (its result, handed back later, finds no list).
    m_sorter.reset();
}

void THArrayController::setManagedObjectContext(THManagedObjectContext *context)
{
    if (context == m_context)
        return;
    if (m_observer)
        THNotificationCenter::defaultCenter().removeObserver(m_observer);
    m_observer = 0;
    m_context = context;
    m_content.clear();
    m_fetched = false;
    arrange({});
    if (m_context)
        m_observer = THNotificationCenter::defaultCenter().addObserver(
            THManagedObjectContextObjectsDidChangeNotification,
            [this](const THNotification &notification) { objectsDidChange(notification.userInfo); }, m_context);
}

bool THArrayController::fetch(QString *error)
{
    if (!m_context) {
        if (error)
            *error = QStringLiteral("no context");
        return false;
    }
    THError fetchError;
    THFetchRequest request(m_entityName);
    request.setReturnsObjectsAsFaults(m_faults);
    QList<THManagedObject *> objects = m_context->executeFetchRequest(request, &fetchError);
    if (!fetchError.isNull()) {
        THLog(QStringLiteral("[Core] Could not fetch the %1 list: %2").arg(m_entityName, fetchError.toString()));
        if (error)
            *error = fetchError.toString();
        return false;
    }
    const QList<THManagedObject *> selected = selectedObjects();
    m_content = std::move(objects);
    m_fetched = true;
    arrange(selected);
    return true;
}

void THArrayController::setFilterPredicate(const THPredicatePtr &predicate)
{
    m_filter = predicate;
    const QList<THManagedObject *> selected = selectedObjects();
    if (!filterWhileSorting(selected) && !filterWholeList(selected, {}, false))
        arrange(selected);
}

void THArrayController::setFilterPredicate(const THPredicatePtr &predicate, const THPredicatePtr &judge, KeyJudge byKey)
{
    m_filter = predicate;
    m_judge = judge;
    const QList<THManagedObject *> selected = selectedObjects();
    if (!filterWhileSorting(selected) && !filterWholeList(selected, judge ? byKey : KeyJudge(), false))
        arrange(selected);
    m_judge = nullptr;
}

void THArrayController::widenFilterPredicate(const THPredicatePtr &predicate, const THPredicatePtr &judge,
                                             KeyJudge byKey)
{
    const QList<THManagedObject *> selected = selectedObjects();
    // A key taken back: the list this one was narrowed from comes back as it was, with nothing
    // judged (a narrowing is kept only while nothing changes).
    if (!m_sortPending && predicate && m_kept.widenTo(predicate->predicateFormat(), m_entries)) {
        // Objects deleted since without a notice yet are not given back.
        if (const QSet<const THManagedObject *> gone = goneWithoutNotice(); !gone.isEmpty())
            std::erase_if(m_entries, [&gone](const Entry &entry) { return gone.contains(entry.object); });
        m_filter = predicate;
        ++m_generation;
        m_stale = false;
        arrangementDidChange(selected);
        return;
    }
    m_filter = predicate;
    m_judge = judge;
    if (!filterWhileSorting(selected) && !filterWholeList(selected, judge ? byKey : KeyJudge(), true))
        arrange(selected);
    m_judge = nullptr;
}

void THArrayController::setFilterPredicateWithin(const THPredicatePtr &predicate, const THPredicatePtr &judge,
                                                 const KeyJudge &byKey, KeyRange keys, bool keepsListed)
{
    const QList<THManagedObject *> selected = selectedObjects();
    const THPredicatePtr test = judge ? judge : predicate;
    keepsListed = keepsListed && m_filter;
    // The objects the current filter lets through: while every object is sorted in the
    // background, those noted for the sort's result (the list shows another arrangement meanwhile).
    QSet<const THManagedObject *> listed;
    if (keepsListed && m_sortPending && m_kept.sortsWhole())
        listed = QSet<const THManagedObject *>(m_kept.matches().cbegin(), m_kept.matches().cend());
    else if (keepsListed && m_sortPending)
        listed = QSet<const THManagedObject *>(m_arranged.cbegin(), m_arranged.cend());
    m_filter = predicate;
    m_judge = test;
    if (filterWholeList(selected, byKey, keepsListed, &keys)) {
        m_judge = nullptr;
        m_stale = true;
        return;
    }
    // No arrangement of every object to take the list from: every object is asked, the listed
    // ones and those outside keys answered here.
    if (keepsListed && !m_sortPending)
        listed = QSet<const THManagedObject *>(m_arranged.cbegin(), m_arranged.cend());
    m_judge = THPredicate::predicateWithBlock([listed, keys, test](const THKeyValueCoding *object) {
        const auto *managed = dynamic_cast<const THManagedObject *>(object);
        if (!managed)
            return !test || test->evaluateWithObject(object);
        if (listed.contains(managed))
            return true;
        return keys.holds(managed->primaryKey()) && (!test || test->evaluateWithObject(object));
    });
    if (!filterWhileSorting(selected))
        arrange(selected);
    m_judge = nullptr;
    m_stale = true;
}

bool THArrayController::filterWhileSorting(const QList<THManagedObject *> &keepSelected)
{
    // A sort of every object running in the background goes on: sorting the filtered objects
    // here instead would cost the window's thread a whole sort of a long list. The filter is
    // asked now (it may be a stand-in for this call only), and its objects are taken from the
    // sorted list when it is in; that list is kept for later filters.
    if (!m_sortPending || !m_kept.sortsWhole())
        return false;
    std::vector<THManagedObject *> matched;
    if (m_filter) {
        for (THManagedObject *object : std::as_const(m_content))
            if (isListable(object) && matches(object))
                matched.push_back(object);
        showWhileSorting(matched, keepSelected);
    }
    m_kept.filterWhileSorting(std::move(matched));
    return true;
}

void THArrayController::showWhileSorting(const std::vector<THManagedObject *> &listed,
                                         const QList<THManagedObject *> &keepSelected)
{
    // Fewer objects than a background sort is for are sorted here and shown at once (the
    // first matches of a search typed while a long list is being sorted); more are shown when
    // the sort is in, the list showing its last arrangement meanwhile. The sort's result
    // replaces these entries (with keys ranked among every object).
    if (qsizetype(listed.size()) >= m_backgroundSortMinimum)
        return;
    std::vector<KeyColumn> columns = keyColumnsOf(listed);
    rankTexts(columns, m_sort);
    std::vector<qint64> primaryKeys;
    primaryKeys.reserve(listed.size());
    for (THManagedObject *object : listed)
        primaryKeys.push_back(object->primaryKey());
    m_entries = entriesOf(listed, primaryKeys);
    m_keys = std::make_shared<THArrangementKeys>(std::move(columns), quint32(listed.size()));
    sortEntries(m_entries, *m_keys, m_sort);
    m_entriesWhole = false;
    m_kept.dropNarrowings();
    m_stale = false;
    arrangementDidChange(keepSelected);
}

void THArrayController::arrangementDidChange(const QList<THManagedObject *> &keepSelected)
{
    reindex();
    const bool selectionMoved = restoreSelection(keepSelected);
    Q_EMIT arrangedObjectsChanged();
    if (selectionMoved)
        Q_EMIT selectionChanged();
}

bool THArrayController::filterWholeList(const QList<THManagedObject *> &keepSelected, const KeyJudge &byKey,
                                        bool widens, const KeyRange *asked)
{
    // The list holds every object in order (no filter was set), or that arrangement was kept
    // when a filter was: the filtered list is a part of it in the same order, with the keys it
    // has. The first key of a search over a long list, and a key deleted from the search word or
    // the word cleared, read no key and sort nothing. The whole arrangement stays aside while a
    // filter is set.
    if (m_sortPending)
        return false;
    if (m_entriesWhole)
        keepWhole();
    if (!m_kept.update(order()))
        return false;
    ++m_generation;
    m_kept.dropNarrowings();
    if (m_judge ? m_judge : m_filter) {
        // Objects gone without a notice yet are passed over (the notice takes them out of it).
        m_entries = m_kept.filtered([this](THManagedObject *object) { return matches(object); }, byKey,
                                    widens ? &m_entries : nullptr, asked);
        // A wider filter lets the listed objects through as they were judged before.
        m_stale = widens && m_stale;
    } else {
        m_entries = m_kept.takeWhole();
        m_entriesWhole = true;
        m_stale = false;
    }
    arrangementDidChange(keepSelected);
    return true;
}

void THArrayController::keepWhole()
{
    m_kept.keepWhole(std::move(m_entries));
    m_entries.clear();
    m_entriesWhole = false;
}

THKeptArrangements::Order THArrayController::order() const
{
    return {m_sort, [this](THManagedObject *object) { return sortKeysOf(object); }, m_keys.get(), &m_content, m_ranked};
}

QSet<const THManagedObject *> THArrayController::goneWithoutNotice() const
{
    QSet<const THManagedObject *> gone;
    if (m_context && m_context->hasChanges())
        for (const THManagedObject *object : m_context->deletedObjects())
            gone.insert(object);
    return gone;
}

void THArrayController::narrowFilterPredicate(const THPredicatePtr &predicate, const THPredicatePtr &narrowing,
                                              const KeyJudge &byKey)
{
    const QList<THManagedObject *> selected = selectedObjects();
    // While every object is sorted in the background, the objects the current filter let
    // through are checked (every object when there was none), and taken from the sorted list
    // when it is in.
    if (m_sortPending && m_kept.sortsWhole()) {
        const bool wasFiltered = bool(m_filter);
        m_filter = predicate;
        std::vector<THManagedObject *> candidates;
        if (wasFiltered) {
            candidates = m_kept.takeMatches();
        } else {
            for (THManagedObject *object : std::as_const(m_content))
                candidates.push_back(object);
        }
        std::erase_if(candidates, [&narrowing](THManagedObject *object) {
            return !isListable(object) || (narrowing && !narrowing->evaluateWithObject(object));
        });
        m_kept.filterWhileSorting(std::move(candidates));
        const std::vector<THManagedObject *> &matched = m_kept.matches();
        if (qsizetype(matched.size()) < m_backgroundSortMinimum) {
            std::vector<THManagedObject *> listed;
            listed.reserve(matched.size());
            for (THManagedObject *object : std::as_const(m_content))
                if (std::binary_search(matched.begin(), matched.end(), object))
                    listed.push_back(object);
            showWhileSorting(listed, selected);
        }
        return;
    }
    // The list it narrows, kept for a key taken back.
    const QString wider = m_filter ? m_filter->predicateFormat() : QString();
    m_filter = predicate;
    // The list shown is not the one a pending sort is ordering: all of it is arranged again.
    if (m_sortPending) {
        arrange(selected);
        return;
    }
    // The whole arrangement stays aside for a wider filter.
    if (m_entriesWhole) {
        keepWhole();
        m_entries = m_kept.whole();
    }
    // A part of a sorted list is sorted, and text ranks keep their order within it. The listed
    // objects are judged by their keys at once; those that test cannot tell are asked.
    std::vector<THKeyVerdict> verdicts(m_entries.size(), THKeyVerdict::Unknown);
    if (narrowing && byKey && !m_entries.empty()) {
        std::vector<qint64> keys;
        keys.reserve(m_entries.size());
        for (const Entry &entry : m_entries)
            keys.push_back(entry.key);
        byKey(keys, verdicts.data());
    }
    using Narrowed = THKeptArrangements::Narrowed;
    std::vector<Narrowed> narrowed(m_entries.size(), Narrowed::TakenOut);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        THManagedObject *object = m_entries[i].object;
        if (verdicts[i] == THKeyVerdict::Refused)
            continue;
        if (!isListable(object))
            narrowed[i] = Narrowed::Gone;
        else if (!narrowing || verdicts[i] == THKeyVerdict::LetThrough || narrowing->evaluateWithObject(object))
            narrowed[i] = Narrowed::Stays;
    }
    ++m_generation;
    // The list it was taken from is kept while it is what its filter gives and the context holds
    // nothing unsaved (an object that comes and goes unsaved may leave without a notice yet).
    m_kept.narrow(wider, m_entries, narrowed, !m_stale && m_context && !m_context->hasChanges());
    arrangementDidChange(selected);
}

void THArrayController::setSortDescriptors(const QList<THSortDescriptor> &descriptors)
{
    m_sort = descriptors;
    arrange(selectedObjects(), true, true);
}

void THArrayController::setSortsInBackground(qsizetype minimum)
{
    m_backgroundSortMinimum = minimum;
}

void THArrayController::setSortKeyFunction(SortKeyFunction function)
{
    m_sortKey = std::move(function);
}

void THArrayController::rearrangeObjects()
{
    arrange(selectedObjects());
}

bool THArrayController::isListable(const THManagedObject *object)
{
    return object->managedObjectContext() && !object->isDeleted();
}

bool THArrayController::matches(THManagedObject *object) const
{
    const THPredicatePtr &filter = m_judge ? m_judge : m_filter;
    return !filter || filter->evaluateWithObject(object);
}

THArrayController::Keys THArrayController::sortKeysOf(THManagedObject *object) const
{
    Keys keys;
    keys.reserve(m_sort.size());
    for (const THSortDescriptor &descriptor : m_sort)
        keys.append(m_sortKey ? m_sortKey(object, descriptor.keyPath())
                              : object->valueForKeyPath(descriptor.keyPath()));
    return keys;
}

bool THArrayController::lessThan(const Entry &a, const Entry &b) const
{
    for (qsizetype i = 0; i < m_sort.size(); ++i) {
        const int order = m_sort[i].compareValues(m_keys->at(a.row, i), m_keys->at(b.row, i));
        if (order != 0)
            return order < 0;
    }
    return false;
}

namespace {

// A sort key of every entry as a plain number, where that orders them exactly as THValue does:
// integers (64-bit signed at most) compared as integers; doubles, and integers a double holds
// exactly, as doubles; a missing value before any other. Other kinds of value (texts, dates,
// large unsigned numbers, mixtures) are left to the values themselves.
struct NumericKeys {
    enum Kind { Integers, Doubles, Values } kind = Integers;
    std::vector<qint64> integers;
    std::vector<double> doubles;
    std::vector<char> missing;
};

// valueAt(i): the key of the i-th of count entries.
template <typename ValueAt> NumericKeys numericKeys(size_t count, const ValueAt &valueAt)
{
    constexpr qint64 exactInDouble = qint64(1) << 53;
    NumericKeys out;
    bool doubles = false;
    bool wideIntegers = false;
    for (size_t i = 0; i < count; ++i) {
        const QVariant &value = valueAt(i);
        if (THValue::isNull(value))
            continue;
        switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            doubles = true;
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            out.kind = NumericKeys::Values;
            return out;
        default:
            if (!THValue::isNumber(value)) {
                out.kind = NumericKeys::Values;
                return out;
            }
            wideIntegers = wideIntegers || qAbs(value.toLongLong()) > exactInDouble;
        }
    }
    if (doubles && wideIntegers) {
        out.kind = NumericKeys::Values;
        return out;
    }
    out.kind = doubles ? NumericKeys::Doubles : NumericKeys::Integers;
    out.missing.resize(count);
    if (doubles)
        out.doubles.resize(count);
    else
        out.integers.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const QVariant &value = valueAt(i);
        if (THValue::isNull(value))
            out.missing[i] = 1;
        else if (doubles)
            out.doubles[i] = value.toDouble();
        else
            out.integers[i] = value.toLongLong();
    }
    return out;
}

// The place of every entry's value among the distinct values of a number column (equal values
// share one), counting from the smallest with a missing value below all; reversed for a
// descending order. *distinct: how many places there are.
template <typename T>
std::vector<quint32> ranksOf(const std::vector<T> &values, const std::vector<char> &missing, bool ascending,
                             quint64 *distinct)
{
    struct Item {
        T value;
        quint32 index;
        bool present;
    };
    std::vector<Item> items(missing.size());
    for (quint32 i = 0; i < quint32(items.size()); ++i)
        items[i] = Item{missing[i] ? T() : values[i], i, !missing[i]};
    const auto less = [](const Item &a, const Item &b) {
        if (a.present != b.present)
            return !a.present;
        return a.present && a.value < b.value;
    };
    std::sort(items.begin(), items.end(), less);
    std::vector<quint32> ranks(items.size());
    quint32 rank = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0 && less(items[i - 1], items[i]))
            ++rank;
        ranks[items[i].index] = rank;
    }
    *distinct = items.empty() ? 0 : quint64(rank) + 1;
    if (!ascending)
        for (quint32 &r : ranks)
            r = rank - r;
    return ranks;
}

template <typename T>
int compareNumbers(const std::vector<T> &values, const std::vector<char> &missing, size_t a, size_t b)
{
    if (missing[a] || missing[b])
        return missing[a] && missing[b] ? 0 : (missing[a] ? -1 : 1);
    return values[a] < values[b] ? -1 : (values[b] < values[a] ? 1 : 0);
}

// Every entry's places in number columns as one number that orders the entries as the columns
// do one after the other; none when some column is not of numbers, or the places do not fit.
std::optional<std::vector<quint64>> packedRanks(const std::vector<NumericKeys> &numbers,
                                                const QList<THSortDescriptor> &sort)
{
    if (numbers.empty())
        return std::nullopt;
    for (const NumericKeys &column : numbers)
        if (column.kind == NumericKeys::Values)
            return std::nullopt;
    std::vector<quint64> packed(numbers.front().missing.size(), 0);
    quint64 room = 1; // the places the columns so far take together
    for (size_t d = 0; d < numbers.size(); ++d) {
        const NumericKeys &column = numbers[d];
        const bool ascending = sort[qsizetype(d)].ascending();
        quint64 distinct = 0;
        const std::vector<quint32> ranks = column.kind == NumericKeys::Integers
                                               ? ranksOf(column.integers, column.missing, ascending, &distinct)
                                               : ranksOf(column.doubles, column.missing, ascending, &distinct);
        // Too many places for one number: the columns are compared one by one instead.
        if (distinct > 1 && room > std::numeric_limits<quint64>::max() / distinct)
            return std::nullopt;
        room *= std::max<quint64>(distinct, 1);
        for (size_t i = 0; i < packed.size(); ++i)
            packed[i] = packed[i] * std::max<quint64>(distinct, 1) + ranks[i];
    }
    return packed;
}

}

void THArrayController::sortEntries(std::vector<Entry> &entries, const THArrangementKeys &keys,
                                    const QList<THSortDescriptor> &sort)
{
    if (sort.isEmpty() || entries.size() < 2)
        return;
    // The keys are turned into plain numbers once where they are numbers (dates, depths, ranks
    // of texts): comparing values of QVariant would cost most of a large list's sort.
    std::vector<NumericKeys> numbers;
    for (qsizetype d = 0; d < sort.size(); ++d)
        numbers.push_back(
            numericKeys(entries.size(), [&](size_t i) -> const QVariant & { return keys.at(entries[i].row, d); }));
    std::vector<quint32> order(entries.size());
    if (sort.size() == 1 && numbers.front().kind != NumericKeys::Values) {
        // One number key (a list by date): the numbers are sorted side by side with their places.
        const NumericKeys &column = numbers.front();
        const bool ascending = sort.front().ascending();
        const auto byKey = [&](auto values) {
            using Value = typename decltype(values)::value_type;
            struct Item {
                Value value;
                quint32 index;
                bool present;
            };
            std::vector<Item> items(order.size());
            for (quint32 i = 0; i < quint32(items.size()); ++i)
                items[i] = Item{column.missing[i] ? Value() : values[i], i, !column.missing[i]};
            std::stable_sort(items.begin(), items.end(), [ascending](const Item &a, const Item &b) {
                // Missing values come first in ascending order (last in descending).
                if (a.present != b.present)
                    return ascending ? !a.present : !b.present;
                return ascending ? a.value < b.value : b.value < a.value;
            });
            for (size_t i = 0; i < items.size(); ++i)
                order[i] = items[i].index;
        };
        if (column.kind == NumericKeys::Integers)
            byKey(column.integers);
        else
            byKey(column.doubles);
    } else if (const std::optional<std::vector<quint64>> packed = packedRanks(numbers, sort)) {
        // Number keys only (a list by SAC, then date): each entry's places in the columns, as
        // one number, sorted side by side with the entries' places.
        std::vector<std::pair<quint64, quint32>> items(order.size());
        for (quint32 i = 0; i < quint32(items.size()); ++i)
            items[i] = {(*packed)[i], i};
        std::stable_sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (size_t i = 0; i < items.size(); ++i)
            order[i] = items[i].second;
    } else {
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
            for (qsizetype d = 0; d < sort.size(); ++d) {
                const NumericKeys &column = numbers[size_t(d)];
                if (column.kind == NumericKeys::Values) {
                    if (const int c = sort[d].compareValues(keys.at(entries[a].row, d), keys.at(entries[b].row, d));
                        c != 0)
                        return c < 0;
                    continue;
                }
                const int c = column.kind == NumericKeys::Integers
                                  ? compareNumbers(column.integers, column.missing, a, b)
                                  : compareNumbers(column.doubles, column.missing, a, b);
                if (c != 0)
                    return (sort[d].ascending() ? c : -c) < 0;
            }
            return false;
        });
    }
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (const quint32 i : order)
        sorted.push_back(entries[i]);
    entries = std::move(sorted);
}

std::vector<THArrayController::Entry> THArrayController::entriesOf(const std::vector<THManagedObject *> &objects,
                                                                   const std::vector<qint64> &primaryKeys)
{
    std::vector<Entry> entries;
    entries.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        entries.push_back(Entry{objects[i], primaryKeys[i], quint32(i)});
    return entries;
}

void THArrayController::arrange(const QList<THManagedObject *> &keepSelected, bool inBackground, bool sameObjects)
{
    // A new order of the objects listed now (the filter unchanged, no other order pending) lists
    // the same ones: the filter is not asked again (a search's predicate reads every dive's
    // texts, seconds for a long list).
    std::optional<QSet<const THManagedObject *>> listedNow;
    if (sameObjects && !m_sortPending && (m_judge || m_filter))
        listedNow.emplace(m_arranged.cbegin(), m_arranged.cend());
    // Whatever arrangement was being sorted in the background is of no use now.
    ++m_generation;
    m_sortPending = false;
    m_kept.dropSort();
    m_kept.dropNarrowings();
    // A long list's new order sorted in the background while a filter is set is that of every
    // object: the filtered list is taken from it when it is in, and it is kept for a wider filter.
    // Every object's keys are read then, as for the list with no filter, so that clearing the
    // filter later reads none.
    const bool background = inBackground && m_backgroundSortMinimum > 0 && !m_sort.isEmpty();
    const bool filtered = m_judge || m_filter;
    const bool mayKeepWhole = background && filtered && m_content.size() >= m_backgroundSortMinimum;
    std::vector<THManagedObject *> listed;
    std::vector<qint64> listedKeys; // their primary keys, read with their state
    std::vector<THManagedObject *> every; // every object, when mayKeepWhole
    std::vector<qint64> everyKeys;
    listed.reserve(size_t(m_content.size()));
    listedKeys.reserve(size_t(m_content.size()));
    for (THManagedObject *object : std::as_const(m_content)) {
        if (!isListable(object))
            continue;
        const qint64 key = object->primaryKey();
        if (listedNow ? listedNow->contains(object) : matches(object)) {
            listed.push_back(object);
            listedKeys.push_back(key);
        }
        if (mayKeepWhole) {
            every.push_back(object);
            everyKeys.push_back(key);
        }
    }
    const bool sortsWhole = mayKeepWhole && qsizetype(every.size()) >= m_backgroundSortMinimum;
    // Sorted: every object; shown: the filtered ones among them.
    if (sortsWhole) {
        std::swap(listed, every);
        std::swap(listedKeys, everyKeys);
    }
    std::vector<THManagedObject *> shown = sortsWhole ? std::move(every) : std::vector<THManagedObject *>();
    std::vector<KeyColumn> columns = keyColumnsOf(listed);
    m_ranked = rankTexts(columns, m_sort);
    if (background && qsizetype(listed.size()) >= m_backgroundSortMinimum) {
        sortInBackground(std::move(listed), std::move(listedKeys), std::move(columns), sortsWhole, std::move(shown));
        return;
    }
    m_kept.dropWhole();
    m_entries = entriesOf(listed, listedKeys);
    m_keys = std::make_shared<THArrangementKeys>(std::move(columns), quint32(listed.size()));
    sortEntries(m_entries, *m_keys, m_sort);
    m_entriesWhole = !(m_judge ? m_judge : m_filter);
    m_stale = false;
    arrangementDidChange(keepSelected);
}

std::vector<THArrayController::KeyColumn> THArrayController::keyColumnsOf(
    const std::vector<THManagedObject *> &listed) const
{
    // Each key of every listed object, read at once where the reader can, else one by one.
    std::vector<KeyColumn> columns(size_t(m_sort.size()));
    for (qsizetype d = 0; d < m_sort.size(); ++d) {
        KeyColumn &column = columns[size_t(d)];
        const QString &path = m_sort[d].keyPath();
        if (m_sortKeys && !listed.empty() && m_sortKeys(listed, path, &column) && column.size() == listed.size())
            continue;
        column.clear();
        column.reserve(listed.size());
        for (THManagedObject *object : listed)
            column.push_back(m_sortKey ? m_sortKey(object, path) : object->valueForKeyPath(path));
    }
    return columns;
}

void THArrayController::sortInBackground(std::vector<THManagedObject *> &&listed, std::vector<qint64> &&primaryKeys,
                                         std::vector<KeyColumn> &&columns, bool whole,
                                         std::vector<THManagedObject *> &&shown)
{
    // The list goes on showing the last arrangement (its objects and selection) until the new
    // order is in; any arrangement begun meanwhile makes this one stale.
    if (!m_sorter)
        m_sorter = std::make_unique<THStoreWorkerPool>(1);
    m_sortPending = true;
    const bool listsWhole = !(m_judge ? m_judge : m_filter);
    // The objects shown when it is in, for a narrower filter set meanwhile.
    m_kept.beginSort(whole || listsWhole, listsWhole, std::vector<THManagedObject *>(shown));
    const quint64 generation = m_generation;
    // The task reads nothing but the keys it is handed (numbers, ranks and texts copied out of
    // the objects); the objects themselves are only carried along. The entries are made there
    // too, and the last arrangement's (unused while the sort runs) are freed there: in a long
    // list either costs the window's thread as much as reading the keys.
    struct Work {
        std::vector<THManagedObject *> listed;
        std::vector<qint64> primaryKeys;
        std::vector<KeyColumn> columns;
        std::vector<Entry> last;
        std::vector<Entry> lastWhole;
        THArrangementKeysPtr lastKeys;
        std::vector<THManagedObject *> shown;
        // The results: the sorted entries, and with a whole arrangement the shown ones, and
        // their keys.
        std::vector<Entry> entries;
        std::vector<Entry> filtered;
        THArrangementKeysPtr keys;
    };
    auto work = std::make_shared<Work>(Work{std::move(listed),
                                            std::move(primaryKeys),
                                            std::move(columns),
                                            std::move(m_entries),
                                            m_kept.releaseWhole(),
                                            std::exchange(m_keys, std::make_shared<THArrangementKeys>()),
                                            std::move(shown),
                                            {},
                                            {},
                                            {}});
    m_entries.clear();
    QPointer<THArrayController> self(this);
    m_sorter->start([self, work, sort = m_sort, generation, whole] {
        std::vector<Entry>().swap(work->last);
        std::vector<Entry>().swap(work->lastWhole);
        work->lastKeys.reset();
        work->entries = entriesOf(work->listed, work->primaryKeys);
        work->keys = std::make_shared<THArrangementKeys>(std::move(work->columns), quint32(work->listed.size()));
        sortEntries(work->entries, *work->keys, sort);
        if (whole) {
            std::sort(work->shown.begin(), work->shown.end());
            for (const Entry &entry : work->entries)
                if (std::binary_search(work->shown.begin(), work->shown.end(), entry.object))
                    work->filtered.push_back(entry);
        }
        THThreadHandOver::invoke(qApp, [self, work, generation, whole] {
            if (self)
                self->finishBackgroundSort(generation, whole ? std::move(work->filtered) : std::move(work->entries),
                                           whole, whole ? std::move(work->entries) : std::vector<Entry>(),
                                           std::move(work->keys));
        });
    });
}

void THArrayController::finishBackgroundSort(quint64 generation, std::vector<Entry> &&entries, bool keepsWhole,
                                             std::vector<Entry> &&whole, THArrangementKeysPtr keys)
{
    if (generation != m_generation || !m_sortPending)
        return; // another arrangement came since
    m_sortPending = false;
    m_keys = std::move(keys);
    // A filter set while the sort ran takes its objects from every object's new order, which is
    // kept aside for a wider filter.
    bool listsWhole = false;
    std::vector<Entry> shown =
        m_kept.finishSort(std::move(entries), std::move(whole), keepsWhole, bool(m_filter), &listsWhole);
    // The selection the list shows now, the diver's own since the sort began included, is kept.
    const QList<THManagedObject *> selected = selectedObjects();
    m_entries = std::move(shown);
    m_entriesWhole = listsWhole;
    m_kept.dropNarrowings();
    m_stale = false;
    arrangementDidChange(selected);
    Q_EMIT backgroundSortFinished();
}

bool THArrayController::rankTexts(std::vector<KeyColumn> &columns, const QList<THSortDescriptor> &sort)
{
    bool ranked = false;
    // Texts that compare by the locale's rules are sorted once each and then compared by their
    // place: a collation per comparison would cost more than everything else of a sort.
    for (qsizetype d = 0; d < sort.size(); ++d) {
        const THValue::StringComparison comparison = sort[d].comparison();
        if (comparison == THValue::StringComparison::Plain)
            continue;
        KeyColumn &column = columns[size_t(d)];
        QStringList distinct;
        QHash<QString, int> rank;
        for (const QVariant &key : column)
            if (THValue::isText(key) && !rank.contains(key.toString())) {
                rank.insert(key.toString(), 0);
                distinct.append(key.toString());
            }
        if (distinct.isEmpty())
            continue;
        std::sort(distinct.begin(), distinct.end(), [comparison](const QString &a, const QString &b) {
            return THValue::compareStrings(a, b, comparison) < 0;
        });
        int place = 0;
        for (qsizetype i = 0; i < distinct.size(); ++i) {
            if (i > 0 && THValue::compareStrings(distinct[i - 1], distinct[i], comparison) != 0)
                ++place;
            rank.insert(distinct[i], place);
        }
        for (QVariant &key : column)
            if (THValue::isText(key))
                key = rank.value(key.toString());
        ranked = true;
    }
    return ranked;
}

void THArrayController::reindex()
{
    m_arranged.clear();
    m_arranged.reserve(qsizetype(m_entries.size()));
    m_arrangedKeys.clear();
    m_arrangedKeys.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        m_arranged.append(entry.object);
        m_arrangedKeys.push_back(entry.key);
    }
    m_index.clear();
    m_indexed = false;
    m_lookups = 0;
}

bool THArrayController::restoreSelection(const QList<THManagedObject *> &keepSelected)
{
    QList<int> indexes;
    for (THManagedObject *object : keepSelected) {
        const int index = indexOfArrangedObject(object);
        if (index >= 0)
            indexes.append(index);
    }
    std::sort(indexes.begin(), indexes.end());
    if (indexes.isEmpty() && m_avoidsEmptySelection && !m_arranged.isEmpty())
        indexes.append(0);
    const QList<int> before = m_selection;
    m_selection = indexes;
    return indexes != before || keepSelected != selectedObjects();
}

int THArrayController::indexOfArrangedObject(const THManagedObject *object) const
{
    // The index by object is made once a few objects have been looked up in an arrangement: the
    // one selected dive kept across a new order is found by reading the list, which costs less
    // than indexing a long one.
    constexpr int kLookupsBeforeIndex = 8;
    if (!m_indexed) {
        if (m_lookups < kLookupsBeforeIndex) {
            ++m_lookups;
            return int(m_arranged.indexOf(const_cast<THManagedObject *>(object)));
        }
        m_index.reserve(m_arranged.size());
        for (qsizetype i = 0; i < m_arranged.size(); ++i)
            m_index.insert(m_arranged[i], int(i));
        m_indexed = true;
    }
    return m_index.value(object, -1);
}

bool THArrayController::setSelectionIndexes(const QList<int> &indexes)
{
    QList<int> valid;
    for (int index : indexes)
        if (index >= 0 && index < m_arranged.size())
            valid.append(index);
    std::sort(valid.begin(), valid.end());
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    if (valid.isEmpty() && m_avoidsEmptySelection && !m_arranged.isEmpty())
        valid.append(0);
    if (valid == m_selection)
        return false;
    m_selection = valid;
    Q_EMIT selectionChanged();
    return true;
}

QList<THManagedObject *> THArrayController::selectedObjects() const
{
    QList<THManagedObject *> objects;
    objects.reserve(m_selection.size());
    for (int index : m_selection)
        if (index >= 0 && index < m_arranged.size())
            objects.append(m_arranged[index]);
    return objects;
}

bool THArrayController::setSelectedObjects(const QList<THManagedObject *> &objects)
{
    QList<int> indexes;
    for (THManagedObject *object : objects) {
        const int index = indexOfArrangedObject(object);
        if (index >= 0)
            indexes.append(index);
    }
    return setSelectionIndexes(indexes);
}

bool THArrayController::canSelectNext() const
{
    return !m_arranged.isEmpty() && (m_selection.isEmpty() || m_selection.last() < m_arranged.size() - 1);
}

bool THArrayController::canSelectPrevious() const
{
    return !m_selection.isEmpty() && m_selection.first() > 0;
}

void THArrayController::selectNext()
{
    if (canSelectNext())
        setSelectionIndex(m_selection.isEmpty() ? 0 : m_selection.last() + 1);
}

void THArrayController::selectPrevious()
{
    if (canSelectPrevious())
        setSelectionIndex(m_selection.first() - 1);
}

void THArrayController::objectsDidChange(const QVariantMap &userInfo)
{
    if (m_willChange)
        m_willChange(userInfo);
    if (!m_fetched || !m_context)
        return;
    // Any change may change what a filter lets through (a dive's site renamed): the lists
    // narrowed from are not kept past it, and the list is not as its filter gives it any more.
    for (const QString &kind : {QStringLiteral("inserted"), QStringLiteral("updated"), QStringLiteral("deleted")})
        if (!userInfo.value(kind).toList().isEmpty()) {
            m_stale = true;
            m_kept.dropNarrowings();
            break;
        }
    auto idsOf = [this, &userInfo](const QString &key) {
        QSet<THManagedObjectID> ids;
        for (const QVariant &value : userInfo.value(key).toList()) {
            const THManagedObjectID id = value.value<THManagedObjectID>();
            if (id.entityName() == m_entityName)
                ids.insert(id);
        }
        return ids;
    };
    const QSet<THManagedObjectID> inserted = idsOf(QStringLiteral("inserted"));
    const QSet<THManagedObjectID> updated = idsOf(QStringLiteral("updated"));
    const QSet<THManagedObjectID> deleted = idsOf(QStringLiteral("deleted"));
    if (inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty())
        return;

    const QList<THManagedObject *> selected = selectedObjects();
    // The deleted objects, found by their ids: the list is then passed over comparing addresses
    // only. Reading each listed object's state instead touches every object of a long list, at
    // every step of a deletion done a part at a time. Without every one of them (an id not
    // registered here), each listed object is asked.
    QSet<const THManagedObject *> gone;
    bool goneKnown = true;
    for (const THManagedObjectID &id : deleted) {
        THManagedObject *object = m_context->objectWithID(id);
        goneKnown = goneKnown && object;
        gone.insert(object);
    }
    const auto isGone = [&](THManagedObject *object) {
        return goneKnown
                   ? gone.contains(object)
                   : !object->managedObjectContext() || object->isDeleted() || deleted.contains(object->objectID());
    };
    if (!deleted.isEmpty())
        m_content.removeIf(isGone);
    QList<THManagedObject *> added;
    QSet<const THManagedObject *> addedSet;
    if (!inserted.isEmpty()) {
        QList<THManagedObject *> incoming;
        for (const THManagedObjectID &id : inserted) {
            THManagedObject *object = m_context->objectWithID(id);
            if (object && !object->isDeleted() && !addedSet.contains(object)) {
                incoming.append(object);
                addedSet.insert(object);
            }
        }
        // Those the content holds already (fetched after they came) are not added again: the
        // content is passed over asking the few that came, rather than indexing all of it.
        QSet<const THManagedObject *> held;
        if (!addedSet.isEmpty())
            for (const THManagedObject *object : std::as_const(m_content))
                if (addedSet.contains(object))
                    held.insert(object);
        for (THManagedObject *object : std::as_const(incoming)) {
            if (held.contains(object)) {
                addedSet.remove(object);
                continue;
            }
            m_content.append(object);
            added.append(object);
        }
    }
    if (m_kept.holdsWhole()) {
        QList<THManagedObject *> changed;
        for (const THManagedObjectID &id : updated)
            if (THManagedObject *object = m_context->objectWithID(id))
                changed.append(object);
        m_kept.noteChanges(added, changed, deleted.isEmpty() ? nullptr : std::function<bool(THManagedObject *)>(isGone),
                           m_ranked);
    }
    // Ranked texts cannot take a new or changed text in place: those orders are arranged again
    // as a whole. Deletions alone leave the ranks of the rest in order. The list shown while a
    // sort runs in the background is not kept in its keys' order: it is arranged again too.
    if (m_sortPending || (m_ranked && (!added.isEmpty() || !updated.isEmpty()))) {
        arrange(selected);
        return;
    }
    // Otherwise the list stays as it is but for the objects that come, go or change: the rest
    // of a sorted list is still sorted, so only the newcomers are keyed, sorted among
    // themselves and merged in. Deleting or bringing back thousands of objects costs one pass
    // over the list, not a sort of it.
    std::vector<Entry> placed;
    QSet<const THManagedObject *> leaving;
    auto place = [this, &placed](THManagedObject *object) {
        if (object->managedObjectContext() && !object->isDeleted() && matches(object))
            placed.push_back(Entry{object, object->primaryKey(), m_keys->append(sortKeysOf(object))});
    };
    // An object that came and is listed already (brought back before this notice) leaves its
    // place (below) and is placed again.
    for (THManagedObject *object : std::as_const(added))
        place(object);
    // The places of the changed objects that are listed, found in one pass over the list: the
    // list is not indexed whole for the few that changed.
    QHash<const THManagedObject *, int> changedAt;
    if (!updated.isEmpty()) {
        QSet<const THManagedObject *> changedObjects;
        for (const THManagedObjectID &id : updated)
            if (THManagedObject *object = m_context->objectWithID(id); object && !addedSet.contains(object))
                changedObjects.insert(object);
        if (!changedObjects.isEmpty())
            for (size_t i = 0; i < m_entries.size(); ++i)
                if (changedObjects.contains(m_entries[i].object))
                    changedAt.insert(m_entries[i].object, int(i));
    }
    for (const THManagedObjectID &id : updated) {
        THManagedObject *object = m_context->objectWithID(id);
        if (!object || addedSet.contains(object))
            continue;
        const int at = changedAt.value(object, -1);
        const bool wanted = object->managedObjectContext() && !object->isDeleted() && matches(object);
        if (at < 0 && !wanted)
            continue;
        if (at >= 0 && wanted) {
            // A change of something the order does not read leaves the object where it is.
            Keys keys = sortKeysOf(object);
            if (m_keys->equals(m_entries[size_t(at)].row, keys))
                continue;
            leaving.insert(object);
            placed.push_back(Entry{object, object->primaryKey(), m_keys->append(std::move(keys))});
            continue;
        }
        if (at >= 0)
            leaving.insert(object);
        else
            placed.push_back(Entry{object, object->primaryKey(), m_keys->append(sortKeysOf(object))});
    }
    // The objects that leave their places, looked up once per listed object (the list is not
    // passed over when none leave). Objects deleted since the notice was made (by an observer
    // before this one) leave too. Every other way out of the context comes with a notice of its
    // own (a save, a rollback, an undo, a merge), so those are the context's deleted objects:
    // asking them, not each listed object, keeps a notice of a few changes from visiting every
    // object of a long list.
    QSet<const THManagedObject *> out = leaving;
    out.unite(addedSet);
    if (deleted.isEmpty() && m_context->hasChanges())
        for (const THManagedObject *object : m_context->deletedObjects())
            out.insert(object);
    const size_t before = m_entries.size();
    if (!deleted.isEmpty())
        std::erase_if(m_entries,
                      [&](const Entry &entry) { return out.contains(entry.object) || isGone(entry.object); });
    else if (!out.isEmpty())
        std::erase_if(m_entries, [&out](const Entry &entry) { return out.contains(entry.object); });
    if (m_entries.size() == before && leaving.isEmpty() && placed.empty())
        return;
    if (!placed.empty() && m_sort.isEmpty()) {
        m_entries.insert(m_entries.end(), std::make_move_iterator(placed.begin()),
                         std::make_move_iterator(placed.end()));
    } else if (!placed.empty()) {
        // Each newcomer's place is looked up (a few comparisons each), and the list is moved
        // over once around them: comparing every listed object's keys, as merging the two lists
        // would, costs far more in a long list. Among equals, the objects already listed stay
        // first.
        auto less = [this](const Entry &a, const Entry &b) { return lessThan(a, b); };
        std::stable_sort(placed.begin(), placed.end(), less);
        const size_t listed = m_entries.size();
        std::vector<size_t> at(placed.size()); // the listed entry each newcomer goes before
        size_t from = 0;
        for (size_t j = 0; j < placed.size(); ++j) {
            at[j] = size_t(std::upper_bound(m_entries.begin() + qsizetype(from), m_entries.end(), placed[j], less)
                           - m_entries.begin());
            from = at[j];
        }
        // From the end, each run of listed entries moves up by the newcomers before it, in the
        // list's own room.
        m_entries.resize(listed + placed.size());
        size_t end = listed;
        for (size_t j = placed.size(); j-- > 0;) {
            std::move_backward(m_entries.begin() + qsizetype(at[j]), m_entries.begin() + qsizetype(end),
                               m_entries.begin() + qsizetype(end + j + 1));
            m_entries[at[j] + j] = std::move(placed[j]);
            end = at[j];
        }
    }
    arrangementDidChange(selected);
}

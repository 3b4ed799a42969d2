#include "THKeptArrangements.h"

#include "platform/store/THManagedObject.h"

#include <QHash>
#include <algorithm>

namespace {

// The object is in its context and not deleted.
bool isListable(const THManagedObject *object)
{
    return object->managedObjectContext() && !object->isDeleted();
}

}

// ---- Keys

THArrangementKeys::THArrangementKeys(std::vector<Column> &&columns, quint32 rows)
    : m_columns(std::move(columns)), m_rows(rows)
{
}

quint32 THArrangementKeys::append(Row &&keys)
{
    if (size_t(keys.size()) > m_columns.size())
        m_columns.resize(size_t(keys.size()), Column(m_rows));
    for (size_t c = 0; c < m_columns.size(); ++c)
        m_columns[c].push_back(c < size_t(keys.size()) ? std::move(keys[qsizetype(c)]) : QVariant());
    return m_rows++;
}

bool THArrangementKeys::equals(quint32 row, const Row &keys) const
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (c >= size_t(keys.size()) || m_columns[c][row] != keys[qsizetype(c)])
            return false;
    return true;
}

// ---- Every object's arrangement

void THKeptArrangements::keepWhole(Entries &&entries)
{
    dropWhole();
    m_whole = std::move(entries);
    m_wholeKept = true;
}

THKeptArrangements::Entries THKeptArrangements::takeWhole()
{
    Entries whole = std::move(m_whole);
    dropWhole();
    std::erase_if(whole, [](const Entry &entry) { return !isListable(entry.object); });
    return whole;
}

THKeptArrangements::Entries THKeptArrangements::releaseWhole()
{
    Entries whole = std::move(m_whole);
    dropWhole();
    return whole;
}

void THKeptArrangements::dropWhole()
{
    Entries().swap(m_whole);
    m_wholeKept = false;
    m_wholeAdded.clear();
    m_wholeChanged.clear();
}

void THKeptArrangements::noteChanges(const QList<THManagedObject *> &added, const QList<THManagedObject *> &changed,
                                     const std::function<bool(THManagedObject *)> &isGone, bool ranked)
{
    // Checking a great many changed objects costs about what arranging them all again does.
    constexpr qsizetype kMostChanged = 4096;
    if (!m_wholeKept)
        return;
    if (isGone) {
        std::erase_if(m_whole, [&isGone](const Entry &entry) { return isGone(entry.object); });
        m_wholeAdded.removeIf(isGone);
        for (auto it = m_wholeChanged.begin(); it != m_wholeChanged.end();)
            it = isGone(const_cast<THManagedObject *>(*it)) ? m_wholeChanged.erase(it) : std::next(it);
    }
    m_wholeAdded.append(added);
    for (THManagedObject *object : changed)
        m_wholeChanged.insert(object);
    if (m_wholeChanged.size() > kMostChanged || (ranked && !m_wholeAdded.isEmpty()))
        dropWhole();
}

bool THKeptArrangements::update(const Order &order)
{
    if (!m_wholeKept)
        return false;
    if (m_wholeAdded.isEmpty() && m_wholeChanged.isEmpty())
        return true;
    // Objects that came, and changed objects whose keys changed, are taken out (one brought back
    // from its old place) and placed anew; those gone without a notice yet leave.
    const QSet<const THManagedObject *> added(m_wholeAdded.cbegin(), m_wholeAdded.cend());
    Entries placed;
    std::erase_if(m_whole, [&](const Entry &entry) {
        THManagedObject *object = entry.object;
        if (added.contains(object) || !isListable(object))
            return true;
        if (!m_wholeChanged.contains(object))
            return false;
        THArrangementKeys::Row keys = order.keysOf(object);
        if (order.keys->equals(entry.row, keys))
            return false;
        placed.push_back(Entry{object, entry.key, order.keys->append(std::move(keys))});
        return true;
    });
    // Ranks of texts cannot take a text read now in place: the list is arranged anew then.
    if (order.ranked && !placed.empty()) {
        dropWhole();
        return false;
    }
    for (THManagedObject *object : std::as_const(m_wholeAdded))
        if (isListable(object))
            placed.push_back(Entry{object, object->primaryKey(), order.keys->append(order.keysOf(object))});
    m_wholeAdded.clear();
    m_wholeChanged.clear();
    if (placed.empty())
        return true;
    // Among equals the content's order holds, as in a fresh arrangement: the places of the
    // content's objects are looked up when two equal entries are compared (none are in an order
    // without ties, such as one by date).
    QHash<const THManagedObject *, qsizetype> place;
    const auto placeOf = [&order, &place](const THManagedObject *object) {
        if (place.isEmpty() && order.content) {
            place.reserve(order.content->size());
            for (qsizetype i = 0; i < order.content->size(); ++i)
                place.insert(order.content->at(i), i);
        }
        return place.value(object, -1);
    };
    const THArrangementKeys &keys = *order.keys;
    const auto less = [&order, &keys, &placeOf](const Entry &a, const Entry &b) {
        for (qsizetype i = 0; i < order.sort.size(); ++i)
            if (const int c = order.sort[i].compareValues(keys.at(a.row, i), keys.at(b.row, i)); c != 0)
                return c < 0;
        return placeOf(a.object) < placeOf(b.object);
    };
    std::sort(placed.begin(), placed.end(), less);
    const auto middle = qsizetype(m_whole.size());
    m_whole.insert(m_whole.end(), std::make_move_iterator(placed.begin()), std::make_move_iterator(placed.end()));
    std::inplace_merge(m_whole.begin(), m_whole.begin() + middle, m_whole.end(), less);
    return true;
}

THKeptArrangements::Entries THKeptArrangements::filtered(const std::function<bool(THManagedObject *)> &matches,
                                                         const THKeyJudge &byKey, const Entries *listed,
                                                         const THKeyRange *asked) const
{
    // A wider filter lets the listed objects through: the list is a part of the kept
    // arrangement in its order, so walking both at once finds them without asking the filter.
    // Where an object is listed in another place (placed among equals after those listed when it
    // changed), the listed objects are looked up by address instead. The others are judged by
    // their keys all at once (a search's stand-in goes through its texts in one pass), and those
    // refused so are passed over without reading them; only those it cannot tell are asked.
    // Objects outside the keys asked about are neither judged nor read.
    const auto isAsked = [asked](const Entry &entry) { return !asked || asked->holds(entry.key); };
    std::vector<char> wasListed(m_whole.size(), 0);
    if (listed) {
        size_t next = 0;
        for (size_t i = 0; i < m_whole.size() && next < listed->size(); ++i)
            if ((*listed)[next].object == m_whole[i].object) {
                wasListed[i] = 1;
                ++next;
            }
        if (next < listed->size()) {
            QSet<const THManagedObject *> objects;
            objects.reserve(qsizetype(listed->size()));
            for (const Entry &entry : *listed)
                objects.insert(entry.object);
            for (size_t i = 0; i < m_whole.size(); ++i)
                wasListed[i] = objects.contains(m_whole[i].object) ? 1 : 0;
        }
    }
    std::vector<qint64> keys;
    size_t candidates = 0; // entries listed or asked about: the most the filtered list holds
    for (size_t i = 0; i < m_whole.size(); ++i) {
        if (wasListed[i]) {
            ++candidates;
        } else if (isAsked(m_whole[i])) {
            ++candidates;
            if (byKey)
                keys.push_back(m_whole[i].key);
        }
    }
    std::vector<THKeyVerdict> verdicts(keys.size(), THKeyVerdict::Unknown);
    if (byKey && !keys.empty())
        byKey(keys, verdicts.data());
    // Only what is filled takes memory: the room for the longest list is set aside at once
    // (growing a long list step by step copies it each time).
    Entries passed;
    passed.reserve(candidates);
    size_t judged = 0;
    for (size_t i = 0; i < m_whole.size(); ++i) {
        const Entry &entry = m_whole[i];
        if (!wasListed[i] && !isAsked(entry))
            continue;
        const THKeyVerdict verdict =
            wasListed[i] ? THKeyVerdict::LetThrough : (byKey ? verdicts[judged++] : THKeyVerdict::Unknown);
        if (verdict != THKeyVerdict::Refused && isListable(entry.object)
            && (verdict == THKeyVerdict::LetThrough || matches(entry.object)))
            passed.push_back(entry);
    }
    return passed;
}

// ---- Lists narrowed from

void THKeptArrangements::narrow(const QString &format, Entries &list, const std::vector<Narrowed> &narrowed, bool keep)
{
    keep = keep && !format.isEmpty();
    Narrowing narrowing{format, {}, {}};
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (narrowed[i] == Stays) {
            list[kept++] = list[i];
        } else if (narrowed[i] == TakenOut && keep) {
            // Its place in the list as it will be given back (without the entries gone).
            narrowing.places.push_back(quint32(kept + narrowing.out.size()));
            narrowing.out.push_back(list[i]);
        }
    }
    list.resize(kept);
    if (keep)
        m_narrowings.push_back(std::move(narrowing));
    else
        dropNarrowings();
}

bool THKeptArrangements::widenTo(const QString &format, Entries &list)
{
    const auto found = std::find_if(m_narrowings.rbegin(), m_narrowings.rend(),
                                    [&format](const Narrowing &n) { return n.format == format; });
    if (format.isEmpty() || found == m_narrowings.rend())
        return false;
    const size_t keep = size_t(m_narrowings.rend() - found) - 1;
    while (m_narrowings.size() > keep) {
        Narrowing &last = m_narrowings.back();
        // From the end, each entry taken out goes back to its place in the wider list, the
        // listed entries after it moving up around it in the list's own room: before place p of
        // the j-th entry taken out stand j others taken out and p - j listed ones.
        size_t listed = list.size();
        list.resize(listed + last.out.size());
        for (size_t j = last.out.size(); j-- > 0;) {
            const size_t at = last.places[j];
            const size_t firstAfter = at - j;
            std::move_backward(list.begin() + qsizetype(firstAfter), list.begin() + qsizetype(listed),
                               list.begin() + qsizetype(at + 1 + (listed - firstAfter)));
            list[at] = std::move(last.out[j]);
            listed = firstAfter;
        }
        m_narrowings.pop_back();
    }
    return true;
}

void THKeptArrangements::dropNarrowings()
{
    m_narrowings.clear();
}

// ---- A sort of every object in the background

void THKeptArrangements::beginSort(bool sortsWhole, bool listsWhole, std::vector<THManagedObject *> &&shown)
{
    m_sortsWhole = sortsWhole;
    m_listsWhole = listsWhole;
    m_refilter = false;
    m_matches = std::move(shown);
    std::sort(m_matches.begin(), m_matches.end());
}

void THKeptArrangements::filterWhileSorting(std::vector<THManagedObject *> &&matches)
{
    m_refilter = true;
    m_matches = std::move(matches);
    std::sort(m_matches.begin(), m_matches.end());
}

THKeptArrangements::Entries THKeptArrangements::finishSort(Entries &&entries, Entries &&whole, bool keepsWhole,
                                                           bool filtered, bool *listsWhole)
{
    Entries shown;
    *listsWhole = m_listsWhole;
    // A filter set while the sort ran takes its objects from every object's new order, which is
    // kept aside for a wider filter.
    if (m_refilter) {
        Entries all = keepsWhole ? std::move(whole) : std::move(entries);
        *listsWhole = !filtered;
        keepsWhole = filtered;
        if (keepsWhole) {
            for (const Entry &entry : all)
                if (std::binary_search(m_matches.begin(), m_matches.end(), entry.object))
                    shown.push_back(entry);
            whole = std::move(all);
        } else {
            shown = std::move(all);
        }
    } else {
        shown = std::move(entries);
    }
    dropSort();
    // Objects that left the context meanwhile (without a notice yet) are not shown.
    std::erase_if(shown, [](const Entry &entry) { return !isListable(entry.object); });
    if (keepsWhole) {
        std::erase_if(whole, [](const Entry &entry) { return !isListable(entry.object); });
        keepWhole(std::move(whole));
    }
    return shown;
}

void THKeptArrangements::dropSort()
{
    m_sortsWhole = false;
    m_refilter = false;
    std::vector<THManagedObject *>().swap(m_matches);
}

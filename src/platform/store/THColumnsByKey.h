#pragma once

#include "platform/THError.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <optional>
#include <utility>
#include <vector>

class THManagedObjectContext;

// A store gives its keys out one after the other, so values kept by key fit a table with a place
// for every key from the smallest up, found without hashing; only keys spread wider than four
// places a key (and a thousand over) are kept by key instead, where a table would be mostly
// empty. Whether count keys from low to high fit such a table (any two keys a file may hold,
// however far apart, are measured without overflow):
inline bool THKeysFitTable(qint64 low, qint64 high, qsizetype count)
{
    if (count <= 0 || high < low)
        return false;
    const quint64 span = quint64(high) - quint64(low); // high - low, exact as an unsigned number
    return span < 1024 || (span - 1024) / 4 < quint64(count);
}

// The lowest and highest key of the longest run of the keys that fits a table (THKeysFitTable
// of the run's first and last key and its number of keys); keys must not be empty. A logbook
// whose keys lie close together but for a few far away (another program gave them out, or the
// file was damaged) lays out the close ones so, the far ones kept by key.
std::pair<qint64, qint64> THDensestKeyRun(std::vector<qint64> keys);

// Values kept by an object's primary key: the longest run of keys that fits a table (all keys
// when they do) in a table of a place per key, any other key by key. Memory follows the number
// of values, never the span of their keys.
template <typename T> class THByKey {
public:
    THByKey() = default;
    // The values of the pairs (a key given twice keeps its last value).
    explicit THByKey(std::vector<std::pair<qint64, T>> &&values)
    {
        if (values.empty())
            return;
        qint64 low = values.front().first, high = low;
        for (const auto &value : values) {
            low = std::min(low, value.first);
            high = std::max(high, value.first);
        }
        if (!THKeysFitTable(low, high, qsizetype(values.size()))) {
            std::vector<qint64> keys;
            keys.reserve(values.size());
            for (const auto &value : values)
                keys.push_back(value.first);
            std::tie(low, high) = THDensestKeyRun(std::move(keys));
        }
        m_first = low;
        m_dense.resize(size_t(quint64(high) - quint64(low)) + 1);
        m_present.assign(m_dense.size(), 0);
        for (auto &[key, value] : values) {
            const quint64 at = quint64(key) - quint64(m_first);
            if (at < m_dense.size()) {
                m_count += m_present[at] ? 0 : 1;
                m_dense[at] = std::move(value);
                m_present[at] = 1;
            } else {
                const qsizetype before = m_sparse.size();
                m_sparse.insert(key, std::move(value));
                m_count += m_sparse.size() - before;
            }
        }
    }

    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // How many of the values have their place in the table (the others are kept by key).
    qsizetype countInTable() const { return m_count - m_sparse.size(); }
    const T *find(qint64 key) const
    {
        const quint64 at = place(key);
        if (at < m_dense.size())
            return m_present[at] ? &m_dense[at] : nullptr;
        if (m_sparse.isEmpty())
            return nullptr;
        const auto found = m_sparse.constFind(key);
        return found == m_sparse.constEnd() ? nullptr : &*found;
    }
    bool contains(qint64 key) const { return find(key) != nullptr; }
    // A key within the table takes its place; any other is kept by key.
    void insert(qint64 key, T value)
    {
        const quint64 at = place(key);
        if (at < m_dense.size()) {
            m_count += m_present[at] ? 0 : 1;
            m_dense[at] = std::move(value);
            m_present[at] = 1;
            return;
        }
        const qsizetype before = m_sparse.size();
        m_sparse.insert(key, std::move(value));
        m_count += m_sparse.size() - before;
    }
    void remove(qint64 key)
    {
        const quint64 at = place(key);
        if (at < m_dense.size()) {
            if (m_present[at]) {
                --m_count;
                m_present[at] = 0;
                m_dense[at] = T();
            }
            return;
        }
        m_count -= m_sparse.remove(key) ? 1 : 0;
    }
    // f(key, value) for every value: the table's in ascending keys, then the others.
    template <typename F> void forEach(F &&f) const
    {
        for (size_t i = 0; i < m_dense.size(); ++i)
            if (m_present[i])
                f(qint64(quint64(m_first) + i), m_dense[i]);
        for (auto it = m_sparse.cbegin(); it != m_sparse.cend(); ++it)
            f(it.key(), it.value());
    }

private:
    // The key's place from the table's first: a key below the first wraps past every place.
    quint64 place(qint64 key) const { return quint64(key) - quint64(m_first); }

    qint64 m_first = 0;
    std::vector<T> m_dense;
    std::vector<char> m_present;
    QHash<qint64, T> m_sparse; // keys outside the table
    qsizetype m_count = 0;
};

// Some columns of every stored row of an entity, read without making objects, by the row's
// primary key: the store's rows as they are (the reading context's unsaved changes are not
// looked at). A column is one of the entity's stored attributes (not a lazy one, not a blob) or a
// to-one relationship (the related row's key). Read once, looked up by name and key: a list of
// thousands of objects asks these instead of reading each object for a value or two.
class THColumnsByKey {
public:
    THColumnsByKey() = default;

    // The columns of every row of entityName in context's store (any thread: the context's).
    // Not valid (error set where the store tells one) when a column is no such attribute or
    // relationship, the read failed or cancel was set.
    static THColumnsByKey read(THManagedObjectContext *context, const QString &entityName, const QStringList &columns,
                               THError *error = nullptr, const std::atomic_bool *cancel = nullptr);

    bool isValid() const { return m_valid; }
    qsizetype count() const { return qsizetype(m_keys.size()); }
    bool contains(qint64 key) const { return m_rows.contains(key); }
    // The keys of the rows, in the order the store handed them over.
    const std::vector<qint64> &keys() const { return m_keys; }

    // One column's values. A key without a row reads as absent.
    class Column {
    public:
        Column() = default;
        bool isValid() const { return m_table && m_index >= 0; }
        bool isNull(qint64 key) const;
        // Integers, flags, dates (milliseconds since 1970, UTC) and related rows' keys.
        qint64 integer(qint64 key) const;
        double real(qint64 key) const;
        QString text(qint64 key) const;
        // The value as the object's own read of its row gives it (a related row's object id);
        // absent for a key without a row.
        QVariant value(qint64 key) const;

    private:
        friend class THColumnsByKey;
        Column(const THColumnsByKey *table, int index) : m_table(table), m_index(index) {}
        const THColumnsByKey *m_table = nullptr;
        int m_index = -1;
    };
    // The column of that name (not valid when it was not read).
    Column column(const QString &name) const;

private:
    enum class Kind { Integer, Real, Text, Key };
    struct Values {
        QString name;
        Kind kind = Kind::Integer;
        int type = 0; // the attribute's type (THAttributeType), for value()
        QString destination; // the related entity of a key column
        std::vector<qint64> integers; // per row (text columns: the text's place in texts)
        std::vector<double> reals;
        std::vector<char> null;
        QStringList texts; // each distinct text once
    };
    // The row of a key, -1 when none.
    qint64 rowOf(qint64 key) const
    {
        const quint32 *row = m_rows.find(key);
        return row ? qint64(*row) : -1;
    }

    bool m_valid = false;
    QString m_store; // the store's identifier, for related rows' ids
    std::vector<qint64> m_keys; // by row
    THByKey<quint32> m_rows; // the row of each key
    std::vector<Values> m_columns;
};

/*
 * Reads chosen columns of an entity's stored rows into arrays and answers lookups by primary key
 * from them. A first pass over the store numbers the rows and fills the attribute columns; each
 * to-one relationship then takes its own pass, which needs the finished key-to-row map. The row
 * number indexes the key list and the arrays each column uses, so these must grow in step. A
 * Column points to its table, which must outlive it and stay where it is. When the keys lie too
 * far apart, THDensestKeyRun picks the range that map lays out as a table.
 */
#include "THColumnsByKey.h"

#include "THAttributeDescription.h"
#include "THEntityDescription.h"
#include "THManagedObjectContext.h"
#include "THManagedObjectID.h"
#include "THManagedObjectModel.h"
#include "THPersistentStoreCoordinator.h"
#include "THRelationshipDescription.h"
#include "THStoreError.h"

#include <QDateTime>

#include <algorithm>

// Turns the question into one about sums, then finds the longest run in a single sweep after
// sorting. For the keys 0, 1, 2 and 10000 the sums are 0, -3, -6 and 1034 (the last gap counts as
// 1044, not 9998): 1034 - 0 is not below 1028, so 10000 stays out and the result is 0 to 2.
std::pair<qint64, qint64> THDensestKeyRun(std::vector<qint64> keys)
{
    std::sort(keys.begin(), keys.end());
    // A key given twice would add -4 for a gap of 0 and make a run look denser than it is.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const size_t count = keys.size();
    // The keys from the i-th to the j-th fit a table when k[j] - k[i] < 4 (j - i + 1) + 1024, that
    // is when s[j] - s[i] < 1028 for the sums s[j] of the gaps between neighbours less 4 each. A
    // gap of 4 * count + 1028 or more lies in no run that fits: it counts as that much, which
    // keeps every sum within count * (4 * count + 1028), inside a qint64 up to a billion keys. The
    // gaps are taken unsigned: exact between any two keys, however far apart.
    const quint64 cap = 4 * quint64(count) + 1028;
    std::vector<qint64> sums(count, 0);
    for (size_t j = 1; j < count; ++j)
        sums[j] = sums[j - 1] + qint64(std::min(quint64(keys[j]) - quint64(keys[j - 1]), cap)) - 4;
    // The longest run: its first key is best where its sum is the highest yet (one before it with
    // a sum as high begins a longer run), its last where the sum is the lowest of those after.
    std::vector<size_t> lowestFrom(count);
    // count must be at least 1, or count - 1 wraps. On equal sums the later index wins, giving the
    // longer run.
    lowestFrom[count - 1] = count - 1;
    for (size_t j = count - 1; j-- > 0;)
        lowestFrom[j] = sums[j] < sums[lowestFrom[j + 1]] ? j : lowestFrom[j + 1];
    size_t highest = 0, first = 0, last = 0;
    // i never passes j: when they meet, the lowest sum from j on is no higher than the highest so
    // far, so the test holds and j moves. Hence highest <= j <= lowestFrom[j], and the unsigned
    // difference below can't wrap.
    for (size_t i = 0, j = 0; j < count;) {
        if (sums[i] > sums[highest])
            highest = i;
        if (sums[lowestFrom[j]] - sums[highest] < 1028) {
            if (lowestFrom[j] - highest > last - first) {
                first = highest;
                last = lowestFrom[j];
            }
            ++j;
        } else {
            ++i;
        }
    }
    return {keys[first], keys[last]};
}

// m_valid is set last, and each failure returns a new empty table, so a caller never sees
// half-read columns.
THColumnsByKey THColumnsByKey::read(THManagedObjectContext *context, const QString &entityName,
                                    const QStringList &columns, THError *error, const std::atomic_bool *cancel)
{
    THColumnsByKey table;
    const THPersistentStoreCoordinatorPtr coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    const THEntityDescription *entity = coordinator && coordinator->managedObjectModel()
                                            ? coordinator->managedObjectModel()->entityForName(entityName)
                                            : nullptr;
    if (!entity) {
        THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, entityName));
        return {};
    }
    table.m_store = coordinator->storeIdentifier();
    QStringList attributes;
    // Asked for a, b and c with b a link, the store is given a and c: attributeColumns is then 0,
    // 2 and keyColumns 1.
    std::vector<int> attributeColumns; // the place in m_columns of each attribute read
    std::vector<int> keyColumns;
    for (const QString &name : columns) {
        Values values;
        values.name = name;
        if (const THAttributeDescription *attribute = entity->attributeNamed(name)) {
            const THAttributeType type = attribute->attributeType();
            if (attribute->isLazy() || type == THAttributeType::Binary) {
                THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, entityName + QLatin1Char('.') + name));
                return {};
            }
            values.type = int(type);
            values.kind = type == THAttributeType::Double || type == THAttributeType::Float ? Kind::Real
                          : type == THAttributeType::String                                 ? Kind::Text
                                                                                            : Kind::Integer;
            attributes.append(name);
            attributeColumns.push_back(int(table.m_columns.size()));
        } else if (const THRelationshipDescription *link = entity->relationshipNamed(name); link && !link->isToMany()) {
            values.kind = Kind::Key;
            values.destination = link->destinationEntityName();
            keyColumns.push_back(int(table.m_columns.size()));
        } else {
            THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, entityName + QLatin1Char('.') + name));
            return {};
        }
        table.m_columns.push_back(std::move(values));
    }
    // Texts repeat (a zone, a computer's name on many rows): each is kept once.
    std::vector<QHash<QByteArray, qint64>> distinct(table.m_columns.size());
    std::vector<std::pair<qint64, quint32>> rows;
    // Runs even when only links were asked for, since it is what numbers the rows.
    const bool read = context->storedColumns(
        entityName, attributes,
        [&](qint64 pk, const THStoredColumns &row) {
            rows.emplace_back(pk, quint32(table.m_keys.size()));
            table.m_keys.push_back(pk);
            for (size_t i = 0; i < attributeColumns.size(); ++i) {
                Values &values = table.m_columns[size_t(attributeColumns[i])];
                const int at = int(i);
                const bool null = row.isNull(at);
                values.null.push_back(null ? 1 : 0);
                switch (values.kind) {
                case Kind::Real:
                    // A null still takes a place, or later rows would shift against their keys.
                    values.reals.push_back(null ? 0.0 : row.real(at));
                    break;
                case Kind::Text: {
                    // -1 stands for null and is no place in texts, so isNull has to be asked
                    // before it is used as one.
                    qint64 place = -1;
                    if (!null) {
                        const QByteArrayView text = row.text(at);
                        QHash<QByteArray, qint64> &known = distinct[size_t(attributeColumns[i])];
                        // The lookup wraps the row's bytes without copying them; a copy is made
                        // only for a text not seen before, so no key in the hash points into the
                        // row. The texts UTC, UTC and CET give places 0, 0 and 1.
                        const auto found = known.constFind(QByteArray::fromRawData(text.data(), text.size()));
                        if (found != known.constEnd()) {
                            place = *found;
                        } else {
                            place = values.texts.size();
                            values.texts.append(text.isEmpty() ? QString(QLatin1String("")) : QString::fromUtf8(text));
                            known.insert(text.toByteArray(), place);
                        }
                    }
                    values.integers.push_back(place);
                    break;
                }
                case Kind::Integer:
                case Kind::Key:
                    values.integers.push_back(null ? 0 : row.integer(at));
                    break;
                }
            }
        },
        error);
    // cancel may be null and is looked at between passes, not within one. Cancelling sets no error
    // here.
    if (!read || (cancel && cancel->load()))
        return {};
    table.m_rows = THByKey<quint32>(std::move(rows));
    for (const int column : keyColumns) {
        Values &values = table.m_columns[size_t(column)];
        // Rows start as null because only links are handed over: a row the pass doesn't mention
        // stays without one.
        values.integers.assign(table.m_keys.size(), 0);
        values.null.assign(table.m_keys.size(), 1);
        const bool linked = context->valuesForKeyPathInStore(
            entityName, values.name,
            [&](qint64 pk, const QVariant &value) {
                const qint64 row = table.rowOf(pk);
                // Every value read is a link (a link to nothing reads as none): its key may
                // be 0 or below in a file another program made.
                if (row < 0)
                    return;
                values.integers[size_t(row)] = value.value<THManagedObjectID>().primaryKey();
                values.null[size_t(row)] = 0;
            },
            error);
        if (!linked || (cancel && cancel->load()))
            return {};
    }
    table.m_valid = true;
    return table;
}

THColumnsByKey::Column THColumnsByKey::column(const QString &name) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].name == name)
            return Column(this, int(i));
    return {};
}

// A Column never assigned, a key without a row and a stored null all read as null. The row test
// comes first because m_table may be null and row -1 is no index.
bool THColumnsByKey::Column::isNull(qint64 key) const
{
    const qint64 row = isValid() ? m_table->rowOf(key) : -1;
    return row < 0 || m_table->m_columns[size_t(m_index)].null[size_t(row)];
}

// Null reads as 0, so ask isNull where the two differ. A real loses its fraction (2.9 gives 2,
// -2.9 gives -2) and a text that is no whole number gives 0.
qint64 THColumnsByKey::Column::integer(qint64 key) const
{
    if (isNull(key))
        return 0;
    const Values &values = m_table->m_columns[size_t(m_index)];
    const size_t row = size_t(m_table->rowOf(key));
    switch (values.kind) {
    case Kind::Real:
        return qint64(values.reals[row]);
    case Kind::Text:
        return values.texts.at(values.integers[row]).toLongLong();
    case Kind::Integer:
    case Kind::Key:
        break;
    }
    return values.integers[row];
}

// Integers beyond 2^53 may be rounded: 9007199254740993 gives 9007199254740992.
double THColumnsByKey::Column::real(qint64 key) const
{
    if (isNull(key))
        return 0.0;
    const Values &values = m_table->m_columns[size_t(m_index)];
    const size_t row = size_t(m_table->rowOf(key));
    switch (values.kind) {
    case Kind::Real:
        return values.reals[row];
    case Kind::Text:
        return values.texts.at(values.integers[row]).toDouble();
    case Kind::Integer:
    case Kind::Key:
        break;
    }
    return double(values.integers[row]);
}

// A null gives a null string, a stored empty text an empty one that is not null. Reals are written
// with 6 significant digits (1234567.0 gives 1.23457e+06) and dates as their milliseconds.
QString THColumnsByKey::Column::text(qint64 key) const
{
    if (isNull(key))
        return QString();
    const Values &values = m_table->m_columns[size_t(m_index)];
    const size_t row = size_t(m_table->rowOf(key));
    switch (values.kind) {
    case Kind::Text:
        return values.texts.at(values.integers[row]);
    case Kind::Real:
        return QString::number(values.reals[row]);
    case Kind::Integer:
    case Kind::Key:
        break;
    }
    return QString::number(values.integers[row]);
}

QVariant THColumnsByKey::Column::value(qint64 key) const
{
    if (isNull(key))
        return QVariant();
    const Values &values = m_table->m_columns[size_t(m_index)];
    const size_t row = size_t(m_table->rowOf(key));
    // Links go first: read leaves their type at 0, which says nothing about them.
    if (values.kind == Kind::Key)
        return QVariant::fromValue(THManagedObjectID(m_table->m_store, values.destination, values.integers[row]));
    switch (THAttributeType(values.type)) {
    case THAttributeType::Integer16:
    case THAttributeType::Integer32:
        return QVariant(int(values.integers[row]));
    case THAttributeType::Integer64:
        return QVariant::fromValue<qlonglong>(values.integers[row]);
    case THAttributeType::Boolean:
        return QVariant(values.integers[row] != 0);
    case THAttributeType::Date:
        return QVariant(QDateTime::fromMSecsSinceEpoch(values.integers[row], Qt::UTC));
    case THAttributeType::Double:
        return QVariant(values.reals[row]);
    case THAttributeType::Float:
        return QVariant(float(values.reals[row]));
    case THAttributeType::String:
        return QVariant(values.texts.at(values.integers[row]));
    case THAttributeType::Binary:
        break;
    }
    return QVariant();
}

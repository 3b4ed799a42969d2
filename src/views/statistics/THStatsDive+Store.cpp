// The statistics rows read straight from the store's tables: what a row holds of a dive, its
// site, its links and its tank rows comes from a handful of SQL queries per run of dives, the
// same values a dive object would answer, without making any object.
#include "THStatsDive.h"

#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THExpression.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THRelationshipDescription.h"
#include "platform/store/THSQLiteStore.h"
#include "platform/store/THStoreError.h"
#include "util/THUtilities+GasNames.h"
#include "util/THWallClock.h"

#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <memory>

namespace {

// Dives read by one run of queries: the store's connection is free for others between runs. A
// read of the window's (a dive's values for the list, say) waits for one query of a run: with a
// thousand dives that is a few milliseconds, where four thousand held the window up to a tenth
// of a second on a busy machine.
constexpr qsizetype kDivesPerRun = 1000;
// The keys of a run, bound as one text (a JSON array) however many there are.
const QString kRunKeys = QStringLiteral("SELECT value FROM json_each(?)");

QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

// One row of a query's answer, looked at where the answer keeps it.
class Row {
public:
    Row(const QVariant *values, qsizetype count) : m_values(values), m_count(count) {}
    // The value of column (an invalid value past the row's end).
    QVariant value(qsizetype column) const { return column >= 0 && column < m_count ? m_values[column] : QVariant(); }

private:
    const QVariant *m_values;
    qsizetype m_count;
};

// The rows a query answers, one after another in one list: a list of each row's own would be
// an allocation per row, left scattered among the texts the rows keep, and the reading of a
// hundred thousand dives would walk ever more of the heap. Emptied for the next query, the list
// keeps its room.
class Read {
public:
    void clear()
    {
        m_values.clear();
        m_width = -1;
    }
    // Adds a row (every row of one query has the same columns).
    void append(const QVariantList &row)
    {
        if (m_width < 0)
            m_width = row.size();
        for (qsizetype c = 0; c < m_width; ++c)
            m_values.append(row.value(c));
    }
    qsizetype size() const { return m_width > 0 ? m_values.size() / m_width : 0; }
    Row operator[](qsizetype i) const { return Row(m_values.constData() + i * m_width, m_width); }

    class const_iterator {
    public:
        const_iterator(const Read *read, qsizetype at) : m_read(read), m_at(at) {}
        Row operator*() const { return (*m_read)[m_at]; }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator!=(const const_iterator &other) const { return m_at != other.m_at; }

    private:
        const Read *m_read;
        qsizetype m_at;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    QVariantList m_values;
    qsizetype m_width = -1;
};

// A SELECT list built from the model: every name comes from the entities' storage (never from
// data), and each column remembers its attribute's type, so that a value reads exactly as the
// store hands it to an object.
class Columns {
public:
    // Adds alias.attribute of entity; its position in the row.
    int attribute(const QString &alias, const THEntityDescription *entity, const QString &name)
    {
        const int index = entity ? entity->attributeIndex(name) : -1;
        if (index < 0 || entity->storage().attributeSlot[size_t(index)] < 0) {
            m_complete = false;
            return add(QStringLiteral("NULL"), std::nullopt);
        }
        return add(alias + QLatin1Char('.') + quoted(entity->storage().attributeColumns[index]),
                   entity->attributes()[size_t(index)].attributeType());
    }
    // Adds a plain expression (a key, a count).
    int expression(const QString &sql) { return add(sql, std::nullopt); }
    QString list() const { return m_sql.join(QStringLiteral(", ")); }
    bool complete() const { return m_complete; }

    // The value of column in row as an object of the store holds it (absent as an invalid value).
    QVariant value(const Row &row, int column) const
    {
        const QVariant raw = row.value(column);
        const std::optional<THAttributeType> type = m_types.value(column);
        if (raw.isNull() || !type)
            return raw.isNull() ? QVariant() : raw;
        switch (*type) {
        case THAttributeType::Integer16:
        case THAttributeType::Integer32:
            return int(raw.toLongLong());
        case THAttributeType::Integer64:
            return raw.toLongLong();
        case THAttributeType::Boolean:
            return raw.toLongLong() != 0;
        case THAttributeType::Date:
            return QDateTime::fromMSecsSinceEpoch(raw.toLongLong(), Qt::UTC);
        case THAttributeType::Double:
            return raw.toDouble();
        case THAttributeType::Float:
            return float(raw.toDouble());
        case THAttributeType::String:
        case THAttributeType::Binary:
            return raw;
        }
        return raw;
    }
    QString text(const Row &row, int column) const
    {
        const QVariant v = value(row, column);
        return v.isNull() ? QString() : v.toString();
    }
    std::optional<double> number(const Row &row, int column) const
    {
        const QVariant v = value(row, column);
        return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
    }

private:
    int add(const QString &sql, std::optional<THAttributeType> type)
    {
        m_sql.append(sql);
        m_types.append(type);
        return int(m_sql.size() - 1);
    }
    QStringList m_sql;
    QList<std::optional<THAttributeType>> m_types;
    bool m_complete = true;
};

// Where the objects of one of the dive's to-many relationships are found: the FROM clause (the
// objects as alias "o") and the expression of their dive's key.
struct Link {
    const THEntityDescription *entity = nullptr;
    QString from;
    QString diveKey;
};

Link linkOf(const THEntityDescription *dive, const QString &relationship)
{
    Link link;
    const int index = dive->relationshipIndex(relationship);
    const THRelationshipDescription *r = dive->relationshipNamed(relationship);
    if (index < 0 || !r || !r->isToMany() || !r->destinationEntity() || !r->inverseRelationship())
        return link;
    const THEntityDescription *objects = r->destinationEntity();
    const THEntityDescription::Storage &s = dive->storage();
    if (r->inverseRelationship()->isToMany()) {
        // Many-to-many: the join table; the dive's side is Z_A where the dive owns the table.
        const QString table = s.joinTables.value(index);
        if (table.isEmpty())
            return link;
        const bool owner = s.joinOwnerSide[size_t(index)];
        link.from = QStringLiteral("%1 j JOIN %2 o ON o.Z_PK = j.%3")
                        .arg(quoted(table), quoted(objects->storage().table),
                             owner ? QStringLiteral("Z_B") : QStringLiteral("Z_A"));
        link.diveKey = owner ? QStringLiteral("j.Z_A") : QStringLiteral("j.Z_B");
    } else {
        const int inverse = objects->relationshipIndex(r->inverseRelationship()->name());
        const QString column = inverse >= 0 ? objects->storage().relationshipColumns.value(inverse) : QString();
        if (column.isEmpty())
            return link;
        link.from = QStringLiteral("%1 o").arg(quoted(objects->storage().table));
        link.diveKey = QStringLiteral("o.") + quoted(column);
    }
    link.entity = objects;
    return link;
}

// The column of a to-one relationship of entity (empty when it has none).
QString toOneColumn(const THEntityDescription *entity, const QString &relationship)
{
    const int index = entity ? entity->relationshipIndex(relationship) : -1;
    return index >= 0 ? entity->storage().relationshipColumns.value(index) : QString();
}

// The destination of a to-one relationship of entity.
const THEntityDescription *destinationOf(const THEntityDescription *entity, const QString &relationship)
{
    const THRelationshipDescription *r = entity ? entity->relationshipNamed(relationship) : nullptr;
    return r ? r->destinationEntity() : nullptr;
}

// A zone's offsets from UTC, looked up in its list of changes (read once) rather than asked of
// the zone for every dive; instants outside the list are asked of the zone.
class ZoneOffsets {
public:
    explicit ZoneOffsets(const QTimeZone &zone) : m_zone(zone)
    {
        const QDateTime from(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC), to(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC);
        m_from = from.toMSecsSinceEpoch();
        m_to = to.toMSecsSinceEpoch();
        m_initial = zone.offsetFromUtc(from);
        for (const QTimeZone::OffsetData &change : zone.transitions(from, to))
            m_changes.push_back({change.atUtc.toMSecsSinceEpoch(), change.offsetFromUtc});
        // The list ends where the zone's table does; its rules go on past it, and their changes
        // are added as later instants are asked for (below). A zone that never changes its
        // clocks (UTC, a fixed offset) keeps its one offset throughout.
        m_fixed = !zone.hasTransitions() && zone.isValid();
        if (!m_changes.empty())
            m_to = m_changes.back().first;
        if (!std::is_sorted(m_changes.begin(), m_changes.end()) || (m_changes.empty() && zone.hasTransitions())) {
            m_changes.clear();
            m_from = m_to;
        }
        m_extendable = !m_changes.empty();
    }
    bool isValid() const { return m_zone.isValid(); }
    // The offset in seconds at msecs since 1970 (UTC).
    int at(qint64 msecs)
    {
        if (m_fixed)
            return m_initial;
        if (msecs >= m_to && m_extendable)
            extendTo(msecs);
        if (msecs < m_from || msecs >= m_to)
            return m_zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
        const auto after = std::upper_bound(m_changes.begin(), m_changes.end(), std::pair<qint64, int>(msecs, INT_MAX));
        return after == m_changes.begin() ? m_initial : std::prev(after)->second;
    }

private:
    // Past the end of its table a zone works each offset out from its rules, some twenty times
    // slower than a look-up: a logbook whose dives lie past it would spend most of its reading
    // there. The rules' changes up to msecs are asked once each and kept in the list instead.
    void extendTo(qint64 msecs)
    {
        while (m_to <= msecs && m_added < kMostAdded) {
            // Asked from just after the last change: asked at the very instant of its table's
            // last change, a zone answers none. Changes fall on whole seconds, hours apart.
            const QTimeZone::OffsetData next = m_zone.nextTransition(QDateTime::fromMSecsSinceEpoch(m_to + 1, Qt::UTC));
            const qint64 atUtc = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch() : m_to;
            if (atUtc <= m_to) {
                // No later change (or none the zone can tell): later instants are asked of it.
                m_extendable = false;
                return;
            }
            m_changes.push_back({atUtc, next.offsetFromUtc});
            m_to = atUtc;
            ++m_added;
        }
    }

    QTimeZone m_zone;
    // Changes added past the table at most: some five centuries of two a year. An instant
    // beyond them (a mistyped year) is asked of the zone.
    static constexpr int kMostAdded = 1000;
    qint64 m_from = 0, m_to = 0;
    int m_added = 0;
    int m_initial = 0;
    bool m_fixed = false;
    bool m_extendable = false;
    std::vector<std::pair<qint64, int>> m_changes; // instant, offset from then on
};

// The day a dive started: its site's wall-clock date as this machine's calendar reads it (what
// THDive::date's date is). The fields read as local time keep their date unless this machine's
// clocks skip them; where its zone has no change of the clocks within a day of them that is
// certain, and the one case that is not is read exactly as the dive reads it. Zones are looked
// up once per name.
class Days {
public:
    Days() : m_local(QTimeZone::systemTimeZone()) {}

    QDate day(const QDateTime &raw, const QString &zoneName)
    {
        if (!raw.isValid())
            return QDate();
        auto it = m_zones.constFind(zoneName);
        if (it == m_zones.constEnd()) {
            QTimeZone zone = zoneName.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zoneName.toUtf8());
            if (!zone.isValid())
                zone = QTimeZone::systemTimeZone();
            it = m_zones.insert(zoneName, std::make_shared<ZoneOffsets>(zone));
        }
        // The site's wall-clock fields, counted as if they were UTC.
        constexpr qint64 kDay = 86400000;
        const qint64 msecs = raw.toMSecsSinceEpoch();
        const qint64 fields = msecs + qint64((*it)->at(msecs)) * 1000;
        const QDateTime atSite = QDateTime::fromMSecsSinceEpoch(fields, Qt::UTC);
        if (m_local.isValid() && m_local.at(fields - kDay) == m_local.at(fields + kDay))
            return atSite.date();
        QDateTime local(atSite.date(), atSite.time(), Qt::LocalTime);
        if (!local.isValid())
            local = THWallClock::localDateTime(atSite.date(), atSite.time());
        return local.date();
    }

private:
    ZoneOffsets m_local;
    QHash<QString, std::shared_ptr<ZoneOffsets>> m_zones;
};

// The texts that repeat from dive to dive (a site's country, a buddy's name, a gas), kept once
// and shared by every row that holds them rather than read into a string of each row's own.
class SharedTexts {
public:
    QString operator()(const QString &text)
    {
        if (text.isEmpty())
            return text;
        auto it = m_kept.constFind(text);
        if (it == m_kept.constEnd())
            it = m_kept.insert(text);
        return *it;
    }

private:
    QSet<QString> m_kept;
};

// The queries of the rows, made once from the model.
struct Queries {
    bool valid = false;
    QString storeIdentifier;

    Columns dive;
    QString diveSQL;
    int pk = 0, uuid = 0, rawDate = 0, timezone = 0, averageDepth = 0, maxDepth = 0, totalDuration = 0,
        surfaceInterval = 0, repetitiveDiveNumber = 0, tempHigh = 0, tempLow = 0, diveOperator = 0, rating = 0,
        sitePK = 0, country = 0, location = 0, siteName = 0;
    const THEntityDescription *siteEntity = nullptr;
    // The figures the store keeps beside the dives (absent where it keeps none).
    int figuresPK = 0;
    std::array<int, 5> figures{};
    QString figuresTable; // empty when the store has not made the table
    QString keptFiguresSQL; // the kept figures of a run of keys

    // The named objects a dive links to (buddies, types, tags) and its gear.
    struct Names {
        Columns columns;
        QString sql;
        int dive = 0, pk = 0, name = 0, manufacturer = -1;
        const THEntityDescription *entity = nullptr;
    };
    Names buddies, types, tags, gear;

    Columns tank;
    QString tankSQL;
    int tankDive = 0, tankPK = 0, order = 0, airStart = 0, airEnd = 0, duration = 0, gasPK = 0, gasName = 0, oxygen = 0,
        helium = 0;

    QString imagesSQL;

    Queries(const THPersistentStoreCoordinatorPtr &coordinator, THSQLiteStore *store)
    {
        const THEntityDescription *d = coordinator->managedObjectModel()
                                           ? coordinator->managedObjectModel()->entityForName(THDive::entityName())
                                           : nullptr;
        if (!d)
            return;
        storeIdentifier = coordinator->storeIdentifier();
        bool complete = true;

        // The dives and their sites.
        siteEntity = destinationOf(d, THDiveKeys::relationshipDiveSite);
        const QString siteColumn = toOneColumn(d, THDiveKeys::relationshipDiveSite);
        complete = complete && siteEntity && !siteColumn.isEmpty();
        const QString t = QStringLiteral("t"), s = QStringLiteral("s"), o = QStringLiteral("o"),
                      g = QStringLiteral("g");
        pk = dive.expression(QStringLiteral("t.Z_PK"));
        uuid = dive.attribute(t, d, THDiveKeys::uuid);
        rawDate = dive.attribute(t, d, THDiveKeys::rawDate);
        timezone = dive.attribute(t, d, THDiveKeys::timezone);
        averageDepth = dive.attribute(t, d, THDiveKeys::averageDepth);
        maxDepth = dive.attribute(t, d, THDiveKeys::maxDepth);
        totalDuration = dive.attribute(t, d, THDiveKeys::totalDuration);
        surfaceInterval = dive.attribute(t, d, THDiveKeys::surfaceInterval);
        repetitiveDiveNumber = dive.attribute(t, d, THDiveKeys::repetitiveDiveNumber);
        tempHigh = dive.attribute(t, d, THDiveKeys::tempHigh);
        tempLow = dive.attribute(t, d, THDiveKeys::tempLow);
        diveOperator = dive.attribute(t, d, THDiveKeys::diveOperator);
        rating = dive.attribute(t, d, THDiveKeys::rating);
        sitePK = dive.expression(QStringLiteral("s.Z_PK"));
        country = dive.attribute(s, siteEntity, THDiveSiteKeys::country);
        location = dive.attribute(s, siteEntity, THDiveSiteKeys::location);
        siteName = dive.attribute(s, siteEntity, THDiveSiteKeys::name);
        // The kept figures, by their names in the figures' own order.
        const THDerivedTableDescription kept = THDiveFigures::tableDescription();
        QString figuresJoin;
        if (store->tableExists(kept.table(), nullptr)) {
            figuresTable = quoted(kept.table());
            figuresPK = dive.expression(QStringLiteral("f.Z_PK"));
            QStringList columns;
            for (size_t i = 0; i < figures.size(); ++i) {
                const QString column = i < kept.columns.size()
                                           ? quoted(THDerivedTableDescription::columnName(kept.columns[i]))
                                           : QStringLiteral("NULL");
                figures[i] = dive.expression(QStringLiteral("f.") + column);
                columns << column;
            }
            figuresJoin = QStringLiteral(" LEFT JOIN %1 f ON f.Z_PK = t.Z_PK").arg(figuresTable);
            keptFiguresSQL = QStringLiteral("SELECT Z_PK, %1 FROM %2 WHERE Z_PK IN (%3)")
                                 .arg(columns.join(QStringLiteral(", ")), figuresTable, kRunKeys);
        } else {
            figuresPK = dive.expression(QStringLiteral("NULL"));
        }
        if (complete)
            diveSQL = QStringLiteral("SELECT %1 FROM %2 t LEFT JOIN %3 s ON s.Z_PK = t.%4%5 WHERE t.Z_PK IN (%6) "
                                     "ORDER BY t.Z_PK")
                          .arg(dive.list(), quoted(d->storage().table), quoted(siteEntity->storage().table),
                               quoted(siteColumn), figuresJoin, kRunKeys);

        // The many-to-many links, in the order of the linked objects' keys.
        auto names = [&](Names &n, const QString &relationship, const QString &nameKey, bool isGear) {
            const Link link = linkOf(d, relationship);
            if (!link.entity) {
                complete = false;
                return;
            }
            n.entity = link.entity;
            n.dive = n.columns.expression(link.diveKey);
            n.pk = n.columns.expression(QStringLiteral("o.Z_PK"));
            n.name = n.columns.attribute(o, link.entity, nameKey);
            if (isGear)
                n.manufacturer = n.columns.attribute(o, link.entity, THGearItemKeys::manufacturer);
            n.sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4) ORDER BY %3, o.Z_PK")
                        .arg(n.columns.list(), link.from, link.diveKey, kRunKeys);
            complete = complete && n.columns.complete();
        };
        names(buddies, THDiveKeys::relationshipBuddies, THBuddyKeys::name, false);
        names(types, THDiveKeys::relationshipDiveTypes, THDiveTypeKeys::name, false);
        names(tags, THDiveKeys::relationshipTags, THTagKeys::name, false);
        names(gear, THDiveKeys::relationshipGearItems, THGearItemKeys::name, true);

        // The tank rows with their gases, in key order (ordered by their "order" afterwards).
        const Link rows = linkOf(d, THDiveKeys::relationshipTanksAndGases);
        const THEntityDescription *gas = destinationOf(rows.entity, THTankAndGasKeys::relationshipGas);
        const QString gasColumn = toOneColumn(rows.entity, THTankAndGasKeys::relationshipGas);
        if (!rows.entity || !gas || gasColumn.isEmpty()) {
            complete = false;
        } else {
            tankDive = tank.expression(rows.diveKey);
            tankPK = tank.expression(QStringLiteral("o.Z_PK"));
            order = tank.attribute(o, rows.entity, THTankAndGasKeys::order);
            airStart = tank.attribute(o, rows.entity, THTankAndGasKeys::airStart);
            airEnd = tank.attribute(o, rows.entity, THTankAndGasKeys::airEnd);
            duration = tank.attribute(o, rows.entity, THTankAndGasKeys::duration);
            gasPK = tank.expression(QStringLiteral("g.Z_PK"));
            gasName = tank.attribute(g, gas, THGasKeys::name);
            oxygen = tank.attribute(g, gas, THGasKeys::oxygen);
            helium = tank.attribute(g, gas, THGasKeys::helium);
            tankSQL =
                QStringLiteral("SELECT %1 FROM %2 LEFT JOIN %3 g ON g.Z_PK = o.%4 WHERE %5 IN (%6) ORDER BY %5, o.Z_PK")
                    .arg(tank.list(), rows.from, quoted(gas->storage().table), quoted(gasColumn), rows.diveKey,
                         kRunKeys);
        }

        // The photos, counted.
        const Link images = linkOf(d, THDiveKeys::relationshipDiveImages);
        if (!images.entity)
            complete = false;
        else
            imagesSQL = QStringLiteral("SELECT %1, count(*) FROM %2 WHERE %1 IN (%3) GROUP BY %1")
                            .arg(images.diveKey, images.from, kRunKeys);

        valid = complete && dive.complete() && tank.complete();
    }
};

// The rows being read, in ascending key order: each dive's row is filed when the dive's own
// query finds it; what the other queries read is added to it by key.
class Rows {
public:
    explicit Rows(QList<THStatsDive> *rows) : m_rows(rows) {}
    // A new row for the dive with this key, found in the store (they come in ascending key order).
    THStatsDive &add(qint64 key)
    {
        m_keys.push_back(key);
        return m_rows->emplaceBack();
    }
    qsizetype size() const { return qsizetype(m_keys.size()); }
    // Drops the rows added since there were count (those of a run that could not be read whole).
    void truncate(qsizetype count)
    {
        m_keys.resize(size_t(count));
        m_rows->resize(count);
    }
    // The row of the dive with this key, null when it was not found.
    THStatsDive *find(qint64 key)
    {
        const auto it = std::lower_bound(m_keys.begin(), m_keys.end(), key);
        return it == m_keys.end() || *it != key ? nullptr : &(*m_rows)[it - m_keys.begin()];
    }

private:
    QList<THStatsDive> *m_rows;
    std::vector<qint64> m_keys;
};

// The rows a query answers, copied out as the store hands them over. What is made of them
// (dates, shared texts, the rows' fields) is made once the store's connection is free again, so
// that another thread's read (the window's own) waits for the query alone.
bool queryRows(THSQLiteStore *store, const QString &sql, const std::vector<THSQLValue> &keys, Read *out, THError *error)
{
    out->clear();
    return store->query(
        sql, keys,
        [&](const QVariantList &row) {
            out->append(row);
            return true;
        },
        error);
}

// The named objects of one relationship, by dive key.
bool readNames(THSQLiteStore *store, const Queries::Names &n, const std::vector<THSQLValue> &keys, Rows &rows,
               QStringList THStatsDive::*field, const QString &storeIdentifier, SharedTexts &shared, THError *error)
{
    const QString unknownManufacturer = THLocalized(QStringLiteral("UnknownManufacturer"));
    const QString noName = THLocalized(QStringLiteral("GearItemNoName"));
    Read read;
    if (!queryRows(store, n.sql, keys, &read, error))
        return false;
    for (const Row row : read) {
        THStatsDive *found = rows.find(row.value(n.dive).toLongLong());
        if (!found)
            continue;
        if (field) {
            (found->*field).append(shared(n.columns.text(row, n.name)));
            continue;
        }
        // Gear: shown as its manufacturer and model, each with a placeholder when absent.
        const QVariant manufacturer = n.columns.value(row, n.manufacturer);
        const QVariant model = n.columns.value(row, n.name);
        found->gear.append(
            {THManagedObjectID(storeIdentifier, n.entity->name(), row.value(n.pk).toLongLong()),
             shared(QStringLiteral("%1 %2").arg(manufacturer.isValid() ? manufacturer.toString() : unknownManufacturer,
                                                model.isValid() ? model.toString() : noName)),
             manufacturer.isNull() ? QString() : shared(manufacturer.toString())});
    }
    return true;
}

// Sets a row's figures from the kept values (bottom time, RMV and SAC metric, RMV and SAC
// imperial, the table's column order).
void setFigures(THStatsDive &row, const THDiveFigures &f)
{
    row.bottomTime = f.bottomTime;
    row.rmv = f.rmvMetric;
    row.sac = f.sacMetric;
    row.rmvImperial = f.rmvImperial;
    row.sacImperial = f.sacImperial;
}

THDiveFigures keptFigures(const Row &row, const std::array<int, 5> &columns)
{
    THDiveFigures f;
    f.bottomTime = row.value(columns[0]).toDouble();
    f.rmvMetric = row.value(columns[1]).toDouble();
    f.sacMetric = row.value(columns[2]).toDouble();
    f.rmvImperial = row.value(columns[3]).toDouble();
    f.sacImperial = row.value(columns[4]).toDouble();
    return f;
}

// The text that binds a run of keys (a JSON array).
std::vector<THSQLValue> runKeys(const std::vector<qint64> &run)
{
    QByteArray list = "[";
    for (qint64 key : run) {
        if (list.size() > 1)
            list += ',';
        list += QByteArray::number(key);
    }
    list += ']';
    return {THSQLValue::fromText(QString::fromLatin1(list))};
}

// Works out the figures of the dives with these keys from the dives themselves (the store keeps
// none for them and could not keep them: a logbook opened read-only).
void computeFigures(const THPersistentStoreCoordinatorPtr &coordinator, const QList<qint64> &keys, Rows &rows)
{
    if (keys.isEmpty())
        return;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
    QVariantList ids;
    for (qint64 key : keys)
        ids.append(QVariant::fromValue(THManagedObjectID(coordinator->storeIdentifier(), THDive::entityName(), key)));
    THFetchRequest request(THDive::entityName());
    request.setPredicate(THComparisonPredicate::predicateWithLeftExpression(
        THExpression::expressionForEvaluatedObject(), THExpression::expressionForConstantValue(ids),
        THComparisonPredicate::Direct, THComparisonPredicate::In));
    for (const THManagedObject *object : context.executeFetchRequest(request))
        if (const auto *dive = dynamic_cast<const THDive *>(object)) {
            THStatsDive *found = rows.find(object->objectID().primaryKey());
            if (!found)
                continue;
            setFigures(*found, THDiveFigures::compute(dive));
        }
}

// Reads the rows of one run of dive keys into rows.
bool readRun(THSQLiteStore *store, const Queries &q, const std::vector<qint64> &run, Days &days, SharedTexts &shared,
             Rows &rows, std::vector<qint64> *lacking, THError *error)
{
    const std::vector<THSQLValue> keys = runKeys(run);

    const Columns &c = q.dive;
    Read read;
    bool ok = queryRows(store, q.diveSQL, keys, &read, error);
    if (ok)
        for (const Row row : read) {
            const qint64 key = row.value(q.pk).toLongLong();
            THStatsDive &d = rows.add(key);
            d.id = THManagedObjectID(q.storeIdentifier, THDive::entityName(), key);
            d.uuid = c.text(row, q.uuid);
            d.rawDate = c.value(row, q.rawDate).toDateTime();
            d.day = days.day(d.rawDate, c.value(row, q.timezone).toString());
            d.averageDepth = c.number(row, q.averageDepth);
            d.maxDepth = c.number(row, q.maxDepth);
            d.totalDuration = c.value(row, q.totalDuration).toDouble();
            if (const QVariant interval = c.value(row, q.surfaceInterval); interval.isValid())
                d.surfaceInterval = interval.toInt();
            d.repetitiveDiveNumber = c.value(row, q.repetitiveDiveNumber).toInt();
            d.tempHigh = c.number(row, q.tempHigh);
            d.tempLow = c.number(row, q.tempLow);
            d.diveOperator = shared(c.text(row, q.diveOperator));
            const QVariant rating = c.value(row, q.rating);
            if (rating.isValid())
                d.rating = rating.toInt();
            if (!row.value(q.sitePK).isNull()) {
                d.site = THManagedObjectID(q.storeIdentifier, q.siteEntity->name(), row.value(q.sitePK).toLongLong());
                d.country = shared(c.text(row, q.country));
                d.location = shared(c.text(row, q.location));
                d.siteName = shared(c.text(row, q.siteName));
            }
            if (!row.value(q.figuresPK).isNull())
                setFigures(d, keptFigures(row, q.figures));
            else
                lacking->push_back(key);
        }

    ok = ok && readNames(store, q.buddies, keys, rows, &THStatsDive::buddies, q.storeIdentifier, shared, error);
    ok = ok && readNames(store, q.types, keys, rows, &THStatsDive::types, q.storeIdentifier, shared, error);
    ok = ok && readNames(store, q.tags, keys, rows, &THStatsDive::tags, q.storeIdentifier, shared, error);
    ok = ok && readNames(store, q.gear, keys, rows, nullptr, q.storeIdentifier, shared, error);

    // The tank rows in the order they are shown (by "order", then key): the first one's start
    // pressure, the last one's end pressure, and the gases of those that have one. They come
    // dive by dive.
    struct TankRow {
        int order = 0;
        double airStart = 0, airEnd = 0, duration = 0;
        bool hasGas = false;
        QString gas;
    };
    QList<TankRow> tankRows;
    qint64 tankDive = 0;
    auto finishDive = [&] {
        THStatsDive *found = tankRows.isEmpty() ? nullptr : rows.find(tankDive);
        if (found) {
            std::stable_sort(tankRows.begin(), tankRows.end(),
                             [](const TankRow &a, const TankRow &b) { return a.order < b.order; });
            found->tankRows = int(tankRows.size());
            found->airStart = tankRows.first().airStart;
            found->airEnd = tankRows.last().airEnd;
            for (const TankRow &r : std::as_const(tankRows))
                if (r.hasGas)
                    found->gases.append({shared(r.gas), r.duration});
        }
        tankRows.clear();
    };
    const Columns &t = q.tank;
    ok = ok && queryRows(store, q.tankSQL, keys, &read, error);
    if (ok) {
        for (const Row row : read) {
            const qint64 dive = row.value(q.tankDive).toLongLong();
            if (dive != tankDive)
                finishDive();
            tankDive = dive;
            TankRow r;
            r.order = t.value(row, q.order).toInt();
            r.airStart = t.value(row, q.airStart).toDouble();
            r.airEnd = t.value(row, q.airEnd).toDouble();
            r.duration = t.value(row, q.duration).toDouble();
            r.hasGas = !row.value(q.gasPK).isNull();
            if (r.hasGas) {
                r.gas = t.value(row, q.gasName).toString();
                if (r.gas.isEmpty())
                    r.gas = THUtilities::displayNameForGasWithOxygen(t.value(row, q.oxygen).toDouble(),
                                                                     t.value(row, q.helium).toDouble());
            }
            tankRows.append(std::move(r));
        }
        finishDive();
    }

    ok = ok && queryRows(store, q.imagesSQL, keys, &read, error);
    if (ok)
        for (const Row row : read)
            if (THStatsDive *found = rows.find(row.value(0).toLongLong()))
                found->imageCount = int(row.value(1).toLongLong());
    return ok;
}

// Reads what read reads of keys (read leaves nothing behind when it fails). A file damaged in
// one record fails every query that reaches the record, and with it the whole run of keys: where
// the store has met damage, the run is read again in halves, and those in halves, down to single
// keys, so that only the keys whose records cannot be read are left out (in *unreadable) and
// every other one is read. False when read fails otherwise (*error), or when cancelled() (which
// sets *error).
bool readReadable(THSQLiteStore *store, const std::vector<qint64> &keys,
                  const std::function<bool(const std::vector<qint64> &, THError *)> &read,
                  const std::function<bool()> &cancelled, std::vector<qint64> *unreadable, THError *error)
{
    THError failure;
    if (read(keys, &failure))
        return true;
    if (!store->isDamaged()) {
        THSetError(error, failure);
        return false;
    }
    if (keys.size() == 1) {
        unreadable->push_back(keys.front());
        return true;
    }
    if (cancelled())
        return false;
    const auto middle = keys.begin() + qsizetype(keys.size() / 2);
    return readReadable(store, std::vector<qint64>(keys.begin(), middle), read, cancelled, unreadable, error)
           && readReadable(store, std::vector<qint64>(middle, keys.end()), read, cancelled, unreadable, error);
}

}

bool THStatsReader::readFromStore(const THPersistentStoreCoordinatorPtr &coordinator,
                                  const QList<THManagedObjectID> &ids, QList<THStatsDive> *result, THError *error,
                                  const std::atomic_bool *cancel, const THDiveFigures::Progress &progress,
                                  std::vector<qint64> *unreadable)
{
    // Ids of another entity or store name nothing this store's dives hold.
    const QString storeIdentifier = coordinator ? coordinator->storeIdentifier() : QString();
    std::vector<qint64> keys;
    keys.reserve(size_t(ids.size()));
    for (const THManagedObjectID &id : ids)
        if (id.entityName() == THDive::entityName() && id.storeIdentifier() == storeIdentifier)
            keys.push_back(id.primaryKey());
    return readFromStore(coordinator, std::move(keys), result, error, cancel, progress, unreadable);
}

bool THStatsReader::readFromStore(const THPersistentStoreCoordinatorPtr &coordinator, std::vector<qint64> keys,
                                  QList<THStatsDive> *result, THError *error, const std::atomic_bool *cancel,
                                  const THDiveFigures::Progress &progress, std::vector<qint64> *leftOut)
{
    auto cancelled = [&] {
        if (!cancel || !cancel->load())
            return false;
        result->clear();
        THSetError(error, THMakeStoreError(THStoreErrorSaveFailed, QStringLiteral("cancelled")));
        return true;
    };
    result->clear();
    if (leftOut)
        leftOut->clear();
    THSQLiteStore *store = coordinator ? coordinator->sqliteStore() : nullptr;
    if (!store) {
        THSetError(error, THMakeStoreError(THStoreErrorNoStore));
        return false;
    }
    if (keys.empty())
        return true;
    const Queries q(coordinator, store);
    if (!q.valid) {
        THSetError(error, THMakeStoreError(THStoreErrorUnknownEntity, THDive::entityName()));
        return false;
    }

    // The dives' keys in ascending order, each once, read in runs.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    result->reserve(qsizetype(keys.size()));
    Rows rows(result);
    std::vector<qint64> lacking;
    Days days;
    SharedTexts shared;
    // A run read in part (its dives' rows, then a query of their links failing) is taken back
    // whole before it is read again in parts.
    auto readDives = [&](const std::vector<qint64> &run, THError *runError) {
        const qsizetype rowsBefore = rows.size();
        const size_t lackingBefore = lacking.size();
        if (readRun(store, q, run, days, shared, rows, &lacking, runError))
            return true;
        rows.truncate(rowsBefore);
        lacking.resize(lackingBefore);
        return false;
    };
    std::vector<qint64> unreadable;
    for (size_t first = 0; first < keys.size(); first += size_t(kDivesPerRun)) {
        const std::vector<qint64> run(keys.begin() + qsizetype(first),
                                      keys.begin() + qsizetype(std::min(keys.size(), first + size_t(kDivesPerRun))));
        if (cancelled())
            return false;
        if (!readReadable(store, run, readDives, cancelled, &unreadable, error)) {
            result->clear();
            return false;
        }
    }
    for (qint64 key : unreadable)
        THLog(QStringLiteral("[Statistics] Left out dive %1: the logbook cannot give its record").arg(key));
    if (leftOut)
        *leftOut = unreadable;

    // Dives whose figures the store does not keep (an older logbook, dives saved since): they are
    // worked out and kept for every reader (waiting for the window's own filling when it runs),
    // then read; where the store cannot keep them, they are worked out here.
    if (!lacking.empty()) {
        THDiveFigures::fillMissing(coordinator, progress, cancel);
        if (cancelled())
            return false;
        const Queries filled(coordinator, store);
        QList<qint64> kept;
        for (size_t first = 0; first < lacking.size(); first += size_t(kDivesPerRun)) {
            const std::vector<qint64> run(lacking.begin() + qsizetype(first),
                                          lacking.begin()
                                              + qsizetype(std::min(lacking.size(), first + size_t(kDivesPerRun))));
            if (filled.keptFiguresSQL.isEmpty())
                break;
            // Kept figures a damaged file cannot give are worked out below, like those it lacks.
            auto readKept = [&](const std::vector<qint64> &part, THError *partError) {
                const std::array<int, 5> columns{1, 2, 3, 4, 5};
                Read read;
                if (!queryRows(store, filled.keptFiguresSQL, runKeys(part), &read, partError))
                    return false;
                for (const Row row : read)
                    if (THStatsDive *found = rows.find(row.value(0).toLongLong())) {
                        setFigures(*found, keptFigures(row, columns));
                        kept.append(found->id.primaryKey());
                    }
                return true;
            };
            std::vector<qint64> unkept;
            if (!readReadable(store, run, readKept, cancelled, &unkept, error)) {
                result->clear();
                return false;
            }
        }
        std::sort(kept.begin(), kept.end());
        QList<qint64> left;
        for (qint64 key : lacking)
            if (!std::binary_search(kept.begin(), kept.end(), key))
                left.append(key);
        computeFigures(coordinator, left, rows);
    }
    return true;
}

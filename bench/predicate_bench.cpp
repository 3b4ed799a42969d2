// Evaluating a compound predicate in memory over 10,000 dives of test objects: an ANY
// comparison over the dives' tank rows, a case- and diacritic-insensitive text test and a
// date range. Target: one pass over all dives in 30 ms or less.
#include "platform/store/THPredicate.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <memory>
#include <random>
#include <vector>

namespace {

// Laid out the way a store keeps its objects: one key table per entity, shared and hot in the
// cache, and a plain array of values per object.
struct Entity {
    QHash<QString, int> slots;
    int slot(const QString &key)
    {
        auto it = slots.constFind(key);
        return it != slots.cend() ? it.value() : int(slots.insert(key, int(slots.size())).value());
    }
};

class Obj : public THKeyValueCoding {
public:
    explicit Obj(Entity *e) : entity(e) {}
    Entity *entity;
    std::vector<QVariant> values;

    void set(const QString &key, const QVariant &value)
    {
        const int i = entity->slot(key);
        if (size_t(i) >= values.size())
            values.resize(size_t(i) + 1);
        values[size_t(i)] = value;
    }
    QVariant valueForKey(const QString &key) const override
    {
        const auto it = entity->slots.constFind(key);
        if (it == entity->slots.cend() || size_t(it.value()) >= values.size())
            return {};
        return values[size_t(it.value())];
    }
};

struct Logbook {
    Entity diveEntity, rowEntity, gasEntity, siteEntity;
    std::vector<std::unique_ptr<Obj>> storage;
    std::vector<Obj *> dives;

    Obj *make(Entity *entity)
    {
        storage.push_back(std::make_unique<Obj>(entity));
        return storage.back().get();
    }

    explicit Logbook(int count)
    {
        std::mt19937 rng(7);
        std::vector<Obj *> gases, sites;
        for (int o2 : {21, 28, 32, 36, 50, 100}) {
            Obj *g = make(&gasEntity);
            g->set("oxygen", o2);
            g->set("helium", 0);
            gases.push_back(g);
        }
        const QStringList names = {"Blue Hole",   "Čaves Ñandú", "SS Thistlegorm", "Shark Point",
                                   "Blue Corner", "Manta Reef",  "Måløy Wall",     "Coral Garden"};
        for (const QString &n : names) {
            Obj *s = make(&siteEntity);
            s->set("name", n);
            s->set("country", QStringLiteral("Somewhere"));
            sites.push_back(s);
        }
        const QDateTime start = QDateTime::fromString("2010-01-01T08:00:00Z", Qt::ISODate);
        for (int i = 0; i < count; ++i) {
            Obj *d = make(&diveEntity);
            d->set("date", start.addSecs(qint64(i) * 36000));
            d->set("rating", int(rng() % 6));
            d->set("relationshipDiveSite", THKVC::fromObject(sites[rng() % sites.size()]));
            THObjectList rows;
            for (int r = 0, n = 1 + int(rng() % 3); r < n; ++r) {
                Obj *row = make(&rowEntity);
                row->set("order", r + 1);
                row->set("relationshipGas", THKVC::fromObject(gases[rng() % gases.size()]));
                rows.append(row);
            }
            d->set("relationshipTanksAndGases", THKVC::fromObjects(rows));
            dives.push_back(d);
        }
    }
};

void BM_CompoundPredicateOver10000Dives(benchmark::State &state)
{
    static const Logbook logbook(10000);
    const THPredicatePtr predicate = THPredicate::predicateWithFormat(
        "(ANY relationshipTanksAndGases.relationshipGas.oxygen > %d) AND relationshipDiveSite.name "
        "CONTAINS[cd] %@ AND date >= %@ AND date < %@",
        {30, "BLUE", QDateTime::fromString("2011-01-01T00:00:00Z", Qt::ISODate),
         QDateTime::fromString("2019-01-01T00:00:00Z", Qt::ISODate)});
    if (!predicate) {
        state.SkipWithError("predicate did not parse");
        return;
    }
    qsizetype matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (const Obj *dive : logbook.dives)
            matched += predicate->evaluateWithObject(dive);
        benchmark::DoNotOptimize(matched);
    }
    state.counters["dives"] = double(logbook.dives.size());
    state.counters["matched"] = double(matched);
}
BENCHMARK(BM_CompoundPredicateOver10000Dives)->Unit(benchmark::kMillisecond);

// The same with diacritics in the searched names on every dive, the costlier folding path.
void BM_DiacriticTextTestOver10000Dives(benchmark::State &state)
{
    static const Logbook logbook(10000);
    const THPredicatePtr predicate =
        THPredicate::predicateWithFormat("relationshipDiveSite.name CONTAINS[cd] %@ OR relationshipDiveSite.name "
                                         "BEGINSWITH[cd] %@",
                                         {"nandu", "MALOY"});
    qsizetype matched = 0;
    for (auto _ : state) {
        matched = 0;
        for (const Obj *dive : logbook.dives)
            matched += predicate->evaluateWithObject(dive);
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = double(matched);
}
BENCHMARK(BM_DiacriticTextTestOver10000Dives)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();

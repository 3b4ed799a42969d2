// Predicates over a small logbook of test objects: every operator, option and collection form,
// the format strings the application builds, their round trips through the written form, and
// what happens with unknown keys, mismatched types and hostile patterns.
#include "platform/store/THComparisonPredicate.h"
#include "platform/store/THCompoundPredicate.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPredicate.h"
#include "platform/store/THPredicateRegex.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QTimeZone>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A store-like object: a fixed table of values, an object id and a name for the test's eyes.
class Obj : public THKeyValueCoding {
public:
    // The row number becomes part of the object's id. PredicateLogbook::make passes a running
    // count, so the ids within one logbook differ.
    Obj(QString name, qint64 row) : testName(std::move(name))
    {
        // The id sits among the ordinary values, so a key path such as
        // relationshipDiveSite.objectID reads it like any other key. Assigning a whole new table
        // to values drops it.
        values["objectID"] = QVariant::fromValue(THManagedObjectID("TEST", "Object", row));
    }
    QString testName;
    QHash<QString, QVariant> values;
    // A key that is not in the table gives an invalid QVariant, which the predicates read as nil.
    // The tests of unknown keys and of "== nil" rest on this.
    QVariant valueForKey(const QString &key) const override { return values.value(key); }
};

// A gas answers its display name from its mixture, the way derived keys are computed.
class Gas : public Obj {
public:
    using Obj::Obj;
    // The display name is worked out on each read, so predicates can ask for a key that is not in
    // values. Oxygen 18 with helium 45 gives "Tx 18/45", 21 without helium gives "Air" and 32
    // gives "EAN32". Other keys fall through to the table.
    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("displayName")) {
            const int o2 = values.value("oxygen").toInt(), he = values.value("helium").toInt();
            if (he > 0)
                return QStringLiteral("Tx %1/%2").arg(o2).arg(he);
            return o2 == 21 ? QStringLiteral("Air") : QStringLiteral("EAN%1").arg(o2);
        }
        return Obj::valueForKey(key);
    }
};

// Callers pass an ISO string with a Z or an offset. Without one Qt would read it as local time,
// and the results would depend on the machine's time zone. Text that does not parse gives an
// invalid date without any error.
QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Wraps plain pointers and takes no ownership; the logbook that made the objects must outlive the
// value. An empty list is still a collection, which differs from leaving the key out.
QVariant objects(std::initializer_list<Obj *> list)
{
    THObjectList out;
    for (Obj *o : list)
        out.append(o);
    return THKVC::fromObjects(out);
}

// Dives with tank rows and their gases and tanks, buddies, tags, dive types, sites, a diver
// and photos; the to-many relationships have their inverses where a predicate reads them.
struct PredicateLogbook {
    // Owns every object of the logbook. The lists and the relationship values hold raw pointers
    // into it, which stay good while the vector grows because only the unique_ptrs move, not the
    // objects.
    std::vector<std::unique_ptr<Obj>> all;
    // The constructor also fills "types", "divers" and "rows". Each list keeps the order of
    // creation, which is the order of the names in the expected results.
    QHash<QString, QList<Obj *>> lists; // "dives", "buddies", "tags", "gases", "tanks", "sites", "photos"
    // A fixed moment in place of the clock. Thirty days (2592000 seconds) earlier is 2020-01-02
    // 12:00 UTC, so d1, d2 and d4 count as recently added, d3 is too old and d5 has no dateAdded
    // at all.
    QDateTime now = at("2020-02-01T12:00:00Z");

    // Creates an object, files it under the list and returns a borrowed pointer. The row is taken
    // before the object is stored, so the first one gets row 1.
    template <typename T = Obj> T *make(const QString &list, const QString &name)
    {
        auto o = std::make_unique<T>(name, qint64(all.size() + 1));
        T *raw = o.get();
        all.push_back(std::move(o));
        lists[list].append(raw);
        return raw;
    }

    // Searches all lists in order of creation and returns the first object of that name, or null.
    // The case table dereferences some results directly, so the names it asks for must exist here.
    Obj *find(const QString &name) const
    {
        for (const auto &o : all)
            if (o->testName == name)
                return o.get();
        return nullptr;
    }

    // Builds from the leaves up: gases, tanks, sites, buddies, tags, types and the diver come
    // before the dives that refer to them, and the inverse relationships are filled last. A change
    // to any value here can shift the expected names of several tests.
    PredicateLogbook()
    {
        Gas *air = make<Gas>("gases", "air"), *ean32 = make<Gas>("gases", "ean32"), *tx = make<Gas>("gases", "tx");
        Gas *ean50 = make<Gas>("gases", "ean50");
        // The first entry spells out std::tuple and so fixes the element type; the braced entries
        // after it are converted to that type.
        for (auto [g, o2, he] : {std::tuple{air, 21, 0}, {ean32, 32, 0}, {tx, 18, 45}, {ean50, 50, 0}}) {
            g->values["oxygen"] = o2;
            g->values["helium"] = he;
        }
        Obj *al80 = make("tanks", "al80"), *steel12 = make("tanks", "steel12"), *d12 = make("tanks", "d12");
        // Steel 12 and Double 12 share type and working pressure, so a predicate needs the size or
        // the name to tell them apart. Sizes are doubles, while the find-or-create case compares
        // them with the integer 12.
        for (auto [t, n, size, wp, type] : {std::tuple{al80, "AL80", 11.1, 3000, "Aluminium"},
                                            {steel12, "Steel 12", 12.0, 3442, "Steel"},
                                            {d12, "Double 12", 24.0, 3442, "Steel"}}) {
            t->values["name"] = QString::fromLatin1(n);
            t->values["size"] = size;
            t->values["workingPressure"] = wp;
            t->values["type"] = QString::fromLatin1(type);
        }
        Obj *blue = make("sites", "blue"), *caves = make("sites", "caves");
        // This assignment replaces the whole table, so the objectID set by the constructor has to
        // be carried over by hand. The right side is built completely before the old table goes,
        // which makes reading it here valid.
        blue->values = {{"objectID", blue->values["objectID"]},
                        {"name", "Blue Hole"},
                        {"country", "Belize"},
                        {"location", "Lighthouse Reef"},
                        {"uuid", "S-BLUE"}};
        // The accents are needed by the [d] cases: 'Nandu' matches the end of this name with [d]
        // and fails without it, and "mexico" finds the country with [cd].
        caves->values = {{"objectID", caves->values["objectID"]},
                         {"name", QStringLiteral("Čaves Ñandú")},
                         {"country", QStringLiteral("México")},
                         {"location", "Tulum"},
                         {"uuid", "S-CAVES"}};
        Obj *anna = make("buddies", "anna"), *bob = make("buddies", "bob"), *zoe = make("buddies", "zoe");
        // Searches for "anna muller" and "MULL" find this name only when both case and accents are
        // ignored.
        anna->values["name"] = QStringLiteral("Anna Müller");
        bob->values["name"] = QStringLiteral("Bob");
        zoe->values["name"] = QStringLiteral("Zoë");
        Obj *wreck = make("tags", "wreck"), *night = make("tags", "night"), *unused = make("tags", "unused");
        // Unlike the sites, the tags lose their objectID here, since the whole table is replaced
        // and no predicate in these tests asks a tag for it.
        wreck->values = {{"name", "Wreck"}, {"uuid", "T-WRECK"}};
        night->values = {{"name", "Night"}, {"uuid", "T-NIGHT"}};
        unused->values = {{"name", "Unused"}, {"uuid", "T-UNUSED"}};
        Obj *boat = make("types", "boat"), *shore = make("types", "shore");
        boat->values["name"] = QStringLiteral("Boat");
        shore->values["name"] = QStringLiteral("Shore");
        // Given to d1 alone, so a path through relationshipDiver ends in nil for the other dives.
        Obj *jane = make("divers", "jane");
        jane->values["displayName"] = QStringLiteral("Jane Doe");

        // isDouble is a QVariant so that rows can hold the integers 0 and 1, a bool, or nothing.
        // The predicates must treat 1 as equal to true, and an invalid value as nil rather than as
        // 0: r4 is found through "== nil" and r1a through "== 0".
        auto row = [&](const QString &name, Obj *tank, Obj *gas, QVariant isDouble, int duration) {
            Obj *r = make("rows", name);
            r->values["relationshipTank"] = THKVC::fromObject(tank);
            r->values["relationshipGas"] = THKVC::fromObject(gas);
            r->values["isDouble"] = isDouble;
            r->values["duration"] = duration;
            return r;
        };
        Obj *d1 = make("dives", "d1"), *d2 = make("dives", "d2"), *d3 = make("dives", "d3");
        Obj *d4 = make("dives", "d4"), *d5 = make("dives", "d5");
        // insert adds to the table and so keeps the objectID. The notes hold double quotes and a
        // line break because the escape sequences in format strings are tested against them, and
        // d1 has two tank rows so that ANY, @max and SUBQUERY have something to choose from.
        d1->values.insert({{"uuid", "D1"},
                           {"identifier", "petrel-100"},
                           {"diveNumber", 1},
                           {"rating", 4},
                           {"date", at("2019-05-03T10:30:00Z")},
                           {"dateAdded", at("2020-01-20T08:00:00Z")},
                           {"maxDepth", 18.5},
                           {"airTemp", -3.5},
                           {"computer", "Petrel (2)"},
                           {"notes", "Saw a \"turtle\" at 12 m\nand a ray"},
                           {"syncPhotos", true},
                           {"relationshipDiveSite", THKVC::fromObject(blue)},
                           {"relationshipDiver", THKVC::fromObject(jane)},
                           {"relationshipBuddies", objects({anna, bob})},
                           {"relationshipTags", objects({wreck})},
                           {"relationshipDiveTypes", objects({boat})},
                           {"relationshipTanksAndGases",
                            objects({row("r1a", al80, air, 0, 1200), row("r1b", steel12, ean32, 1, 1800)})}});
        // One second before midnight UTC. With d3 at midnight exactly and d5 one second later, the
        // three dives show whether a date bound includes its own edge.
        d2->values.insert({{"uuid", "D2"},
                           {"identifier", "perdix-7"},
                           {"diveNumber", 2},
                           {"rating", 5},
                           {"date", at("2019-05-03T23:59:59Z")},
                           {"dateAdded", at("2020-01-25T08:00:00Z")},
                           {"maxDepth", 42.0},
                           {"airTemp", 28.0},
                           {"computer", "Perdix"},
                           {"syncPhotos", false},
                           {"relationshipDiveSite", THKVC::fromObject(caves)},
                           {"relationshipBuddies", objects({zoe})},
                           {"relationshipTags", objects({night, wreck})},
                           {"relationshipDiveTypes", objects({shore})},
                           {"relationshipTanksAndGases", objects({row("r2", d12, tx, true, 2400)})}});
        // Buddies, tags and tank rows are present but empty, while d5 lacks these keys altogether.
        // Both must behave alike: ANY is false, ALL and NONE are true. The depth of 9.99 lies just
        // under the bound of 10 that d4 meets exactly.
        d3->values.insert({{"uuid", "D3"},
                           {"diveNumber", 3},
                           {"rating", 0},
                           {"date", at("2019-05-04T00:00:00Z")},
                           {"dateAdded", at("2019-06-01T08:00:00Z")},
                           {"maxDepth", 9.99},
                           {"relationshipBuddies", objects({})},
                           {"relationshipTags", objects({})},
                           {"relationshipTanksAndGases", objects({})}});
        // The computer differs from that of d1 only in the case of one letter, which separates the
        // [c] cases from the exact ones. There is no tags key here, so the tag predicates meet an
        // absent collection on a dive that is otherwise well filled.
        d4->values.insert({{"uuid", "D4"},
                           {"diveNumber", 4},
                           {"rating", 3},
                           {"date", at("2020-01-15T09:00:00Z")},
                           {"dateAdded", at("2020-01-16T08:00:00Z")},
                           {"maxDepth", 10.0},
                           {"computer", "petrel (2)"},
                           {"relationshipDiveSite", THKVC::fromObject(blue)},
                           {"relationshipBuddies", objects({bob})},
                           {"relationshipTanksAndGases", objects({row("r4", al80, ean50, QVariant(), 3000)})}});
        // Sparse on purpose for the nil cases: no computer, site, buddies, tags, tank rows or
        // dateAdded.
        d5->values.insert({{"uuid", "D5"},
                           {"diveNumber", 5},
                           {"rating", 2},
                           {"date", at("2019-05-04T00:00:01Z")},
                           {"maxDepth", 25.0},
                           {"relationshipDiveToCritter", objects({})}});
        // These must agree with the relationshipTags of the dives above, since the nested SUBQUERY
        // goes from a dive to its tags and back to their dives. The unused tag has an empty list,
        // so its @count is 0 and "@count > 0" leaves it out.
        wreck->values["relationshipDives"] = objects({d1, d2});
        night->values["relationshipDives"] = objects({d2});
        unused->values["relationshipDives"] = objects({});

        Obj *p1 = make("photos", "p1"), *p2 = make("photos", "p2");
        // p1 leads to a dive with syncPhotos true and p2 to one with false, so a predicate on a
        // photo can be decided by a value of its dive.
        p1->values["relationshipDive"] = THKVC::fromObject(d1);
        p2->values["relationshipDive"] = THKVC::fromObject(d2);
        d1->values["relationshipDiveImages"] = objects({p1});
        d2->values["relationshipDiveImages"] = objects({p2});
    }

    // The names of the objects of a list that satisfy the predicate, space-separated.
    QString matching(const THPredicate &p, const QString &list, const QVariantMap &variables = {}) const
    {
        // Names come out in order of creation, so results compare as plain strings. A list name
        // that was never filled gives an empty string, the same as a list without a match.
        QStringList names;
        for (Obj *o : lists.value(list))
            if (p.evaluateWithObject(o, variables))
                names.append(o->testName);
        return names.join(QLatin1Char(' '));
    }
};

// One row of the table. The arguments fill the placeholders from left to right, %K taking a key
// path and the others a value; expected holds the names in order of creation, and an empty string
// means that nothing matches.
struct EvaluationCase {
    const char *list;
    const char *format;
    QVariantList args;
    const char *expected;
};

// Takes the logbook because some arguments are its own objects. The rows must be evaluated against
// that same logbook and while it lives, otherwise the object comparisons would miss or the
// pointers dangle.
std::vector<EvaluationCase> cases(const PredicateLogbook &lb)
{
    // Dates are compared as instants, so 12:30 at +02:00 equals the 10:30 UTC of d1. A range that
    // ends at 23:59:59 still includes d2, which lies exactly there.
    const QDateTime may3 = at("2019-05-03T00:00:00Z"), may3end = at("2019-05-03T23:59:59Z");
    // Midnight is the time of d3, so "> may4" leaves it out and "< may5" then keeps d5 alone. The
    // CAST case has the same edge: 578620800 seconds are 6697 days after the start of 2001, from
    // which NSDate counts, which is 2019-05-04 00:00 UTC, so d3 is excluded there too.
    const QDateTime may4 = at("2019-05-04T00:00:00Z"), may5 = at("2019-05-05T00:00:00Z");
    // Qt's arg fills in the %1 first, and the finished path then goes through %K. The path crosses
    // a to-many relationship, so it yields one value for each tank row, which is why most rows
    // that use it start with ANY.
    const QString tankKey = QStringLiteral("relationshipTanksAndGases.relationshipTank.%1");
    const QString gasKey = QStringLiteral("relationshipTanksAndGases.relationshipGas.%1");
    const QVariant blue = THKVC::fromObject(lb.find("blue"));
    // Backslashes pass through several layers. Inside a quoted format string, four in the source
    // become two in the format and one in the LIKE pattern; an argument skips the format layer, so
    // "\\(2\\)" reaches the regex as \(2\). "ANY x != y" means that some element differs, not that
    // none is equal: d1 matches "!= AL80" through its steel tank. Comparing a whole collection
    // with a braced list ignores order, since d2 holds Night before Wreck and still equals
    // {'Wreck', 'Night'}.
    return {
        // Source list, badge counts and the dive list's date entries.
        {"dives", "dateAdded > %@", {lb.now.addSecs(-2592000)}, "d1 d2 d4"},
        {"dives", "date > %@ AND date < %@", {may4, may5}, "d5"},
        {"dives", "%K matches[cd] %@", {"computer", "petrel \\(2\\)"}, "d1 d4"},
        {"dives", "relationshipDiveSite.%K matches[cd] %@", {"country", "mexico"}, "d2"},
        {"dives", "relationshipDiver.displayName matches[cd] %@", {"jane.*"}, "d1"},
        {"dives", "ANY relationshipTags.uuid matches[cd] %@", {"t-night"}, "d2"},
        {"dives", "ANY relationshipTags.name matches[cd] %@", {"wre[c]k"}, "d1 d2"},
        {"tags", "relationshipDives.@count > 0", {}, "wreck night"},
        // Smart-logbook rows.
        {"dives", "(ANY %K < %f)", {tankKey.arg("size"), 11.5f}, "d1 d4"},
        {"dives", "(ANY %K > %f)", {gasKey.arg("oxygen"), 30.0f}, "d1 d4"},
        {"dives", "(ANY %K == %f)", {gasKey.arg("helium"), 45.0f}, "d2"},
        {"dives", "(ANY %K != %f)", {gasKey.arg("oxygen"), 21.0f}, "d1 d2 d4"},
        {"dives", "(ANY %K == %@)", {tankKey.arg("name"), "AL80"}, "d1 d4"},
        {"dives", "(ANY %K == %@)", {tankKey.arg("name"), "al80"}, ""},
        {"dives", "(ANY %K != %@)", {tankKey.arg("name"), "AL80"}, "d1 d2"},
        {"dives", "(ANY %K MATCHES[cd] %@)", {tankKey.arg("type"), "STEEL|alu.*"}, "d1 d2 d4"},
        {"dives", "(ANY %K BEGINSWITH[cd] %@)", {tankKey.arg("name"), "double"}, "d2"},
        {"dives", "(ANY %K ENDSWITH[cd] %@)", {tankKey.arg("name"), " 12"}, "d1 d2"},
        {"dives", "(ANY %K CONTAINS[cd] %@)", {tankKey.arg("name"), "L8"}, "d1 d4"},
        {"dives", "(ANY %K ==[c] %@)", {"relationshipBuddies.name", "BOB"}, "d1 d4"},
        {"dives", "(ANY %K !=[c] %@)", {"relationshipBuddies.name", "bob"}, "d1 d2"},
        {"dives", "(ANY %K == %@)", {"relationshipTanksAndGases.isDouble", true}, "d1 d2"},
        {"dives",
         "SUBQUERY(relationshipTanksAndGases, $x, $x.isDouble == nil).@count > 0 OR (ANY %K == 0)",
         {"relationshipTanksAndGases.isDouble"},
         "d1 d4"},
        {"dives", "(%K >= %@) AND (%K <= %@)", {"date", may3, "date", may3end}, "d1 d2"},
        {"dives", "(%K > %@)", {"date", may3end}, "d3 d4 d5"},
        {"dives", "(%K < %@)", {"date", may4}, "d1 d2"},
        // Statistics bars.
        {"dives", "date >= %@ AND date < %@", {at("2019-01-01T00:00:00Z"), at("2020-01-01T00:00:00Z")}, "d1 d2 d3 d5"},
        {"dives", "uuid IN %@", {QStringList{"D2", "D5", "D9"}}, "d2 d5"},
        {"dives", "(ANY relationshipTanksAndGases.relationshipGas.displayName ==[cd] %@)", {"ean32"}, "d1"},
        {"dives", "(ANY relationshipBuddies.name ==[cd] %@)", {"anna muller"}, "d1"},
        {"dives", "relationshipDiveSite.country == %@", {"Belize"}, "d1 d4"},
        {"dives", "rating == %d", {5}, "d2"},
        {"dives", "(ANY relationshipDiveTypes.name ==[cd] %@)", {"BOAT"}, "d1"},
        {"dives", "(ANY relationshipTags.name ==[cd] %@)", {"wreck"}, "d1 d2"},
        {"dives", "(maxDepth >= %d AND maxDepth < %d)", {10, 20}, "d1 d4"},
        // Search field: every word in at least one field.
        {"dives",
         "(relationshipDiveSite.name contains[cd] %@ OR ANY relationshipBuddies.name contains[cd] %@ OR notes "
         "contains[cd] %@) AND (relationshipDiveSite.name contains[cd] %@ OR ANY relationshipBuddies.name "
         "contains[cd] %@ OR notes contains[cd] %@)",
         {"hole", "hole", "hole", "MULL", "MULL", "MULL"},
         "d1"},
        {"dives", "notes contains[cd] %@", {"\\\"turtle"}, ""},
        // Find-or-create and other fetches.
        {"buddies", "%K == %@", {"name", "Bob"}, "bob"},
        {"dives", "(identifier == %@)", {"perdix-7"}, "d2"},
        {"dives", "%K == %d", {"diveNumber", 4}, "d4"},
        {"gases", "(oxygen = %d AND helium = 0)", {32}, "ean32"},
        {"tanks", "(%K = %d AND workingPressure = %d)", {"size", 12, 3442}, "steel12"},
        {"sites",
         "(country = %@) AND (name = %@) AND (location = %@)",
         {"Belize", "Blue Hole", "Lighthouse Reef"},
         "blue"},
        {"sites", "(name beginswith[cd] %@)", {"cav"}, "caves"},
        {"photos", "relationshipDive.syncPhotos = YES", {}, "p1"},
        {"photos", "relationshipDive == %@", {THKVC::fromObject(lb.find("d2"))}, "p2"},
        {"photos", "relationshipDive.uuid == %@ AND relationshipDive.syncPhotos == YES", {"D1"}, "p1"},
        {"dives", "(relationshipDiveSite = %@)", {blue}, "d1 d4"},
        {"dives", "(relationshipDiveSite.objectID = %@)", {lb.find("caves")->values["objectID"]}, "d2"},
        {"dives", "relationshipDiveImages.@count > 0", {}, "d1 d2"},
        // Operators, options and keywords in other spellings.
        {"dives", "rating =< 3", {}, "d3 d4 d5"},
        {"dives", "rating => 4", {}, "d1 d2"},
        {"dives", "rating <> 4", {}, "d2 d3 d4 d5"},
        {"dives", "rating < 3 || rating > 4", {}, "d2 d3 d5"},
        {"dives", "rating >= 4 && !(computer BEGINSWITH 'Perd')", {}, "d1"},
        {"dives", "rating > 1 and not computer == nil", {}, "d1 d2 d4"},
        {"dives", "rating IN {0, 5}", {}, "d2 d3"},
        {"dives", "computer IN 'Perdix and Petrel (2)'", {}, "d1 d2"},
        {"dives", "computer in[c] 'Perdix and Petrel (2)'", {}, "d1 d2 d4"},
        {"dives", "computer LIKE[c] 'p?tr*'", {}, "d1 d4"},
        {"dives", "computer like 'P*'", {}, "d1 d2"},
        {"dives", "computer LIKE 'Petrel \\\\(?\\\\)'", {}, "d1"},
        {"dives", "computer LIKE '*\\\\*'", {}, ""},
        {"dives", "relationshipDiveSite.name ENDSWITH[d] 'Nandu'", {}, "d2"},
        {"dives", "relationshipDiveSite.name ENDSWITH 'Nandu'", {}, ""},
        {"dives", "relationshipDiveSite.name ==[c] 'blue hole'", {}, "d1 d4"},
        {"dives", "relationshipDiveSite.name == 'blue hole'", {}, ""},
        {"dives", "relationshipDiveSite.country BEGINSWITH[cd] 'MEX'", {}, "d2"},
        {"dives", "relationshipDiveSite.country MATCHES 'Mexic.'", {}, ""},
        {"dives", "relationshipDiveSite.country MATCHES[d] 'Mexic.'", {}, "d2"},
        {"dives", "computer MATCHES 'Perd'", {}, ""},
        {"dives", "ALL relationshipTanksAndGases.relationshipGas.oxygen >= 21", {}, "d1 d3 d4 d5"},
        {"dives", "NONE relationshipBuddies.name == 'Bob'", {}, "d2 d3 d5"},
        {"dives", "SOME relationshipTags.name == \"Night\"", {}, "d2"},
        {"dives", "any relationshipBuddies.name ENDSWITH 'ë'", {}, "d2"},
        {"dives", "relationshipBuddies.@count == 2", {}, "d1"},
        {"dives", "relationshipTanksAndGases.@max.relationshipGas.oxygen >= 32", {}, "d1 d4"},
        {"dives",
         "SUBQUERY(relationshipTanksAndGases, $row, $row.relationshipGas.oxygen > 21 AND $row.duration >= 1800).@count "
         "== 1",
         {},
         "d1 d4"},
        {"dives", "computer == nil", {}, "d3 d5"},
        {"dives", "relationshipDiveSite != NULL", {}, "d1 d2 d4"},
        {"dives", "syncPhotos == TRUE", {}, "d1"},
        {"dives", "syncPhotos = NO", {}, "d2"},
        {"dives", "syncPhotos == FALSE OR syncPhotos == nil", {}, "d2 d3 d4 d5"},
        {"dives", "TRUEPREDICATE", {}, "d1 d2 d3 d4 d5"},
        {"dives", "FALSEPREDICATE OR rating == 2", {}, "d5"},
        {"dives", "airTemp < -2.5", {}, "d1"},
        {"dives", "maxDepth < 1e1", {}, "d3"},
        {"dives", "maxDepth <= 10 AND maxDepth > 9.99", {}, "d4"},
        {"dives", "notes CONTAINS 'Saw a \\\"turtle\\\" at 12 m\\nand'", {}, "d1"},
        {"dives", "notes CONTAINS \"\\u0022turtle\\u0022\"", {}, "d1"},
        {"dives", "uuid IN {'D1', \"D4\"}", {}, "d1 d4"},
        {"dives", "SELF IN %@", {objects({lb.find("d3"), lb.find("d5")})}, "d3 d5"},
        {"dives", "relationshipDiveSite.uuid IN %@", {QVariantList{"S-CAVES", 5}}, "d2"},
        {"dives", "date == %@", {at("2019-05-03T12:30:00+02:00")}, "d1"},
        {"dives", "#date > CAST(578620800, \"NSDate\")", {}, "d4 d5"},
        // A collection on the left without ANY is one value.
        {"dives", "relationshipTags.name CONTAINS[c] 'night'", {}, "d2"},
        {"dives", "relationshipTags.name == 'Night'", {}, ""},
        {"dives", "relationshipTags.name == {'Wreck', 'Night'}", {}, "d2"},
        {"dives", "relationshipTags.name ==[c] {'night', 'WRECK'}", {}, "d2"},
        {"dives", "relationshipTags.name != {'Wreck'}", {}, "d2 d3 d4 d5"},
        {"dives", "relationshipBuddies.name BEGINSWITH 'B'", {}, ""},
    };
}

// All three texts go in with a single arg call, so a percent sign inside the format is not taken
// for another place to fill.
QString describe(const EvaluationCase &c)
{
    QStringList args;
    for (const QVariant &a : c.args)
        args.append(a.toString());
    return QStringLiteral("%1 [%2] over %3").arg(QString::fromUtf8(c.format), args.join(", "), c.list);
}

}

// Parses each row and compares the matching names with the expected ones.
TEST(PredicateEvaluation, TableOfFormatsOverTheLogbook)
{
    PredicateLogbook lb;
    for (const EvaluationCase &c : cases(lb)) {
        THError error;
        THPredicatePtr p = THPredicate::predicateWithFormat(QString::fromUtf8(c.format), c.args, &error);
        // A format that does not parse ends the whole test here, since there is no predicate to
        // evaluate; a wrong result below is recorded and the remaining rows still run.
        ASSERT_TRUE(p) << describe(c).toStdString() << ": " << error.userInfo.value("detail").toString().toStdString()
                       << " at " << error.userInfo.value("position").toInt();
        EXPECT_EQ(lb.matching(*p, c.list), QString::fromUtf8(c.expected)) << describe(c).toStdString();
    }
}

// Sends each row of the same table through text and back, so a new row in cases is covered here
// without further work.
TEST(PredicateEvaluation, WrittenFormParsesBackToAnEqualPredicate)
{
    PredicateLogbook lb;
    for (const EvaluationCase &c : cases(lb)) {
        THPredicatePtr p = THPredicate::predicateWithFormat(QString::fromUtf8(c.format), c.args);
        ASSERT_TRUE(p) << describe(c).toStdString();
        const QString text = p->predicateFormat();
        THError error;
        // Parsed without arguments: each value that came in through a placeholder, such as a date
        // or a key path, now has to be read from the text itself.
        THPredicatePtr q = THPredicate::predicateWithFormat(text, {}, &error);
        ASSERT_TRUE(q) << text.toStdString() << ": " << error.userInfo.value("detail").toString().toStdString();
        EXPECT_TRUE(*q == *p) << describe(c).toStdString() << " -> " << text.toStdString();
        // Writing the second predicate must give the same text again, so the written form does not
        // drift when it is saved and loaded repeatedly.
        EXPECT_EQ(q->predicateFormat(), text);
        // Equality alone could overlook a difference that the comparison ignores, so the reparsed
        // predicate must also pick the same objects.
        EXPECT_EQ(lb.matching(*q, c.list), QString::fromUtf8(c.expected)) << text.toStdString();
    }
}

// Equality follows the structure of a predicate, not its meaning. Spellings fold together: = and
// ==, 1 and 1.0, SOME and ANY, NONE and NOT ANY, redundant parentheses. Order, grouping, options,
// the sides of a comparison, the type of a value and the name of a SUBQUERY variable all count,
// even where the results could not differ.
TEST(PredicateEvaluation, EqualityTellsPredicatesApart)
{
    struct Pair {
        const char *a, *b;
        bool equal;
    } pairs[] = {
        {"a == 1 AND b == 2", "(a == 1) AND (b == 2)", true},
        {"a = 1", "a == 1.0", true},
        {"ANY a == 1", "SOME a == 1", true},
        {"NONE a == 1", "NOT ANY a == 1", true},
        {"a == 1 AND b == 2 AND c == 3", "(a == 1 AND b == 2) AND c == 3", false},
        {"a == 1 AND b == 2", "b == 2 AND a == 1", false},
        {"a == 1 AND b == 2", "a == 1 OR b == 2", false},
        {"a ==[c] 'x'", "a ==[cd] 'x'", false},
        {"a == 'x'", "a == 'X'", false},
        {"ANY a == 1", "ALL a == 1", false},
        {"a < 1", "a <= 1", false},
        {"a.b == 1", "a == 1", false},
        {"a == 1", "1 == a", false},
        {"a == 1", "a == '1'", false},
        {"a == nil", "a == NO", false},
        {"SUBQUERY(r, $x, $x.b == 1).@count > 0", "SUBQUERY(r, $y, $y.b == 1).@count > 0", false},
    };
    for (const Pair &p : pairs) {
        THPredicatePtr a = THPredicate::predicateWithFormat(p.a), b = THPredicate::predicateWithFormat(p.b);
        ASSERT_TRUE(a && b) << p.a << " / " << p.b;
        EXPECT_EQ(*a == *b, p.equal) << p.a << " / " << p.b;
        // Checked in both directions, because an equality that looks at one side's type or parts
        // first can easily be asymmetric.
        EXPECT_EQ(*b == *a, p.equal) << p.b << " / " << p.a;
    }
    // Compounds of one part or none stand for that part, TRUEPREDICATE and FALSEPREDICATE.
    THPredicatePtr one = THPredicate::predicateWithFormat("rating == 1");
    // The factory returns something equal to the single part itself, not a compound around it; the
    // dereference compares the predicates rather than the pointers.
    EXPECT_TRUE(*THCompoundPredicate::andPredicateWithSubpredicates({one}) == *one);
    EXPECT_TRUE(*THCompoundPredicate::orPredicateWithSubpredicates({}) == *THPredicate::predicateWithValue(false));
    EXPECT_EQ(THCompoundPredicate::andPredicateWithSubpredicates({})->predicateFormat(), "TRUEPREDICATE");
    auto block = THPredicate::predicateWithBlock([](const THKeyValueCoding *) { return true; });
    EXPECT_TRUE(*block == *block);
    // Two blocks with the same body cannot be compared by content, so a block predicate equals
    // itself and not a twin.
    EXPECT_FALSE(*block == *THPredicate::predicateWithBlock([](const THKeyValueCoding *) { return true; }));
}

// A comparison between types that do not fit is false for ==, for ordering and for the text
// operators, while != is true, so "rating != 'four'" matches all five dives. An absent collection
// behaves like an empty one. A single value where a collection is expected counts as a collection
// of one: "relationshipDiveSite.@count == 1" finds the three dives with a site, and "ANY rating ==
// 3" finds d4.
TEST(PredicateEvaluation, UnknownKeysAndMismatchedTypesAreFalseNotFatal)
{
    PredicateLogbook lb;
    struct Mismatch {
        const char *format;
        QVariantList args;
        const char *expected;
    } rows[] = {
        {"noSuchKey == 3", {}, ""},
        {"noSuchKey == nil", {}, "d1 d2 d3 d4 d5"},
        {"relationshipDiveSite.noSuchKey CONTAINS 'x'", {}, ""},
        {"ANY relationshipNothing.name == 'Bob'", {}, ""},
        {"ALL relationshipNothing.name == 'Bob'", {}, "d1 d2 d3 d4 d5"},
        {"computer > 3", {}, ""},
        {"rating BEGINSWITH '4'", {}, ""},
        {"rating CONTAINS 4", {}, ""},
        {"date == 'yesterday'", {}, ""},
        {"date < 5", {}, ""},
        {"rating == '4'", {}, ""},
        {"rating != 'four'", {}, "d1 d2 d3 d4 d5"},
        {"relationshipDiveSite > 3", {}, ""},
        {"relationshipDiveSite == 'Blue Hole'", {}, ""},
        {"computer MATCHES 5", {}, ""},
        {"computer LIKE nil", {}, ""},
        {"rating < nil", {}, ""},
        {"rating IN 5", {}, ""},
        {"relationshipTags IN {1, 2}", {}, ""},
        {"ANY rating == 3", {}, "d4"},
        {"ANY relationshipDiveSite.name == 'Blue Hole'", {}, "d1 d4"},
        {"rating > $MISSING", {}, ""},
        {"$MISSING == nil", {}, "d1 d2 d3 d4 d5"},
        {"SUBQUERY(computer, $c, $c BEGINSWITH 'P').@count == 1", {}, "d1 d2"},
        {"SUBQUERY(noSuchKey, $x, $x == 1).@count == 0", {}, "d1 d2 d3 d4 d5"},
        {"relationshipDiveSite.@count == 1", {}, "d1 d2 d4"},
    };
    for (const Mismatch &m : rows) {
        THPredicatePtr p = THPredicate::predicateWithFormat(m.format, m.args);
        ASSERT_TRUE(p) << m.format;
        EXPECT_EQ(lb.matching(*p, "dives"), QString::fromLatin1(m.expected)) << m.format;
    }
    // Evaluating with no object reads every key as absent.
    EXPECT_TRUE(THPredicate::predicateWithFormat("computer == nil")->evaluateWithObject(nullptr));
    // With no object the tags are an absent collection, and ANY over nothing is false.
    EXPECT_FALSE(THPredicate::predicateWithFormat("ANY relationshipTags.name == 'x'")->evaluateWithObject(nullptr));
}

TEST(PredicateEvaluation, VariablesComeFromTheCallerAndFromSubqueries)
{
    PredicateLogbook lb;
    THPredicatePtr p = THPredicate::predicateWithFormat(
        "rating >= $MIN AND SUBQUERY(relationshipBuddies, $b, $b.name BEGINSWITH $INITIAL).@count > 0");
    ASSERT_TRUE(p);
    // d1, d2 and d4 are rated 3 or more, and of these d1 and d4 have Bob as a buddy.
    EXPECT_EQ(lb.matching(*p, "dives", {{"MIN", 3}, {"INITIAL", "B"}}), "d1 d4");
    EXPECT_EQ(lb.matching(*p, "dives", {{"MIN", 5}, {"INITIAL", "Z"}}), "d2");
    // INITIAL is missing here, so BEGINSWITH compares with nil and is false for each buddy. The
    // count stays 0 and nothing matches, without an error.
    EXPECT_EQ(lb.matching(*p, "dives", {{"MIN", 3}}), "");
    // An inner SUBQUERY sees the outer one's variable.
    THPredicatePtr nested = THPredicate::predicateWithFormat(
        "SUBQUERY(relationshipTags, $t, SUBQUERY($t.relationshipDives, $d, $d.rating == 5).@count > 0).@count > 0");
    ASSERT_TRUE(nested);
    // d1 is rated 4 itself but matches because its Wreck tag also belongs to d2, which is rated 5.
    // d4 has no tags, so the outer SUBQUERY counts nothing.
    EXPECT_EQ(lb.matching(*nested, "dives"), "d1 d2");
}

TEST(PredicateEvaluation, MatchesIsBoundedForHostilePatterns)
{
    Obj subject("s", 1);
    // Puts the text into the shared subject and evaluates a freshly parsed predicate. A refused
    // pattern and an ordinary mismatch both come back as false, so a refusal shows clearly only
    // where the text would otherwise match.
    auto matches = [&](const QString &text, const QString &pattern, const char *op = "value MATCHES %@") {
        subject.values["value"] = text;
        return THPredicate::predicateWithFormat(QString::fromLatin1(op), {pattern})->evaluateWithObject(&subject);
    };
    // Long enough for backtracking to explode, yet it must stay under the subject cap together
    // with the added letter, or the ordinary patterns tried on it below would fail as well.
    const QString longA = QString(5000, u'a');
    // Exponential backtracking shapes come back false at once instead of hanging.
    EXPECT_FALSE(matches(longA + u'b', "(a+)+$"));
    EXPECT_FALSE(matches(longA + u'b', "(a|aa)+$"));
    EXPECT_FALSE(matches(longA + u'b', "(a*)*b?c"));
    // The outer count is fixed at 12, so this is not one endless repetition inside another; the
    // cost comes from the many ways to share the text among twelve .* parts.
    EXPECT_FALSE(matches(longA + u'b', "(.*a){12}x", "value MATCHES[cd] %@"));
    // The same shapes on a short, matching text are refused too (the pattern, not the text,
    // is the risk), while ordinary patterns work on long texts.
    EXPECT_FALSE(matches("aaa", "(a+)+"));
    // The same long text with a plain pattern, which shows that the false results above come from
    // the patterns and not from the length.
    EXPECT_TRUE(matches(longA + u'b', "a+b"));
    EXPECT_TRUE(matches(longA + u'b', "(?:a|b)*"));
    // A match that needs more steps than the budget is given up: 26 letters take about 200,000
    // backtracking steps before the second alternative is tried; 20 letters fit.
    EXPECT_FALSE(matches(QString(26, u'a') + u'b', "(a|aa)+c|a*b"));
    // The number of ways to split n letters into ones and twos is a Fibonacci number: 196,418 for
    // 26 letters and 10,946 for 20. Both texts match the second alternative, so the budget alone
    // makes the longer one false. Changing the budget means choosing these two lengths again.
    EXPECT_TRUE(matches(QString(20, u'a') + u'b', "(a|aa)+c|a*b"));
    // Lengths are capped on both sides.
    const int maxSubject = THComparisonPredicate::maxSubjectLength,
              maxPattern = THComparisonPredicate::maxPatternLength;
    // A text of exactly the maximum length is still accepted; one more character is refused
    // although the pattern would match it.
    EXPECT_TRUE(matches(QString(maxSubject, u'x'), ".*"));
    EXPECT_FALSE(matches(QString(maxSubject + 1, u'x'), ".*"));
    // Each "x?" is two characters, so half the cap in repeats fills the pattern limit and one
    // repeat more goes past it. The optional parts may all be empty, so the text "x" would match
    // either way.
    EXPECT_TRUE(matches("x", QStringLiteral("x?").repeated(maxPattern / 2)));
    EXPECT_FALSE(matches("x", QStringLiteral("x?").repeated(maxPattern / 2 + 1)));
    // Invalid patterns, and patterns that try to escape the whole-text anchoring, are false.
    EXPECT_FALSE(matches("Petrel (2", "Petrel (2"));
    // If the pattern were simply pasted into a group, its stray parentheses would close that group
    // and turn the whole into two loose alternatives, of which the first would match the start of
    // "abc".
    EXPECT_FALSE(matches("abc", "a)|(b"));
    // A leading verb of this kind is PCRE's way for a pattern to set its own match limit. It must
    // not work, even though the rest of the pattern matches the text.
    EXPECT_FALSE(matches("abc", "(*LIMIT_MATCH=99999999)abc"));
    // MATCHES has to cover the whole text, so finding the pattern in the middle is not enough.
    EXPECT_FALSE(matches("xabcx", "abc"));
    EXPECT_TRUE(matches("Petrel (2)", "petrel \\(2\\)", "value MATCHES[c] %@"));
}

// The check looks at the form of a pattern. It reports a group repeated by +, * or {n,} that
// contains another such repetition, even where a fixed letter separates the rounds, as in
// (?:x*y)+z. An outer ? or {2} is bounded and does not count, nor do signs that are literal
// because of a backslash, a character class or \Q...\E.
TEST(PredicateEvaluation, NestedUnboundedRepetitionIsRecognised)
{
    struct Pattern {
        const char *pattern;
        bool nested;
    } patterns[] = {
        {"(a+)+", true},    {"(a*)*", true},           {"(?:x*y)+z", true},    {"((ab)+c)*", true},  {"(a{2,})*", true},
        {"(a+){3,}", true}, {"(\\d+\\s?)+$", true},    {"([a-z]+)*", true},    {"(a+)?", false},     {"(a+){2}", false},
        {"(a|b)+", false},  {"a+b*c+", false},         {"(abc)+", false},      {"\\(a+\\)+", false}, {"[(a+)]+", false},
        {"(a{2})+", false}, {"Petrel \\(2\\)", false}, {"\\Q(a+)+\\E", false}, {"(a+)|(b*)", false},
    };
    for (const Pattern &p : patterns)
        EXPECT_EQ(THPredicateRegex::hasNestedUnboundedQuantifier(QString::fromLatin1(p.pattern)), p.nested)
            << p.pattern;
}

// A name is replaced where it is the entire left key path of a comparison, also inside AND, OR,
// NOT and ANY. The path tags.name, a right-hand side and the collection of a SUBQUERY stay as they
// are. Constant parts are dropped on the way, so "TRUEPREDICATE AND types == 'Boat'" comes back as
// the comparison alone.
TEST(PredicateEvaluation, LeftKeyPathsAreRenamedThroughCompounds)
{
    const QHash<QString, QString> mapping{{"types", "relationshipDiveTypes.name"}, {"tags", "relationshipTags.name"}};
    struct Rename {
        const char *from;
        const char *to;
    } rows[] = {
        {"tags CONTAINS[cd] 'wreck' OR rating > 3", "relationshipTags.name CONTAINS[cd] 'wreck' OR rating > 3"},
        {"NOT (types == 'Boat' AND ANY tags == 'Night')",
         "NOT (relationshipDiveTypes.name == 'Boat' AND ANY relationshipTags.name == 'Night')"},
        {"TRUEPREDICATE AND types == 'Boat'", "relationshipDiveTypes.name == 'Boat'"},
        {"tags.name == 'x' AND rating == tags", "tags.name == 'x' AND rating == tags"},
        {"SUBQUERY(tags, $t, $t == 'x').@count > 0", "SUBQUERY(tags, $t, $t == 'x').@count > 0"},
    };
    for (const Rename &r : rows) {
        THPredicatePtr renamed =
            THPredicate::predicateWithFormat(r.from)->predicateByReplacingLeftKeyPathsFromMapping(mapping);
        // The call can return null, as the end of this test shows, so the result is checked before
        // it is dereferenced.
        ASSERT_TRUE(renamed) << r.from;
        EXPECT_TRUE(*renamed == *THPredicate::predicateWithFormat(r.to))
            << r.from << " -> " << renamed->predicateFormat().toStdString();
    }
    THPredicatePtr untouched = THPredicate::predicateWithFormat("rating > 3");
    // Compares pointers: when there is nothing to rename, the same predicate comes back rather
    // than a copy.
    EXPECT_EQ(untouched->predicateByReplacingLeftKeyPathsFromMapping(mapping), untouched);
    // A predicate made of nothing but constants leaves no comparison after they are dropped, and
    // the result is null. Callers have to expect this.
    EXPECT_FALSE(
        THPredicate::predicateWithFormat("TRUEPREDICATE")->predicateByReplacingLeftKeyPathsFromMapping(mapping));
    // The same holds through nesting: the NOT loses its only part, and then the OR has none left.
    EXPECT_FALSE(THPredicate::predicateWithFormat("TRUEPREDICATE OR NOT FALSEPREDICATE")
                     ->predicateByReplacingLeftKeyPathsFromMapping(mapping));
}

TEST(PredicateEvaluation, ReferencedKeyPathsNameWhatIsReadFromTheObject)
{
    THPredicatePtr p = THPredicate::predicateWithFormat(
        "SUBQUERY(relationshipTanksAndGases, $x, $x.isDouble == nil).@count > 0 OR (ANY "
        "relationshipTanksAndGases.isDouble == 0) AND date > $START AND relationshipDives.@count > 0 AND 3 < rating");
    ASSERT_TRUE(p);
    // Paths are listed in the order they first appear, from either side of a comparison, so "3 <
    // rating" adds rating. $x.isDouble is missing because it is read from a row and not from the
    // object, and $START is not a key path. An operator such as @count stays part of its path.
    EXPECT_EQ(p->referencedKeyPaths(), QStringList({"relationshipTanksAndGases", "relationshipTanksAndGases.isDouble",
                                                    "date", "relationshipDives.@count", "rating"}));
}

// Evaluation must not change the predicate, since all four threads use the same one at the same
// time without a lock.
TEST(PredicateEvaluation, OnePredicateServesSeveralThreads)
{
    THPredicatePtr p = THPredicate::predicateWithFormat(
        "(ANY relationshipTanksAndGases.relationshipGas.oxygen > 30 AND computer MATCHES[cd] 'petrel.*') OR "
        "relationshipDiveSite.name CONTAINS[cd] 'nandu'");
    ASSERT_TRUE(p);
    // Sized before the threads start and not resized afterwards. Each thread writes its own
    // element, so the writes need no lock.
    std::vector<QString> results(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on counting while the threads run;
    // captured by reference, it could name the wrong element or none.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            PredicateLogbook own; // each thread reads its own objects, as each context does
            QString last;
            for (int i = 0; i < 200; ++i)
                last = own.matching(*p, "dives");
            // The result is stored and compared after the join, which keeps the test's
            // expectations on the main thread.
            results[t] = last;
        });
    // The results may be read only after each thread has finished, and destroying a std::thread
    // that was not joined would end the program.
    for (auto &t : threads)
        t.join();
    // d1 and d4 match through their richer gas and the Petrel computer, d2 through the accented
    // name of its site, so both sides of the OR are used on each thread.
    for (const QString &r : results)
        EXPECT_EQ(r, "d1 d2 d4");
}

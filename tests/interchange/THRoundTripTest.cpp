// Round trips of a logbook built from real files of other programs and computers (Divesoft, FIT,
// Suunto DM4, DM5 and SDE, an EON Steel and a Shearwater download, three UDDF and two UDCF
// files), with two divers, buddies, sites, a dive master and notes added as a diver would: every
// exporter that has a reader writes it, the file is read into a fresh logbook, and each stored
// field of each dive comes back or is named as one the format cannot carry. A second round trip
// of the result changes nothing. The dive log PDF of the same logbook is read back as text.

#include "THInterchangeTestSupport.h"

#include "download/THImportMode.h"
#include "download/THImporter_Suunto.h"
#include "foreign/divesoft/THImporter_Divesoft.h"
#include "foreign/divinglog/THImporter_SQL.h"
#include "foreign/fit/THImporter_FIT.h"
#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THImporter_UDCF.h"
#include "interchange/THImporter_UDDF.h"
#include "interchange/THPDFExporterDives.h"
#include "interchange/THUDCFExporter.h"
#include "interchange/THUDDFExporter.h"
#include "interchange/THXMLExporter.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THGearItem.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "parsers/THParserEON.h"
#include "parsers/THParserShearwaterPNF.h"
#include "parsers/support/ShearwaterEncoder.h"
#include "platform/store/THAttributeDescription.h"
#include "platform/store/THEntityDescription.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleOptions.h"
#include "samples/THSampleUtils.h"
#include "support/THTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include <cmath>
#include <functional>
#include <tuple>
#include <type_traits>

using namespace THInterchangeTest;

namespace RoundTrip {

// One dive as field name -> value: its attributes, those of its site, diver, rows (with their
// tanks and gases), gear and events, the names of its buddies, tags and types, and its profile
// one list per sample field.
using Snapshot = QMap<QString, QVariant>;

// The name is tested bare, before addAttributes puts its prefix in front, so these three are left
// out for the dive and equally for its site, diver, gear, tanks and gases.
bool skippedAttribute(const QString &name)
{
    // Identity, bookkeeping and the caches of other views of the logbook.
    return name == QLatin1String("uuid") || name == QLatin1String("modified") || name == QLatin1String("dateAdded");
}

// Walks the attributes the entity describes instead of a fixed list, so an attribute added to the
// model enters the comparison by itself and then has to survive each format or be named in its
// table. The prefix keeps the objects of one dive apart: attribute "size" of the first row's tank
// becomes "row1.tank.size", which is the form the patterns further down match.
void addAttributes(Snapshot &out, const QString &prefix, const THManagedObject *object)
{
    // A missing object adds no keys at all, while an existing object adds a key even for an
    // attribute without a value. tripUnknownSite relies on this: no "site.name" key means the dive
    // has no site.
    if (!object)
        return;
    for (const THAttributeDescription &attribute : object->entity()->attributes()) {
        const QString &name = attribute.name();
        // Binary values are not compared byte by byte. snapshotOf adds what matters of them in
        // another form: the raw download as its size and the profile as lists of numbers.
        if (skippedAttribute(name) || attribute.attributeType() == THAttributeType::Binary)
            continue;
        out.insert(prefix + name, object->valueForKey(name));
    }
}

// Joins the values of the given attributes into one text to order objects by. A value that is
// absent gives an empty part, so the separators still keep the remaining parts in their places: a
// type and a name without manufacturer or serial read "type||name|".
QString sortKey(const THManagedObject *object, const QStringList &keys)
{
    QStringList parts;
    for (const QString &key : keys)
        parts.append(object->valueForKey(key).toString());
    return parts.join(QLatin1Char('|'));
}

// Flattens a dive and what hangs on it into one map, so that two dives from different logbooks can
// be compared key by key without sharing any object. Things without a meaningful order are sorted
// before they are numbered or joined; otherwise a different fetch order in the second logbook
// would look like a changed field.
Snapshot snapshotOf(THDive *dive)
{
    Snapshot out;
    addAttributes(out, QString(), dive);
    // The start as the wall-clock time at the site; the instant moves with the zone.
    out.remove(QStringLiteral("rawDate"));
    const QDateTime raw = dive->rawDate();
    // A dive without a valid zone is shown in the machine's zone. The readers get a wall-clock
    // start without a zone, so the comparison is made on the clock time, and the same rule has to
    // apply to the dive before and after the trip.
    const QTimeZone zone = dive->timezone().isValid() ? dive->timezone() : QTimeZone::systemTimeZone();
    out.insert(QStringLiteral("start"), raw.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // Only the number of bytes is kept, which is enough to show whether raw data is there and
    // keeps failure messages short.
    out.insert(QStringLiteral("rawData"), dive->valueForKey(QStringLiteral("rawData")).toByteArray().size());

    addAttributes(out, QStringLiteral("site."), dive->objectForKey(QStringLiteral("relationshipDiveSite")));
    // The cast gives null both for a dive without a diver and for an object of another class, and
    // the key is then entered with an invalid value. The display name is kept apart from the
    // "diver." attributes because formats carry the name but not the diver's own record.
    if (auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(QStringLiteral("relationshipDiver"))))
        out.insert(QStringLiteral("diver"), diver->displayName());
    else
        out.insert(QStringLiteral("diver"), QVariant());
    addAttributes(out, QStringLiteral("diver."), dive->objectForKey(QStringLiteral("relationshipDiver")));
    if (THManagedObject *card = dive->objectForKey(QStringLiteral("relationshipCertification")))
        out.insert(QStringLiteral("certification"), card->valueForKey(QStringLiteral("name")));

    // These relationships are reduced to their names, sorted and joined with commas, so the order
    // in which a relationship hands out its objects does not count. A dive with the tags "Wreck"
    // and "Deep" gives "Deep,Wreck", and one without tags gives an empty text, which sameValue
    // treats like an absent one.
    for (const auto &[key, relationship] : {std::pair{"buddies", "relationshipBuddies"},
                                            {"tags", "relationshipTags"},
                                            {"types", "relationshipDiveTypes"},
                                            {"critters", "relationshipDiveToCritter"}}) {
        QStringList names;
        for (THManagedObject *object : dive->objectsForKey(QLatin1String(relationship)))
            names.append(object->valueForKey(QStringLiteral("name")).toString());
        names.sort();
        out.insert(QLatin1String(key), names.join(QLatin1Char(',')));
    }
    out.insert(QStringLiteral("photos"), dive->objectsForKey(QStringLiteral("relationshipDiveImages")).size());

    QList<THManagedObject *> gear = dive->objectsForKey(QStringLiteral("relationshipGearItems"));
    const QStringList gearKeys{QStringLiteral("type"), QStringLiteral("manufacturer"), QStringLiteral("name"),
                               QStringLiteral("serial")};
    // Gear is numbered after sorting by type, manufacturer, name and serial, so "gear1" names the
    // same item on both sides whatever order the relationship has. An item that is lost or gained
    // shifts the numbers after it, and one missing item can then show up as several differences.
    std::sort(gear.begin(), gear.end(),
              [&](THManagedObject *a, THManagedObject *b) { return sortKey(a, gearKeys) < sortKey(b, gearKeys); });
    out.insert(QStringLiteral("gear"), gear.size());
    for (qsizetype i = 0; i < gear.size(); ++i)
        addAttributes(out, QStringLiteral("gear%1.").arg(i + 1), gear[i]);

    // Rows are not sorted here: they keep the order tanksAndGases gives, so two swapped cylinders
    // count as a change. The tank and the gas of a row get prefixes of their own below the row's,
    // and a row without one of them simply lacks those keys.
    const QList<THTankAndGas *> rows = dive->tanksAndGases();
    out.insert(QStringLiteral("rows"), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString prefix = QStringLiteral("row%1.").arg(i + 1);
        addAttributes(out, prefix, rows[i]);
        addAttributes(out, prefix + QStringLiteral("tank."), rows[i]->tank());
        addAttributes(out, prefix + QStringLiteral("gas."), rows[i]->gas());
    }

    QList<THManagedObject *> events = dive->objectsForKey(QStringLiteral("relationshipDiveToEvents"));
    const QStringList eventKeys{QStringLiteral("time"), QStringLiteral("type"), QStringLiteral("detail")};
    // Events are ordered by time and, at the same time, by type number, both read as numbers.
    // Sorting the times as text would put 100 before 20.
    std::sort(events.begin(), events.end(), [](THManagedObject *a, THManagedObject *b) {
        const double ta = a->valueForKey(QStringLiteral("time")).toDouble();
        const double tb = b->valueForKey(QStringLiteral("time")).toDouble();
        if (ta != tb)
            return ta < tb;
        return a->valueForKey(QStringLiteral("type")).toInt() < b->valueForKey(QStringLiteral("type")).toInt();
    });
    QStringList eventTexts;
    for (THManagedObject *event : events)
        eventTexts.append(QStringLiteral("%1@%2:%3")
                              .arg(event->valueForKey(QStringLiteral("type")).toInt())
                              .arg(event->valueForKey(QStringLiteral("time")).toDouble(), 0, 'f', 2)
                              .arg(event->valueForKey(QStringLiteral("detail")).toString()));
    out.insert(QStringLiteral("events"), eventTexts);

    // The profile, one list per field the blob carries.
    const std::vector<THSample> samples = dive->actualSamples();
    // The options say which fields the stored profile holds. They are asked for only when there
    // are samples; an empty profile uses 0 and still gets its keys below, with empty lists.
    const THSampleOptions options = samples.empty() ? 0 : dive->sampleOptions();
    out.insert(QStringLiteral("samples"), qsizetype(samples.size()));
    // Stores one sample field as a list of doubles under "samples." and its name. The lists of one
    // dive have the same length because they are made from the same samples, and udcfTrip counts
    // on that when it extends time and depth together.
    auto list = [&](const char *name, const std::function<double(const THSample &)> &field) {
        QVariantList values;
        for (const THSample &s : samples)
            values.append(field(s));
        out.insert(QStringLiteral("samples.") + QLatin1String(name), values);
    };
    list("time", [](const THSample &s) { return double(s.time); });
    list("depth", [](const THSample &s) { return double(s.depth); });
    // A field the blob does not carry reads as 0 in every sample.
    auto optional = [&](const char *name, THSampleOption option, const std::function<double(const THSample &)> &f) {
        // When the options name a field, its values are taken as they are; when they leave it out,
        // the list holds a 0 for each sample, so leftovers in an unused member cannot cause a
        // difference. Options of 0 say nothing about the fields, and the values are then taken as
        // read.
        list(name, [&](const THSample &s) { return (options & option) || options == 0 ? f(s) : 0.0; });
    };
    optional("air", THSampleOptionAir, [](const THSample &s) { return double(s.air); });
    optional("air2", THSampleOptionAir2, [](const THSample &s) { return double(s.air2); });
    optional("bpm", THSampleOptionBPM, [](const THSample &s) { return double(s.bpm); });
    optional("ndt", THSampleOptionNDT, [](const THSample &s) { return double(s.ndt); });
    optional("ppo2", THSampleOptionPPO2, [](const THSample &s) { return double(s.ppo2); });
    optional("temp", THSampleOptionTemp, [](const THSample &s) { return double(s.temp); });
    optional("nextStopDepth", THSampleOptionDeco, [](const THSample &s) { return double(s.nextStopDepth); });
    optional("tts", THSampleOptionTTS, [](const THSample &s) { return double(s.tts); });
    return out;
}

// The tolerance of a field: what the files' number formats keep (two decimals of the file's
// unit, single-precision samples).
double toleranceOf(const QString &key)
{
    // The key test covers pressures such as "samples.air" and must not catch "airTemp", which is a
    // temperature and gets the narrow tolerance. Two decimals of a bar can be off by 0.005 bar,
    // which is about 0.073 psi, so 0.1 leaves a little room. The match is case-sensitive, so the
    // flag "hasAir" is not meant here.
    if (key.contains(QLatin1String("air")) && !key.contains(QLatin1String("Temp")))
        return 0.1; // psi through bar or pascal with two decimals
    if (key == QLatin1String("samples.ppo2"))
        return 0.006;
    // Half of the second decimal plus a small margin: 12.345 written as 12.35 is off by 0.005, and
    // floating-point noise could push the difference just above that.
    return 0.0051;
}

// Fields whose 0 means what their absence means (no rating, no number, no position, unknown, no
// interval before the first dive of a series).
bool zeroIsAbsent(const QString &key)
{
    // The pattern is anchored to the whole key, so "rating" means the dive's own field and not one
    // with a prefix. It is static because sameValue runs for a great many keys and the expression
    // needs compiling just once.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("rating|diveNumber|repetitiveDiveNumber|site\\.gpsLat|site\\.gpsLon|site\\.altitude|"
                       "row\\d+\\.tank\\.(workingPressure|size)|surfaceInterval")));
    return pattern.match(key).hasMatch();
}

// Decides whether two values count as equal, in a fixed order: absence first, then lists, then
// numbers within the field's tolerance, then plain equality or equal text. Absence has to come
// first because an invalid value would otherwise read as 0 or as an empty text in the later steps
// and hide a lost field.
bool sameValue(const QString &key, const QVariant &a, const QVariant &b)
{
    const bool absentA = !a.isValid() || a.isNull(), absentB = !b.isValid() || b.isNull();
    if (absentA || absentB) {
        if (absentA == absentB)
            return true;
        // With one side absent, the other side decides by its type. An unset flag and an empty
        // text equal absence for any field, but a number 0 does so only for the fields
        // zeroIsAbsent names. A "rating" of 0 against nothing is therefore no difference, while a
        // "maxDepth" of 0 against nothing is reported.
        const QVariant &present = absentA ? b : a;
        // A flag that is not set, an empty text.
        if (present.typeId() == QMetaType::Bool)
            return !present.toBool();
        if (present.typeId() == QMetaType::QString)
            return present.toString().isEmpty();
        return zeroIsAbsent(key) && present.toDouble() == 0;
    }
    if (a.typeId() == QMetaType::QVariantList) {
        // The lengths are compared before the values, since a lost or added sample would shift the
        // rest and the loop reads both lists with one index. The tolerance applies to single
        // samples, so one sample out of range makes the whole field differ.
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (std::fabs(la[i].toDouble() - lb[i].toDouble()) > toleranceOf(key))
                return false;
        return true;
    }
    // One double is enough to compare both sides as numbers, because a store may hand back a whole
    // number where a reader had set a fraction. An integer 12 and a double 12.004 then count as
    // equal.
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double)
        return std::fabs(a.toDouble() - b.toDouble()) <= toleranceOf(key);
    return a == b || a.toString() == b.toString();
}

// Text for failure messages. A sample list can hold tens of thousands of values, so its length and
// at most the first six values are printed, and an absent value is spelt out so that it can be
// told from an empty text.
QString shown(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("<absent>");
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        QStringList parts;
        for (qsizetype i = 0; i < std::min<qsizetype>(list.size(), 6); ++i)
            parts.append(QString::number(list[i].toDouble(), 'g', 8));
        return QStringLiteral("[%1 values: %2...]").arg(list.size()).arg(parts.join(QLatin1Char(' ')));
    }
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(' '));
    return value.toString();
}

// Anchors the pattern as a whole, alternatives included: "tags|types" matches those two keys and
// nothing longer. Without the anchoring, an entry meant for "weight" would also silence any key
// that merely contains the word, and a lost field would go unnoticed.
QRegularExpression exactly(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

// What a format does with a field: it survives (the default), it is not carried (a pattern on
// the field name, with the reason), or it comes back as the format gives it (a rule from the
// value before to the value expected after).
struct Format {
    // Shown in the trace of a failing check, so that one can tell which format's trip the message
    // belongs to.
    QString name;
    // Searched from the front, and the first match gives the reason. These fields are left out of
    // both comparisons, the one after the first trip and the one after the second.
    QList<std::pair<QRegularExpression, QString>> notCarried;
    // Rewrites the snapshot of the original dive into what the format should give back. It is
    // applied before the first comparison only; the second trip has to reproduce its input without
    // such help. The default leaves the snapshot alone, for a format that returns everything
    // unchanged.
    std::function<void(Snapshot &expected)> expect = [](Snapshot &) {};

    // An empty result means the field is carried and will be compared. An entry therefore needs a
    // reason that is not empty, or its pattern has no effect.
    QString reasonFor(const QString &key) const
    {
        for (const auto &[pattern, reason] : notCarried)
            if (pattern.match(key).hasMatch())
                return reason;
        return {};
    }
};

// Marks fields of one dive that the format gives anew (see Format::expect).
const QString skipKey = QStringLiteral("~skip");
// Adds a pattern to a list kept inside the snapshot itself, under a key that differences passes
// over. The exemption thus holds for this one dive, unlike Format::notCarried, which holds for the
// whole format. Repeated calls add to the list, as value() gives an empty list the first time.
void skip(Snapshot &expected, const QString &pattern)
{
    expected.insert(skipKey, expected.value(skipKey).toStringList() << pattern);
}

// The differences between two snapshots, but for the fields the format does not carry.
QStringList differences(const Snapshot &expected, const Snapshot &actual, const Format &format)
{
    // Exemptions are read from the expected side alone. In the second comparison that side is a
    // fresh snapshot without them, so a field that the first trip was free to fill in must stay
    // the same from then on.
    QList<QRegularExpression> skipped;
    for (const QString &pattern : expected.value(skipKey).toStringList())
        skipped.append(exactly(pattern));
    QStringList out;
    // The keys of both sides are joined, so a field that appears from nowhere is reported as well
    // as one that is lost. A dive that comes back with an additional gear item, for example, has
    // keys the expected snapshot does not know.
    QSet<QString> keys;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        keys.insert(it.key());
    for (auto it = actual.constBegin(); it != actual.constEnd(); ++it)
        keys.insert(it.key());
    // Sorting gives the messages a stable order, with the fields of one row or site next to each
    // other.
    QStringList sorted(keys.begin(), keys.end());
    sorted.sort();
    for (const QString &key : sorted) {
        if (key == skipKey || !format.reasonFor(key).isEmpty()
            || std::any_of(skipped.begin(), skipped.end(),
                           [&](const QRegularExpression &p) { return p.match(key).hasMatch(); }))
            continue;
        // A key that exists on one side only yields an invalid value for the other, which
        // sameValue handles as absent and shown prints as such.
        const QVariant a = expected.value(key), b = actual.value(key);
        if (!sameValue(key, a, b))
            out.append(QStringLiteral("%1: %2 -> %3").arg(key, shown(a), shown(b)));
    }
    return out;
}

}

namespace {

using namespace RoundTrip;

// Holds what the tests share: building the logbook, listing its dives in a comparable order, and
// making one trip through a file. The logbook is built by a call from the test rather than in a
// set-up step, because a test without its fixtures has to skip itself and the later tests start
// from other dives.
class RoundTripTest : public StoreTest {
protected:
    // Imports the real files into the test's logbook; false (with a reason) when the shared
    // fixtures are absent.
    bool buildRealLogbook(QString *missing)
    {
        // Notes the name of a fixture that is not there and goes on, so with several absent the
        // last one is reported. The caller must pass in an empty text, since any content is taken
        // as a missing file further down.
        auto fixture = [&](const char *name) {
            const QString path = THTest::sharedFixture(QLatin1String(name));
            if (path.isEmpty() || !QFile::exists(path))
                *missing = QLatin1String(name);
            return path;
        };
        const QStringList dlf{fixture("divesoft/Freedom_MIX_header_v1_00000115.dlf"),
                              fixture("divesoft/Freedom_MIX2_header_v2_00000007.dlf"),
                              fixture("divesoft/Freedom_MIX_header_v2_00000003.dlf"),
                              fixture("divesoft/Liberty_CCR_header_v1_00000011.dlf")};
        const QStringList fit{fixture("fit/garmin_2023-08-17-08-51-59.fit"), fixture("fit/suunto_ocean_nitrox.fit")};
        const QString dm4 = fixture("dm4/TestDiveDM4.db"), dm5 = fixture("dm4/TestDiveDM5.db");
        const QStringList uddf{fixture("uddf/test42.uddf"), fixture("uddf/kenozooid-logbook.uddf"),
                               fixture("uddf/test-apd-inspiration.uddf")};
        const QString eon = fixture("eonsteel/SuuntoEONSteelDump.bin");
        const QString petrel = fixture("shearwater/dive_log_01.bin");
        const QString sde = fixture("sde/TestDiveDM3.SDE");
        const QStringList udcf{fixture("udcf/TestDiveDivelogsDE.udcf"), fixture("udcf/TestDiveDivingLog5.08.udcf")};
        // The lookups come before the first import, so a missing fixture leaves the logbook as it
        // was instead of half built.
        if (!missing->isEmpty())
            return false;

        // The import mode is set through a static call and roundTrip changes it, so it is set
        // again here and does not depend on what ran before.
        THImportModes::setCurrentMode(THImportMode::CheckAll);
        // Runs one importer over its files and checks that it completed. The number of dives after
        // the colon is left open here, since it differs from file to file. An empty file list is
        // allowed: value(0) then gives an empty name, as for the Suunto databases, which are
        // handed over by a setter of their own.
        auto run = [&](const std::shared_ptr<THImporter> &importer, const QString &type, const QStringList &files) {
            importer->setDeviceType(type);
            importer->setFilename(files.value(0));
            importer->setFilenames(files);
            RecordingImportHost host(&context());
            const QString end = runImport(importer, host, coordinator());
            EXPECT_TRUE(end.startsWith(QLatin1String("complete:"))) << type.toStdString() << " " << end.toStdString();
        };
        run(std::make_shared<THImporter_Divesoft>(), QStringLiteral("THImporterDivesoft"), dlf);
        run(std::make_shared<THImporter_FIT>(), QStringLiteral("THImporterFIT"), fit);
        // Both databases go through the same importer class, with a new object for each, so no
        // state of the first import reaches the second. The device type is the one also used for
        // the SDE archive; what differs is that the database is set and no files are given.
        for (const QString &db : {dm4, dm5}) {
            auto suunto = std::make_shared<THImporter_Suunto>();
            suunto->setSelectedManufacturer(QStringLiteral("Suunto"));
            suunto->setDeviceRoot(path(QStringLiteral("dev")));
            suunto->setDm4Database(db);
            run(suunto, QStringLiteral("THImporterSDE"), {});
        }
        for (const QString &file : uddf)
            run(std::make_shared<THImporter_UDDF>(), THImporter_UDDF::importerType, {file});
        {
            auto archive = std::make_shared<THImporter_Suunto>();
            archive->setSelectedManufacturer(QStringLiteral("Suunto"));
            archive->setDeviceRoot(path(QStringLiteral("dev")));
            run(archive, QStringLiteral("THImporterSDE"), {sde});
        }
        for (const QString &file : udcf)
            run(std::make_shared<THImporter_UDCF>(), THImporter_UDCF::importerType, {file});

        // The two downloads, through their parsers.
        auto parse = [&](std::unique_ptr<THParser> parser, const char *maker, const char *model, QByteArray bytes) {
            // Everything the parser needs is set before parse is called, the context included,
            // because that is where the dives are created. The parser is owned by the lambda's
            // parameter and gone when the lambda returns.
            parser->setManufacturer(QLatin1String(maker));
            parser->setDevice(QLatin1String(model));
            parser->setSerial(QStringLiteral("4321"));
            parser->setData(bytes);
            parser->setMoc(&context());
            EXPECT_EQ(parser->parse(), THParseResultSuccess) << maker;
        };
        QFile eonFile(eon), petrelFile(petrel);
        if (!eonFile.open(QIODevice::ReadOnly) || !petrelFile.open(QIODevice::ReadOnly))
            return false;
        parse(std::make_unique<THParserEON>(), "Suunto", "EON Steel", eonFile.readAll().mid(12));
        parse(std::make_unique<THParserShearwaterPNF>(), "Shearwater", "Petrel 3",
              ShearwaterTest::encode(petrelFile.readAll()));
        save();

        // What a diver adds: the owner on most dives, buddies, a site with a position, tags and
        // notes of several lines and scripts.
        THFetchRequest request(THDive::entityName());
        // The order by start time matters: the position of a dive in this list decides what it is
        // given in the loop below. With an unsorted fetch, the mix of owners, buddies and notes
        // could change from run to run.
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
        const QList<THManagedObject *> all = context().executeFetchRequest(request);
        auto *owner = context().insertNewObject<THDiver>(THDiver::entityName());
        // The name has letters outside ASCII at the start of both parts, so a wrong text encoding
        // in a writer or reader shows up as a changed diver.
        owner->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Zoë"));
        owner->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Ørsted"));
        auto *site = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
        site->setValueForKey(QStringLiteral("name"), QStringLiteral("Blue Hole"));
        site->setValueForKey(QStringLiteral("location"), QStringLiteral("Dahab"));
        site->setValueForKey(QStringLiteral("country"), QStringLiteral("Egypt"));
        site->setValueForKey(QStringLiteral("gpsLat"), 28.5722);
        site->setValueForKey(QStringLiteral("gpsLon"), 34.5375);
        // A second diver of the same logbook, with dives of their own.
        auto *partner = context().insertNewObject<THDiver>(THDiver::entityName());
        partner->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Kai"));
        partner->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Berg"));
        // The remainders are chosen so that the additions overlap in different ways. Counting from
        // 0, dives 0 and 1 get the owner, dive 2 gets nobody, dive 3 the partner, dive 4 the owner
        // and dive 5 nobody. Dive 0 has a dive master, a buddy and notes, dive 2 has a buddy and
        // notes but no added diver, and dive 5 gets nothing at all.
        for (qsizetype i = 0; i < all.size(); ++i) {
            auto *dive = dynamic_cast<THDive *>(all[i]);
            // Two of three dives get a diver, but one that the import already set is kept. The
            // dives left without a diver are wanted too, as a reader has to bring them back
            // without inventing one.
            if (i % 3 != 2 && !dive->objectForKey(QStringLiteral("relationshipDiver")))
                dive->setObjectForKey(QStringLiteral("relationshipDiver"), i % 4 == 3 ? partner : owner);
            if (i % 3 == 0) {
                dive->setValueForKey(QStringLiteral("diveMaster"), QStringLiteral("Nadia Saleh"));
                dive->setValueForKey(QStringLiteral("entryType"), QStringLiteral("Hole"));
            }
            if (i % 2 == 0) {
                dive->addBuddy(QStringLiteral("Ana María López"));
                dive->addTag(QStringLiteral("Deep"));
                // The notes hold what a text format can easily damage: "&" and "<", which XML must
                // escape, a blank line between others, accented letters and a character outside
                // the basic plane. The PDF test looks for these same lines.
                dive->setValueForKey(QStringLiteral("notes"),
                                     QStringLiteral("Line one: 30 m & < 40 m\nLine two: Schöne Grüße 🐢\n\nLast line"));
            }
            // Replaces whatever site the import gave the second dive. With name, location and
            // country all filled in, this dive shows how a format joins or separates the three.
            if (i == 1)
                dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
        }
        // The trips read the logbook through contexts of their own on the same coordinator, so the
        // additions have to be in the store before the tests go on.
        save();
        return true;
    }

    // The logbook's dives, by wall-clock start and identifier.
    static QList<THDive *> divesOf(THManagedObjectContext &c)
    {
        // Gives the dives in an order that can be rebuilt in any logbook, because the tests pair
        // the dives of two logbooks by their position. Object identifiers of the store would not
        // do, as they differ between stores. The callers keep the context alive for as long as
        // they use the list.
        QList<THDive *> out;
        for (THManagedObject *object : c.executeFetchRequest(THFetchRequest(THDive::entityName())))
            out.append(dynamic_cast<THDive *>(object));
        std::sort(out.begin(), out.end(), [](THDive *a, THDive *b) {
            // The key is the wall-clock start followed by the dive's identifier. The text form
            // "yyyy-MM-dd HH:mm:ss" sorts in time order, and the identifier settles the order of
            // dives that start in the same second. The instant is not used, since a format that
            // drops the zone would shift it and change the pairing.
            const QString ka = snapshotOf(a).value(QStringLiteral("start")).toString() + a->identifier();
            const QString kb = snapshotOf(b).value(QStringLiteral("start")).toString() + b->identifier();
            return ka < kb;
        });
        return out;
    }

    using Export = std::function<void(THManagedObjectContext &, const THPersistentStoreCoordinatorPtr &,
                                      const QString &, const QList<THManagedObjectID> &)>;
    using Import = std::function<std::shared_ptr<THImporter>(const QString &)>;

    // Writes the logbook behind coordinator to a file and reads it into a new logbook; the new
    // logbook's coordinator comes back.
    THPersistentStoreCoordinatorPtr roundTrip(const THPersistentStoreCoordinatorPtr &from, const QString &file,
                                              const Export &write, const Import &read, int n)
    {
        // The source is read through a new context, so the trip starts from what is stored. The
        // number n names the new store's file and must differ between the trips of one test; the
        // same number would open the earlier logbook again and find its dives there.
        THManagedObjectContext source(THConcurrencyType::MainQueue, from);
        QList<THManagedObjectID> ids;
        for (THDive *dive : divesOf(source))
            ids.append(dive->objectID());
        write(source, from, file, ids);
        auto into = THPersistentStoreCoordinator::create(THDataModel::currentModel());
        THError error;
        EXPECT_TRUE(into->addPersistentStore(path(QStringLiteral("trip-%1.sqlite").arg(n)), {}, &error));
        // The target logbook is empty, so even in the mode that takes only new dives each dive of
        // the file has to arrive.
        THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
        RecordingImportHost host;
        // The expected text carries the number of dives written, so a dive that is dropped, merged
        // with another or split in two is noticed here, before any field is compared.
        EXPECT_EQ(runImport(read(file), host, into), QStringLiteral("complete:%1").arg(ids.size()));
        return into;
    }
};

// Runs an exporter to its end and checks the outcome. It is a separate void function because the
// ASSERT macros return from the function they stand in; a failure here is recorded, but the
// calling test goes on with its next statement.
template <typename Exporter>
void runExporter(const THPersistentStoreCoordinatorPtr &from, const std::function<void(Exporter &)> &start)
{
    // Declared before the exporter, which gets its plain address, so that the host is destroyed
    // after the exporter's local reference is released.
    RecordingExportHost host;
    auto exporter = std::make_shared<Exporter>();
    exporter->setController(&host);
    exporter->setPsc(from);
    start(*exporter);
    // The start operation may return before the file is finished, so the result is read only after
    // the host has been told of completion, or the check fails after two minutes.
    ASSERT_TRUE(host.waitForCompletion(120000));
    ASSERT_EQ(host.outcome, THExportOutcome::Written) << host.errorMessages.join(QLatin1Char(' ')).toStdString();
}

// The export of a logbook's dives with an exporter's start operation.
template <typename Exporter>
std::function<void(THManagedObjectContext &, const THPersistentStoreCoordinatorPtr &, const QString &,
                   const QList<THManagedObjectID> &)>
writerOf(bool (Exporter::*start)(const QString &, const QList<THManagedObjectID> &))
{
    // Wraps a member function of an exporter in the common Export form, so that the formats can
    // stand in one table. The exporter's class is deduced from the member pointer, and each call
    // makes a new exporter. The start operation's own return value is not used, as the host's
    // outcome decides.
    return [start](THManagedObjectContext &, const THPersistentStoreCoordinatorPtr &from, const QString &file,
                   const QList<THManagedObjectID> &ids) {
        runExporter<Exporter>(from, [&](Exporter &e) { (e.*start)(file, ids); });
    };
}

// An importer of one file.
template <typename Importer> std::function<std::shared_ptr<THImporter>(const QString &)> readerOf()
{
    // Makes a new importer for each file, so a second trip does not inherit anything from the
    // first. The choice is made at compile time because the own XML reader takes a list of
    // documents where the others take one file name, and the branch not taken need not compile for
    // the class at hand.
    return [](const QString &file) {
        auto importer = std::make_shared<Importer>();
        importer->setDeviceType(Importer::importerType);
        if constexpr (std::is_same_v<Importer, THImporter_ThalvonXML>)
            importer->setDocuments({file});
        else
            importer->setFilename(file);
        return std::shared_ptr<THImporter>(importer);
    };
}

// What none of the three formats carries.
const QList<std::pair<QString, QString>> notCarriedAnywhere{
    {"dataSource", "the reader names itself as the source"},
    {"rawData|parserType|parserVersion|dataType",
     "a computer's raw bytes stay with the logbook they were downloaded into"},
    {"personalMode|altitudeMode|rgbmPercent|setPointHigh|setPointLow|scrubberTime.*|decompression|syncPhotos",
     "settings of the computer, not fields of the formats"},
    {"signature|divelogUuid", "kept by this program and the phone only"},
    {"critters|photos|certification", "catalogue links, not exchanged"},
    {"diver\\..*", "the diver's own record (the formats name the diver)"},
    {"gear\\d+\\.(?!type$|manufacturer$|name$|serial$).*", "the gear's own record (the formats name the items)"},
    {"site\\.(image|lastDivelogImageHash|divelogUuid|zoom|.*Notes|notes|.*Uuid)", "the site's own record"},
    {"row\\d+\\.(gas|tank)\\.(isDefault|maxppO2|minppO2|type)", "the catalogue's defaults for tanks and gases"},
    {"samples\\.(air2|bpm|nextStopDepth|tts)",
     "second cylinder, heart rate, stop depth and time to surface: not in the formats"},
};

// Adds the common entries behind the format's own ones, so a format can give a more precise reason
// for a field that both cover: "site.zoom" in UDCF is explained by its single place text. The
// format is passed by value and returned, which leaves the caller's copy as it was.
Format withCommon(Format format)
{
    for (const auto &[pattern, reason] : notCarriedAnywhere)
        format.notCarried.append({exactly(pattern), reason});
    return format;
}

// The flags a reader sets from what the profile it made holds.
void tripFlagsFromProfile(Snapshot &expected)
{
    for (const auto &[flag, field] : {std::pair{"hasAir", "samples.air"},
                                      {"hasTemp", "samples.temp"},
                                      {"hasPPO2", "samples.ppo2"},
                                      {"hasNDT", "samples.ndt"}}) {
        // A flag is expected to be set when at least one sample is above 0. A profile full of
        // zeros and a dive without samples both give false, whatever the flag said in the source
        // logbook.
        const QVariantList values = expected.value(QLatin1String(field)).toList();
        expected.insert(QLatin1String(flag),
                        std::any_of(values.begin(), values.end(), [](const QVariant &v) { return v.toDouble() > 0; }));
    }
}

// A dive without a site comes back at the reader's unknown site.
void tripUnknownSite(Snapshot &expected)
{
    // A site whose name is empty still has the key and is left alone; only a dive without any site
    // lacks it. The other attributes of the reader's site are not filled in here, so they must
    // come back absent, as a zero that means absence, or be covered by the table.
    if (expected.contains(QStringLiteral("site.name")))
        return;
    expected.insert(QStringLiteral("site.name"), THLocalized(QStringLiteral("UnknownSite")));
    expected.insert(QStringLiteral("site.location"), THLocalized(QStringLiteral("UnknownLocation")));
    expected.insert(QStringLiteral("site.country"), THLocalized(QStringLiteral("UnknownCountry")));
}

Format ownXMLTrip()
{
    Format f{QStringLiteral("own XML"),
             {{exactly("timezone"), "the file gives the wall-clock start only"},
              {exactly("site\\.altitude"), "whole metres"},
              {exactly("row\\d+\\.(tank\\.name|gas\\.name)"), "the catalogue's own names of tanks and gases"}}};
    // The program's own format needs the fewest corrections: beyond the flags and the placeholder
    // site, a field that the table does not name has to return as it was.
    f.expect = [](Snapshot &expected) {
        tripFlagsFromProfile(expected);
        tripUnknownSite(expected);
    };
    return withCommon(f);
}

// UDDF carries every dive's diver, computer, texts, gas model, rows' circuits and times and
// events (this program's part of each dive holds what UDDF has no element for).
Format uddfTrip()
{
    Format f{QStringLiteral("UDDF"),
             {{exactly("timezone"), "UDDF dates give the wall-clock start only"},
              {exactly("tags|types"), "no element of UDDF 3.2 holds these"},
              {exactly("site\\.(bodyOfWater|waterType|difficulty)"), "UDDF's site data has no such texts"},
              {exactly("row\\d+\\.(isDouble|tank\\.name|tank\\.workingPressure|gas\\.name)"),
               "UDDF's tank data holds the gas, the volume and the pressures only"}}};
    // The order inside matters in one place: tripFlagsFromProfile has to run before the
    // temperatures are handled, because they ask the flag "hasTemp" as the profile gives it and
    // not as the source logbook had it.
    f.expect = [](Snapshot &expected) {
        // Free texts of visibility and weight travel as metres and kilograms (from feet and
        // pounds where the text names them).
        for (const auto &[key, unit, foreign, factor] :
             {std::tuple{"visibility", "Metres", "ft|feet|foot", 0.3048}, {"weight", "Kg", "lb|pound", 0.45359237}}) {
            // Visibility and weight are free texts, but the file holds a number, so the expected
            // text is rebuilt from the number at its start. "12 kg" becomes "12 Kg", and "50 ft"
            // is worth 15.24 metres. The unit is looked for anywhere in the lower-case text, and
            // without a foreign unit the number is taken as metric.
            const QString text = expected.value(QLatin1String(key)).toString().trimmed();
            static const QRegularExpression leading(QStringLiteral("^([0-9]+(\\.[0-9]+)?)"));
            const QRegularExpressionMatch m = leading.match(text);
            // A text such as "good" has no number to send, so the field is expected to be absent
            // afterwards.
            if (!m.hasMatch()) {
                expected.remove(QLatin1String(key));
                continue;
            }
            QString value = m.captured(1);
            if (text.toLower().contains(QRegularExpression(QLatin1String(foreign))))
                value = QString::number(value.toDouble() * factor, 'g', QLocale::FloatingPointShortest);
            expected.insert(QLatin1String(key), QStringLiteral("%1 %2").arg(value, QLatin1String(unit)));
        }
        // The times decide two fields. Without samples, neither the CNS value nor an interval is
        // expected back. With two or more, the interval is the rounded last time minus the rounded
        // first, divided by the number of gaps in whole numbers: eight samples from 0 to 60.4 s
        // give 60 / 7 = 8. With a single sample the stored interval stays.
        const QVariantList times = expected.value(QStringLiteral("samples.time")).toList();
        if (times.isEmpty())
            expected.remove(QStringLiteral("cns"));
        tripFlagsFromProfile(expected);
        // ppO2 where the dive has none comes from the gas in use.
        const QVariantList ppo2 = expected.value(QStringLiteral("samples.ppo2")).toList();
        // The values the reader works out are not predicted here; both the list and its flag are
        // exempted for this dive. The second trip still compares them, so once filled in they must
        // remain stable.
        if (std::none_of(ppo2.begin(), ppo2.end(), [](const QVariant &v) { return v.toDouble() > 0; }))
            skip(expected, QStringLiteral("samples\\.ppo2|hasPPO2"));
        // The interval is the profile's mean spacing; without a profile, none.
        if (times.size() >= 2)
            expected.insert(QStringLiteral("sampleInterval"),
                            double(qint64(std::round(times.last().toDouble()) - std::round(times.first().toDouble()))
                                   / qint64(times.size() - 1)));
        else if (times.isEmpty())
            expected.remove(QStringLiteral("sampleInterval"));
        // The highest temperature is the profile's.
        const QVariantList temps = expected.value(QStringLiteral("samples.temp")).toList();
        // With temperatures in the profile, the expected maximum is recomputed from the samples
        // and replaces the one the source had stored. Without them, the single stored temperature
        // serves as both ends of the range, so the highest is set to the lowest.
        if (expected.value(QStringLiteral("hasTemp")).toBool() && !temps.isEmpty()) {
            double highest = temps.first().toDouble();
            for (const QVariant &t : temps)
                highest = std::max(highest, t.toDouble());
            expected.insert(QStringLiteral("tempHigh"), highest);
        } else if (expected.contains(QStringLiteral("tempLow"))) {
            expected.insert(QStringLiteral("tempHigh"), expected.value(QStringLiteral("tempLow")));
        }
        // A dive without tank rows gets the reader's air on the default tank.
        if (expected.value(QStringLiteral("rows")).toInt() == 0)
            skip(expected, QStringLiteral("rows|row1\\..*"));
    };
    return withCommon(f);
}

Format udcfTrip()
{
    Format f{QStringLiteral("UDCF"),
             {{exactly("timezone"), "UDCF gives the wall-clock start only"},
              {exactly("diveNumber|repetitiveDiveNumber"), "the window numbers dives read from UDCF"},
              {exactly("computer|computerSerial|diver"), "UDCF names one computer and owner for the whole file"},
              {exactly("site\\.(?!name$|location$|country$).*"), "UDCF has one place text, read as the site's name"},
              {exactly("gasModel|rows|row\\d+\\.(?!gas\\.(oxygen|helium)$).*|row([2-9]|\\d\\d+)\\..*"),
               "the reader takes the first mix's gas and pressures only"},
              {exactly("decoModel|weather|current|surfaceConditions|entryType|boatName|boatCaptain|diveMaster|"
                       "diveOperator|tags|types|buddies|notes|visibility|weight|rating|airTemp|cns|gear|gear\\d+\\..*"),
               "UDCF carries profiles, not log entries"},
              {exactly("maxDepth|averageDepth|totalDuration"), "worked out from the profile"},
              {exactly("tempHigh|hasTemp|hasAir|hasPPO2|hasNDT|samples\\.(air|temp|ppo2|ndt)"),
               "UDCF samples hold time and depth; one water temperature"},
              {exactly("events"), "the writer writes no alarms"}}};
    // What is left to compare is mostly the profile, the place, the first gas and a few numbers.
    // The format keeps whole units for several of them, and the expected values are cut down in
    // the same way. The small 1e-9 added to the surface interval keeps a value a hair below 60
    // from being floored to 59.
    f.expect = [](Snapshot &expected) {
        // The place is the parts of the site that it has, read back as a site's name.
        QStringList place;
        // Collects the parts that hold real text, leaving out empty ones and the reader's
        // placeholders. The dive at the Blue Hole is expected to return with the site name "Blue
        // Hole, Dahab, Egypt". Dropping the placeholders also keeps the second trip stable, since
        // the location and country are placeholders by then and must not be appended to the name.
        for (const char *part : {"site.name", "site.location", "site.country"}) {
            const QString value = expected.value(QLatin1String(part)).toString();
            if (!value.isEmpty() && value != THLocalized(QStringLiteral("UnknownSite"))
                && value != THLocalized(QStringLiteral("UnknownLocation"))
                && value != THLocalized(QStringLiteral("UnknownCountry")))
                place.append(value);
        }
        expected.insert(QStringLiteral("site.name"), place.isEmpty() ? THLocalized(QStringLiteral("UnknownSite"))
                                                                     : place.join(QStringLiteral(", ")));
        expected.insert(QStringLiteral("site.location"), THLocalized(QStringLiteral("UnknownLocation")));
        expected.insert(QStringLiteral("site.country"), THLocalized(QStringLiteral("UnknownCountry")));
        // The first mix's oxygen in whole percent and its helium; a dive without rows gets air.
        if (expected.value(QStringLiteral("rows")).toInt() == 0) {
            // These keys do not exist in the snapshot of a dive without rows, so they are added as
            // the air the reader supplies.
            expected.insert(QStringLiteral("row1.gas.oxygen"), 21.0);
            expected.insert(QStringLiteral("row1.gas.helium"), 0.0);
        } else {
            // The fraction is cut off and not rounded: 31.7 percent is expected back as 31. Only
            // oxygen is treated this way.
            expected.insert(QStringLiteral("row1.gas.oxygen"),
                            std::trunc(expected.value(QStringLiteral("row1.gas.oxygen")).toDouble()));
            // Read as a number and stored again, so a gas without a helium value is expected to
            // return with 0 and not as absent.
            expected.insert(QStringLiteral("row1.gas.helium"),
                            expected.value(QStringLiteral("row1.gas.helium")).toDouble());
        }
        // The surface interval in whole minutes, the water temperature in whole degrees.
        if (expected.contains(QStringLiteral("surfaceInterval")))
            expected.insert(QStringLiteral("surfaceInterval"),
                            std::floor(expected.value(QStringLiteral("surfaceInterval")).toDouble() + 1e-9));
        else
            expected.insert(QStringLiteral("surfaceInterval"), 0.0);
        // Truncated towards zero, so 11.8 becomes 11 and -1.8 becomes -1. A dive without a water
        // temperature is expected to return with 0, because an absent value reads as 0 here.
        expected.insert(QStringLiteral("tempLow"), std::trunc(expected.value(QStringLiteral("tempLow")).toDouble()));
        // A profile that starts below the surface begins at the surface at 0 s.
        QVariantList times = expected.value(QStringLiteral("samples.time")).toList();
        QVariantList depths = expected.value(QStringLiteral("samples.depth")).toList();
        // Both conditions are needed: a first sample at 10 s and 3 m gets a point at 0 s and 0 m
        // in front, but one at 0 s stays as it is even when it is below the surface, and so does a
        // later one at depth 0. The sample count has to grow along with the two lists, or it would
        // be reported as a difference.
        if (!times.isEmpty() && times.first().toDouble() > 0 && depths.first().toDouble() > 0) {
            times.prepend(0.0);
            depths.prepend(0.0);
            expected.insert(QStringLiteral("samples.time"), times);
            expected.insert(QStringLiteral("samples.depth"), depths);
            expected.insert(QStringLiteral("samples"), times.size());
        }
        // An absent interval reads as 0 as well, so a dive without one is expected to return with
        // 1 second.
        if (expected.value(QStringLiteral("sampleInterval")).toDouble() <= 0)
            expected.insert(QStringLiteral("sampleInterval"), 1.0);
    };
    return withCommon(f);
}

TEST_F(RoundTripTest, EveryFieldSurvivesOrIsNamedAndASecondTripChangesNothing)
{
    QString missing;
    if (!buildRealLogbook(&missing))
        GTEST_SKIP() << "the shared fixture " << missing.toStdString() << " is not available";

    struct Case {
        Format format;
        Export write;
        Import read;
        const char *extension;
    };
    // A format joins the test with one line here: its table, its writer, its reader and its file
    // extension. The extension also keeps the files of the formats apart in the test's folder.
    const QList<Case> cases{
        {ownXMLTrip(), writerOf(&THXMLExporter::exportXMLWithFilename), readerOf<THImporter_ThalvonXML>(), "xml"},
        {uddfTrip(), writerOf(&THUDDFExporter::exportUDDFWithFilename), readerOf<THImporter_UDDF>(), "uddf"},
        {udcfTrip(), writerOf(&THUDCFExporter::exportUDCFWithFilename), readerOf<THImporter_UDCF>(), "udcf"},
    };

    // Every source format that gives a profile's temperatures says so by the dive's flag, which
    // the writers of other formats ask.
    {
        // Looks at the logbook before any export. A dive with temperatures but without the flag
        // would lose them in a writer that asks the flag, and tripFlagsFromProfile sets the flag
        // in the expected snapshot itself, so the comparison afterwards would not show where the
        // mistake began.
        THManagedObjectContext c(THConcurrencyType::MainQueue, coordinator());
        QMap<QString, bool> sources;
        for (THDive *dive : divesOf(c)) {
            const QString source = dive->valueForKey(QStringLiteral("dataSource")).toString();
            const std::vector<THSample> samples = dive->actualSamples();
            const bool temps =
                std::any_of(samples.begin(), samples.end(), [](const THSample &s) { return s.temp != 0; });
            // Remembers whether any dive of this source had temperatures; one dive is enough, and
            // later dives without them do not take it back.
            sources[source] = sources.value(source) || temps;
            if (temps) {
                EXPECT_TRUE(dive->valueForKey(QStringLiteral("hasTemp")).toBool()) << source.toStdString();
            }
        }
        // Guards the loop above against passing for lack of data: if no dive from these two
        // sources had a temperature, its expectation would never have been checked for them.
        for (const char *source : {"UDCF", "SDE"})
            EXPECT_TRUE(sources.value(QLatin1String(source)))
                << source << " among " << sources.keys().join(QLatin1Char(' ')).toStdString();
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.format.name.toStdString());
        const QString first = path(QStringLiteral("first.") + QLatin1String(c.extension));
        const QString second = path(QStringLiteral("second.") + QLatin1String(c.extension));
        // Counts on across the three formats, giving the stores the names trip-1 to trip-6.
        // Starting anew for each format would reuse the stores of the format before.
        static int trip = 0;
        const THPersistentStoreCoordinatorPtr once = roundTrip(coordinator(), first, c.write, c.read, ++trip);
        // The second trip starts from the logbook the first one made, not from the original,
        // because it asks whether the result of a trip is a state that the format can hold without
        // further change.
        const THPersistentStoreCoordinatorPtr twice = roundTrip(once, second, c.write, c.read, ++trip);

        // The three contexts are declared outside the loop and live as long as the dives taken
        // from them.
        THManagedObjectContext originalContext(THConcurrencyType::MainQueue, coordinator());
        THManagedObjectContext onceContext(THConcurrencyType::MainQueue, once);
        THManagedObjectContext twiceContext(THConcurrencyType::MainQueue, twice);
        const QList<THDive *> original = divesOf(originalContext);
        const QList<THDive *> after = divesOf(onceContext);
        const QList<THDive *> again = divesOf(twiceContext);
        // The pairing by position needs equal lengths, so the test stops here instead of reading
        // past the end of a shorter list.
        ASSERT_EQ(after.size(), original.size());
        ASSERT_EQ(again.size(), original.size());
        for (qsizetype i = 0; i < original.size(); ++i) {
            Snapshot expected = snapshotOf(original[i]);
            // Only the expected side is adjusted. What the reader delivered is compared as it is,
            // so a rule in the format's table cannot cover up a wrong result.
            c.format.expect(expected);
            const QStringList lost = differences(expected, snapshotOf(after[i]), c.format);
            EXPECT_TRUE(lost.isEmpty()) << "dive " << original[i]->identifier().toStdString() << ":\n  "
                                        << lost.join(QStringLiteral("\n  ")).toStdString();
            // No expect step is applied here: rounding, placeholders and made-up defaults have
            // happened once and must not move again. A value that loses a little on each trip
            // would pass the first comparison and be caught here if it leaves the tolerance.
            const QStringList changed = differences(snapshotOf(after[i]), snapshotOf(again[i]), c.format);
            EXPECT_TRUE(changed.isEmpty()) << "second trip, dive " << after[i]->identifier().toStdString() << ":\n  "
                                           << changed.join(QStringLiteral("\n  ")).toStdString();
        }
    }
}

}

namespace {

TEST_F(RoundTripTest, ExportsReadBackIntoTheirOwnLogbookAddNoDiveAndUDDFIsValid)
{
    QString missing;
    if (!buildRealLogbook(&missing))
        GTEST_SKIP() << "the shared fixture " << missing.toStdString() << " is not available";
    QList<THManagedObjectID> ids;
    for (THDive *dive : divesOf(context()))
        ids.append(dive->objectID());
    const QString xml = path(QStringLiteral("own.xml")), uddf = path(QStringLiteral("own.uddf")),
                  udcf = path(QStringLiteral("own.udcf"));
    // The files are written before any of them is read back, so the three exports describe the
    // same logbook.
    runExporter<THXMLExporter>(coordinator(), [&](THXMLExporter &e) { e.exportXMLWithFilename(xml, ids); });
    runExporter<THUDDFExporter>(coordinator(), [&](THUDDFExporter &e) { e.exportUDDFWithFilename(uddf, ids); });
    runExporter<THUDCFExporter>(coordinator(), [&](THUDCFExporter &e) { e.exportUDCFWithFilename(udcf, ids); });

    // Valid against the published schema, and every reference names an element of the file.
    expectValidUDDF(uddf);
    const QString text = QString::fromUtf8(readFile(uddf));
    QSet<QString> defined;
    // The blank in front of the attribute name keeps the pattern from matching names that merely
    // end in "id". The identifiers are gathered in a first pass because a reference may stand
    // before the element it names.
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral(" id=\"([^\"]*)\"")).globalMatch(text))
        defined.insert(m.captured(1));
    int references = 0;
    for (const QRegularExpressionMatch &m : QRegularExpression(QStringLiteral(" ref=\"([^\"]*)\"")).globalMatch(text)) {
        ++references;
        EXPECT_TRUE(defined.contains(m.captured(1))) << m.captured(1).toStdString();
    }
    // Without this, a file with no references at all would pass the check in the loop.
    EXPECT_GT(references, 20);

    // Read into the logbook they came from: every dive is known, under every import mode.
    for (const THImportMode mode : {THImportMode::OnlyNewDives, THImportMode::CheckAll}) {
        // The mode is set before the importers run. The hosts are made anew in each round, so an
        // outcome of the first mode cannot be mistaken for one of the second.
        THImportModes::setCurrentMode(mode);
        RecordingImportHost xmlHost(&context()), uddfHost(&context());
        auto fromXML = std::make_shared<THImporter_ThalvonXML>();
        fromXML->setDeviceType(THImporter_ThalvonXML::importerType);
        fromXML->setDocuments({xml});
        // A count of 0 means that the import ran to its end and added nothing, which is different
        // from a failed import.
        EXPECT_EQ(runImport(fromXML, xmlHost, coordinator()), QStringLiteral("complete:0"));
        auto fromUDDF = std::make_shared<THImporter_UDDF>();
        fromUDDF->setDeviceType(THImporter_UDDF::importerType);
        fromUDDF->setFilename(uddf);
        EXPECT_EQ(runImport(fromUDDF, uddfHost, coordinator()), QStringLiteral("complete:0"));
        RecordingImportHost udcfHost(&context());
        EXPECT_EQ(runImport(readerOf<THImporter_UDCF>()(udcf), udcfHost, coordinator()), QStringLiteral("complete:0"));
    }
    // Counted through a new context, so the number comes from the stored logbook and does not rest
    // on what the importers reported.
    THManagedObjectContext after(THConcurrencyType::MainQueue, coordinator());
    EXPECT_EQ(divesOf(after).size(), ids.size());
}

}

namespace {

// The dive log of the real logbook as a PDF reader sees it: every dive with a site under its
// title, and each line of its notes on a line of its own, in the order of the dives.
TEST_F(RoundTripTest, TheDiveLogShowsEachDivesTitleAndNotesLines)
{
    // The text is taken out by an external tool, so the test looks at the file as another program
    // would and needs no knowledge of how the exporter builds its pages.
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "poppler-utils are not installed";
    QString missing;
    if (!buildRealLogbook(&missing))
        GTEST_SKIP() << "the shared fixture " << missing.toStdString() << " is not available";
    // The setting belongs to the shared settings and would carry over into other tests, so it is
    // removed after the export. The removal is reached even when the export fails, because the
    // assertions inside runExporter leave that function only.
    THSettings::shared().setValue(QStringLiteral("pdfExportIncludeNotesPage"), true);
    const QList<THDive *> dives = divesOf(context());
    QList<THManagedObjectID> ids;
    for (THDive *dive : dives)
        ids.append(dive->objectID());
    const QString pdf = path(QStringLiteral("log.pdf"));
    runExporter<THPDFExporterDives>(coordinator(), [&](THPDFExporterDives &e) { e.exportPDFWithFilename(pdf, ids); });
    THSettings::shared().remove(QStringLiteral("pdfExportIncludeNotesPage"));
    QProcess process;
    // The layout option keeps text that stands on one line of the page on one line of the output,
    // and the dash sends the result to standard output instead of a file.
    process.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(process.waitForFinished(60000));
    QStringList lines;
    // Runs of blanks come from the positions on the page and say nothing about the text, so they
    // are reduced to one. The lines searched for are simplified in the same way.
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n')))
        lines.append(line.simplified());

    qsizetype at = 0;
    // Searches from just behind the last match, which is how the order of the dives and of their
    // lines is checked: a line that stands earlier in the document does not count. When nothing is
    // found the position stays, so one missing line does not make the following ones fail too.
    auto find = [&](const QString &wanted) {
        for (qsizetype i = at; i < lines.size(); ++i)
            if (lines[i] == wanted) {
                at = i + 1;
                return true;
            }
        return false;
    };
    int titles = 0;
    for (THDive *dive : dives) {
        SCOPED_TRACE(dive->identifier().toStdString());
        if (auto *site = dive->objectForKey(QStringLiteral("relationshipDiveSite"))) {
            // The number is filled in first and the three texts together in one call, so a percent
            // sign with a digit in a site's name is not taken for a placeholder. A dive without a
            // number is looked for as "Dive #0".
            const QString title = QStringLiteral("Dive #%1: %2, %3, %4")
                                      .arg(dive->valueForKey(QStringLiteral("diveNumber")).toInt())
                                      .arg(site->valueForKey(QStringLiteral("name")).toString(),
                                           site->valueForKey(QStringLiteral("location")).toString(),
                                           site->valueForKey(QStringLiteral("country")).toString());
            EXPECT_TRUE(find(title)) << title.toStdString();
            ++titles;
        }
        // Characters outside the basic plane (the notes' turtle) need a font the machine may lack.
        static const QRegularExpression astral(QStringLiteral("[\\x{10000}-\\x{10FFFF}]"));
        for (QString line : dive->valueForKey(QStringLiteral("notes")).toString().split(QLatin1Char('\n'))) {
            // Removing the character can leave a blank at the end, so the line is simplified
            // afterwards: "Schöne Grüße" with the turtle behind it is looked for without both. The
            // blank line in the notes becomes empty and is not searched for.
            line = line.remove(astral).simplified();
            if (!line.isEmpty()) {
                EXPECT_TRUE(find(line)) << line.toStdString();
            }
        }
    }
    // Makes sure that enough dives with a site were there for the checks to mean something.
    EXPECT_GE(titles, 4);
}

}

namespace {

// A Diving Log dive names its computer without a gear item and gives each of its six cylinders
// the dive's whole time: through UDDF it keeps the computer's name and serial, and the
// cylinders stay breathed together. Other programs see the computer as the dive's equipment and
// no gas switch the diver never made.
TEST_F(RoundTripTest, ADivingLogDiveKeepsItsComputerAndItsCylindersBreathedTogether)
{
    const QString fixture = THTest::sharedFixture(QStringLiteral("divinglog/TestDivingLog4.1.1.sql"));
    if (fixture.isEmpty() || !QFile::exists(fixture))
        GTEST_SKIP() << "the shared Diving Log fixture is not available";
    const QString logbook = path(QStringLiteral("logbook.sql"));
    // The importer works on a copy in the test's folder, so the shared fixture cannot be changed
    // by opening it.
    ASSERT_TRUE(QFile::copy(fixture, logbook));
    // The copy takes over the permissions of its source, so a read-only fixture would give a
    // read-only logbook.
    QFile::setPermissions(logbook, QFile::ReadOwner | QFile::WriteOwner);
    THImportModes::setCurrentMode(THImportMode::CheckAll);
    auto importer = std::make_shared<THImporter_SQL>();
    importer->setDeviceType(QStringLiteral("THImporterSQL"));
    importer->setFilename(logbook);
    importer->setFilenames({logbook});
    RecordingImportHost host(&context());
    ASSERT_EQ(runImport(importer, host, coordinator()), QStringLiteral("complete:1"));
    {
        // The starting point is checked before the trip: the dive names a computer and has no
        // gear. Were a gear item there already, the later check that none is made up would prove
        // nothing.
        const QList<THDive *> dives = divesOf(context());
        ASSERT_EQ(dives.size(), 1);
        ASSERT_EQ(dives[0]->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("OSTC"));
        ASSERT_TRUE(dives[0]->objectsForKey(QStringLiteral("relationshipGearItems")).isEmpty());
        // The logbook keeps no serial number; the diver noted one.
        dives[0]->setValueForKey(QStringLiteral("computerSerial"), QStringLiteral("2-1405"));
        save();
    }

    const QString file = path(QStringLiteral("divinglog.uddf"));
    const THPersistentStoreCoordinatorPtr once = roundTrip(
        coordinator(), file, writerOf(&THUDDFExporter::exportUDDFWithFilename), readerOf<THImporter_UDDF>(), 1);
    expectValidUDDF(file);
    const QString text = QString::fromUtf8(readFile(file));
    // The blank after the name counts opening tags with attributes and not closing ones. Six
    // cylinders that each last the whole dive could be written as six switches; one is right, as
    // the diver did not change over from one to the next.
    EXPECT_EQ(text.count(QStringLiteral("<switchmix ")), 1) << "only the first gas, at the start";
    // Name and serial number must stand inside the computer's element, in this order, with nothing
    // but white space between. Finding the two texts somewhere in the file would not show that
    // they belong together.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<divecomputer id=\"([^\"]+)\">\\s*<name>OSTC</name>\\s*"
                                                  "<serialnumber>2-1405</serialnumber>"))
                    .match(text)
                    .hasMatch());

    THManagedObjectContext after(THConcurrencyType::MainQueue, once);
    const QList<THDive *> dives = divesOf(after);
    ASSERT_EQ(dives.size(), 1);
    EXPECT_EQ(dives[0]->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("OSTC"));
    EXPECT_EQ(dives[0]->valueForKey(QStringLiteral("computerSerial")).toString(), QStringLiteral("2-1405"));
    EXPECT_TRUE(dives[0]->objectsForKey(QStringLiteral("relationshipGearItems")).isEmpty()) << "no gear made up";
    const QList<THTankAndGas *> rows = dives[0]->tanksAndGases();
    // The later checks use the rows one by one, and the list contains equal gases twice, so the
    // count shows that cylinders with the same mix were not merged.
    ASSERT_EQ(rows.size(), 6);
    QList<std::pair<double, double>> gases;
    for (THTankAndGas *row : rows) {
        // Each cylinder keeps the full time of the dive. A reader that divided the time among the
        // rows, or gave it to the first one, would fail here.
        EXPECT_DOUBLE_EQ(row->valueForKey(QStringLiteral("duration")).toDouble(), 6000);
        gases.append({row->gas()->valueForKey(QStringLiteral("oxygen")).toDouble(),
                      row->gas()->valueForKey(QStringLiteral("helium")).toDouble()});
    }
    // Compares oxygen and helium in the order of the rows and without a tolerance, so both the
    // mixes and their sequence have to be the same.
    EXPECT_EQ(gases, (QList<std::pair<double, double>>{{16, 55}, {25, 26}, {16, 55}, {25, 26}, {50, 6}, {100, 0}}));
}

// A dive of 20 hours sampled every second: exported to UDDF and to the program's own XML, each
// file reads back into a fresh logbook whole, every sample as it was. (The indentation between
// the samples of such a file runs to megabytes; it is the file's layout, not a text.)
TEST_F(RoundTripTest, ATwentyHourDiveSampledEverySecondReadsBackWhole)
{
    constexpr int kSeconds = 20 * 3600;
    // One more than the number of seconds, as both the start and the end are sampled: 72000
    // seconds give 72001 samples.
    std::vector<THSample> samples(size_t(kSeconds) + 1);
    for (int i = 0; i <= kSeconds; ++i) {
        samples[size_t(i)].time = float(i);
        // A saw-tooth that starts again every 600 seconds: 5 m at its beginning and 5 + 599 * 0.05
        // = 34.95 m at its end, which is the maximum depth set below. Neighbouring samples differ
        // by more than the 0.01 allowed later, so a profile shifted by one sample would not pass.
        samples[size_t(i)].depth = 5.0f + float(i % 600) * 0.05f;
        samples[size_t(i)].temp = 12;
    }
    THDive *dive = newDive(QStringLiteral("twenty-hours"), QDateTime(QDate(2024, 5, 1), QTime(6, 0)));
    dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0x10)));
    dive->setValueForKey(QStringLiteral("totalDuration"), kSeconds);
    dive->setValueForKey(QStringLiteral("maxDepth"), 34.95);
    dive->setValueForKey(QStringLiteral("sampleInterval"), 1.0);
    save();

    struct Trip {
        const char *name;
        Export write;
        Import read;
    };
    const Trip trips[] = {
        {"uddf", writerOf(&THUDDFExporter::exportUDDFWithFilename), readerOf<THImporter_UDDF>()},
        {"xml", writerOf(&THXMLExporter::exportXMLWithFilename), readerOf<THImporter_ThalvonXML>()},
    };
    int n = 0;
    for (const Trip &trip : trips) {
        SCOPED_TRACE(trip.name);
        const QString file = path(QStringLiteral("long.%1").arg(QLatin1String(trip.name)));
        // The original logbook is the source both times, so the second format does not depend on
        // the result of the first. The counter gives each trip a store of its own.
        const THPersistentStoreCoordinatorPtr back = roundTrip(coordinator(), file, trip.write, trip.read, ++n);
        THManagedObjectContext after(THConcurrencyType::MainQueue, back);
        const QList<THDive *> dives = divesOf(after);
        ASSERT_EQ(dives.size(), 1);
        const std::vector<THSample> read = dives[0]->actualSamples();
        // The loop below reads both profiles with one index, so a different length has to end the
        // test first.
        ASSERT_EQ(read.size(), samples.size());
        int differing = 0;
        // Differences are counted and checked once at the end. A check for each sample could print
        // tens of thousands of messages when the profile is off as a whole.
        for (size_t i = 0; i < read.size(); ++i)
            differing +=
                std::abs(read[i].time - samples[i].time) > 0.01f || std::abs(read[i].depth - samples[i].depth) > 0.01f;
        EXPECT_EQ(differing, 0);
    }
}

}

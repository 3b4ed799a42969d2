// Numbers that cannot be, in every numeric field of UDDF, of the own XML logbook and of UDCF: a word, a
// hexadecimal text, a Unicode minus, a number beyond the doubles, one beyond what the field (or a
// float) can hold, a decimal comma and an infinity. Each field of a table is written with a value,
// blank and with each such text, one dive each: a dive holding such a text stores what the blank
// one stores (never 0, infinity or a clamped extreme, unless the blank one does), the valid one
// differs, and the run ends naming the values it left out. The logbook then exports no infinity
// and no NaN.

#include "THInterchangeTestSupport.h"

#include "interchange/THCSVExporter.h"
#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THImporter_UDCF.h"
#include "interchange/THImporter_UDDF.h"
#include "interchange/THInterchangeFormat.h"
#include "interchange/THUDDFExporter.h"
#include "interchange/THXMLExporter.h"
#include "interchange/THXMLLogbook.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THSortDescriptor.h"
#include "util/THNumberText.h"

#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <map>

using namespace THInterchangeTest;

namespace ImpossibleValues {

// Kept in UTF-8 because of the minus sign U+2212 in the third text, so they must be read with
// fromUtf8, not fromLatin1. "1e39" is an ordinary double but lies above the largest float (about
// 3.4e38), where a plain conversion would give infinity; "1e999" is beyond the doubles as well.
const char *const impossibleTexts[] = {"N/A", "0x10", "\u22123", "1e999", "1e39", "1,5", "+inf"};

// Checks the number reader alone, before the importers are tested through files. It separates
// three cases: a number, a text that is none, and a blank.
TEST(NumberTextTest, OnlyAWholeDecimalNumberIsANumber)
{
    // "1e39" is a number, one no field of a dive can hold.
    for (const char *text : impossibleTexts) {
        SCOPED_TRACE(text);
        if (std::string_view(text) == "1e39")
            continue;
        EXPECT_EQ(THNumberText::read(QString::fromUtf8(text)).kind, THNumberText::Field::Kind::NotANumber);
    }
    // Texts of which a lenient reader would accept a part or a special form: strtod takes 12 from
    // "12 m", 1.2 from "1.2.3", 8 from "0x1p3", and a NaN from "nan". The whole text has to be a
    // decimal number.
    for (const char *text : {"12 m", "-", ".", "1e", "--3", "1.2.3", "nan", "0x1p3", "1_000"})
        EXPECT_EQ(THNumberText::read(QString::fromUtf8(text)).kind, THNumberText::Field::Kind::NotANumber) << text;
    // The forms that must be accepted: white space around the number, a leading plus, a point
    // without digits on one side, and exponents in either case. "-0" may be read as negative zero,
    // since that compares equal to 0.
    const std::pair<const char *, double> numbers[] = {{"-3", -3},     {" 12.5\n", 12.5}, {"+7", 7},
                                                       {".5", 0.5},    {"5.", 5},         {"1e3", 1000},
                                                       {"1E-2", 0.01}, {"1e39", 1e39},    {"-0", 0}};
    // Goes through both ways in, QString and string_view, so that the two cannot drift apart on
    // the same text.
    for (const auto &[text, value] : numbers) {
        EXPECT_EQ(THNumberText::number(QString::fromLatin1(text)), value) << text;
        EXPECT_EQ(THNumberText::read(std::string_view(text)).number(), value) << text;
    }
    // White space alone counts as blank, a case of its own beside NotANumber. The file tests rest
    // on this difference: texts that are no number are named at the end of the run.
    EXPECT_TRUE(THNumberText::read(QStringLiteral(" \t")).isBlank());
}

// What a stored dive holds of the values one field of a file can reach, as text.
using Probe = std::function<QString(THDive &)>;

// Turns "no value" into the word "none", so a field left unset cannot be mistaken for a stored 0
// or for an empty text.
QString valueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("none");
    return value.toString();
}

// The plain probe, for a value kept directly on the dive.
Probe key(const QString &name)
{
    return [name](THDive &dive) { return valueText(dive.valueForKey(name)); };
}

// Prints one member of all samples in order, joined by blanks, for instance "12.5 12.5 12.5". A
// dive without samples gives an empty text, which is what a leftOut of QString() stands for in the
// tables.
Probe samples(float THSample::*member)
{
    return [member](THDive &dive) {
        QStringList out;
        for (const THSample &s : dive.actualSamples())
            out.append(QString::number(double(s.*member)));
        return out.join(QLatin1Char(' '));
    };
}

// The same for ndt, printed in its own type and not by way of double as samples() does.
Probe sampleNdt()
{
    return [](THDive &dive) {
        QStringList out;
        for (const THSample &s : dive.actualSamples())
            out.append(QString::number(s.ndt));
        return out.join(QLatin1Char(' '));
    };
}

// A dive without a site gives "no site", which differs from the "none" of a site that lacks the
// value, so losing the whole site does not pass for a field left blank.
Probe site(const QString &name)
{
    return [name](THDive &dive) {
        auto *s = dynamic_cast<THDiveSite *>(dive.objectForKey(THDiveKeys::relationshipDiveSite));
        return s ? valueText(s->valueForKey(name)) : QStringLiteral("no site");
    };
}

// The common part of the three probes below: it asks one question of every tank row of the dive
// and joins the answers, so a row too many or too few changes the text as well.
Probe row(const std::function<QVariant(THTankAndGas &)> &value)
{
    return [value](THDive &dive) {
        QStringList out;
        for (THTankAndGas *r : dive.tanksAndGases())
            out.append(valueText(value(*r)));
        return out.join(QLatin1Char(' '));
    };
}

Probe rowKey(const QString &name)
{
    return row([name](THTankAndGas &r) { return r.valueForKey(name); });
}

// A row without a tank answers with an invalid QVariant, which valueText prints as "none". gasKey
// treats a missing gas the same way.
Probe tankKey(const QString &name)
{
    return row([name](THTankAndGas &r) { return r.tank() ? r.tank()->valueForKey(name) : QVariant(); });
}

Probe gasKey(const QString &name)
{
    return row([name](THTankAndGas &r) { return r.gas() ? r.gas()->valueForKey(name) : QVariant(); });
}

// Events hang on the dive as a set of related objects, so the probe goes through all of them and
// joins their values.
Probe eventKey(const QString &name)
{
    return [name](THDive &dive) {
        QStringList out;
        for (THManagedObject *event : dive.objectsForKey(THDiveKeys::relationshipDiveToEvents))
            out.append(valueText(event->valueForKey(name)));
        return out.join(QLatin1Char(' '));
    };
}

// One numeric field: its name in the file, a valid text, and what of the stored dive it reaches.
// A text that cannot be stores what a blank field stores, unless leftOut names what it stores
// (a sample whose time or depth cannot be read is no point of the profile at all).
struct Field {
    // Serves three purposes: the writers compare it with the names they pass to their lookup, its
    // last part must appear in the run's message, and it becomes part of the test file's name. A
    // prefix such as "gas/" keeps apart elements that share a name, as with "duration" and
    // "gas/duration".
    const char *name;
    // Has to store something other than what the field leaves behind when it cannot be read, or
    // checkFields takes the field as not read at all.
    const char *valid;
    Probe probe;
    // nullopt means "the same as the blank dive". QString() is a set value and means an empty
    // text, for example a profile with no samples left, so the two must not be exchanged.
    std::optional<QString> leftOut = std::nullopt;
};

// Writes a file of dives, dive i with the field's texts[i] and every other field valid (dive 0
// blank, dive 1 valid, then the texts that cannot be).
using Write = std::function<QByteArray(const Field &field, const QStringList &texts)>;

// Holds the round that the three formats share: write a file, import it, compare the dives, export
// them again. A format adds a writer, a table of fields and a function that makes its importer.
class ImpossibleValuesTest : public StoreTest {
protected:
    // Imports the file into a new logbook; the run's end call and the dives in date order.
    QString importInto(const std::shared_ptr<THImporter> &importer, const QString &file)
    {
        // The coordinator goes before its file is removed, so that the store is not deleted while
        // still open. Without a new logbook, dives of the field tested before would be found again
        // and the indexes in checkFields would be wrong.
        m_importCoordinator.reset();
        QFile::remove(path(QStringLiteral("Import.sqlite")));
        // The file is set both as the single name and as the list; the importer of the own XML
        // gets it as its document list too.
        importer->setFilename(file);
        importer->setFilenames({file});
        if (auto xml = std::dynamic_pointer_cast<THImporter_ThalvonXML>(importer))
            xml->setDocuments({file});
        RecordingImportHost host;
        return runImport(importer, host, importCoordinator());
    }

    // The writers date dive i on day i + 1 of one month, so sorting by date brings back the order
    // of the texts. checkFields relies on that when it matches dives[i] with texts[i]. The dives
    // belong to the context passed in, which must stay alive while they are used.
    QList<THDive *> divesOf(THManagedObjectContext &c)
    {
        THFetchRequest request(THDive::entityName());
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
        QList<THDive *> out;
        for (THManagedObject *object : c.executeFetchRequest(request))
            out.append(dynamic_cast<THDive *>(object));
        return out;
    }

    // Runs one import for each field of the table, with nine dives in the file: blank, valid, and
    // one for each of the seven texts that cannot be. The importer comes from a function because
    // each import needs a new one.
    void checkFields(const char *format, const std::vector<Field> &fields, const Write &write,
                     const std::function<std::shared_ptr<THImporter>()> &importer);

    // Every value of the logbook of the last import exported to UDDF, the own XML and CSV: no
    // infinity, no NaN, no extreme a clamp would give.
    void expectExportsHoldNoImpossibleNumber();
};

void ImpossibleValuesTest::checkFields(const char *format, const std::vector<Field> &fields, const Write &write,
                                       const std::function<std::shared_ptr<THImporter>()> &makeImporter)
{
    SCOPED_TRACE(format);
    // The localized message up to its first placeholder, the part that stays the same whatever
    // values are filled in.
    const QString header = THLocalized(QStringLiteral("ValuesLeftOut")).section(QLatin1Char('%'), 0, 0);
    for (const Field &field : fields) {
        SCOPED_TRACE(field.name);
        QStringList texts{QString(), QString::fromLatin1(field.valid)};
        for (const char *text : impossibleTexts)
            texts.append(QString::fromUtf8(text));
        // Some field names contain a slash, which would point into a folder that does not exist.
        const QString file = path(QStringLiteral("values-%1").arg(QString::fromLatin1(field.name).replace('/', '-')));
        writeFile(file, write(field, texts));
        const QString end = importInto(makeImporter(), file);
        // Every dive is imported; the run says which values it left out, dive by dive.
        EXPECT_TRUE(end.startsWith(QLatin1String("error:"))) << end.toStdString();
        // The run ends with an error call although all dives are stored: that is how the user
        // learns about the values left out.
        EXPECT_TRUE(end.contains(header)) << end.toStdString();
        // The message must quote each text just as it stands in the file, the U+2212 minus
        // included.
        for (const char *text : impossibleTexts)
            EXPECT_TRUE(end.contains(QStringLiteral("\"%1\"").arg(QString::fromUtf8(text)))) << text;
        // The message is searched for the element's own name, so "rating/ratingvalue" is looked
        // for as "ratingvalue".
        EXPECT_TRUE(end.contains(QString::fromLatin1(field.name).section(QLatin1Char('/'), -1))) << end.toStdString();
        // Kept in a variable because the dives below belong to this context.
        auto imported = importedContext();
        const QList<THDive *> dives = divesOf(*imported);
        // An ASSERT, since the indexes below would run past the end if a dive were missing.
        ASSERT_EQ(dives.size(), texts.size());
        const QString blank = field.probe(*dives[0]);
        const QString expected = field.leftOut.value_or(blank);
        // Guards the comparison that follows: if the importer ignored the field, all dives would
        // store the same and the texts that cannot be would pass without having been tried.
        EXPECT_NE(field.probe(*dives[1]), expected) << "the field is read at all";
        for (qsizetype i = 2; i < texts.size(); ++i)
            EXPECT_EQ(field.probe(*dives[i]), expected) << texts[i].toStdString();
        // Repeated for every field, because a bad number could slip through one probe and still
        // reach an exported file by another value of the dive.
        expectExportsHoldNoImpossibleNumber();
        // A file holding no such text is read as complete.
        if (&field == &fields.front()) {
            // The counterpart, done once per format: one dive with valid values must end as
            // complete, without a message. It replaces the logbook of the last import, so it has
            // to come after the export check.
            writeFile(file, write(field, {QString::fromLatin1(field.valid)}));
            EXPECT_EQ(importInto(makeImporter(), file), QStringLiteral("complete:1"));
        }
    }
}

// Exports the whole imported logbook in three formats and searches the texts, which also covers
// values that no probe looks at.
void ImpossibleValuesTest::expectExportsHoldNoImpossibleNumber()
{
    auto imported = importedContext();
    QList<THManagedObjectID> ids;
    for (THDive *dive : divesOf(*imported))
        ids.append(dive->objectID());
    // An empty logbook would pass the search below without proving anything.
    ASSERT_FALSE(ids.isEmpty());
    // The exporters read the imported logbook.
    const THPersistentStoreCoordinatorPtr &logbook = importCoordinator();
    RecordingExportHost host;
    const QString uddf = path(QStringLiteral("out.uddf")), xml = path(QStringLiteral("out.xml")),
                  csv = path(QStringLiteral("out.csv"));
    auto uddfWriter = std::make_shared<THUDDFExporter>();
    uddfWriter->setController(&host);
    uddfWriter->setPsc(logbook);
    ASSERT_TRUE(runExport([&] { uddfWriter->exportUDDFWithFilename(uddf, ids); }, host));
    RecordingExportHost xmlHost;
    auto xmlWriter = std::make_shared<THXMLExporter>();
    xmlWriter->setController(&xmlHost);
    xmlWriter->setPsc(logbook);
    ASSERT_TRUE(runExport([&] { xmlWriter->exportXMLWithFilename(xml, ids); }, xmlHost));
    RecordingExportHost csvHost;
    auto csvWriter = std::make_shared<THCSVExporter>();
    csvWriter->setController(&csvHost);
    csvWriter->setPsc(logbook);
    ASSERT_TRUE(runExport([&] { csvWriter->exportCSVWithFilename(csv, ids); }, csvHost));
    // Finds the words inf and nan, exponents from e+30 upwards, 2147483647 (the largest 32-bit
    // int) and the first digits of the largest double. The largest float, 3.40282e+38, is caught
    // by its exponent, and so is a stored 1e39 printed as 1e+39. The word limits keep a word such
    // as "info" from matching. Static, so the pattern is built once for the many calls.
    static const QRegularExpression impossible(
        QStringLiteral("\\binf\\b|\\bnan\\b|e\\+(3[0-9]|[4-9][0-9]|[1-9][0-9]{2})\\b|2147483647|1\\.79769"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString &file : {uddf, xml, csv}) {
        const QString text = QString::fromUtf8(readFile(file));
        const QRegularExpressionMatch match = impossible.match(text);
        // On a match the message shows up to 80 characters before it, enough to see the element it
        // stands in; max keeps the start from going below 0 near the beginning of the file.
        EXPECT_FALSE(match.hasMatch())
            << file.toStdString() << ": "
            << text.mid(std::max<qsizetype>(0, match.capturedStart() - 80), 160).toStdString();
    }
}

// ---- UDDF -----------------------------------------------------------------------------------

QByteArray uddfDives(const Field &field, const QStringList &texts)
{
    QString sites, mixes, dives;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // The other fields hold valid values; the field's own element holds its text.
        auto v = [&](const char *name, const char *valid) {
            // Compares whole names, so a name passed here must be spelled as in the table. A field
            // whose name matches nothing would leave all dives alike, and the check in checkFields
            // that the field is read at all would fail.
            return QLatin1String(name) == QLatin1String(field.name) ? texts[i] : QString::fromLatin1(valid);
        };
        // Each dive has a site with its own id and name, so a bad coordinate in one dive cannot
        // touch the site of another. The first arg fills every %1; the call with several values
        // then fills the lowest numbers left, so its first value goes to %2.
        sites += QStringLiteral("<site id=\"s%1\"><name>Site %1</name><geography><location>L</location>"
                                "<latitude>%2</latitude><longitude>%3</longitude><altitude>%4</altitude>"
                                "</geography></site>")
                     .arg(i)
                     .arg(v("geography/latitude", "-33.5"), v("geography/longitude", "151.25"),
                          v("geography/altitude", "120"));
        // One mix per dive for the same reason; the oxygen and helium are fractions, 0.32 for 32
        // %.
        mixes += QStringLiteral("<mix id=\"m%1\"><name>Mix %1</name><o2>%2</o2><he>%3</he></mix>")
                     .arg(i)
                     .arg(v("o2", "0.32"), v("he", "0.1"));
        // Three waypoints at 60, 120 and 180 s. When a waypoint element is the field under test,
        // all three carry its text, so the probe shows the same value three times or, for the dive
        // time, no samples at all.
        QString waypoints;
        for (int w = 0; w < 3; ++w)
            waypoints += QStringLiteral("<waypoint><depth>%1</depth><divetime>%2</divetime><temperature>%3"
                                        "</temperature><tankpressure>%4</tankpressure><cns>%5</cns><nodecotime>%6"
                                        "</nodecotime><measuredpo2>%7</measuredpo2></waypoint>")
                             .arg(v("depth", "12.5"), v("divetime", QByteArray::number(60 * w + 60).constData()),
                                  v("temperature", "290.15"), v("tankpressure", "15000000"), v("cns", "7"),
                                  v("nodecotime", "1200"), v("measuredpo2", "90000"));
        // The day is i + 1 padded to two digits, 01 for the blank dive and 02 for the valid one,
        // which gives the date order that divesOf needs. Values are in the SI units of UDDF:
        // 298.15 K is 25 degrees Celsius, 0.015 cubic metres is 15 litres and 20000000 Pa is 200
        // bar.
        dives += QStringLiteral("<dive id=\"d%1\"><informationbeforedive><link ref=\"s%1\"/>"
                                "<datetime>2024-03-%2T10:00:00</datetime><divenumber>%3</divenumber>"
                                "<divenumberofday>%4</divenumberofday><airtemperature>%5</airtemperature>"
                                "<surfaceintervalbeforedive><passedtime>%6</passedtime></surfaceintervalbeforedive>"
                                "<equipmentused><leadquantity>%7</leadquantity></equipmentused>"
                                "</informationbeforedive>")
                     .arg(i)
                     .arg(i + 1, 2, 10, QLatin1Char('0'))
                     .arg(v("divenumber", "41"), v("divenumberofday", "2"), v("airtemperature", "298.15"),
                          v("surfaceintervalbeforedive/passedtime", "5400"), v("leadquantity", "6"))
                 + QStringLiteral("<tankdata><link ref=\"m%1\"/><tankvolume>%2</tankvolume>"
                                  "<tankpressurebegin>%3</tankpressurebegin><tankpressureend>%4</tankpressureend>"
                                  "</tankdata><samples>%5</samples>")
                       .arg(i)
                       .arg(v("tankvolume", "0.015"), v("tankpressurebegin", "20000000"),
                            v("tankpressureend", "5000000"), waypoints)
                 + QStringLiteral("<informationafterdive><greatestdepth>%1</greatestdepth><averagedepth>%2"
                                  "</averagedepth><diveduration>%3</diveduration><lowesttemperature>%4"
                                  "</lowesttemperature><visibility>%5</visibility><rating><ratingvalue>%6"
                                  "</ratingvalue></rating></informationafterdive></dive>")
                       .arg(v("greatestdepth", "18.5"), v("averagedepth", "11.25"), v("diveduration", "2400"),
                            v("lowesttemperature", "289.15"), v("visibility", "15"), v("rating/ratingvalue", "8"));
    }
    return ("<?xml version=\"1.0\"?>\n<uddf xmlns=\"http://www.streit.cc/uddf/3.2/\" version=\"3.2.1\">"
            "<generator><name>Other</name></generator><divesite>"
            + sites + "</divesite><gasdefinitions>" + mixes + "</gasdefinitions><profiledata><repetitiongroup>" + dives
            + "</repetitiongroup></profiledata></uddf>")
        .toUtf8();
}

TEST_F(ImpossibleValuesTest, UDDFStoresNoValueForATextThatIsNoNumberAndSaysSo)
{
    // Some values are looked for in another place than the file has them: cns stands in the
    // waypoints but is read from the dive. A waypoint whose depth cannot be read is compared with
    // a blank depth, while one without a readable time leaves no sample, hence the empty text for
    // divetime.
    const std::vector<Field> fields = {
        {"divenumber", "41", key(THDiveKeys::diveNumber)},
        {"divenumberofday", "2", key(THDiveKeys::repetitiveDiveNumber)},
        {"airtemperature", "298.15", key(THDiveKeys::airTemp)},
        {"surfaceintervalbeforedive/passedtime", "5400", key(THDiveKeys::surfaceInterval)},
        {"leadquantity", "6", key(THDiveKeys::weight)},
        {"greatestdepth", "18.5", key(THDiveKeys::maxDepth)},
        {"averagedepth", "11.25", key(THDiveKeys::averageDepth)},
        {"diveduration", "2400", key(THDiveKeys::totalDuration)},
        {"lowesttemperature", "289.15", key(THDiveKeys::tempLow)},
        {"visibility", "15", key(THDiveKeys::visibility)},
        {"rating/ratingvalue", "8", key(THDiveKeys::rating)},
        {"tankvolume", "0.015", tankKey(THTankKeys::size)},
        {"tankpressurebegin", "20000000", rowKey(THTankAndGasKeys::airStart)},
        {"tankpressureend", "5000000", rowKey(THTankAndGasKeys::airEnd)},
        // A mix whose oxygen cannot be read is no gas of the file: its tank breathes the default.
        {"o2", "0.32", gasKey(THGasKeys::oxygen), QStringLiteral("21")},
        {"depth", "12.5", samples(&THSample::depth)},
        {"divetime", "60", samples(&THSample::time), QString()},
        {"temperature", "290.15", samples(&THSample::temp)},
        {"tankpressure", "15000000", samples(&THSample::air)},
        {"cns", "7", key(THDiveKeys::cns)},
        {"nodecotime", "1200", sampleNdt()},
        {"measuredpo2", "90000", samples(&THSample::ppo2)},
        {"geography/latitude", "-33.5", site(THDiveSiteKeys::gpsLat)},
        {"geography/altitude", "120", site(QStringLiteral("altitude"))},
    };
    // Called anew for every import, so nothing that one importer gathered, such as its list of
    // values left out, can reach the next.
    checkFields("UDDF", fields, uddfDives, [] {
        auto importer = std::make_shared<THImporter_UDDF>();
        importer->setDeviceType(THImporter_UDDF::importerType);
        return importer;
    });
}

// ---- Own XML logbook --------------------------------------------------------------------------

QByteArray ownXmlDives(const Field &field, const QStringList &texts)
{
    QString dives;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // The same lookup as in the UDDF writer, with this format's names. Dive level "duration"
        // and sample level "time" go without a prefix; the elements of the same name in a gas or
        // an event are asked for as "gas/duration" and "event/time".
        auto v = [&](const char *name, const char *valid) {
            return QLatin1String(name) == QLatin1String(field.name) ? texts[i] : QString::fromLatin1(valid);
        };
        // Three samples at 60, 120 and 180 s, sharing the field's text when the field is one of
        // theirs.
        QString samplesText;
        for (int s = 0; s < 3; ++s)
            samplesText += QStringLiteral("<sample><time>%1</time><depth>%2</depth><pressure>%3</pressure>"
                                          "<temperature>%4</temperature><ppo2>%5</ppo2><ndt>%6</ndt></sample>")
                               .arg(v("time", QByteArray::number(60 * s + 60).constData()), v("depth", "12.50"),
                                    v("pressure", "150.00"), v("temperature", "-3"), v("ppo2", "0.90"), v("ndt", "20"));
        // The dives again lie on successive days, and each has its own identifier and site name.
        // Unless tankSize is the field under test, the tank sizes run 10, 11, 12 and so on, so
        // that no two dives of a file have a tank of the same size.
        dives +=
            QStringLiteral("<dive><identifier>v%1</identifier><date>2024-04-%2 10:00:00</date>"
                           "<diveNumber>%3</diveNumber><repetitiveDive>%4</repetitiveDive><duration>%5"
                           "</duration><rating>%6</rating><surfaceInterval>%7</surfaceInterval><cns>%8</cns>"
                           "<sampleInterval>%9</sampleInterval>")
                .arg(i)
                .arg(i + 1, 2, 10, QLatin1Char('0'))
                .arg(v("diveNumber", "41"), v("repetitiveDive", "2"), v("duration", "2400"), v("rating", "4"),
                     v("surfaceInterval", "90"), v("cns", "7.5"), v("sampleInterval", "60"))
            + QStringLiteral("<maxDepth>%1</maxDepth><averageDepth>%2</averageDepth><tempAir>%3</tempAir>"
                             "<tempHigh>%4</tempHigh><tempLow>%5</tempLow>")
                  .arg(v("maxDepth", "18.50"), v("averageDepth", "11.25"), v("tempAir", "25.00"),
                       v("tempHigh", "17.00"), v("tempLow", "-2.00"))
            + QStringLiteral("<site><name>Site %1</name><country>C</country><location>L</location>"
                             "<lat>%2</lat><lon>%3</lon><altitude>%4</altitude></site><samples>%5</samples>")
                  .arg(i)
                  .arg(v("site/lat", "-33.5"), v("site/lon", "151.25"), v("site/altitude", "120"), samplesText)
            + QStringLiteral("<gases><gas><oxygen>%1</oxygen><helium>%2</helium><pressureStart>%3"
                             "</pressureStart><pressureEnd>%4</pressureEnd><tankSize>%5</tankSize>"
                             "<workingPressure>%6</workingPressure><duration>%7</duration></gas></gases>"
                             "<events><event><type>%8</type><time>%9</time></event></events></dive>")
                  .arg(v("oxygen", "32"), v("helium", "10"), v("pressureStart", "200.00"), v("pressureEnd", "50.00"),
                       v("tankSize", QByteArray::number(10 + i).constData()), v("workingPressure", "232"),
                       v("gas/duration", "2400"), v("event/type", "3"), v("event/time", "300"));
    }
    // The document type and the schema number belong to the form of the program's own logbook
    // file. The text is written as UTF-8, as its first line declares, so the U+2212 minus arrives
    // unchanged.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE dives SYSTEM \""
           + THXMLLogbook::doctypeSystemIdentifier.toUtf8() + "\">\n<dives><units>Metric</units><schema>2.2.0</schema>"
           + dives.toUtf8() + "</dives>\n";
}

TEST_F(ImpossibleValuesTest, OwnXmlStoresNoValueForATextThatIsNoNumberAndSaysSo)
{
    // Here a sample drops out when its time or its depth cannot be read, and as all three samples
    // carry the text, the profile ends up empty. The other sample values leave the sample in place
    // and store what a blank one stores. The tank size 12.0 is given by the table, not by the
    // writer's running sizes.
    const std::vector<Field> fields = {
        {"diveNumber", "41", key(THDiveKeys::diveNumber)},
        {"repetitiveDive", "2", key(THDiveKeys::repetitiveDiveNumber)},
        {"duration", "2400", key(THDiveKeys::totalDuration)},
        {"rating", "4", key(THDiveKeys::rating)},
        {"surfaceInterval", "90", key(THDiveKeys::surfaceInterval)},
        {"cns", "7.5", key(THDiveKeys::cns)},
        {"sampleInterval", "60", key(THDiveKeys::sampleInterval)},
        {"maxDepth", "18.50", key(THDiveKeys::maxDepth)},
        {"averageDepth", "11.25", key(THDiveKeys::averageDepth)},
        {"tempAir", "25.00", key(THDiveKeys::airTemp)},
        {"tempHigh", "17.00", key(THDiveKeys::tempHigh)},
        {"tempLow", "-2.00", key(THDiveKeys::tempLow)},
        {"site/lat", "-33.5", site(THDiveSiteKeys::gpsLat)},
        {"site/lon", "151.25", site(THDiveSiteKeys::gpsLon)},
        {"site/altitude", "120", site(QStringLiteral("altitude"))},
        {"time", "60", samples(&THSample::time), QString()},
        {"depth", "12.50", samples(&THSample::depth), QString()},
        {"pressure", "150.00", samples(&THSample::air)},
        {"temperature", "-3", samples(&THSample::temp)},
        {"ppo2", "0.90", samples(&THSample::ppo2)},
        {"ndt", "20", sampleNdt()},
        {"oxygen", "32", gasKey(THGasKeys::oxygen)},
        {"helium", "10", gasKey(THGasKeys::helium)},
        {"pressureStart", "200.00", rowKey(THTankAndGasKeys::airStart)},
        {"pressureEnd", "50.00", rowKey(THTankAndGasKeys::airEnd)},
        {"tankSize", "12.0", tankKey(THTankKeys::size)},
        {"workingPressure", "232", tankKey(THTankKeys::workingPressure)},
        {"gas/duration", "2400", rowKey(THTankAndGasKeys::duration)},
        {"event/type", "3", eventKey(THEventKeys::type)},
        {"event/time", "300", eventKey(THEventKeys::time)},
    };
    checkFields("own XML", fields, ownXmlDives, [] {
        auto importer = std::make_shared<THImporter_ThalvonXML>();
        importer->setDeviceType(THImporter_ThalvonXML::importerType);
        return importer;
    });
}

// ---- UDCF ---------------------------------------------------------------------------------------

QByteArray udcfDives(const Field &field, const QStringList &texts)
{
    QString dives;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // Stands for attribute values as well as elements: "temp" below is an attribute of the
        // sample, "d" the sample's own content.
        auto v = [&](const char *name, const char *valid) {
            return QLatin1String(name) == QLatin1String(field.name) ? texts[i] : QString::fromLatin1(valid);
        };
        // The samples carry no time of their own; delta, written once before them, is the step
        // between them. A text in it therefore touches the times of the whole profile, and its
        // table entry expects what a blank delta gives.
        QString samplesText = QStringLiteral("<delta>%1</delta>").arg(v("delta", "20"));
        for (int s = 0; s < 3; ++s)
            samplesText += QStringLiteral("<d temp=\"%1\">%2</d>").arg(v("temp", "17"), v("d", "12.5"));
        // The date is split into single elements, so the day needs no padding; i + 1 again puts
        // the dives in the order of the texts. Pressures are in bar here, and oxygen is a fraction
        // as in UDDF.
        dives += QStringLiteral("<dive><date><year>2024</year><month>5</month><day>%1</day></date><time><hour>10"
                                "</hour><minute>0</minute><second>0</second></time><temperature>%2</temperature>"
                                "<surfaceinterval>%3</surfaceinterval><gases><mix><mixname>EAN</mixname><o2>%4</o2>"
                                "<tank><pstart>%5</pstart><pend>%6</pend></tank></mix></gases><samples>%7</samples>"
                                "</dive>")
                     .arg(i + 1)
                     .arg(v("temperature", "15"), v("surfaceinterval", "5400"), v("o2", "0.32"), v("pstart", "200"),
                          v("pend", "50"), samplesText);
    }
    return "<profile><units>Metric</units><addinfo><serialid>7</serialid></addinfo><repgroup>" + dives.toUtf8()
           + "</repgroup></profile>";
}

TEST_F(ImpossibleValuesTest, UDCFStoresNoValueForATextThatIsNoNumberAndSaysSo)
{
    // The dive's temperature is looked for in tempLow, the lowest one. A depth that cannot be read
    // removes its sample, so "d" expects an empty profile, while a bad "temp" leaves the sample
    // and its depth in place.
    const std::vector<Field> fields = {
        {"temperature", "15", key(THDiveKeys::tempLow)},
        {"surfaceinterval", "5400", key(THDiveKeys::surfaceInterval)},
        {"o2", "0.32", gasKey(THGasKeys::oxygen)},
        {"pstart", "200", rowKey(THTankAndGasKeys::airStart)},
        {"pend", "50", rowKey(THTankAndGasKeys::airEnd)},
        {"delta", "20", samples(&THSample::time)},
        {"d", "12.5", samples(&THSample::depth), QString()},
        {"temp", "17", samples(&THSample::temp)},
    };
    checkFields("UDCF", fields, udcfDives, [] {
        auto importer = std::make_shared<THImporter_UDCF>();
        importer->setDeviceType(THImporter_UDCF::importerType);
        return importer;
    });
}

}

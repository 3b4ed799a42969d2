// The PDF reports' frame and the gear and certification sheets, read back with poppler's tools.

#include "THInterchangeTestSupport.h"

#include "interchange/THPDFExporterDives.h"
#include "interchange/THPDFExporterGear.h"
#include "interchange/THPDFLineGraph.h"
#include "model/THDiveImage.h"
#include "platform/THSettings.h"
#include "interchange/THPDFExporterSummary.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THCertification.h"
#include "model/THDiver.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "util/THConversionFunctions.h"
#include "support/THTestSupport.h"
#include "model/THUtilities+Factories.h"
#include "model/THTank.h"
#include "platform/store/THManagedObjectContext.h"
#include "samples/THSampleUtils.h"

#include <QFile>
#include <QMutex>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QStandardPaths>

using namespace THInterchangeTest;

namespace {

// Cancels itself once the first sheet is drawn.
class CancellingGear : public THPDFExporterGear {
protected:
    // The base class draws the sheet first and the cancel comes after, so exactly one item is
    // finished before the job can notice it. The base result is passed on unchanged, so the stop
    // shows up as a cancel and not as a failed write.
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override
    {
        const bool ok = THPDFExporterGear::writeItem(job, item, position, error);
        cancel();
        return ok;
    }
};

// Samples at the times given, at the surface at the first and the last, at depth between.
std::vector<THSample> flatProfile(std::initializer_list<int> times, float depth)
{
    // An empty list of times gives no samples, since the end points are read only inside the loop.
    std::vector<THSample> samples;
    for (int t : times) {
        THSample s;
        s.time = float(t);
        // The end points are found by value, not by position. flatProfile({0, 60, 1200, 1260}, 24)
        // gives the depths 0, 24, 24, 0.
        s.depth = t == *times.begin() || t == *(times.end() - 1) ? 0.f : depth;
        samples.push_back(s);
    }
    return samples;
}

// Adds to the store fixture what a report test needs: running an exporter to its end, and reading
// the finished PDF back as a page count, as text or as word positions. Tests that read the PDF
// skip themselves when the tools are absent.
class PDFReportsTest : public StoreTest {
protected:
    // Gives the tool's standard output, or an empty string when the tool is not found. The exit
    // code and the error output are not looked at, so a check that some text is absent means
    // something only next to one that finds text.
    static QString run(const char *tool, const QStringList &arguments)
    {
        const QString program = QStandardPaths::findExecutable(QLatin1String(tool));
        if (program.isEmpty())
            return {};
        QProcess process;
        process.start(program, arguments);
        // Waits at most 60 seconds, then whatever the tool has printed is read.
        process.waitForFinished(60000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    // Looking for pdfinfo is enough, as poppler-utils installs pdftotext along with it.
    static bool havePoppler() { return !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty(); }
    // Reads the number after "Pages:" (6 characters) up to the end of that line, so "Pages:   2"
    // gives 2. Without the label the result is -1, which matches no expected count.
    static int pages(const QString &pdf)
    {
        const QString info = run("pdfinfo", {pdf});
        const qsizetype at = info.indexOf(QStringLiteral("Pages:"));
        return at < 0 ? -1 : info.mid(at + 6).trimmed().section(QLatin1Char('\n'), 0, 0).toInt();
    }
    static QString text(const QString &pdf)
    {
        // With -layout, texts that stand side by side on the page share a line, which the checks
        // for what follows a label depend on. The final "-" sends the text to standard output
        // instead of a file.
        return run("pdftotext", {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    }

    // Works for exporters that need no setup beyond host and store; one that also takes durations
    // or flags is built by its test. The target path comes back even when the export failed, so
    // the host's calls have to be checked for the outcome.
    template <typename Exporter>
    QString exportReport(const QList<THManagedObjectID> &ids, RecordingExportHost &host, const QString &name)
    {
        auto exporter = std::make_shared<Exporter>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        const QString target = path(name);
        // This is true once a completion arrives, whatever its outcome, so a failed export passes
        // here as well. It is an EXPECT because ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(runExport([&] { exporter->exportPDFWithFilename(target, ids); }, host));
        return target;
    }
    // Price and currency stay unset unless given, so the sheet's handling of missing values can be
    // tested; a price of 0 therefore means no price. The item is not saved: call save() before
    // exporting, as the exporter receives only the coordinator and the ids, not this context.
    THGearItem *gear(const QString &maker, const QString &name, double price = 0, const QString &currency = {})
    {
        auto *item = context().insertNewObject<THGearItem>(THGearItem::entityName());
        item->setValueForKey(QStringLiteral("manufacturer"), maker);
        item->setValueForKey(QStringLiteral("name"), name);
        item->setValueForKey(QStringLiteral("type"), QStringLiteral("Fins"));
        if (price > 0)
            item->setValueForKey(QStringLiteral("price"), price);
        if (!currency.isEmpty())
            item->setValueForKey(QStringLiteral("currency"), currency);
        return item;
    }
};

TEST_F(PDFReportsTest, GearSheetsFiveToAPage)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    QList<THManagedObjectID> ids;
    // The makers count down while the ids count up: i = 0 is "Maker 5" with "Größe 0", i = 5 is
    // "Maker 0" with "Größe 5". Neither the order of the ids nor that of the names then agrees
    // with the expected order by manufacturer.
    for (int i = 0; i < 6; ++i)
        ids.append(gear(QStringLiteral("Maker %1").arg(5 - i), QStringLiteral("Größe %1").arg(i))->objectID());
    // The seventh item has neither maker nor name, to bring out the fallback texts, and a price
    // that must be printed with two decimals. It is added last but has to be sorted first.
    ids.append(gear(QString(), QString(), 149.5, QStringLiteral("EUR"))->objectID());
    save();
    RecordingExportHost host;
    const QString pdf = exportReport<THPDFExporterGear>(ids, host, QStringLiteral("Thalvon Gear Export.pdf"));
    EXPECT_EQ(host.calls.first(), QStringLiteral("start"));
    // The first arg() fills the lowest placeholder, so this is item 1 of 7. It must follow
    // directly after the start call.
    EXPECT_EQ(host.calls.at(1),
              QStringLiteral("progress:") + THLocalized(QStringLiteral("ExportingGearXofY")).arg(1).arg(7));
    // The print view is announced before the completion. This report ends through
    // exporterDidFinish, which carries no count, so the recorded 0 says nothing about the number
    // of items.
    EXPECT_EQ(host.calls.mid(host.calls.size() - 2),
              (QStringList{QStringLiteral("printView:") + pdf, QStringLiteral("exporterDone:0:written")}));
    // Seven items at five to a page fill one page and leave two for the next.
    EXPECT_EQ(pages(pdf), 2);
    EXPECT_TRUE(run("pdfinfo", {pdf}).contains(QStringLiteral("1748 x 2480 pts")));
    const QString body = text(pdf);
    EXPECT_TRUE(body.contains(QStringLiteral("Größe 3"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("No Manufacturer No Name")));
    EXPECT_TRUE(body.contains(QStringLiteral("EUR 149.50")));
    EXPECT_TRUE(body.contains(QStringLiteral("0 Dives")));
    EXPECT_TRUE(body.contains(QStringLiteral("No Serial")));
    EXPECT_TRUE(body.contains(QStringLiteral("Thalvon ")));
    // Sorted by manufacturer: the empty one first, then Maker 0 ... Maker 5.
    EXPECT_LT(body.indexOf(QStringLiteral("No Manufacturer")), body.indexOf(QStringLiteral("Maker 0")));
    // A missing word has the index -1. Were "Maker 0" missing, the comparison before this one
    // would fail, because no index is below -1.
    EXPECT_LT(body.indexOf(QStringLiteral("Maker 0")), body.indexOf(QStringLiteral("Maker 1")));
}

TEST_F(PDFReportsTest, CertificationCardsTwoToAPage)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    auto *diver = context().insertNewObject<THDiver>(THDiver::entityName());
    diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Zoë"));
    QList<THManagedObjectID> ids;
    // Card 0 has no name, card 1 is complete, and card 2 has an empty number, which must be
    // treated like a missing one. The years run backwards (2020, 2019, 2018), so sorting by date
    // has to reverse the order of the ids.
    for (int i = 0; i < 3; ++i) {
        auto *card = context().insertNewObject<THCertification>(THCertification::entityName());
        if (i > 0)
            card->setValueForKey(QStringLiteral("name"), QStringLiteral("Plongée à Marseille %1").arg(i));
        card->setValueForKey(QStringLiteral("diverNumber"), i == 2 ? QString() : QStringLiteral("N-%1").arg(i));
        card->setValueForKey(QStringLiteral("agency"), QStringLiteral("CMAS"));
        card->setValueForKey(QStringLiteral("attained"), QDateTime(QDate(2020 - i, 1, 1), QTime(0, 0)));
        card->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
        ids.append(card->objectID());
    }
    save();
    RecordingExportHost host;
    const QString pdf =
        exportReport<THPDFExporterCerts>(ids, host, QStringLiteral("Thalvon Certifications Export.pdf"));
    EXPECT_EQ(host.calls.last(), QStringLiteral("exporterDone:0:written"));
    // Three cards at two to a page need a second page.
    EXPECT_EQ(pages(pdf), 2);
    const QString body = text(pdf);
    EXPECT_TRUE(body.contains(QStringLiteral("Plongée à Marseille 2"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Unknown Certification")));
    EXPECT_TRUE(body.contains(QStringLiteral("Cert #Unknown Number")));
    EXPECT_TRUE(body.contains(QStringLiteral("Zoë")));
    // Oldest first.
    EXPECT_LT(body.indexOf(QStringLiteral("Marseille 2")), body.indexOf(QStringLiteral("Marseille 1")));
    // The card number ends at the right edge (1578) and the footer is centred on 874.
    const QString boxes = run("pdftotext", {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    // Gives the left and right edge of the first word that matches, over all pages. The -bbox
    // output has one element per word, so the argument must be a single word without spaces, and
    // it must match up to the closing "<". A word not found gives -1 for both edges, which fails
    // the position checks.
    auto box = [&](const QString &word) {
        const QRegularExpression re(
            QStringLiteral("xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\" yMax=\"[0-9.]+\">")
            + QRegularExpression::escape(word) + QStringLiteral("<"));
        const QRegularExpressionMatch m = re.match(boxes);
        return m.hasMatch() ? std::make_pair(m.captured(1).toDouble(), m.captured(2).toDouble())
                            : std::make_pair(-1.0, -1.0);
    };
    // The second value is the right edge, the side the number is aligned to; 3 points of play
    // allow for the font's own spacing.
    EXPECT_NEAR(box(QStringLiteral("#N-1")).second, 1578, 3);
    const auto left = box(QStringLiteral("Thalvon"));
    const auto right = box(QStringLiteral("thalvon.org"));
    // The footer runs from the left edge of its first word to the right edge of its last, and the
    // middle of the two is compared with half the page width: 1748 / 2 = 874.
    EXPECT_NEAR((left.first + right.second) / 2, 874, 3);
}

TEST_F(PDFReportsTest, AnUnwritableTargetOrACancelLeavesNoFileAndNoPrintView)
{
    QList<THManagedObjectID> ids;
    for (int i = 0; i < 3; ++i)
        ids.append(gear(QStringLiteral("M"), QStringLiteral("N%1").arg(i))->objectID());
    save();
    // "plain" is an ordinary file, so a path below it cannot be created, whatever rights the user
    // running the test has.
    writeFile(path(QStringLiteral("plain")), "x");
    RecordingExportHost host;
    exportReport<THPDFExporterGear>(ids, host, QStringLiteral("plain/gear.pdf"));
    // The whole list is compared: the failure is reported before any progress call, and neither a
    // print view nor a second completion follows. The message itself goes to errorMessages and is
    // not part of this list.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("start"),
                                       QStringLiteral("error:") + THLocalized(QStringLiteral("ErrorWritingPDF")),
                                       QStringLiteral("exporterDone:0:failed")}));

    // A cancel after the first sheet: no file at the target, no print view.
    writeFile(path(QStringLiteral("gear.pdf")), "earlier");
    // A host of its own, so that the calls of the failed export do not mix with those of the
    // cancelled one.
    RecordingExportHost cancelled;
    // Three items are exported and the cancel falls in the first, so there is still work left to
    // drop.
    auto exporter = std::make_shared<CancellingGear>();
    exporter->setController(&cancelled);
    exporter->setPsc(coordinator());
    // An ASSERT, because last() below needs at least one recorded call.
    ASSERT_TRUE(runExport([&] { exporter->exportPDFWithFilename(path(QStringLiteral("gear.pdf")), ids); }, cancelled));
    EXPECT_EQ(cancelled.calls.last(), QStringLiteral("exporterDone:0:cancelled"));
    // The calls are joined so that a print view is found whatever path it carries.
    EXPECT_FALSE(cancelled.calls.join(QLatin1Char(' ')).contains(QStringLiteral("printView")));
    // The file that was at the target before must keep its content, so a cancelled export may
    // neither replace nor empty it.
    EXPECT_EQ(readFile(path(QStringLiteral("gear.pdf"))), QByteArray("earlier"));
}

TEST_F(PDFReportsTest, NoItemsStillGiveAFileAndTheCallbacks)
{
    RecordingExportHost host;
    const QString pdf = exportReport<THPDFExporterCerts>({}, host, QStringLiteral("none.pdf"));
    // Without items no progress call comes between start and print view. This part runs without
    // poppler; only the page count below needs it.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("start"), QStringLiteral("printView:") + pdf,
                                       QStringLiteral("exporterDone:0:written")}));
    EXPECT_TRUE(QFile::exists(pdf));
    if (havePoppler()) {
        EXPECT_EQ(pages(pdf), 1);
    }
}

TEST_F(PDFReportsTest, SummaryNineDivesAPageTitledByTheMostFrequentDiver)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    // The names are narrow UTF-8 literals; reading them as Latin-1 would garble "Bjørn", and the
    // title check would fail.
    auto diver = [&](const char *first) {
        auto *d = context().insertNewObject<THDiver>(THDiver::entityName());
        d->setValueForKey(QStringLiteral("firstName"), QString::fromUtf8(first));
        return d;
    };
    THDiver *few = diver("Ann");
    THDiver *many = diver("Bjørn");
    auto *site = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("Plongée à Marseille"));
    QList<THManagedObjectID> ids;
    // Ten dives are one more than a page holds. Dives 0 to 2 belong to Ann, 3 to 7 to Bjørn, and 8
    // and 9 to nobody, so Bjørn leads with five to three although Ann has the earliest dives.
    for (int i = 0; i < 10; ++i) {
        THDive *dive = newDive(QStringLiteral("s%1").arg(i), QDateTime(QDate(2024, 1, 1 + i), QTime(10, 0)));
        dive->setValueForKey(QStringLiteral("diveNumber"), 100 + i);
        if (i < 3)
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), few);
        else if (i < 8)
            dive->setObjectForKey(QStringLiteral("relationshipDiver"), many);
        if (i == 0)
            dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
        ids.prepend(dive->objectID()); // the report sorts by date
    }
    save();
    QHash<QString, QVariantMap> durations;
    // Durations are looked up by the diver's first name and then by the path part of the dive's
    // object URI. Prepending reversed the ten ids, so index 6 is i = 9 - 6 = 3, the first of
    // Bjørn's dives. The value is in seconds: 7200 are the 2 hours expected below.
    durations[QStringLiteral("Bjørn")][QUrl(ids.at(6).URIRepresentation()).path()] = 7200.0; // dive 3
    RecordingExportHost host;
    // Built here and not through exportReport, because the durations must be set before the export
    // starts.
    auto exporter = std::make_shared<THPDFExporterSummary>();
    exporter->setController(&host);
    exporter->setPsc(coordinator());
    exporter->setDurations(durations);
    const QString pdf = path(QStringLiteral("summary.pdf"));
    ASSERT_TRUE(runExport([&] { exporter->exportPDFWithFilename(pdf, ids); }, host));
    // Unlike the gear and certification sheets, the summary ends through pdfDidFinishExporting,
    // and its count is the number of dives.
    EXPECT_EQ(host.calls.mid(host.calls.size() - 2),
              (QStringList{QStringLiteral("printView:") + pdf, QStringLiteral("pdfDone:10:written")}));
    EXPECT_EQ(pages(pdf), 2);
    const QString body = text(pdf);
    EXPECT_TRUE(body.contains(QStringLiteral("Dive Summary - Bjørn"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Plongée à Marseille")));
    EXPECT_TRUE(body.contains(QStringLiteral("No Profile")));
    EXPECT_TRUE(body.contains(QStringLiteral("2 hours")) || body.contains(QStringLiteral("2 Hours")))
        << body.toStdString();
    // The ids went in newest first, so this ascending order comes from the report. Dive #108 is
    // the ninth and last on page one, and #109 stands alone on page two.
    EXPECT_LT(body.indexOf(QStringLiteral("Dive #100")), body.indexOf(QStringLiteral("Dive #108")));
    EXPECT_LT(body.indexOf(QStringLiteral("Dive #108")), body.indexOf(QStringLiteral("Dive #109")));
}

// Adds the dive log exporter with its flags, and the page settings it depends on. Those settings
// are shared by the whole process, so they have to be cleared after each test.
class DiveLogPDFTest : public PDFReportsTest {
protected:
    // GoogleTest calls this even after a failed ASSERT in the test body, so the page settings do
    // not reach the next test.
    void TearDown() override
    {
        for (const char *key :
             {"pdfExportIncludeNotesPage", "pdfExportIncludeNotesPageWhenBlank", "pdfExportIncludePhotosPage"})
            THSettings::shared().remove(QLatin1String(key));
        PDFReportsTest::TearDown();
    }
    // Writes to the same file name each time, so a second export in one test replaces the first;
    // read the PDF before exporting again. With notify on, the tests expect a print view call
    // before the completion, and with it off they expect none.
    QString exportDives(const QList<THManagedObjectID> &ids, RecordingExportHost &host, bool blank = false,
                        bool notify = false, const QHash<QString, QVariantMap> &durations = {})
    {
        auto exporter = std::make_shared<THPDFExporterDives>();
        exporter->setController(&host);
        exporter->setPsc(coordinator());
        exporter->setCreateBlank(blank);
        exporter->setNotify(notify);
        exporter->setDurations(durations);
        const QString pdf = path(QStringLiteral("Thalvon-Dives.pdf"));
        EXPECT_TRUE(runExport([&] { exporter->exportPDFWithFilename(pdf, ids); }, host));
        return pdf;
    }
    // Turns on the notes and photo pages. A test that counts pages needs this first, so that the
    // count does not depend on the settings' own defaults.
    void defaults()
    {
        THSettings::shared().setValue(QStringLiteral("pdfExportIncludeNotesPage"), true);
        THSettings::shared().setValue(QStringLiteral("pdfExportIncludePhotosPage"), true);
    }
};

TEST_F(DiveLogPDFTest, ABlankLogIsOnePageWithEveryTitleAndNoValues)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    defaults();
    RecordingExportHost host;
    const QString pdf = exportDives({}, host, true);
    // No ids are passed, yet the count is 1, as the blank page counts as one dive. Notify is off,
    // so there is no print view.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("start"), QStringLiteral("pdfDone:1:written")}));
    EXPECT_EQ(pages(pdf), 1);
    const QString body = text(pdf);
    // The titles are looked up through THLocalized, so the check does not depend on the language
    // the test runs in.
    for (const char *key : {"DiveStatistics", "GearUsed", "DiveInformation", "Verification", "Stamp", "CertNo"})
        EXPECT_TRUE(body.contains(THLocalized(QLatin1String(key)))) << key;
    EXPECT_TRUE(body.contains(QStringLiteral("No Profile Available For This Dive!")));
    // This word is expected in the report with photos further down, so finding it here would mean
    // photo content in a blank log, even though the photo setting is on.
    EXPECT_FALSE(body.contains(THLocalized(QStringLiteral("Underwater"))));
}

TEST_F(DiveLogPDFTest, GearNotesPhotosUnitsAndTotals)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    defaults();
    auto *diver = context().insertNewObject<THDiver>(THDiver::entityName());
    diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Ada"));
    THDive *many = newDive(QStringLiteral("g25"), QDateTime(QDate(2024, 2, 1), QTime(9, 0)));
    many->setObjectForKey(QStringLiteral("relationshipDiver"), diver);
    many->setValueForKey(QStringLiteral("airTemp"), 25.0);
    // 25 items are too many for the list: the first 18 (Maker00 to Maker17) are shown and the rest
    // become "...plus 7 more", as 25 - 18 = 7. The numbers are padded to two digits so that
    // sorting as text and by number agree.
    for (int i = 0; i < 25; ++i)
        many->addObjectForKey(QStringLiteral("relationshipGearItems"),
                              gear(QStringLiteral("Maker%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Item")));
    THDive *nineteen = newDive(QStringLiteral("g19"), QDateTime(QDate(2024, 2, 2), QTime(9, 0)));
    // 19 items still fit without a "more" line, so Brand18, the last one, must appear. Together
    // with the dive above this pins the limit from both sides.
    for (int i = 0; i < 19; ++i)
        nineteen->addObjectForKey(
            QStringLiteral("relationshipGearItems"),
            gear(QStringLiteral("Brand%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Piece")));
    // 12 characters repeated 600 times make 7200, enough to run on to a second notes page.
    nineteen->setValueForKey(QStringLiteral("notes"), QStringLiteral("Long notes. ").repeated(600));
    // 13 photos spill over to a second photo page. The last one, IMG_12.JPG, is looked for below,
    // which shows that the second page is filled and that the name comes from originalPath, not
    // from path.
    for (int i = 0; i < 13; ++i) {
        auto *photo = context().insertNewObject<THDiveImage>(THDiveImage::entityName());
        photo->setValueForKey(QStringLiteral("path"), QStringLiteral("p%1.jpg").arg(i));
        photo->setValueForKey(QStringLiteral("originalPath"), QStringLiteral("/photos/IMG_%1.JPG").arg(i));
        photo->setValueForKey(QStringLiteral("position"), i + 1);
        photo->setObjectForKey(QStringLiteral("relationshipDive"), nineteen);
    }
    save();
    QHash<QString, QVariantMap> durations;
    durations[QStringLiteral("Ada")][QUrl(many->objectID().URIRepresentation()).path()] = 36000.0;
    // The same saved dives are exported under both settings, so a difference in the text can come
    // only from the units.
    for (int units : {1, 2}) {
        SCOPED_TRACE(units);
        THSettings::shared().setValue(QStringLiteral("units"), units);
        RecordingExportHost host;
        const QString pdf = exportDives({many->objectID(), nineteen->objectID()}, host, false, true, durations);
        // The count is the 2 dives, not the 6 pages.
        EXPECT_EQ(host.calls.mid(host.calls.size() - 2),
                  (QStringList{QStringLiteral("printView:") + pdf, QStringLiteral("pdfDone:2:written")}));
        // Log, log, two notes pages (long notes continue), two photo pages.
        EXPECT_EQ(pages(pdf), 6);
        const QString body = text(pdf);
        EXPECT_TRUE(body.contains(QStringLiteral("...plus 7 more"))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("Maker17")));
        EXPECT_FALSE(body.contains(QStringLiteral("Maker18")));
        EXPECT_TRUE(body.contains(QStringLiteral("Brand18")));
        // The stored 25 degrees Celsius become 25 * 9 / 5 + 32 = 77 for units 1 and stay 25 for
        // units 2.
        EXPECT_TRUE(body.contains(units == 1 ? "77 " + THLocalized(QStringLiteral("TempF"))
                                             : "25 " + THLocalized(QStringLiteral("TempC"))))
            << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("IMG_12.JPG")));
        EXPECT_TRUE(body.contains(THLocalized(QStringLiteral("Underwater"))));
    }
}

TEST_F(DiveLogPDFTest, TitlesNotesLinesAndMissingValuesAreShownAsTheyAre)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    defaults();
    // Needed for the axis titles and times checked below; without it the graph is handed over
    // without titles.
    THSettings::shared().setValue(QStringLiteral("preferencesExportGraphLabels"), true);
    auto *site = context().insertNewObject<THDiveSite>(THDiveSite::entityName());
    site->setValueForKey(QStringLiteral("name"), QStringLiteral("Ras Mohammed Shark and Yolanda Reef"));
    site->setValueForKey(QStringLiteral("location"), QStringLiteral("Sharm el-Sheikh, South Sinai Governorate"));
    site->setValueForKey(QStringLiteral("country"), QStringLiteral("Egypt"));
    // No diver, no air temperature, no dive types or gases; notes of several lines; no identifier
    // (as a dive read from a file may have), so nothing is blank for it.
    THDive *dive = newDive(QString(), QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    dive->setValueForKey(QStringLiteral("identifier"), QVariant());
    dive->setValueForKey(QStringLiteral("diveNumber"), 5);
    dive->setValueForKey(QStringLiteral("totalDuration"), 2400);
    dive->setValueForKey(QStringLiteral("maxDepth"), 18.0);
    dive->setObjectForKey(QStringLiteral("relationshipDiveSite"), site);
    // Both kinds of line end are used. The "\r\n" closes the second line and the "\n" after it is
    // an empty third line, so the next text really is the fourth.
    dive->setValueForKey(QStringLiteral("notes"), QStringLiteral("First line\nSecond line\r\n\nFourth line"));
    dive->setSamples(
        THSampleUtils::sampleDataForArrayOfSamples(flatProfile({0, 20, 600, 610, 2300, 2400}, 18), THSampleOptions(0)));
    save();
    RecordingExportHost host;
    const QString pdf = exportDives({dive->objectID()}, host);
    EXPECT_EQ(pages(pdf), 2); // the log page and the notes page
    const QString body = text(pdf);
    // The whole title (wrapped or set smaller when long), never left out.
    const QString title = QStringLiteral("Dive #5: Ras Mohammed Shark and Yolanda Reef, Sharm el-Sheikh, South Sinai "
                                         "Governorate, Egypt");
    // simplified() turns line breaks and runs of spaces into single spaces, so a title wrapped
    // over several lines still matches as one string.
    EXPECT_TRUE(body.simplified().contains(title)) << body.toStdString();
    // Each line of the notes on its own line.
    QStringList lines;
    // Trimming removes the indentation that -layout adds. The check below compares whole lines, so
    // two note lines run together would not pass.
    for (const QString &line : body.split(QLatin1Char('\n')))
        lines.append(line.trimmed());
    for (const char *line : {"First line", "Second line", "Fourth line"})
        EXPECT_TRUE(lines.contains(QLatin1String(line))) << line;
    // Nothing shown for what the dive does not have; the start alone for a dive without diver.
    const QString airTemp = THLocalized(QStringLiteral("AirTemp")) + QLatin1Char(':');
    // Cut off at the line end, so that the rows below the label cannot affect the check.
    const QString afterAirTemp = body.mid(body.indexOf(airTemp) + airTemp.size()).section(QLatin1Char('\n'), 0, 0);
    EXPECT_FALSE(afterAirTemp.contains(QLatin1Char('c'))) << afterAirTemp.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("None")));
    // Two texts joined with a dash would leave the dash at the start of the line if the left one
    // were missing.
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(QLatin1String("- "))) << line.toStdString();
    // The graph's axis titles and times.
    EXPECT_TRUE(body.contains(THLocalized(QStringLiteral("Time"))));
    EXPECT_TRUE(body.contains(QStringLiteral("%1 (%2)").arg(THLocalized(QStringLiteral("Depth")),
                                                            THLocalized(QStringLiteral("DepthMetric")))));
    EXPECT_TRUE(body.contains(QStringLiteral("0:30")));
    // The depth scale (0, 9.0, 18.0) stands left of the plot (which starts at 100) and clear of
    // the upright depth title.
    const QString boxes = run("pdftotext", {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                            QStringLiteral("1"), QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    // Gives the full box of the first matching word, or a null rectangle when there is none, which
    // the ASSERTs below catch. The word must end right at the "<", so a label such as "Depth:" is
    // not mistaken for the axis title.
    auto box = [&](const QString &word) {
        const QRegularExpression re(
            QStringLiteral("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">")
            + QRegularExpression::escape(word) + QStringLiteral("<"));
        const QRegularExpressionMatch m = re.match(boxes);
        return m.hasMatch() ? QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                     QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))
                            : QRectF();
    };
    const QRectF depthTitle = box(THLocalized(QStringLiteral("Depth")));
    ASSERT_FALSE(depthTitle.isNull()) << boxes.toStdString();
    // The scale follows the deepest sample, 18 m: its ends and its middle.
    for (const char *label : {"0", "9.0", "18.0"}) {
        const QRectF scale = box(QLatin1String(label));
        ASSERT_FALSE(scale.isNull()) << label;
        EXPECT_LE(scale.right(), 100.5) << label;
        EXPECT_GT(scale.left(), depthTitle.right()) << label;
    }
    // TearDown does not clear this key, so it is removed here.
    THSettings::shared().remove(QStringLiteral("preferencesExportGraphLabels"));
}

}

// A value the dive holds is shown, 0 included; one it does not hold is not, and is never shown as
// a 0. On the log page an RMV that works out to 0 (both pressures equal) reads as 0, and a
// surface interval of 0 (the first dive of a series) as the time form of no interval, where a
// dive without them shows nothing; the summary shows its word for none for a depth or interval a
// dive does not hold, and draws the profile of a dive without a deepest point or duration of its
// own on scales that hold its samples.
TEST_F(DiveLogPDFTest, ZerosAreShownAndMissingValuesAreNot)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    THTest::UnitsSetting metric(0);
    THTank *tank = THUtilities::defaultTank(&context());
    THDive *zeros = newDive(QStringLiteral("zeros"), QDateTime(QDate(2024, 4, 1), QTime(9, 0)));
    zeros->setValueForKey(QStringLiteral("diveNumber"), 1);
    zeros->setValueForKey(QStringLiteral("surfaceInterval"), 0.0);
    zeros->setValueForKey(QStringLiteral("averageDepth"), 12.0);
    zeros->setValueForKey(QStringLiteral("totalDuration"), 2400);
    // The start and end pressure are both 3000, so the gas used is 0, while average depth and time
    // are known. The rate is thus a real 0 and not a missing value.
    zeros->addTankAndGas(THUtilities::tankWithO2(21, 0, 3000.0, 3000.0, 2400, tank, &context()));
    // Has samples only: no depths, duration, surface interval or tank of its own, so whatever the
    // graph shows must come from the samples.
    THDive *bare = newDive(QStringLiteral("bare"), QDateTime(QDate(2024, 4, 2), QTime(9, 0)));
    bare->setValueForKey(QStringLiteral("diveNumber"), 2);
    const std::vector<THSample> samples = flatProfile({0, 60, 1200, 1260}, 24);
    bare->setSamples(THSampleUtils::sampleDataForArrayOfSamples(samples, THSampleOptions(0)));
    save();
    // Guards the comparison on the log page: if this string were empty, an empty field there would
    // match it and prove nothing.
    ASSERT_FALSE(zeros->displayRMVRateWithUnits().isEmpty()) << "the list shows the dive's RMV";

    // The text after a label on the line that holds it.
    auto after = [](const QString &body, const QString &label) {
        // A missing label gives its own text, so it cannot pass for a label with an empty value,
        // which is what the bare dive is expected to have.
        const qsizetype at = body.indexOf(label);
        return at < 0 ? QStringLiteral("(no label)")
                      : body.mid(at + label.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
    };
    auto label = [](const char *key) { return THLocalized(QLatin1String(key)) + QLatin1Char(':'); };
    {
        SCOPED_TRACE("the log page");
        RecordingExportHost host;
        const QString body = text(exportDives({zeros->objectID()}, host));
        EXPECT_EQ(after(body, label("SurfaceInterval")).toStdString(),
                  THConversionFunctions::formattedTimeStringWithTimeInMinutes(0).toStdString());
        EXPECT_EQ(after(body, label("RMVRate")).toStdString(), zeros->displayRMVRateWithUnits().toStdString());
        // Overwrites the PDF of the other dive, whose text has already been read into body.
        const QString bareBody = text(exportDives({bare->objectID()}, host));
        for (const char *key : {"SurfaceInterval", "RMVRate", "MaxDepth", "AverageDepth"})
            EXPECT_EQ(after(bareBody, label(key)).toStdString(), "") << key;
    }
    {
        SCOPED_TRACE("the summary");
        QList<THPDFLineGraph::Graph> graphs;
        QMutex mutex;
        // The painter takes the place of the drawing and keeps a copy of each graph. The lock is
        // there because the export may call it from another thread than the test's.
        THPDFLineGraph::setPainter([&](QPainter &, const QRectF &, const THPDFLineGraph::Graph &graph) {
            QMutexLocker lock(&mutex);
            graphs.append(graph);
        });
        RecordingExportHost host;
        const QString body =
            text(exportReport<THPDFExporterSummary>({bare->objectID()}, host, QStringLiteral("summary.pdf")));
        // The painter refers to the local list and mutex, so it has to be taken out before they
        // go. Doing it ahead of the ASSERT means a failure there cannot leave it installed.
        THPDFLineGraph::setPainter({});
        for (const char *key : {"MaxDepth", "AverageDepth", "SurfaceInterval"})
            EXPECT_TRUE(after(body, THLocalized(QLatin1String(key))).startsWith(QStringLiteral(": None")))
                << key << ": " << after(body, THLocalized(QLatin1String(key))).toStdString();
        ASSERT_EQ(graphs.size(), 1);
        EXPECT_EQ(graphs[0].values.size(), samples.size());
        // The dive has no maximum depth or duration, so a scale built from its own fields would
        // have nothing to go by. The samples reach 24 m and end at 1260 s.
        EXPECT_EQ(graphs[0].yTo, 24) << "the samples' deepest point";
        EXPECT_EQ(graphs[0].xTo, 1260) << "the samples' last time";
    }
}

// What the dive log page hands the graph renderer: a 1615 by 700 graph with room for labels, and
// the titles only when the labels setting is on (the depth unit follows the units setting).
TEST_F(DiveLogPDFTest, TheProfileGraphGetsItsLabelsFromTheSetting)
{
    // Holds copies, as the painter is given references and the checks run after the export has
    // ended.
    struct Seen {
        QRectF rect;
        THPDFLineGraph::Graph graph;
    };
    QMutex mutex;
    QList<Seen> seen;
    THPDFLineGraph::setPainter([&](QPainter &, const QRectF &rect, const THPDFLineGraph::Graph &graph) {
        QMutexLocker lock(&mutex);
        seen.append({rect, graph});
    });
    // This dive has a duration but no samples, so the time axis can end at 2400 only by way of the
    // duration.
    THDive *dive = newDive(QStringLiteral("graph"), QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
    dive->setValueForKey(QStringLiteral("totalDuration"), 2400);
    save();

    // With labels off the depth title must be empty; with labels on it names the unit, metric for
    // units 0 and imperial for units 1.
    const struct {
        bool labels;
        int units;
        QString yTitle;
    } cases[] = {
        {false, 0, {}},
        {true, 0,
         QStringLiteral("%1 (%2)").arg(THLocalized(QStringLiteral("Depth")),
                                       THLocalized(QStringLiteral("DepthMetric")))},
        {true, 1,
         QStringLiteral("%1 (%2)").arg(THLocalized(QStringLiteral("Depth")),
                                       THLocalized(QStringLiteral("DepthImperial")))},
    };
    for (const auto &c : cases) {
        THSettings::shared().setValue(QStringLiteral("preferencesExportGraphLabels"), c.labels);
        THSettings::shared().setValue(QStringLiteral("units"), c.units);
        // Cleared for each case, so that the count below is that of a single export.
        seen.clear();
        RecordingExportHost host;
        exportDives({dive->objectID()}, host);
        // An ASSERT, because first() needs an element.
        ASSERT_EQ(seen.size(), 1) << c.labels << c.units;
        const Seen s = seen.first();
        EXPECT_EQ(s.rect.size(), QSizeF(1615, 700));
        // The borders are the same in all three cases, so switching the labels off does not change
        // the plot, which stays 1615 - 70 = 1545 wide and 700 - 10 - 50 = 640 high.
        EXPECT_EQ((QList<double>{s.graph.leftBorder, s.graph.topBorder, s.graph.rightBorder, s.graph.bottomBorder}),
                  (QList<double>{70, 10, 0, 50}));
        EXPECT_EQ(s.graph.drawsLabels, c.labels);
        EXPECT_EQ(s.graph.yAxisLabel, c.yTitle);
        EXPECT_EQ(s.graph.xAxisLabel, c.labels ? THLocalized(QStringLiteral("Time")) : QString());
        EXPECT_EQ(s.graph.xTo, 2400);
        EXPECT_EQ(s.graph.totalDuration, 2400);
    }
    // The painter refers to this test's locals and must not outlive them.
    THPDFLineGraph::setPainter({});
    THSettings::shared().remove(QStringLiteral("preferencesExportGraphLabels"));
    THSettings::shared().remove(QStringLiteral("units"));
}

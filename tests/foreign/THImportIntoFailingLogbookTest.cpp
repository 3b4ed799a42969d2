// Every kind of file import into a logbook that cannot take it (see THFailingLogbook.h): the
// files are small ones written here, or the shared fixtures of the other programs.

#include "THFailingLogbook.h"

#include "bluetooth/THImporter_Shearwater.h"
#include "download/THImporter_Pelagic.h"
#include "download/THImporter_Suunto.h"
#include "download/THPelagicModels.h"
#include "foreign/divesoft/THImporter_Divesoft.h"
#include "foreign/divinglog/THImporter_SQL.h"
#include "foreign/fit/THImporter_FIT.h"
#include "foreign/oldxml/THImporter_DiveLog.h"
#include "foreign/seabear/THImporter_Seabear.h"
#include "foreign/vms/THImporter_VMS.h"
#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THImporter_UDCF.h"
#include "interchange/THImporter_UDDF.h"
#include "interchange/THXMLLogbook.h"

#include <QDir>

using namespace THForeignTest;

namespace {

// A file written into the folder; its path.
QString written(const QString &folder, const QString &name, const QByteArray &bytes)
{
    // A failed write is recorded as a test failure, but the path is still returned. EXPECT is used
    // because ASSERT cannot leave a function that returns a value. The importer then fails on the
    // missing file as well.
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
}

// The system identifier comes from THXMLLogbook, so the document keeps matching the application's
// own format if that constant changes. One dive with one sample is enough to make the importer
// write something.
const QByteArray ownXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE dives SYSTEM \""
                          + THXMLLogbook::doctypeSystemIdentifier.toUtf8()
                          + "\">\n<dives><units>Metric</units><schema>2.2.0</schema>\n"
                            "<dive><identifier>new-1</identifier><date>2023-03-01 10:00:00</date>"
                            "<site><name>Reef</name></site><diver>Ann Lee</diver>"
                            "<samples><sample><time>0</time><depth>1.00</depth></sample></samples></dive>\n"
                            "</dives>\n";

// The header lines use a decimal point (18.5) while the sample rows use a decimal comma (5,0),
// with semicolons between the columns. The two rows stand at 15 and 30 seconds.
const QByteArray oceanicText =
    "Dive Log Export\nPDC Model: ATMOS 2\nPDC Serial #: 123456\nLife Time Dive #: 42\nDive Date: 25/12/2015\n"
    "Dive Time: 10:30\nDive Mode: Normal\nMax. Depth: 18.5\nFO2: 32\nStart Pressure: 200\n"
    "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n"
    "00:00:15;5,0;0;0;0;0;0;0;0;15;190\n00:00:30;10,0;0;0;0;0;0;0;0;14;180\n"
    "-------------------------------------------------------------\n";

// The gear is declared once at the top level, and the dive refers to it by name alone, so this
// small file also gives the importer a link between gear and dive to store.
const QByteArray olderXml =
    "<?xml version=\"1.0\"?>\n<DiveLog><gear Name='Fins' Manufacturer='Acme' SerialNumber='F1'/>"
    "<dive Brand='' Computer='D6' ComputerID='S1' DateTime='07/04/09 14:30' Duration='1800' "
    "MaxDepth='100' Country='NO' Location='Oslo' Site='Pier' Diver='Ann Lee' DiveBuddy='Bob'>"
    "<profile sample='0' depth='10'/><gear Name='Fins'/></dive></DiveLog>";

// The rows agree with the attributes around them: they lie 10 seconds apart, like record-interval,
// and the second reaches 12.5, the max-depth of the summary.
const QByteArray vmsDocument = "<?xml version='1.0'?>\n<dive UID='V1' record-interval='10' serial-number='V-77'>"
                               "<summary max-depth='12.5'><calculated start-date='2022-03-04 05:06:07'/>"
                               "<gasses><gas he='0' n2='79'/></gasses></summary><data>"
                               "<row duration='0:00:00' depth='1.0' temp='20' po2-av='0.7' setpoint='0.7' "
                               "hp-dil='200' filter='97' gas-no='0'/>"
                               "<row duration='0:00:10' depth='12.5' temp='19' po2-av='1.2' setpoint='1.3' "
                               "hp-dil='199' filter='96' gas-no='0'/></data></dive>";

const QByteArray shearwaterXml = "<?xml version=\"1.0\"?>\n<dive version=\"2\"><diveLog><logVersion>5</logVersion>"
                                 "<startDate>1/2/2015 10:20:30</startDate><computerSerial>SW1</computerSerial>"
                                 "<diveLogRecords><diveLogRecord><currentTime>0</currentTime>"
                                 "<currentDepth>5</currentDepth><waterTemp>20</waterTemp></diveLogRecord>"
                                 "</diveLogRecords></diveLog></dive>\n";

// Sets both the single file name and the list. With an empty list, value(0) gives an empty string
// where an index would be out of range. The result is held as the base type, so that the rows of
// the table below can return it whatever their importer class.
template <typename Importer> std::shared_ptr<THImporter> importerOf(const QString &type, const QStringList &files)
{
    auto importer = std::make_shared<Importer>();
    importer->setDeviceType(type);
    importer->setFilename(files.value(0));
    importer->setFilenames(files);
    return importer;
}

// The files of a shared fixture copied into the folder (the importer may write to a database it
// upgrades); none (and the case skipped) when the fixture is not on this machine.
QStringList fixture(const char *name, const QString &folder)
{
    // An empty list, not a failure, tells the caller that the fixture is absent; the makers below
    // turn it into a null importer, which is counted as skipped.
    const QString copy = copyFixture(QLatin1String(name), folder);
    if (copy.isEmpty())
        return {};
    return {copy};
}

// Adds nothing to its base; it only gives the test a suite name of its own.
class ImportIntoFailingLogbookTest : public FailingLogbookTest {};

}

TEST_F(ImportIntoFailingLogbookTest, EveryKindEndsWithTheStoresWordsAndLeavesNothing)
{
    // A row that names no faults gets allFaults through the default initializer. The rows below
    // all leave it out; a kind that cannot meet some fault would list its own as a third value.
    struct Kind {
        const char *name;
        Maker make;
        QList<LogbookFault> faults = FailingLogbookTest::allFaults;
    };
    // A maker builds a new importer, and writes or copies its file, each time it is called with a
    // folder. Makers that depend on a shared fixture return null when it is absent. They spell out
    // their return type, because a lambda that returns nullptr in one place and a shared_ptr in
    // another has no single type to deduce.
    const Kind kinds[] = {
        {"own XML",
         [](const QString &folder) {
             // This importer is given its files through setDocuments, so importerOf, which sets
             // file names, does not fit.
             auto importer = std::make_shared<THImporter_ThalvonXML>();
             importer->setDeviceType(THImporter_ThalvonXML::importerType);
             importer->setDocuments({written(folder, QStringLiteral("logbook.xml"), ownXml)});
             return importer;
         }},
        {"Shearwater XML",
         [](const QString &folder) {
             // Takes documents as well, like the kind above, but its type is given as a literal
             // string.
             auto importer = std::make_shared<THImporter_Shearwater>();
             importer->setDeviceType(QStringLiteral("THImporterShearwaterXML"));
             importer->setDocuments({written(folder, QStringLiteral("shearwater.xml"), shearwaterXml)});
             return importer;
         }},
        {"Oceanic text",
         [](const QString &folder) {
             return importerOf<THImporter_Pelagic>(THPelagic::kOceanicTextType,
                                                   {written(folder, QStringLiteral("export.txt"), oceanicText)});
         }},
        {"older XML",
         [](const QString &folder) {
             return importerOf<THImporter_DiveLog>(QStringLiteral("THImporterDiveLog"),
                                                   {written(folder, QStringLiteral("older.xml"), olderXml)});
         }},
        {"VMS",
         [](const QString &folder) {
             return importerOf<THImporter_VMS>(QStringLiteral("THImporterVMS"),
                                               {written(folder, QStringLiteral("vms.xml"), vmsDocument)});
         }},
        {"UDCF",
         [](const QString &folder) -> std::shared_ptr<THImporter> {
             const QStringList files = fixture("udcf/TestDiveDivelogsDE.udcf", folder);
             return files.isEmpty() ? nullptr : importerOf<THImporter_UDCF>(THImporter_UDCF::importerType, files);
         }},
        {"UDDF",
         [](const QString &folder) -> std::shared_ptr<THImporter> {
             const QStringList files = fixture("uddf/test42.uddf", folder);
             return files.isEmpty() ? nullptr : importerOf<THImporter_UDDF>(THImporter_UDDF::importerType, files);
         }},
        {"Diving Log",
         [](const QString &folder) -> std::shared_ptr<THImporter> {
             const QStringList files = fixture("divinglog/TestDivingLog4.1.1.sql", folder);
             return files.isEmpty() ? nullptr : importerOf<THImporter_SQL>(QStringLiteral("THImporterSQL"), files);
         }},
        {"Seabear",
         [](const QString &folder) -> std::shared_ptr<THImporter> {
             const QStringList files = fixture("seabear/TestDiveSeabearHUDC.csv", folder);
             return files.isEmpty() ? nullptr
                                    : importerOf<THImporter_Seabear>(QStringLiteral("THImporterSeabearCSV"), files);
         }},
        {"Divesoft",
         [](const QString &folder) -> std::shared_ptr<THImporter> {
             const QStringList files = fixture("divesoft/Freedom_MIX_header_v1_00000115.dlf", folder);
             return files.isEmpty() ? nullptr
                                    : importerOf<THImporter_Divesoft>(QStringLiteral("THImporterDivesoft"), files);
         }},
        {"FIT",
         [](const QString &folder) -> std::shared_ptr<THImporter> {
             const QStringList files = fixture("fit/garmin_2023-08-17-08-51-59.fit", folder);
             return files.isEmpty() ? nullptr : importerOf<THImporter_FIT>(QStringLiteral("THImporterFIT"), files);
         }},
        {"Suunto DM4",
         [](const QString &folder) -> std::shared_ptr<THImporter> {
             const QStringList files = fixture("dm4/TestDiveDM5.db", folder);
             if (files.isEmpty())
                 return nullptr;
             // The same class and type as the Suunto Dive Manager kind below; what differs is that
             // the file is handed over with setDm4Database and not as a file name. Keep both rows,
             // since they enter the importer by different ways.
             auto importer = std::make_shared<THImporter_Suunto>();
             importer->setDeviceType(QStringLiteral("THImporterSDE"));
             importer->setDm4Database(files.first());
             return importer;
         }},
        {"Suunto Dive Manager",
         [](const QString &folder) -> std::shared_ptr<THImporter> {
             const QStringList files = fixture("sde/TestDiveDM3.SDE", folder);
             return files.isEmpty() ? nullptr : importerOf<THImporter_Suunto>(QStringLiteral("THImporterSDE"), files);
         }},
    };
    // Counts kinds, not faults: a kind without its fixture adds one, however many faults it was to
    // meet.
    int skipped = 0;
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Set by the maker on each call, so after the run it holds the answer of the last one. It
        // starts as true so that a kind whose maker is not called does not count as skipped.
        bool made = true;
        expectEveryFaultReported(
            [&](const QString &folder) {
                // The wrapper passes the importer on unchanged, null included, and notes on the
                // way whether there was one.
                std::shared_ptr<THImporter> importer = kind.make(folder);
                made = importer != nullptr;
                return importer;
            },
            kind.faults);
        skipped += made ? 0 : 1;
    }
    // The skip comes after the loop, so the kinds that need no fixture, and those whose fixture is
    // present, have been tested by then. A failure recorded earlier still makes the test fail:
    // GoogleTest reports a test as skipped only when nothing in it failed.
    if (skipped > 0)
        GTEST_SKIP() << skipped << " kinds had no shared fixture on this machine";
}

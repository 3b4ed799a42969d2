// A file whose reading fails part-way (a failing card, a share that went away), for every reader
// of files: the reads of each file fail with an input/output error once some bytes were read.
// The run ends in error naming the file, no dive read only in part is stored (every dive the run
// kept is the one a clean reading gives), and a clean run afterwards brings every dive whole.

#include "../foreign/THDivemateTestStore.h"
#include "../foreign/THLvdTestWriter.h"
#include "app/THAppTestSupport.h"
#include "app/THImporterFactory.h"
#include "app/ThalvonAppDelegate.h"
#include "download/THImportHost.h"
#include "download/THImportMode.h"
#include "download/THImporter_Suunto.h"
#include "interchange/THXMLLogbook.h"
#include "model/THDive.h"
#include "platform/THInputFile.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace ReadFailureTest {

// Runs each reader three times over one file: cleanly for a reference, with reads failing after a
// set number of bytes, and cleanly again into the store the failed run left. This host turns the
// call that ends a run into a string, which serves both as the sign that the run is over and as
// the result to compare. The builders produce files long enough to fail part-way, and dives()
// reduces a store to a map that can be compared whole. The failure point is set through a static
// function, not per run, so it has to be put back before a clean run.
class EndHost : public THImportHost {
public:
    void updateStatusBarLabelWithString(const QString &) override {}
    void updateImportProgress(quint64) override {}
    void postProcessDives(const QList<THManagedObjectID> &) override {}
    void importComplete(quint64 newDives) override { end = QStringLiteral("complete:%1").arg(newDives); }
    void importCancelled() override { end = QStringLiteral("cancelled"); }
    void raiseImportError(const QString &message) override { end = QStringLiteral("error:") + message; }
    void raiseImportNotice(const QString &message) override { end = QStringLiteral("notice:") + message; }
    void showError(const QString &) override {}
    void mergeChanges(const THSaveChanges &) override {}
    // An empty end means the run is still going. Each ending call stores a prefix first, so even
    // an empty message ends the wait.
    bool isImporting() const override { return end.isEmpty(); }
    QString end;
};

// Three dives of 400 rows each, as Oceanic's logbook exports them.
QByteArray oceanicText()
{
    QByteArray text = "Dive Log Export\nPDC Model: ATMOS 2\nPDC Serial #: 123456\n";
    for (int dive = 1; dive <= 3; ++dive) {
        // The dive's number is also the day of its date, so dive 2 is dated 2/03/2015 and no two
        // dives share a start.
        text += QStringLiteral("Life Time Dive #: %1\nDive Date: %1/03/2015\nDive Time: 10:30\nDive Mode: Normal\n"
                               "Max. Depth: 18.5\nFO2: 32\nStart Pressure: 200\n")
                    .arg(dive)
                    .toLatin1();
        text += "Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n";
        // Rows are 15 seconds apart. Row 250 is 3750 seconds in, written 01:02:30, with depth 250
        // % 30 + 1 = 11 (as "11,0") and pressure 200 - 62 = 138. The last row, 400, is at 01:40:00
        // with pressure 100.
        for (int row = 1; row <= 400; ++row)
            text += QStringLiteral("%1:%2:%3;%4,0;0;0;0;0;0;0;0;15;%5\n")
                        .arg(row * 15 / 3600, 2, 10, QLatin1Char('0'))
                        .arg(row * 15 / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(row * 15 % 60, 2, 10, QLatin1Char('0'))
                        .arg(row % 30 + 1)
                        .arg(200 - row / 4)
                        .toLatin1();
        // A line of 61 hyphens closes each dive.
        text += QByteArray(61, '-') + '\n';
    }
    return text;
}

// Three dives of 300 samples each.
QByteArray lvdFile()
{
    THLvdTest::LvdWriter writer;
    for (int n = 1; n <= 3; ++n) {
        THLvdTest::LvdWriter::Dive dive;
        dive.number = quint32(n);
        dive.start = 1600000000 + n * 86400;
        // Both lists get 300 entries, one per sample, so depths and temperatures stay paired.
        dive.depthsCm.assign(300, 0);
        dive.temperaturesTenths.assign(300, 180);
        // Depths rise by 5 cm a sample, from 100 to 1595.
        for (int i = 0; i < 300; ++i)
            dive.depthsCm[size_t(i)] = 100 + i * 5;
        dive.duration = 3000;
        writer.dive(dive);
    }
    return writer.bytes();
}

// One dive only, so a failure anywhere among its rows leaves no whole dive to keep. Depth is i %
// 40 + 1: row 39 has 40, and row 40 falls back to 1.
QByteArray vmsDocument()
{
    QString xml = QStringLiteral("<?xml version='1.0'?>\n<dive UID='R1' record-interval='10' serial-number='V-77'>"
                                 "<summary max-depth='42.5'><tissues cns='17' alg='ZHL-16 GF 30/85'/>"
                                 "<calculated start-date='2022-03-04 05:06:07' average-depth='20.25'/>"
                                 "<gasses><gas he='0' n2='79'/></gasses></summary><data>");
    for (int i = 1; i <= 200; ++i)
        xml += QStringLiteral("<row duration='%1' depth='%2' temp='20' po2-av='1.2' setpoint='1.3' hp-dil='180' "
                              "filter='50' gas-no='0'/>")
                   .arg(i * 10)
                   .arg(i % 40 + 1);
    return (xml + QStringLiteral("</data></dive>")).toUtf8();
}

// A Suunto dive manager document of one dive of 500 samples.
QByteArray dm4Document()
{
    QByteArray profile;
    for (int i = 0; i < 500; ++i) {
        const float depth = float(i % 50) / 2.0f;
        // The blob is the raw four bytes of each float, in the byte order of the machine running
        // the test. 500 samples give 2000 bytes, which Base64 turns into 2668 characters, so a
        // failure after 1500 bytes of the document falls inside the blob. Depths run from 0 to
        // 24.5 in half steps; sample 75 has 12.5.
        profile.append(reinterpret_cast<const char *>(&depth), 4);
    }
    return "<Dive xmlns=\"http://schemas.datacontract.org/2004/07/Suunto.Diving.Dal\">"
           "<StartTime>2012-03-04T05:06:07</StartTime><SourceSerialNumber>1234</SourceSerialNumber>"
           "<SampleInterval>20</SampleInterval><MaxDepth>25</MaxDepth><Source>D9</Source><Mode>1</Mode><ProfileBlob>"
           + profile.toBase64() + "</ProfileBlob></Dive>";
}

// Three dives of 300 samples each in the program's own XML.
QByteArray ownXml()
{
    // The identifier comes from THXMLLogbook itself, so this document keeps in step with the one
    // the program uses.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE dives SYSTEM \""
                     + THXMLLogbook::doctypeSystemIdentifier.toUtf8()
                     + "\">\n<dives><units>Metric</units><schema>2.2.0</schema>\n";
    for (int n = 1; n <= 3; ++n) {
        // The number fills both the identifier and the last digit of the day, which gives valid
        // dates only up to 9. The test looks for "own-2" to find the second dive.
        xml += QStringLiteral("<dive><identifier>own-%1</identifier><date>2023-03-0%1 10:00:00</date>"
                              "<maxDepth>30</maxDepth><samples>")
                   .arg(n)
                   .toUtf8();
        // Only the whole metres vary and ".50" is fixed: sample 31 has time 310 and depth 1.50.
        for (int i = 0; i < 300; ++i)
            xml +=
                QStringLiteral("<sample><time>%1</time><depth>%2.50</depth></sample>").arg(i * 10).arg(i % 30).toUtf8();
        xml += "</samples></dive>\n";
    }
    return xml + "</dives>\n";
}

// Three dives of 300 samples each in the older XML logbook.
QByteArray olderXml()
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<DiveLog>";
    for (int n = 1; n <= 3; ++n) {
        // The site name differs for each dive because the test searches for 'Pier 2' to place its
        // failure in the second one.
        xml += QStringLiteral("<dive Brand='' Computer='D6' ComputerID='S1' DateTime='07/0%1/09 14:30' "
                              "Duration='3000' MaxDepth='300' Site='Pier %1'>")
                   .arg(n)
                   .toUtf8();
        // Evaluated left to right as (i % 30) * 10: sample 31 has depth 10, and the deepest is
        // 290, below the 300 given as MaxDepth.
        for (int i = 0; i < 300; ++i)
            xml += QStringLiteral("<profile sample='%1' depth='%2'/>").arg(i).arg(i % 30 * 10).toUtf8();
        xml += "</dive>";
    }
    return xml + "</DiveLog>";
}

// Three dive logs of 300 records each, as a Shearwater desktop program writes them.
QByteArray shearwaterXml()
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<dive version=\"2\">";
    for (int n = 1; n <= 3; ++n) {
        xml += QStringLiteral("<diveLog><logVersion>5</logVersion><startDate>1/%1/2015 10:20:30</startDate>"
                              "<computerSerial>SW1</computerSerial><diveLogRecords>")
                   .arg(n)
                   .toUtf8();
        // Times are 10 apart and depths run from 1 to 30: record 31 has time 310 and depth 2.
        for (int i = 0; i < 300; ++i)
            xml += QStringLiteral("<diveLogRecord><currentTime>%1</currentTime><currentDepth>%2</currentDepth>"
                                  "<waterTemp>20</waterTemp></diveLogRecord>")
                       .arg(i * 10)
                       .arg(i % 30 + 1)
                       .toUtf8();
        xml += "</diveLogRecords></diveLog>";
    }
    return xml + "</dive>\n";
}

// A DiveMate store of three dives with their profiles.
QByteArray divemateStore()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("DiveMate.sqlite")));
    QByteArray sql = THDivemateTest::kSchema;
    // The profiles come from randomblob, so each call makes a different file. The test calls this
    // once and uses the same bytes for all three runs; otherwise the digests could not be
    // compared.
    for (int n = 1; n <= 3; ++n)
        sql += QStringLiteral("INSERT INTO ZDMDIVELOGENTRY (ZUUID, ZISDELETEDBYUSER, ZNUMBER, ZDATEASSTRING, "
                              "ZMAXDEPTHINMETERS, ZDURATIONINMIN, ZDEPTHPROFILE_) VALUES ('D%1', 0, %1, "
                              "'2020-02-0%1 10:00', 30, 50, randomblob(3000));")
                   .arg(n)
                   .toUtf8();
    sqlite3 *db = nullptr;
    const bool made = sqlite3_open(path.constData(), &db) == SQLITE_OK
                      && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed before the file is read back, and also after a failure, since sqlite3_open can leave
    // a handle to release even when it reports an error.
    sqlite3_close(db);
    QFile file(QFile::decodeName(path));
    // A store that could not be made gives text instead of an empty array. An empty one would be
    // taken for a missing fixture and skipped, while this makes the clean run fail.
    return made && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("not made");
}

// A file that cannot be opened gives an empty array, which the test's loop treats as a missing
// fixture.
QByteArray testFixture(const char *path)
{
    QFile file(THTest::testFixture(QLatin1String(path)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray fixture(const char *path)
{
    const QString found = THTest::sharedFixture(QLatin1String(path));
    QFile file(found);
    return !found.isEmpty() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every dive of the logbook: its identifier with the digest of its start and profile.
QMap<QString, QByteArray> dives(const THAppTest::TemporaryStore &store)
{
    THManagedObjectContext context(THConcurrencyType::MainQueue, store.coordinator);
    // A QMap is ordered by key, so two stores compare equal whatever order their dives were
    // fetched in. The size counts distinct identifiers.
    QMap<QString, QByteArray> found;
    for (THManagedObject *object : context.executeFetchRequest(THFetchRequest(THDive::entityName()))) {
        const auto *dive = static_cast<THDive *>(object);
        // Start and samples go into one digest, so a dive with its profile cut short differs from
        // the whole one even though its identifier is the same.
        found.insert(dive->identifier(),
                     QCryptographicHash::hash(dive->rawDate().toString(Qt::ISODate).toUtf8() + dive->samples(),
                                              QCryptographicHash::Sha256));
    }
    return found;
}

// One reader with the file it is given. The class, type and input choose the importer, and the
// name is both the file's name on disk and the text the error has to contain. Empty bytes stand
// for a fixture that is not there.
struct Reader {
    const char *importerClass;
    const char *type;
    THFileImportInput input;
    const char *name;
    QByteArray bytes;
    qint64 failAfter; // bytes read before the reads fail
    int keptDives; // dives read whole before the failure
};

QString run(const Reader &reader, const QString &path, const THAppTest::TemporaryStore &store)
{
    std::shared_ptr<THImporter> importer = THImporterFactory::makeForFiles(
        QString::fromLatin1(reader.importerClass), QString::fromLatin1(reader.type), reader.input, {path});
    // This text has none of the prefixes the tests look for, so a missing importer fails them
    // instead of passing for an ended run.
    if (!importer)
        return QStringLiteral("no importer");
    EndHost host;
    // The store, the type and the host are set before the start, because the worker may use them
    // from its first step.
    importer->setPsc(store.coordinator);
    importer->setDeviceType(QString::fromLatin1(reader.type));
    importer->setWindowController(&host);
    THWorker worker = THImporter::startImport(importer);
    // The run's end is told on this thread.
    EXPECT_TRUE(THTest::waitUntil([&host] { return !host.isImporting(); }, 60000));
    // The end can be told before the worker's thread is over. Waiting here keeps the local host
    // alive until then, and keeps the worker from running on into the next change of the failure
    // point.
    worker.wait();
    return host.end;
}

}

TEST(ReadFailure, EveryReaderEndsInErrorStoresNoCutDiveAndTheNextRunBringsEveryDive)
{
    THAppTest::prepareApplication();
    ThalvonAppDelegate::registerImporterClasses();
    // Registered here only if it is not there yet, and remembered, so that the guard below takes
    // away only what this test added.
    const bool registeredDM4 =
        !THImporterFactory::readsFileType(QStringLiteral("THImporter_Suunto"), QStringLiteral("THImporterSDE"));
    if (registeredDM4)
        THImporterFactory::registerFileTypeOf<THImporter_Suunto>("THImporter_Suunto", "THImporterSDE");
    // Runs on every way out, a failed ASSERT included, since that returns from the middle of the
    // loop. Without it the failing reads would carry over into later tests of the same program.
    const auto restore = qScopeGuard([registeredDM4] {
        THInputFile::failReadsAfter(-1);
        if (registeredDM4)
            THImporterFactory::unregisterFileType(QStringLiteral("THImporter_Suunto"), QStringLiteral("THImporterSDE"));
    });
    // The last run of each reader goes into a store that may already hold a dive from the failed
    // one; this mode leaves that dive to be and brings those still missing.
    THImportModes::setCurrentMode(THImportMode::OnlyNewDives);
    const QByteArray oceanic = ReadFailureTest::oceanicText();
    const QByteArray own = ReadFailureTest::ownXml();
    const QByteArray older = ReadFailureTest::olderXml();
    const QByteArray uddf = ReadFailureTest::testFixture("interchange/uddf-three-dives.uddf");
    const QByteArray udcf = ReadFailureTest::testFixture("interchange/udcf-three-dives.udcf");
    // Where a dive is to be kept, the failure point is counted from text found in the document, so
    // it stays in place if an earlier part changes length. In the Oceanic text a dive's 400 rows
    // take over 13000 bytes, so 8000 past the second heading is still inside the second dive.
    // Files with one dive, or read whole before any dive is made, keep none.
    const ReadFailureTest::Reader readers[] = {
        // In the middle of the second dive: the first is kept.
        {"THImporter_Pelagic", "THImporterTypeOceanicTxt", THFileImportInput::Filenames, "oceanic.txt", oceanic,
         oceanic.indexOf("Life Time Dive #: 2") + 8000, 1},
        {"THImporter_Liquivision", "THImporterLVD", THFileImportInput::Filename, "log.lvd", ReadFailureTest::lvdFile(),
         2000, 1},
        {"THImporter_Seabear", "THImporterSeabearCSV", THFileImportInput::Documents, "seabear.csv",
         ReadFailureTest::fixture("seabear/TestDiveSeabearH3_0004SBDT.CSV"), 3000, 0},
        {"THImporter_Divesoft", "THImporterDivesoft", THFileImportInput::Documents, "log.dlf",
         ReadFailureTest::fixture("divesoft/Freedom_MIX_header_v1_00000115.dlf"), 9000, 0},
        {"THImporter_VMS", "THImporterVMS", THFileImportInput::XmlDocuments, "vms.xml", ReadFailureTest::vmsDocument(),
         9000, 0},
        {"THImporter_FIT", "THImporterFIT", THFileImportInput::Filenames, "activity.fit",
         ReadFailureTest::fixture("fit/suunto_ocean_nitrox.fit"), 20000, 0},
        {"THImporter_SQL", "THImporterSQL", THFileImportInput::Filename, "divinglog.sql",
         ReadFailureTest::fixture("divinglog/TestDivingLog4.1.1.sql"), 30000, 0},
        {"THImporter_Divemate", "THImporterDivemate", THFileImportInput::Filename, "DiveMate.sqlite",
         ReadFailureTest::divemateStore(), 30000, 0},
        {"THImporter_Suunto", "THImporterSDE", THFileImportInput::Dm4Database, "dm4.db",
         ReadFailureTest::fixture("dm4/TestDiveDM5.db"), 30000, 0},
        {"THImporter_Suunto", "THImporterSDE", THFileImportInput::Dm4Data, "dm4.xml", ReadFailureTest::dm4Document(),
         1500, 0},
        {"THImporter_Suunto", "THImporterSDE", THFileImportInput::Filename, "export.sde",
         ReadFailureTest::fixture("sde/TestDiveDM3.SDE"), 1000, 0},
        // The XML readers: the dives read whole before the failure are kept.
        {"THImporter_ThalvonXML", "THImporterThalvonXML", THFileImportInput::Documents, "own.xml", own,
         own.indexOf("<identifier>own-2") + 4000, 1},
        {"THImporter_DiveLog", "THImporterDiveLog", THFileImportInput::Filename, "older.xml", older,
         older.indexOf("Site='Pier 2'") + 4000, 1},
        {"THImporter_UDDF", "THImporterUDDF", THFileImportInput::Filename, "dives.uddf", uddf,
         uddf.indexOf("</dive>") + 500, 1},
        {"THImporter_UDCF", "THImporterUDCF", THFileImportInput::Filename, "dives.udcf", udcf,
         udcf.indexOf("</dive>") + 200, 1},
        // A Shearwater file is read whole before its dives are: none is kept.
        {"THImporter_Shearwater", "THImporterShearwaterXML", THFileImportInput::Documents, "shearwater.xml",
         ReadFailureTest::shearwaterXml(), 30000, 0},
    };
    for (const ReadFailureTest::Reader &reader : readers) {
        SCOPED_TRACE(reader.name);
        // Without its fixture a reader is passed over, and this counts as a failure only where the
        // shared fixtures are required.
        if (reader.bytes.isEmpty()) {
            EXPECT_FALSE(THTest::sharedFixturesRequired()) << "the shared fixture is missing";
            continue;
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(reader.name));
        QFile file(path);
        // The written size is compared too, as a file cut short here would spoil the reference
        // run.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(reader.bytes) == reader.bytes.size());
        file.close();

        THAppTest::TemporaryStore clean;
        THInputFile::failReadsAfter(-1);
        ASSERT_TRUE(ReadFailureTest::run(reader, path, clean).startsWith(QLatin1String("complete:")));
        const QMap<QString, QByteArray> whole = ReadFailureTest::dives(clean);
        // The clean run has to bring more dives than the failed one keeps. If the counts were
        // equal, the failure would have cost nothing and the checks below would show nothing.
        ASSERT_GT(whole.size(), reader.keptDives);

        THAppTest::TemporaryStore store;
        // Set only after the reference run is over, so that this run alone meets the failure.
        THInputFile::failReadsAfter(reader.failAfter);
        const QString failed = ReadFailureTest::run(reader, path, store);
        // Told as the failed read it is, not as a damaged file.
        EXPECT_TRUE(failed.startsWith(QLatin1String("error:")) && failed.contains(QLatin1String(reader.name))
                    && failed.contains(QString::fromLocal8Bit(std::strerror(EIO))))
            << failed.toStdString();
        const QMap<QString, QByteArray> kept = ReadFailureTest::dives(store);
        EXPECT_EQ(kept.size(), reader.keptDives);
        // An identifier the clean run did not bring looks up an empty value, which differs from
        // any digest, so a dive stored under a wrong identifier fails here as well.
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            EXPECT_EQ(it.value(), whole.value(it.key())) << "cut: " << it.key().toStdString();

        THInputFile::failReadsAfter(-1);
        // Uses the failed run's store and not a new one: the dives kept then and those brought now
        // must together equal the clean set.
        const QString again = ReadFailureTest::run(reader, path, store);
        EXPECT_TRUE(again.startsWith(QLatin1String("complete:"))) << again.toStdString();
        EXPECT_EQ(ReadFailureTest::dives(store), whole);
    }
}

// A file the system lists as a regular one whose every read fails: a run over it ends in error.
TEST(ReadFailure, AFileWhoseFirstReadFailsIsNoEmptyFile)
{
    THAppTest::prepareApplication();
    ThalvonAppDelegate::registerImporterClasses();
    THAppTest::TemporaryStore store;
    // run() reads neither the bytes nor the failure point, so these stay empty and -1. No failure
    // is set up; the system itself supplies it.
    const ReadFailureTest::Reader reader{
        "THImporter_Pelagic", "THImporterTypeOceanicTxt", THFileImportInput::Filenames, "mem", {}, -1, 0};
    // On Linux this file is the process's own memory. A read from its start asks for address 0,
    // where nothing is mapped, and fails with EIO. Its listed size is 0, so a reader that trusted
    // the size could take it for an empty file and report a completed run.
    const QString end = ReadFailureTest::run(reader, QStringLiteral("/proc/self/mem"), store);
    EXPECT_TRUE(end.startsWith(QLatin1String("error:")) && end.contains(QString::fromLocal8Bit(std::strerror(EIO))))
        << end.toStdString();
}

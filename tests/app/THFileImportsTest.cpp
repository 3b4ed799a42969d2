// Files reaching the main window: the dispatch by extension and by XML content, the starters and
// the importer factory, drops, the choosers, the DiveMate backup check, the Divesoft computer,
// and whole imports of own XML and UDDF files into the logbook. Every file is written by the test
// into a temporary folder.

#include "app/THAppTestSupport.h"
#include "app/THDiveMateBackup.h"
#include "app/THFileImportTestSupport.h"
#include "app/THWindowController.h"
#include "download/THImportMode.h"
#include "interchange/THCatalogueLists.h"
#include "interchange/THXMLFileKind.h"
#include "interchange/THXMLLogbook.h"
#include "platform/THLocalization.h"
#include "platform/THZipArchive.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"
#include "util/THUtilities+Interface.h"

#include <gtest/gtest.h>

#include <iostream>

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <zip.h>

using THFileImportTest::doctype;
using THFileImportTest::FactoryGuard;
using THFileImportTest::RecordingPhotos;
using THFileImportTest::Start;
using THFileImportTest::writeFile;

namespace {

using THFileImportTest::allFileKinds;

// An own XML logbook of count dives from the first number on; cut: the file ends inside the dive
// after them.
QByteArray ownLogbook(int first, int count, bool cut = false)
{
    // The schema text is exact: another test swaps 2.2.0 for 2.2 and expects the whole file to be
    // refused with "Invalid Schema.". Each element of the head ends its own line, because a test
    // further down counts lines to find a dive.
    QByteArray bytes = doctype("dives", THXMLLogbook::doctypeSystemIdentifier)
                       + "<dives>\n<units>Metric</units>\n<schema>2.2.0</schema>\n";
    // The number i gives each dive its identity, TEST-i, so callers that want distinct dives pick
    // ranges that do not overlap. The day is i % 28 + 1, which stays between 1 and 28 and so is
    // valid in May: dive 1 falls on 2024-05-02, dive 27 on 2024-05-28 and dive 28 on 2024-05-01
    // again. One dive takes one line.
    for (int i = first; i < first + count; ++i)
        bytes += QStringLiteral("<dive><date>2024-05-%1 10:15:00</date><identifier>TEST-%2</identifier>"
                                "<duration>1800</duration><maxDepth>12.50</maxDepth></dive>\n")
                     .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                     .arg(i)
                     .toUtf8();
    if (cut)
        return bytes + "<dive><date>2024-06-01";
    return bytes + "</dives>\n";
}

QByteArray sitesList(const QByteArray &sites)
{
    // The sites are pasted in as markup without escaping, so the caller passes complete,
    // well-formed site elements.
    return doctype("sites", THSitesList::doctypeSystemIdentifier) + "<sites>" + sites + "</sites>";
}

// Fixture of all the tests here: a window controller on a temporary store, a scripted host that
// records alerts and file panels and gives the answers, and a folder for the files. GoogleTest
// builds a new one for each test, so counts of dives and alerts start at zero every time.
class FileImports : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        // Written before the controller is made, so that it finds the application as already
        // launched once. The key is among those handed to the settings guard below.
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT can leave an import running. Waiting here keeps the
        // controller from being destroyed in the middle of it.
        waitForImportEnd();
        wc.reset();
    }

    // Gives the import up to 60 seconds and returns false if it is still running then, so callers
    // check the result.
    bool waitForImportEnd()
    {
        return THTest::waitUntil([this] { return !wc->isImporting(); }, 60000);
    }
    // Runs the dispatch for the paths and waits for the import it started to end.
    void dispatch(const QStringList &paths)
    {
        // An import goes on after processFiles() returns, so anything counted before the wait
        // below would be too early. Tests that look at the state in between call processFiles()
        // themselves.
        wc->processFiles(paths);
        EXPECT_TRUE(waitForImportEnd());
    }
    // Counts through the window's own context, so the number is what the logbook on screen holds
    // and not what an importer claims to have read.
    qint64 dives() { return wc->managedObjectContext()->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))); }

    // Every settings key that the tests of this fixture write belongs in this list, since settings
    // are shared by the whole process.
    THAppTest::SettingsGuard settings{
        {QStringLiteral("THFirstLaunch"), QStringLiteral("defaultImportDirectory"), THImportModes::settingKey}};
    THAppTest::ScriptedInterfaceHost host;
    // Declared before the controller because the controller is built on this store's coordinator.
    // Members are destroyed in reverse order, so the store outlives the controller even if
    // TearDown() did not reset it.
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    QTemporaryDir dir;
};

}

TEST_F(FileImports, EachExtensionInAnyCaseReachesItsStarter)
{
    // With the guard in place the factory hands out recording importers, and starts() keeps what
    // each was given. The files can therefore be nearly empty: what is tested is the choice of
    // importer, not the reading.
    FactoryGuard factory(allFileKinds);
    // One row says which importer class and type an extension leads to, and through which setter
    // the paths are handed over. That setter differs even within one class: sde reaches the Suunto
    // importer by filename, db and bak by setDm4Database.
    struct Case {
        const char *ending;
        const char *importerClass;
        const char *type;
        const char *input;
        // True where the importer also gets the path as its single filename. For the rows that
        // take a list, the filename has to stay empty.
        bool oneFile;
    };
    const Case cases[] = {
        {"dlf", "THImporter_Divesoft", "THImporterDivesoft", "setDocuments", false},
        {"fit", "THImporter_FIT", "THImporterFIT", "setFilenames", false},
        {"lvd", "THImporter_Liquivision", "THImporterLVD", "filename", true},
        {"sde", "THImporter_Suunto", "THImporterSDE", "filename", true},
        {"udcf", "THImporter_UDCF", "THImporterUDCF", "filename", true},
        {"uddf", "THImporter_UDDF", "THImporterUDDF", "filename", true},
        {"db", "THImporter_Suunto", "THImporterSDE", "setDm4Database", true},
        {"bak", "THImporter_Suunto", "THImporterSDE", "setDm4Database", true},
        {"sql", "THImporter_SQL", "THImporterSQL", "filename", true},
        {"txt", "THImporter_Pelagic", "THImporterTypeOceanicTxt", "setFilenames", false},
        {"csv", "THImporter_Seabear", "THImporterSeabearCSV", "setDocuments", false},
    };
    // Counts the starts so far and also numbers the files, so no two runs share a name: dive0.dlf,
    // dive1.DLF, dive2.fit and so on. The eleven rows in two spellings end at 22.
    int expected = 0;
    for (const Case &c : cases) {
        for (const bool upper : {false, true}) {
            const QString ending = upper ? QString::fromLatin1(c.ending).toUpper() : QString::fromLatin1(c.ending);
            const QString path = writeFile(dir, QStringLiteral("dive%1.%2").arg(expected).arg(ending));
            SCOPED_TRACE(path.toStdString());
            dispatch({path});
            // The increment happens inside the check, which evaluates it once. A file that starts
            // nothing, or starts two importers, stops the test here, before last() could return
            // the record of an earlier file.
            ASSERT_EQ(factory.starts().size(), ++expected);
            const Start start = factory.starts().last();
            EXPECT_EQ(start.importerClass, QLatin1String(c.importerClass));
            EXPECT_EQ(start.type, QLatin1String(c.type));
            EXPECT_EQ(start.input, QLatin1String(c.input));
            EXPECT_EQ(start.paths, QStringList{path});
            EXPECT_EQ(start.filename, c.oneFile ? path : QString());
        }
    }
    // Files of one list kind go to one importer, in their order.
    const QString a = writeFile(dir, QStringLiteral("a.fit")), b = writeFile(dir, QStringLiteral("b.FIT"));
    // Had each file started its own importer, the last start would hold b.FIT alone. Both paths in
    // one record show that they were gathered, although the extensions differ in case.
    dispatch({a, b});
    EXPECT_EQ(factory.starts().last().paths, QStringList({a, b}));
    EXPECT_TRUE(host.alerts.isEmpty());
}

TEST_F(FileImports, XMLFilesAreToldApartByTheirContent)
{
    FactoryGuard factory(allFileKinds);
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *importerClass;
        const char *input;
        bool oneFile;
    };
    // Several rows share a root name on purpose. Dive goes to Suunto with the namespace and to VMS
    // with a UID attribute; dive goes to Shearwater with a diveLog child and to nobody with notes.
    // A change that looks at the root name alone fails here.
    const QList<Case> cases = {
        {"suunto", "<Dive xmlns=\"http://schemas.datacontract.org/2004/07/Suunto.Diving.Dal\"/>", "THImporter_Suunto",
         "setDm4Data", false},
        {"older", doctype("DiveLog", THXMLFileKinds::olderLogbookSystemIdentifier) + "<DiveLog/>", "THImporter_DiveLog",
         "filename", true},
        {"uddf", "<UDDF version=\"3.2.0\"/>", "THImporter_UDDF", "filename", true},
        {"own", ownLogbook(1, 1), "THImporter_ThalvonXML", "setDocuments", false},
        {"vms", "<Dive UID=\"12\"/>", "THImporter_VMS", "setXmlDocuments", false},
        {"shearwater", "<dive><diveLog/></dive>", "THImporter_Shearwater", "setDocuments", false},
        // No reader takes these: each is named with the reason, nothing starts.
        {"unparsable", "\x01\x02 not xml", nullptr, nullptr, false},
        {"other xml", "<dive><notes/></dive>", nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All files get the same extension, in upper case, so nothing but the content can tell
        // them apart.
        const QString path = writeFile(dir, QString::fromLatin1(c.name) + QStringLiteral(".XML"), c.bytes);
        const qsizetype before = factory.starts().size();
        // A row without a class is a file that has to be refused: the number of starts stays the
        // same and exactly one alert is added.
        if (!c.importerClass) {
            const qsizetype alerts = host.alerts.size();
            dispatch({path});
            EXPECT_EQ(factory.starts().size(), before);
            ASSERT_EQ(host.alerts.size(), alerts + 1);
            EXPECT_TRUE(host.alerts.last().informativeText.contains(QFileInfo(path).fileName() + QStringLiteral(": ")));
            // A refused file must not end in the message for an import that ran and found every
            // dive known, since that would tell the diver the file had been read.
            EXPECT_NE(wc->statusText(), THLocalized(QStringLiteral("NoNewDives")));
            continue;
        }
        dispatch({path});
        ASSERT_EQ(factory.starts().size(), before + 1);
        EXPECT_EQ(factory.starts().last().importerClass, QLatin1String(c.importerClass));
        EXPECT_EQ(factory.starts().last().input, QLatin1String(c.input));
        EXPECT_EQ(factory.starts().last().paths, QStringList{path});
        EXPECT_EQ(factory.starts().last().filename, c.oneFile ? path : QString());
    }
}

TEST_F(FileImports, KindsWithoutAReaderSayTheyCannotBeImportedYetAndStartNothing)
{
    // No reader for any kind, as before the readers land; the class alone is not enough either:
    // the Pelagic importer is registered for its downloads, not for Oceanic text files.
    FactoryGuard factory(allFileKinds, false);
    // Registered by hand, outside the guard, with a recorder that has an empty name. If the txt
    // file below were judged by the class alone, it would start this importer and the check for no
    // starts at the end would fail.
    THImporterFactory::registerClass(QStringLiteral("THImporter_Pelagic"),
                                     [] { return std::make_shared<THFileImportTest::RecordingImporter>(QString()); });
    const char *endings[] = {"fit",    "dlf", "sql", "lvd",  "sde",  "db", "bak",
                             "backup", "txt", "csv", "udcf", "uddf", "jpg"};
    for (const char *ending : endings) {
        SCOPED_TRACE(ending);
        // The content is no archive, yet the backup row expects the same "unavailable" message as
        // the others. So the lack of a reader has to be found before the file is unpacked, or the
        // diver would be told of a damaged backup instead.
        const QString path = writeFile(dir, QStringLiteral("file.%1").arg(QLatin1String(ending)), "PK not a zip");
        const qsizetype alerts = host.alerts.size();
        // Called without waiting: the alert has to be there when processFiles() returns, and no
        // import, importer or progress indicator may be left behind.
        wc->processFiles({path});
        ASSERT_EQ(host.alerts.size(), alerts + 1);
        EXPECT_EQ(host.alerts.last().messageText, THLocalized(QStringLiteral("FileImportUnavailable")));
        EXPECT_TRUE(host.alerts.last().informativeText.contains(QFileInfo(path).fileName()));
        EXPECT_FALSE(wc->isImporting());
        EXPECT_EQ(wc->importer(), nullptr);
        EXPECT_FALSE(wc->isProgressIndicatorShown());
    }
    // The XML kinds read by importers.
    const QList<QByteArray> xml = {"<Dive xmlns=\"http://schemas.datacontract.org/2004/07/Suunto.Diving.Dal\"/>",
                                   doctype("DiveLog", THXMLFileKinds::olderLogbookSystemIdentifier) + "<DiveLog/>",
                                   "<uddf/>",
                                   ownLogbook(1, 1),
                                   "<Dive UID=\"1\"/>",
                                   "<dive><diveLog/></dive>"};
    // The six contents stand for the six XML kinds that the previous test sends to importers. Each
    // must be recognised and then refused by name, one alert per file.
    for (qsizetype i = 0; i < xml.size(); ++i) {
        const QString path = writeFile(dir, QStringLiteral("kind%1.xml").arg(i), xml.at(i));
        const qsizetype alerts = host.alerts.size();
        wc->processFiles({path});
        ASSERT_EQ(host.alerts.size(), alerts + 1) << i;
        EXPECT_TRUE(host.alerts.last().informativeText.contains(QFileInfo(path).fileName())) << i;
        EXPECT_FALSE(wc->isImporting()) << i;
    }
    EXPECT_TRUE(factory.starts().isEmpty());
    // The factory is shared by the whole process, so the registration made by hand above is taken
    // back by hand. Left in place, it would change what later tests find.
    THImporterFactory::unregisterClass(QStringLiteral("THImporter_Pelagic"));
}

TEST_F(FileImports, MixedDropsArriveInOrderAndImportsFollowEachOther)
{
    FactoryGuard factory(allFileKinds);
    RecordingPhotos photos;
    const QString own = writeFile(dir, QStringLiteral("logbook.xml"), ownLogbook(1, 2));
    const QString sites =
        writeFile(dir, QStringLiteral("sites.xml"),
                  sitesList("<site><country>Malta</country><location>Gozo</location><name>Blue Hole</name></site>"));
    const QString photo = writeFile(dir, QStringLiteral("reef.jpg"), "jpeg");
    const QString uddf = writeFile(dir, QStringLiteral("trip.uddf"), "<uddf/>");

    QMimeData data;
    // The order is deliberately mixed: the two XML files come first but are handled after the
    // photo and the UDDF file. The remote address is no local file; it adds no start and no alert,
    // and it does not keep the drop from being accepted.
    data.setUrls({QUrl::fromLocalFile(own), QUrl::fromLocalFile(sites), QUrl::fromLocalFile(photo),
                  QUrl::fromLocalFile(uddf), QUrl(QStringLiteral("https://example.com/remote.uddf"))});
    EXPECT_TRUE(wc->canAcceptDrop(&data));
    EXPECT_TRUE(wc->performDragOperation(&data));
    // In the loop: the photo, then the UDDF import; after it the photos are refreshed, then the
    // XML files are sorted: the own logbook waits for the running import (named in the status
    // line), the sites list reaches its review.
    EXPECT_EQ(THFileImportTest::journal().events,
              QStringList({QStringLiteral("addImagesWithPath:reef.jpg:0"), QStringLiteral("start:THImporter_UDDF"),
                           QStringLiteral("updateDatasource")}));
    EXPECT_TRUE(wc->statusText().contains(QStringLiteral("logbook.xml"))) << wc->statusText().toStdString();
    // ASSERT because the next lines use the pointer. The sites list opens a review window instead
    // of starting an importer, so it does not appear among the starts.
    ASSERT_NE(wc->siteImporter(), nullptr);
    EXPECT_TRUE(wc->siteImporter()->isVisible());
    wc->siteImporter()->reject();
    // Both conditions are needed. The count shows that the waiting logbook has started after the
    // UDDF import, and isImporting() shows that it has ended as well.
    ASSERT_TRUE(THTest::waitUntil([&] { return factory.starts().size() == 2 && !wc->isImporting(); }));
    // The UDDF file stood fourth in the drop and still starts first, since its extension is enough
    // to dispatch it. The logbook was named first but had to be sorted by its content and then
    // wait.
    EXPECT_EQ(factory.starts()[0].filename, uddf);
    EXPECT_EQ(factory.starts()[1].importerClass, QStringLiteral("THImporter_ThalvonXML"));
    EXPECT_EQ(factory.starts()[1].paths, QStringList{own});
    EXPECT_TRUE(host.alerts.isEmpty());

    // Several files that each start an import: they run one after the other, in their order.
    const QString second = writeFile(dir, QStringLiteral("second.uddf"), "<uddf/>");
    const QString third = writeFile(dir, QStringLiteral("third.sql"));
    wc->processFiles({uddf, second, third});
    // Checked straight after the call, while the first file is being imported, so the status line
    // has to name a file that is still waiting.
    EXPECT_TRUE(wc->statusText().contains(QStringLiteral("third.sql"))) << wc->statusText().toStdString();
    // Two starts from the drop and three from this call make five. The records at index 2, 3 and 4
    // then have to follow the order of the list.
    ASSERT_TRUE(THTest::waitUntil([&] { return factory.starts().size() == 5 && !wc->isImporting(); }));
    EXPECT_EQ(factory.starts()[2].filename, uddf);
    EXPECT_EQ(factory.starts()[3].filename, second);
    EXPECT_EQ(factory.starts()[4].filename, third);

    // A cancel stops the running import and the ones waiting for it; the status line names
    // what was not imported.
    for (const QString &name : {QStringLiteral("c.uddf"), QStringLiteral("d.uddf")})
        writeFile(dir, name, "<uddf/>");
    // Replaces the recorder for UDDF with one whose import does not end until it is told to
    // cancel. With an importer that returns at once, the run could be over before cancelImport()
    // is called and the test would prove nothing.
    THImporterFactory::registerClass(QStringLiteral("THImporter_UDDF"), [this] {
        auto importer = std::make_shared<THFileImportTest::RecordingImporter>(QStringLiteral("THImporter_UDDF"));
        importer->onImport = [](THFileImportTest::RecordingImporter &self) {
            // The limit of 10 seconds keeps the test from hanging if the cancel does not arrive.
            THTest::waitUntil([&self] { return self.shouldCancel(); }, 10000);
        };
        return importer;
    });
    wc->processFiles({dir.filePath(QStringLiteral("c.uddf")), dir.filePath(QStringLiteral("d.uddf"))});
    EXPECT_TRUE(wc->isImporting());
    wc->cancelImport();
    ASSERT_TRUE(waitForImportEnd());
    // The condition is never true, so this simply lets 100 ms pass. A d.uddf left in the queue by
    // mistake gets time to start and to be counted below; the result of the wait has no meaning.
    THTest::waitUntil([] { return false; }, 100);
    // Five starts from before plus c.uddf make six.
    EXPECT_EQ(factory.starts().size(), 6) << "d.uddf does not start";
    EXPECT_TRUE(wc->statusText().contains(QStringLiteral("d.uddf"))) << wc->statusText().toStdString();
    EXPECT_FALSE(wc->isImporting());

    // Nothing that can be imported: no copy offered.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(wc->canAcceptDrop(&text));
}

TEST_F(FileImports, ADroppedPictureIsWrittenAsAJpegAndAddedToTheSelectedDives)
{
    RecordingPhotos photos;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    {
        // The inner block closes the buffer before its bytes are used as drop data.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // The drop carries picture data and no file address, as when an image is dragged out of
    // another program. The window therefore has to write a file itself before it can add the
    // picture to the dives.
    QMimeData data;
    data.setData(QStringLiteral("image/png"), png);
    EXPECT_TRUE(wc->canAcceptDrop(&data));
    EXPECT_TRUE(wc->performDragOperation(&data));
    EXPECT_EQ(THFileImportTest::journal().events,
              QStringList({QStringLiteral("addTemporaryImageToSelectedDives"), QStringLiteral("updateDatasource")}));
    ASSERT_EQ(photos.temporaryImages.size(), 1);
    const QString written = photos.temporaryImages.first();
    EXPECT_TRUE(written.endsWith(QStringLiteral(".jpg")));
    // The file must not land in the test's folder, which would mean it was put beside the diver's
    // own files.
    EXPECT_FALSE(written.startsWith(dir.path()));
    // The folder is the window's own.
    EXPECT_EQ(QFileInfo(QFileInfo(written).path()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
    const QImage read(written);
    // A null image would mean the written file cannot be decoded. After that the size alone is
    // compared, 64 by 48, because JPEG is lossy and the colours may shift a little.
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), image.size());

    // Image data that states an absurd size is refused before it is decoded.
    QByteArray bmp;
    {
        QBuffer buffer(&bmp);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
    }
    // A BMP header keeps the width in the four bytes from 18 and the height in those from 22. The
    // bytes 00 00 01 00 read as 0x00010000, which is 65536, so the header claims 65536 by 65536
    // pixels. At four bytes each that is 16 GiB, while the data behind it still is that of 64 by
    // 48.
    for (int offset : {18, 22}) { // width and height, little-endian
        bmp[offset] = char(0x00);
        bmp[offset + 1] = char(0x00);
        bmp[offset + 2] = char(0x01);
        bmp[offset + 3] = char(0x00);
    }
    QMimeData bad;
    bad.setData(QStringLiteral("image/bmp"), bmp);
    EXPECT_FALSE(wc->performDragOperation(&bad));
    // Still the one picture from before: the refused data did not reach the selected dives.
    EXPECT_EQ(photos.temporaryImages.size(), 1);
}

TEST_F(FileImports, OwnXMLAndUDDFFilesArriveInTheLogbookUnderEachMode)
{
    const QString own = writeFile(dir, QStringLiteral("logbook.xml"), ownLogbook(1, 2));
    struct Case {
        THImportMode mode;
        // The count after importing the same two dives a second time: 2 + 2 = 4 where they are
        // taken again, 2 where they are recognised.
        qint64 afterSecond;
    };
    // All dives imports the file again; the other two modes find its dives known.
    for (const Case &c :
         {Case{THImportMode::AllDives, 4}, Case{THImportMode::CheckAll, 2}, Case{THImportMode::OnlyNewDives, 2}}) {
        SCOPED_TRACE(int(c.mode));
        // A fresh logbook for each mode.
        THAppTest::TemporaryStore fresh;
        // The loop uses this window and not the fixture's wc. It is declared after the store it
        // works on, so it is destroyed first at the end of each round.
        auto window = std::make_unique<THWindowController>(nullptr, fresh.coordinator);
        window->awakeFromNib();
        THImportModes::setCurrentMode(c.mode);
        THManagedObjectContext *context = window->managedObjectContext();
        // The first pass expects 2 in every mode, because the logbook is empty; the second pass
        // expects what the row says.
        for (const qint64 expected : {qint64(2), c.afterSecond}) {
            window->processFiles({own});
            // The indicator has to be visible as soon as processFiles() returns and gone once the
            // import has ended, so it is checked on both sides of the wait.
            EXPECT_TRUE(window->isProgressIndicatorShown());
            ASSERT_TRUE(THTest::waitUntil([&] { return !window->isImporting(); }, 60000));
            EXPECT_FALSE(window->isProgressIndicatorShown());
            EXPECT_EQ(context->countForFetchRequest(THFetchRequest(QStringLiteral("Dive"))), expected);
        }
    }
    EXPECT_TRUE(host.alerts.isEmpty());

    // Real UDDF files of two writers, each imported twice: the second time finds its dives known,
    // whatever the mode.
    THImportModes::setCurrentMode(THImportMode::AllDives);
    const QList<QPair<QString, qint64>> files = {{QStringLiteral("uddf/test42.uddf"), 1},
                                                 {QStringLiteral("uddf/kenozooid-logbook.uddf"), 2}};
    // Adds up over the files, since all of them go into the fixture's one logbook: 1 after the
    // first and 1 + 2 = 3 after the second. If a fixture is not found its dives are not added, so
    // the sum stays right.
    qint64 expected = 0;
    for (const auto &[name, count] : files) {
        const QString path = THTest::sharedFixture(name);
        if (path.isEmpty()) {
            std::cout << "[ SKIPPED  ] the shared fixture " << name.toStdString() << " is not on this machine\n";
            continue;
        }
        SCOPED_TRACE(name.toStdString());
        // Upper case: the extension is matched in any case.
        const QString copy = dir.filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".UDDF"));
        // The copy needs a name that is not taken yet, as QFile::copy() does not overwrite.
        ASSERT_TRUE(QFile::copy(path, copy));
        dispatch({copy});
        expected += count;
        EXPECT_EQ(dives(), expected);
        dispatch({copy});
        EXPECT_EQ(dives(), expected);
        EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("NoNewDives")));
    }
    EXPECT_TRUE(host.alerts.isEmpty());
    // Placed at the end so that the checks on the own XML files run in any case. The test counts
    // as skipped if neither UDDF fixture was found; one of them is enough to avoid it.
    if (expected == 0)
        GTEST_SKIP() << "no shared UDDF fixture is on this machine";
}

TEST_F(FileImports, PiecesOfMegabytesBeforeTheRootAndInADive)
{
    // A comment of 2 MiB before the root: the kind is told and the dive imported.
    QByteArray commented = ownLogbook(1, 1);
    // 2 << 20 is 2,097,152 bytes. A reader that looks for the root element in a first block of
    // ordinary size would not reach it and could not tell the kind of file.
    commented.insert(commented.indexOf("<dives>"), "<!--" + QByteArray(2 << 20, 'c') + "-->\n");
    dispatch({writeFile(dir, QStringLiteral("commented.xml"), commented)});
    EXPECT_EQ(dives(), 1);
    EXPECT_TRUE(host.alerts.isEmpty());

    // A note of 2 MiB in the second of three dives: that dive is named, the third imported.
    QByteArray noted = ownLogbook(10, 3);
    // The inner search finds the first dive, and the outer one starts a character after it, so it
    // returns the second.
    const qsizetype second = noted.indexOf("<dive>", noted.indexOf("<dive>") + 1);
    // The six characters skipped are those of the opening dive tag, so the note becomes the first
    // child. It contains no line break, and the line numbers of the file stay as they were.
    noted.insert(second + 6, "<notes>" + QByteArray(2 << 20, 'n') + "</notes>");
    dispatch({writeFile(dir, QStringLiteral("noted.xml"), noted)});
    // One dive from the commented file plus TEST-10 and TEST-12 make three; TEST-11 with its large
    // note is left out.
    EXPECT_EQ(dives(), 3);
    ASSERT_EQ(host.alerts.size(), 1);
    const QString words = host.alerts.first().messageText + host.alerts.first().informativeText;
    EXPECT_TRUE(words.contains(QStringLiteral("noted.xml")) && words.contains(QStringLiteral("dive at line 7")))
        << words.toStdString();
    // The run did not end complete: the status line says the import (not a download) failed.
    EXPECT_TRUE(wc->statusText().startsWith(THLocalized(QStringLiteral("ImportError")) + QStringLiteral(": ")))
        << wc->statusText().toStdString();
    EXPECT_TRUE(wc->statusText().contains(QStringLiteral("dive at line 7"))) << wc->statusText().toStdString();
}

TEST_F(FileImports, ACancelPartWayKeepsTheDivesReadSoFar)
{
    // The second file is no logbook; its alert is where the diver cancels, so the reader stops
    // before the first dive of the third file.
    class CancellingHost : public THAppTest::ScriptedInterfaceHost {
    public:
        // Cancels before the alert is answered, so the request is already set when the reader goes
        // on after it. The base class then records the alert and answers it as usual.
        AlertAnswer runModalAlert(const Alert &alert) override
        {
            if (cancel)
                cancel();
            return ScriptedInterfaceHost::runModalAlert(alert);
        }
        std::function<void()> cancel;
    } cancelling;
    // Set after construction because it needs the window. The test relies on this host receiving
    // the alerts in place of the fixture's, which is why it reads cancelling.alerts below.
    cancelling.cancel = [this] { wc->cancelImport(); };
    const QString first = writeFile(dir, QStringLiteral("a-first.xml"), ownLogbook(1, 3));
    QByteArray unreadable = ownLogbook(20, 2);
    // The file keeps its kind and its two dives, but the schema number is one the reader does not
    // take. It is thus still sent to the XML importer, and the alert comes from the middle of the
    // run.
    unreadable.replace("<schema>2.2.0</schema>", "<schema>2.2</schema>");
    const QString other = writeFile(dir, QStringLiteral("b-other.xml"), unreadable);
    // The numbers 1 to 3, 20 to 21 and 10 to 14 do not overlap. A total of 3 can therefore mean
    // one thing: the first file arrived and nothing of this one did.
    const QString whole = writeFile(dir, QStringLiteral("c-whole.xml"), ownLogbook(10, 5));
    dispatch({first, other, whole});
    EXPECT_EQ(dives(), 3);
    // A single alert, for the unreadable file; the cancel itself is reported in the status line
    // alone, with the number of dives kept.
    ASSERT_EQ(cancelling.alerts.size(), 1);
    EXPECT_TRUE((cancelling.alerts[0].messageText + cancelling.alerts[0].informativeText)
                    .contains(QStringLiteral("Invalid Schema.")));
    EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("FileImportCancelled")).arg(3));
    EXPECT_FALSE(wc->isProgressIndicatorShown());
}

TEST_F(FileImports, TheChoosersOfTheSheetsFileRows)
{
    FactoryGuard factory(allFileKinds);
    struct Case {
        const char *backend;
        const char *title;
        const char *type;
        const char *importerClass;
        QByteArray content;
        // The extensions the panel has to offer. Left empty, the row offers its own type and
        // nothing else.
        QStringList offered = {};
    };
    const QList<Case> cases = {
        // The Diving Log row offers both files it reads: the XML export and the database.
        {"divelog",
         "ChooseDiveLogTitle",
         "xml",
         "THImporter_DiveLog",
         doctype("DiveLog", THXMLFileKinds::olderLogbookSystemIdentifier) + "<DiveLog/>",
         {"xml", "sql"}},
        {"divelog", "ChooseDiveLogTitle", "sql", "THImporter_SQL", "", {"xml", "sql"}},
        {"thalvon_xml", "ChooseThalvonXMLTitle", "xml", "THImporter_ThalvonXML", ownLogbook(1, 1)},
        // The XML rows sort what was chosen by its content.
        {"shearwater", "ChooseShearwaterTitle", "xml", "THImporter_ThalvonXML", ownLogbook(1, 1)},
        {"liquivision_lvd", "ChooseLiquivisionLogTitle", "lvd", "THImporter_Liquivision", ""},
        {"sdm", "ChooseSDMTitle", "sde", "THImporter_Suunto", ""},
        {"dm4database", "ChooseDM4Title", "bak", "THImporter_Suunto", "", {"bak", "db"}},
        // The database under its own name, and a file of another kind chosen in a row: each is
        // imported as what its name says.
        {"dm4database", "ChooseDM4Title", "db", "THImporter_Suunto", "", {"bak", "db"}},
        {"sdm", "ChooseSDMTitle", "sql", "THImporter_SQL", "", {"sde"}},
        {"udcf", "ChooseUDCFTitle", "udcf", "THImporter_UDCF", ""},
        {"uddf", "ChooseUDDFTitle", "uddf", "THImporter_UDDF", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.backend);
        // Each case gets its own folder, so the remembered directory checked below cannot be left
        // over from the case before. The number is raised in the next statement, after both uses.
        QDir(dir.path()).mkpath(QString::number(n));
        const QString path =
            writeFile(dir, QStringLiteral("%1/chosen.%2").arg(n++).arg(QLatin1String(c.type)), c.content);
        // Set anew in every round, because choosing a file in the previous round replaced it.
        THSettings::shared().setValue(QStringLiteral("defaultImportDirectory"), QStringLiteral("/start/here"));
        // Cancelled: nothing.
        host.openPanelAnswer.reset();
        wc->performImportWithBackend(QLatin1String(c.backend), QStringLiteral("Files"), QStringLiteral("Row"));
        ASSERT_FALSE(host.openPanels.isEmpty());
        EXPECT_EQ(host.openPanels.last().title, THLocalized(QLatin1String(c.title)));
        EXPECT_EQ(host.openPanels.last().allowedExtensions,
                  c.offered.isEmpty() ? QStringList{QLatin1String(c.type)} : c.offered);
        EXPECT_EQ(host.openPanels.last().startingFolder, QStringLiteral("/start/here"));
        EXPECT_FALSE(host.openPanels.last().allowsMultipleSelection);
        EXPECT_FALSE(wc->isImporting());
        // Chosen: the folder is remembered and the file imported as what it is.
        host.openPanelAnswer = QStringList{path};
        const qsizetype before = factory.starts().size();
        wc->performImportWithBackend(QLatin1String(c.backend), QStringLiteral("Files"), QStringLiteral("Row"));
        // Checked before the wait: the folder is remembered when the file is chosen, whether or
        // not the import later succeeds.
        EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultImportDirectory")), QFileInfo(path).path());
        ASSERT_TRUE(waitForImportEnd());
        ASSERT_EQ(factory.starts().size(), before + 1);
        EXPECT_EQ(factory.starts().last().importerClass, QLatin1String(c.importerClass));
    }

    // The Oceanic row: text files, or a folder of them, after the diver said which.
    const QString folder = dir.filePath(QStringLiteral("oceanic"));
    QDir().mkpath(folder);
    const QString one = writeFile(dir, QStringLiteral("oceanic/1.txt")),
                  two = writeFile(dir, QStringLiteral("oceanic/2.txt"));
    // The row first asks what will be chosen. Button 0 is files, 1 is a folder and 2 is cancel, so
    // every call needs its answer queued beforehand.
    host.answerNext(0);
    host.openPanelAnswer = QStringList{one, two};
    wc->performImportWithBackend(QStringLiteral("oceanic_txt"), QStringLiteral("Oceanic"), QStringLiteral("Text"));
    EXPECT_TRUE(host.openPanels.last().allowsMultipleSelection);
    EXPECT_TRUE(host.openPanels.last().canChooseFiles);
    ASSERT_TRUE(waitForImportEnd());
    EXPECT_EQ(factory.starts().last().paths, QStringList({one, two}));
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultImportDirectory")), folder);
    host.answerNext(1);
    host.openPanelAnswer = QStringList{folder};
    wc->performImportWithBackend(QStringLiteral("oceanic_txt"), QStringLiteral("Oceanic"), QStringLiteral("Text"));
    EXPECT_TRUE(host.openPanels.last().canChooseFolders);
    EXPECT_FALSE(host.openPanels.last().canChooseFiles);
    ASSERT_TRUE(waitForImportEnd());
    EXPECT_EQ(factory.starts().last().importerClass, QStringLiteral("THImporter_Pelagic"));
    // The importer is given the folder itself and not the text files inside it, so going through
    // them is left to the importer.
    EXPECT_EQ(factory.starts().last().paths, QStringList{folder});
    // The folder itself is remembered.
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultImportDirectory")), folder);
    const qsizetype panels = host.openPanels.size();
    host.answerNext(2); // cancel
    wc->performImportWithBackend(QStringLiteral("oceanic_txt"), QStringLiteral("Oceanic"), QStringLiteral("Text"));
    // Cancelling the question must end the matter: no further panel has been opened.
    EXPECT_EQ(host.openPanels.size(), panels);
}

TEST_F(FileImports, TheDivesoftComputerMountedAsADisk)
{
    FactoryGuard factory(allFileKinds);
    const QString volume = dir.filePath(QStringLiteral("INTERNAL"));
    QDir().mkpath(volume);
    // Puts a folder of the test in the place of the mounted disks, so the result does not depend
    // on what is plugged into the machine.
    wc->setDivesoftVolumeRoots(QStringList{volume});

    // The disk is there but has no DIVELOG folder, which counts as no computer found.
    wc->importDivesoftFiles();
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_TRUE((host.alerts.last().messageText + host.alerts.last().informativeText)
                    .contains(THLocalized(QStringLiteral("DivesoftNotFound"))));
    EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("DivesoftNotFound")));

    // With the folder present but without a log in it, the message changes to no dives. The text
    // file beside the logs must not be taken for one.
    QDir(volume).mkpath(QStringLiteral("DIVELOG"));
    writeFile(dir, QStringLiteral("INTERNAL/DIVELOG/notes.txt"));
    wc->importDivesoftFiles();
    ASSERT_EQ(host.alerts.size(), 2);
    EXPECT_TRUE((host.alerts.last().messageText + host.alerts.last().informativeText)
                    .contains(THLocalized(QStringLiteral("DivesoftNoDives"))));
    EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("DivesoftNoDives")));
    EXPECT_FALSE(wc->isImporting());

    // The computer numbers its logs; they are read in that order.
    const QString c = writeFile(dir, QStringLiteral("INTERNAL/DIVELOG/00000003.DLF"));
    const QString a = writeFile(dir, QStringLiteral("INTERNAL/DIVELOG/00000001.dlf"));
    const QString b = writeFile(dir, QStringLiteral("INTERNAL/DIVELOG/00000002.dlf"));
    wc->importDivesoftFiles();
    ASSERT_TRUE(waitForImportEnd());
    ASSERT_EQ(factory.starts().size(), 1);
    EXPECT_EQ(factory.starts()[0].importerClass, QStringLiteral("THImporter_Divesoft"));
    EXPECT_EQ(factory.starts()[0].paths, QStringList({a, b, c}));
    // The two alerts of the earlier attempts and no new one.
    EXPECT_EQ(host.alerts.size(), 2);
}

namespace {

// A zip archive made entry by entry; a link entry is a symbolic link by its Unix attributes.
struct ZipEntry {
    QByteArray name;
    QByteArray data;
    bool link = false;
};

bool makeZip(const QString &path, const QList<ZipEntry> &entries)
{
    int code = 0;
    // ZIP_TRUNCATE drops what an existing file of that name held, so the archive contains the
    // given entries and nothing older.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        return false;
    for (const ZipEntry &entry : entries) {
        // The last argument 0 leaves the bytes with the caller. libzip reads them when the archive
        // is closed, so the entries have to stay alive and unchanged until then.
        zip_source_t *source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8);
        // Once added, the source belongs to the archive. If adding fails it still belongs to this
        // function, so it is freed here, and the archive is discarded without being written.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        // The Unix mode sits in the upper 16 bits of the attributes. Octal 0120777 is the file
        // type of a symbolic link, 0120000, with the permissions 0777; the entry's data is then
        // the link's target.
        if (entry.link)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
    }
    // Nothing is written to disk before this call, so its result tells whether the file exists at
    // all.
    return zip_close(archive) == 0;
}

}

TEST_F(FileImports, TheDiveMateBackupIsUnpackedAndCheckedInAPrivateFolder)
{
    const QByteArray database = "SQLite format 3\0 a small database";
    // Computed from the same bytes that go into the archives, so the good rows match by
    // construction.
    const QByteArray digest = THUtilities::md5FromData(database).toLatin1();
    using Result = THDiveMateBackup::Result;
    struct Case {
        const char *name;
        QList<ZipEntry> entries;
        Result result;
    };
    // Case and white space around the 32 digits do not matter, but a further word, 31 digits or no
    // digest file at all fail the check. In the rows with a bad path or a link, the database and
    // its digest are right, so that one entry alone can be the cause of the failure.
    const QList<Case> cases = {
        {"good", {{"DiveMate.sqlite", database}, {"hash.md5", digest}}, Result::Unpacked},
        {"bad hash", {{"DiveMate.sqlite", database}, {"hash.md5", QByteArray(32, 'a')}}, Result::ChecksumFailed},
        {"line break after the digits", {{"DiveMate.sqlite", database}, {"hash.md5", digest + "\n"}}, Result::Unpacked},
        {"upper case, blanks and CR LF around",
         {{"DiveMate.sqlite", database}, {"hash.md5", " \t" + digest.toUpper() + "\r\n"}},
         Result::Unpacked},
        {"a word after the digits",
         {{"DiveMate.sqlite", database}, {"hash.md5", digest + " x"}},
         Result::ChecksumFailed},
        {"the digits cut short",
         {{"DiveMate.sqlite", database}, {"hash.md5", digest.left(31) + "\n"}},
         Result::ChecksumFailed},
        {"no digest", {{"DiveMate.sqlite", database}}, Result::ChecksumFailed},
        {"climbing out",
         {{"DiveMate.sqlite", database}, {"hash.md5", digest}, {"../x", "outside"}},
         Result::UnzipFailed},
        {"absolute",
         {{"/tmp/thalvon-absolute-entry", "outside"}, {"DiveMate.sqlite", database}, {"hash.md5", digest}},
         Result::UnzipFailed},
        {"link",
         {{"DiveMate.sqlite", database}, {"hash.md5", digest}, {"l", "/etc/passwd", true}},
         Result::UnzipFailed},
        {"bomb", {{"DiveMate.sqlite", QByteArray(3 << 20, '\0')}, {"hash.md5", digest}}, Result::UnzipFailed},
    };
    THZipArchive::Limits limits = THDiveMateBackup::defaultLimits();
    // Lowered to 1,048,576 bytes so that a small file can exceed it: the bomb row unpacks to
    // 3,145,728 zero bytes. Its digest does not match either, so the expected UnzipFailed also
    // shows that the size is judged before the checksum.
    limits.maxTotalBytes = 1 << 20;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The target is one level below the case's folder. An entry named ../x would land in that
        // folder, where the listing below would show it.
        const QString base = dir.filePath(QStringLiteral("case%1").arg(n++));
        QDir().mkpath(base + QStringLiteral("/unpacked"));
        const QString backup = base + QStringLiteral("/backup.backup");
        ASSERT_TRUE(makeZip(backup, c.entries));
        // Cast to int so that a failure prints numbers; a scoped enum has no stream output of its
        // own.
        EXPECT_EQ(int(THDiveMateBackup::unpack(backup, base + QStringLiteral("/unpacked"), limits)), int(c.result));
        // Nothing beside the folder.
        EXPECT_EQ(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList({QStringLiteral("backup.backup"), QStringLiteral("unpacked")}));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
    }
    // An absolute entry name would write here, outside every folder the loop looks at.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/thalvon-absolute-entry")));
    EXPECT_EQ(THDiveMateBackup::errorKey(Result::UnzipFailed), QStringLiteral("DiveMateUnzip"));
    EXPECT_EQ(THDiveMateBackup::errorKey(Result::ChecksumFailed), QStringLiteral("DiveMateChecksum"));

    // Through the window: the importer is given the unpacked folder, removed when it ends.
    FactoryGuard factory(allFileKinds);
    QString seenFolder;
    const QString good = dir.filePath(QStringLiteral("good.BACKUP"));
    ASSERT_TRUE(makeZip(good, cases[0].entries));
    dispatch({good});
    ASSERT_EQ(factory.starts().size(), 1);
    seenFolder = factory.starts()[0].filename;
    EXPECT_EQ(factory.starts()[0].importerClass, QStringLiteral("THImporter_Divemate"));
    // The folder has to be the window's own and not one beside the backup the diver chose.
    EXPECT_FALSE(seenFolder.startsWith(dir.path()));
    // Waits instead of checking once, since the folder may be removed shortly after the import has
    // ended.
    EXPECT_TRUE(THTest::waitUntil([&] { return !QFileInfo::exists(seenFolder); }));
    // A second run gets a fresh folder.
    dispatch({good});
    ASSERT_EQ(factory.starts().size(), 2);
    EXPECT_NE(factory.starts()[1].filename, seenFolder);

    // A backup that fails its check is named with the reason; the check runs off the window's
    // thread, the import counting as running meanwhile.
    const QString bad = dir.filePath(QStringLiteral("bad.backup"));
    ASSERT_TRUE(makeZip(bad, cases[1].entries));
    // The alert is raised after processFiles() has returned. It can be counted below because
    // isImporting() stays true until the check is done.
    wc->processFiles({bad});
    ASSERT_TRUE(waitForImportEnd());
    ASSERT_EQ(host.alerts.size(), 1);
    const QString said = host.alerts[0].messageText + host.alerts[0].informativeText;
    EXPECT_TRUE(said.contains(THLocalized(QStringLiteral("DiveMateChecksum"))));
    EXPECT_TRUE(said.contains(QStringLiteral("bad.backup: "))) << said.toStdString();
    // The two good runs; the backup that failed its check did not reach an importer.
    EXPECT_EQ(factory.starts().size(), 2);

    // A backup whose database would unpack to 900 MB is refused before anything is written.
    const QString bomb = THTest::sharedFixture(QStringLiteral("hostile/readers/divemate-bomb-900MB.backup"));
    if (bomb.isEmpty()) {
        std::cout << "[ SKIPPED  ] the shared hostile backup is not on this machine\n";
        // A plain return and not GTEST_SKIP, so the test still counts as passed for everything
        // checked above.
        return;
    }
    QString reason;
    QTemporaryDir unpacked;
    // Uses the real limits this time, not the lowered ones, so the 256 MB in the expected reason
    // is the limit the window works with.
    EXPECT_EQ(THDiveMateBackup::unpack(bomb, unpacked.path(), THDiveMateBackup::defaultLimits(), &reason),
              THDiveMateBackup::Result::UnzipFailed);
    EXPECT_EQ(reason, QStringLiteral("The archive unpacks to more than 256 MB."));
    // An empty folder shows that the archive was refused as a whole, with no entries unpacked up
    // to the limit first.
    EXPECT_TRUE(QDir(unpacked.path()).isEmpty());
    wc->processFiles({bomb});
    ASSERT_TRUE(waitForImportEnd());
    ASSERT_EQ(host.alerts.size(), 2);
    EXPECT_TRUE(host.alerts[1].informativeText.contains(QStringLiteral("divemate-bomb-900MB.backup"))
                || host.alerts[1].messageText.contains(QStringLiteral("divemate-bomb-900MB.backup")));
    EXPECT_EQ(factory.starts().size(), 2);
}

// The gear list written as CSV and the dive sites as KML: golden files, read back by other
// programs' parsers where this machine has them, and the window's commands around them.

#include "app/THAppTestSupport.h"
#include "app/THArrayController.h"
#include "app/THCatalogueExport.h"
#include "app/THWindowController.h"
#include "interchange/THCatalogueListReader.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"
#include "util/THUtilities.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Answers every save panel with the next scripted path (none left: cancelled).
class SavingHost : public THAppTest::ScriptedInterfaceHost {
public:
    // The panel is recorded before an answer is chosen, so a cancelled request still shows in
    // savePanels, where a test can check its extension filter and starting folder.
    std::optional<QString> runSavePanel(const SavePanel &panel) override
    {
        savePanels.append(panel);
        // An empty list is the cancelled case and must be tested first, because takeFirst() may
        // not be called on an empty QList.
        if (paths.isEmpty())
            return std::nullopt;
        // Each path answers one panel and is then gone, so a test that opens a second panel
        // without adding a path gets a cancel.
        return paths.takeFirst();
    }
    QStringList paths;
    QList<SavePanel> savePanels;
};

// Runs a program with input on its standard input; nothing when the program is not installed.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    // Only a program that is not installed gives nothing, which callers turn into a skipped test.
    // A program that is found but goes wrong gives bytes instead, so it cannot pass for a missing
    // one.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // Closing the channel sends end of input. A script that reads standard input to its end would
    // otherwise wait until the 30 second limit below.
    process.closeWriteChannel();
    // A timeout, a failed start or a non-zero exit code comes back as "failed: " and the error
    // output. The caller's comparison then fails and prints the reason.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QByteArray("failed: ") + process.readAllStandardError();
    return process.readAllStandardOutput();
}

// Gives each test a window controller on a store of its own, with helpers that insert gear, sites
// and service records into the controller's context. Members are destroyed in reverse order of
// declaration, so the controller goes before the store and the host, and the settings guard goes
// last. Keep that order when adding members.
class CatalogueExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        THAppTest::prepareApplication();
        // Stored before the controller is built, so that both its constructor and awakeFromNib()
        // run with the first launch flag already off.
        THSettings::shared().setValue(QStringLiteral("THFirstLaunch"), false);
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->awakeFromNib();
        context = wc->managedObjectContext();
    }
    // Applies the values by key on top of what the model gives a new item, so keys left out keep
    // the model's defaults. To test a missing value, pass the key with an empty QVariant. The
    // context holds the object; the caller does not delete it.
    THGearItem *gear(const QVariantMap &values)
    {
        auto *item = context->insertNewObject<THGearItem>(THGearItem::entityName());
        for (auto it = values.begin(); it != values.end(); ++it)
            item->setValueForKey(it.key(), it.value());
        return item;
    }
    THDiveSite *site(const QVariantMap &values)
    {
        auto *s = context->insertNewObject<THDiveSite>(THDiveSite::entityName());
        for (auto it = values.begin(); it != values.end(); ++it)
            s->setValueForKey(it.key(), it.value());
        return s;
    }
    // Sets the link from the record's side only. The gear export reports the date as the item's
    // last service, so these tests also rely on the item seeing the records that point to it.
    void service(THGearItem *item, const QDateTime &when)
    {
        THManagedObject *record = context->insertNewObjectForEntityForName(QStringLiteral("ServiceRecord"));
        record->setValueForKey(THServiceRecordKeys::serviceDate, when);
        record->setObjectForKey(THServiceRecordKeys::relationshipGearItem, item);
    }

    // Names the two settings these tests write: the first in SetUp, the second in the test of the
    // window's commands.
    THAppTest::SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("defaultSaveDirectory")}};
    SavingHost host;
    THAppTest::TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
    // Borrowed from the window controller, so it is valid only while wc lives.
    THManagedObjectContext *context = nullptr;
    QTemporaryDir dir;
};

}

// Compares the exact bytes first, then has an independent CSV reader parse them, so that both the
// layout and the quoting are checked.
TEST_F(CatalogueExport, GearCSVIsGoldenAndParsesBack)
{
    const QByteArray header = "Manufacturer, Name, Type, Serial, Weight, Purchase Date, Purchase Price, Shop, "
                              "Warranty, Last Service\n";
    // With no items the result is the header line with its newline, not an empty file.
    EXPECT_EQ(THCatalogueExport::gearCSV({}), header);

    const QDateTime purchase(QDate(2021, 3, 4), QTime(12, 0));
    // The name holds both characters that need care in CSV: a comma, which must not split the
    // field, and quotes, which are doubled inside a quoted field. The numbers check rounding and
    // padding: weight 1.456 becomes 1.46 and price 499.5 becomes 499.50.
    THGearItem *regulator = gear({{THGearItemKeys::manufacturer, QStringLiteral("Apeks")},
                                  {THGearItemKeys::name, QStringLiteral("XTX \"50\", cold")},
                                  {THGearItemKeys::type, QStringLiteral("Regulator")},
                                  {THGearItemKeys::serial, QStringLiteral("S-1")},
                                  {THGearItemKeys::weight, 1.456},
                                  {THGearItemKeys::datePurchase, purchase},
                                  {THGearItemKeys::price, 499.5},
                                  {THGearItemKeys::purchasedFrom, QStringLiteral("Shop & Co")},
                                  {THGearItemKeys::warranty, QStringLiteral("2 years")}});
    // The newer service is added first on purpose. Taking the record added last would give
    // 2022-01-02, while the expected column holds the latest date, 2023-05-01.
    service(regulator, QDateTime(QDate(2023, 5, 1), QTime(9, 0)));
    service(regulator, QDateTime(QDate(2022, 1, 2), QTime(9, 0)));
    // A new item is dated today by the model; this one has no purchase date at all.
    THGearItem *bare = gear({{THGearItemKeys::datePurchase, QVariant()}});
    const QByteArray csv = THCatalogueExport::gearCSV({regulator, bare});
    // Text and dates are quoted and numbers are not. The item without values shows the difference:
    // missing text and a missing date become "", while a missing weight or price becomes 0.00.
    EXPECT_EQ(csv.toStdString(),
              header.toStdString()
                  + "\"Apeks\", \"XTX \"\"50\"\", cold\", \"Regulator\", \"S-1\", 1.46, \"2021-03-04\", 499.50, "
                    "\"Shop & Co\", \"2 years\", \"2023-05-01\"\n"
                    "\"\", \"\", \"\", \"\", 0.00, \"\", 0.00, \"\", \"\", \"\"\n");

    // Python's csv module reads the same ten fields back (the blank after each comma is part of
    // the writer's layout, which the reader is told to skip).
    const auto parsed =
        run(QStringLiteral("python3"),
            {QStringLiteral("-c"), QStringLiteral("import csv,sys,json; print(json.dumps(list(csv.reader(sys.stdin, "
                                                  "skipinitialspace=True))))")},
            csv);
    // The golden comparison has already run by now, so a machine without Python loses only the
    // second check.
    if (!parsed)
        GTEST_SKIP() << "python3 is not on this machine";
    // The csv module returns each field as text, so 1.46 comes back as "1.46" in the JSON.
    // Trimming removes the newline that print adds.
    EXPECT_EQ(parsed->trimmed().toStdString(),
              std::string(R"([["Manufacturer", "Name", "Type", "Serial", "Weight", "Purchase Date", "Purchase Price", )"
                          R"("Shop", "Warranty", "Last Service"], ["Apeks", "XTX \"50\", cold", "Regulator", "S-1", )"
                          R"("1.46", "2021-03-04", "499.50", "Shop & Co", "2 years", "2023-05-01"], ["", "", "", "", )"
                          R"("0.00", "", "0.00", "", "", ""]])"));
}

TEST_F(CatalogueExport, SitesKMLIsGoldenAndReadsBack)
{
    // The name carries characters that XML must escape, and the control character 0x01, which XML
    // 1.0 does not allow and which is gone from the expected output. The notes contain "]]>", the
    // sequence that ends a CDATA section.
    THDiveSite *reef = site({{THDiveSiteKeys::country, QStringLiteral("Egypt")},
                             {THDiveSiteKeys::location, QStringLiteral("Dahab")},
                             {THDiveSiteKeys::name, QStringLiteral("Fish & <Chips> \"bay\"\x01")},
                             {THDiveSiteKeys::notes, QStringLiteral("Deep ]]> shallow & <b>")},
                             {THDiveSiteKeys::gpsLat, 28.5722},
                             {THDiveSiteKeys::gpsLon, 34.5369}});
    THDiveSite *bare = site({{THDiveSiteKeys::name, QStringLiteral("No position")}});
    THDiveSite *early = site({{THDiveSiteKeys::country, QStringLiteral("Egypt")},
                              {THDiveSiteKeys::location, QStringLiteral("Dahab")},
                              {THDiveSiteKeys::name, QStringLiteral("Canyon")}});
    // The input order differs from the sorted one. Canyon and the fish site share country and
    // location, so the name decides between them; the site without a country comes before both.
    const QList<THDiveSite *> sorted = THCatalogueExport::sortedSites({reef, early, bare});
    EXPECT_EQ(sorted, QList<THDiveSite *>({bare, early, reef})) << "by country, location, name; missing first";

    const QByteArray kml = THCatalogueExport::sitesKML(sorted);
    // KML puts longitude first, so latitude 28.5722 and longitude 34.5369 become
    // 34.536900,28.572200, and a site without a position gets zeros. The "]]>" in the notes is
    // split over two CDATA sections: the first ends after "]]" and the second begins with ">", so
    // neither contains the closing sequence.
    EXPECT_EQ(kml.toStdString(),
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                          "  <Document>\n"
                          "    <name>Thalvon</name>\n"
                          "    <Folder>\n"
                          "    <name>All Sites</name>\n"
                          "      <Placemark>\n"
                          "        <name>No position</name>\n"
                          "        <description></description>\n"
                          "        <Point>\n"
                          "          <coordinates>0.000000,0.000000</coordinates>\n"
                          "        </Point>\n"
                          "      </Placemark>\n"
                          "      <Placemark>\n"
                          "        <name>Canyon</name>\n"
                          "        <description></description>\n"
                          "        <Point>\n"
                          "          <coordinates>0.000000,0.000000</coordinates>\n"
                          "        </Point>\n"
                          "      </Placemark>\n"
                          "      <Placemark>\n"
                          "        <name>Fish &amp; &lt;Chips&gt; \"bay\"</name>\n"
                          "        <description><![CDATA[Deep ]]]]><![CDATA[> shallow & <b>]]></description>\n"
                          "        <Point>\n"
                          "          <coordinates>34.536900,28.572200</coordinates>\n"
                          "        </Point>\n"
                          "      </Placemark>\n"
                          "    </Folder>\n"
                          "  </Document>\n"
                          "</kml>\n"));

    // Read back by the application's own guarded reader and, where installed, by xmllint.
    const QString path = dir.filePath(QStringLiteral("sites.kml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kml);
    // Closing writes out what is still buffered; the two readers below open the file by its path
    // and need it complete.
    file.close();
    QList<THKMLPlacemark> placemarks;
    ASSERT_EQ(THCatalogueListReader::readKMLPlacemarks(path, &placemarks).status, THCatalogueListReader::Status::Read);
    ASSERT_EQ(placemarks.size(), 3);
    // The reader undoes the escaping, so the name equals the original except for the dropped
    // control character.
    EXPECT_EQ(placemarks[2].name, QStringLiteral("Fish & <Chips> \"bay\""));
    EXPECT_DOUBLE_EQ(placemarks[2].latitude, 28.5722);
    // KML elements are in a default namespace, so a plain "description" would match nothing and
    // local-name() is used. The parentheses make last() pick the last description in the whole
    // document, not the last in each placemark. string() joins the two CDATA sections again.
    const auto description =
        run(QStringLiteral("xmllint"),
            {QStringLiteral("--xpath"), QStringLiteral("string((//*[local-name()='description'])[last()])"), path});
    if (!description)
        GTEST_SKIP() << "xmllint is not on this machine";
    EXPECT_EQ(description->trimmed().toStdString(), "Deep ]]> shallow & <b>");
}

// Runs the exports in one sequence on one host, whose lists of panels, notifications and alerts
// keep growing. The counts checked further down therefore include the earlier steps, and a new
// step in the middle changes them.
TEST_F(CatalogueExport, TheWindowsCommandsWriteNotifyAndRememberTheFolder)
{
    THSettings::shared().setValue(QStringLiteral("defaultSaveDirectory"), dir.path());
    // Cancelled (chosen from the File menu): nothing, not even the folder.
    QAction *gearItem = nullptr;
    QAction *sitesItem = nullptr;
    for (QAction *item : wc->fileMenu()->actions()) {
        if (item->objectName() == QLatin1String("exportGearAsCSV"))
            gearItem = item;
        if (item->objectName() == QLatin1String("exportSitesKML"))
            sitesItem = item;
    }
    // Both actions are found by object name and triggered later, so a missing one has to end the
    // test here.
    ASSERT_TRUE(gearItem && sitesItem);
    // No path has been scripted yet, so the panel answers as cancelled.
    gearItem->trigger();
    ASSERT_EQ(host.savePanels.size(), 1);
    EXPECT_EQ(host.savePanels[0].allowedExtensions, QStringList{QStringLiteral("csv")});
    EXPECT_EQ(host.savePanels[0].startingFolder, dir.path());
    EXPECT_TRUE(host.notifications.isEmpty());

    // An empty gear list: the header alone, and the "one" text.
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    // A folder different from the stored one, so that the change of defaultSaveDirectory after a
    // successful export can be seen.
    const QString out = dir.filePath(QStringLiteral("out"));
    host.paths = {out + QStringLiteral("/gear.csv")};
    wc->exportGearAsCSV();
    EXPECT_EQ(THSettings::shared().stringValue(QStringLiteral("defaultSaveDirectory")), out);
    QFile csv(out + QStringLiteral("/gear.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll().count('\n'), 1);
    ASSERT_EQ(host.notifications.size(), 1);
    EXPECT_EQ(host.notifications[0], qMakePair(THLocalized(QStringLiteral("ExportComplete")),
                                               THLocalized(QStringLiteral("GearExportCompleteOne"))));

    // Two items, in name order.
    gear({{THGearItemKeys::name, QStringLiteral("Wing")}});
    // Inserted after "Wing", so insertion order would put the two the wrong way round.
    gear({{THGearItemKeys::name, QStringLiteral("Fins")}});
    host.paths = {out + QStringLiteral("/gear2.csv")};
    wc->exportGearAsCSV();
    QFile csv2(out + QStringLiteral("/gear2.csv"));
    ASSERT_TRUE(csv2.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv2.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith("\"\", \"Fins\""));
    EXPECT_EQ(host.notifications.last().second, THLocalized(QStringLiteral("GearExportComplete")).arg(2));

    // A write that fails shows its error and posts nothing.
    host.paths = {dir.filePath(QStringLiteral("missing/folder/gear.csv"))};
    wc->exportGearAsCSV();
    ASSERT_EQ(host.alerts.size(), 1);
    // Still the two from gear.csv and gear2.csv.
    EXPECT_EQ(host.notifications.size(), 2);

    // No sites: no file. Then sites are written sorted, with their count.
    host.paths = {out + QStringLiteral("/none.kml")};
    wc->exportSitesKML();
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/none.kml")));
    // Inserted as B then A, so that the expected A in front proves the sorting.
    site({{THDiveSiteKeys::name, QStringLiteral("B")}});
    site({{THDiveSiteKeys::name, QStringLiteral("A")}});
    // Loads the two new sites into the sites controller before the command runs.
    wc->sitesArrayController()->fetch();
    // Replaces the whole list, so a path left over from the export without sites cannot answer
    // this panel.
    host.paths = {out + QStringLiteral("/sites.kml")};
    sitesItem->trigger();
    QList<THKMLPlacemark> placemarks;
    ASSERT_EQ(THCatalogueListReader::readKMLPlacemarks(out + QStringLiteral("/sites.kml"), &placemarks).status,
              THCatalogueListReader::Status::Read);
    ASSERT_EQ(placemarks.size(), 2);
    EXPECT_EQ(placemarks[0].name, QStringLiteral("A"));
    EXPECT_EQ(host.notifications.last().second, THLocalized(QStringLiteral("SiteExportComplete")).arg(2));

    host.paths = {dir.filePath(QStringLiteral("missing/folder/sites.kml"))};
    wc->exportSitesKML();
    ASSERT_EQ(host.alerts.size(), 2);
    // Takes the part of the localized text before its %1 placeholder, so the check does not depend
    // on the error detail, and accepts it in either text of the alert.
    EXPECT_TRUE(host.alerts[1].informativeText.contains(
                    THLocalized(QStringLiteral("SiteExportFailed")).section(QStringLiteral("%1"), 0, 0))
                || host.alerts[1].messageText.contains(
                    THLocalized(QStringLiteral("SiteExportFailed")).section(QStringLiteral("%1"), 0, 0)));
    // Two gear files and one site file have been announced; the failed exports added nothing.
    EXPECT_EQ(host.notifications.size(), 3);
}

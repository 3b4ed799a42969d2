/*
 * Drives the download sheet, the recent downloads menu and the end of an import in a
 * THWindowController, with a scripted host that answers and records alerts, file choosers and
 * notifications. Each window test gets a new controller fed with a small model list, and the
 * expected brands, models and back ends are read off that list. Choices travel through the shared
 * settings: a test writes keys such as import.brand and import.model first and then opens the
 * sheet, which shows what it finds there and may store a replacement. One test needs no window and
 * checks the shipped model list against the controller's table of back ends.
 */
#include "app/THAppTestSupport.h"
#include "app/THImporterFactory.h"
#include "app/THWindowController.h"
#include "platform/THLocalization.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSet>

namespace {

using THAppTest::ScriptedInterfaceHost;
using THAppTest::SettingsGuard;
using THAppTest::TemporaryStore;

// Builds one row in the shape of the shipped list, a map with the keys "model" and "backend",
// which are also the keys read from models.json below.
QVariantMap entry(const char *model, const char *backend)
{
    return {{QStringLiteral("model"), QString::fromUtf8(model)},
            {QStringLiteral("backend"), QString::fromUtf8(backend)}};
}

// A small model list: brands in no particular letter case, one brand without models.
QVariantMap testModels()
{
    // Some rows are there for a single test: "warp-drive" is no key of the back end table, the two
    // Cobalt models share one back end, and "Thalvon XML" opens a file chooser instead of talking
    // to a computer. A change here shifts the expected lists and defaults below.
    return {
        {QStringLiteral("suunto"), QVariantList{entry("D4i", "d9"), entry("Vyper", "vyper")}},
        {QStringLiteral("Atomic Aquatics"), QVariantList{entry("Cobalt", "cobalt"), entry("Cobalt 2", "cobalt")}},
        {QStringLiteral("Mares"), QVariantList{entry("Puck", "puck"), entry("Broken", "warp-drive")}},
        {QStringLiteral("Empty"), QVariantList{}},
        {QStringLiteral("Thalvon"), QVariantList{entry("Thalvon XML", "thalvon_xml")}},
    };
}

// Members are destroyed in reverse order: the controller goes first, while the store whose
// coordinator it was given and the host still exist, and the settings guard goes last. Keep wc at
// the end.
class ImportWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to run before the controller is made, because Qt widgets need an application object.
        THAppTest::prepareApplication();
        wc = std::make_unique<THWindowController>(nullptr, store.coordinator);
        wc->setCachedModelInformation(testModels());
        wc->buildDownloadButton();
    }

    // The settings are shared by the whole process. The tests write these keys, and several expect
    // them to be unset at the start ("No Recent Devices", the first brand chosen). A test that
    // writes another key must name it here too.
    SettingsGuard settings{{QStringLiteral("import.brand"), QStringLiteral("import.model"),
                            QStringLiteral("import.mode"), QStringLiteral("warnBeforeDownloadingCobalt"),
                            QStringLiteral("recentDownloads"), QStringLiteral("import.lastBrand"),
                            QStringLiteral("import.lastModel")}};
    ScriptedInterfaceHost host;
    TemporaryStore store;
    std::unique_ptr<THWindowController> wc;
};

}

// Collects the keys of the back end table, then walks each brand's models, checking that the name
// is not empty, that the back end is in the table and that no model is listed twice. The back ends
// met on the way are gathered for the final check in the other direction, from the table to the
// list.
TEST(ModelList, EveryShippedModelNamesAKnownBackend)
{
    QFile file(QStringLiteral(":/models.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    ASSERT_TRUE(document.isObject());
    QSet<QString> known;
    for (const THWindowController::Backend &row : THWindowController::backendTable())
        known.insert(row.key);
    // The set merges equal keys, so this also fails when a new row repeats an existing key. The
    // number has to be raised together with the table.
    EXPECT_EQ(known.size(), 49);
    const QVariantMap models = document.object().toVariantMap();
    EXPECT_GT(models.size(), 10);
    QSet<QString> used;
    for (auto it = models.begin(); it != models.end(); ++it) {
        // Started anew for each brand, so two brands may sell a model of the same name.
        QSet<QString> names;
        for (const QVariant &e : it.value().toList()) {
            const QVariantMap map = e.toMap();
            const QString model = map.value(QStringLiteral("model")).toString();
            const QString backend = map.value(QStringLiteral("backend")).toString();
            EXPECT_FALSE(model.isEmpty()) << it.key().toStdString();
            EXPECT_TRUE(known.contains(backend)) << it.key().toStdString() << " " << model.toStdString();
            // One model under two spellings ("Veo 180NX", "Veo 180 NX") is listed once: names
            // are compared without blanks, punctuation or letter case.
            QString spelling = model.toLower();
            // Both spellings above become "veo180nx". Signs such as "+" are dropped as well, so
            // two models of one brand that differ only by a "+" would count as the same.
            spelling.removeIf([](QChar ch) { return !ch.isLetterOrNumber(); });
            EXPECT_FALSE(names.contains(spelling)) << "twice: " << it.key().toStdString() << " " << model.toStdString();
            names.insert(spelling);
            used.insert(backend);
        }
    }
    // Every wired importer of the table is reachable from the list.
    for (const char *key :
         {"atom2",    "veo250", "vtpro",    "f10",  "d9",     "d9tx",  "vyper",  "vyper2", "spyder", "g2",
          "meridian", "goa",    "leonardo", "nemo", "iconhd", "ostc3", "cobalt", "av1",    "idive",  "ix3m"})
        EXPECT_TRUE(used.contains(QString::fromLatin1(key))) << key;
}

TEST_F(ImportWindow, BrandsAreSortedWithoutLetterCaseAndModelsKeepTheirOrder)
{
    // The map itself orders its keys by character code, which would put "suunto" after "Thalvon";
    // the expected order shows that the controller sorts again without regard to case.
    EXPECT_EQ(wc->brands(), QStringList({"Atomic Aquatics", "Empty", "Mares", "suunto", "Thalvon"}));
    EXPECT_EQ(wc->modelsForVendor(QStringLiteral("suunto")), QStringList({"D4i", "Vyper"}));
    EXPECT_TRUE(wc->modelsForVendor(QStringLiteral("Nobody")).isEmpty());
    EXPECT_EQ(wc->backendForVendor(QStringLiteral("suunto"), QStringLiteral("Vyper")), QStringLiteral("vyper"));
    // Sorting ignores letter case but the lookup does not: "vyper" is the back end's key, while
    // the model is called "Vyper". A failed lookup gives a null string, not merely an empty one.
    EXPECT_TRUE(wc->backendForVendor(QStringLiteral("suunto"), QStringLiteral("vyper")).isNull()) << "exact names";
    EXPECT_TRUE(wc->backendForVendor(QStringLiteral("Nobody"), QStringLiteral("Vyper")).isNull());
}

// Opening the sheet is enough to write the settings: the choice it falls back to is stored at
// once, without a download and even if the sheet is then cancelled.
TEST_F(ImportWindow, OpeningTheSheetSelectsAndStoresTheRememberedChoice)
{
    THSettings &s = THSettings::shared();
    // Nothing remembered: the first brand and its first model are chosen and stored.
    wc->showImportWindow();
    EXPECT_TRUE(wc->importPanel()->isVisible());
    EXPECT_EQ(s.stringValue(QStringLiteral("import.brand")), QStringLiteral("Atomic Aquatics"));
    EXPECT_EQ(wc->importBrands()->currentText(), QStringLiteral("Atomic Aquatics"));
    EXPECT_EQ(s.stringValue(QStringLiteral("import.model")), QStringLiteral("Cobalt"));
    wc->cancelImportWindow();
    EXPECT_FALSE(wc->importPanel()->isVisible());

    // A remembered model that the brand has is selected; one it lacks is replaced.
    const struct {
        // The first two fields are written to the settings before the sheet opens; "shown" is then
        // the text of the model box and "stored" the value left in import.model.
        const char *brand, *remembered, *shown, *stored;
    } cases[] = {
        {"suunto", "Vyper", "Vyper", "Vyper"},
        {"suunto", "Puck", "D4i", "D4i"},
        {"Empty", "Puck", "", "Puck"},
    };
    // "Puck" belongs to Mares, so under suunto it gives way to the first model, D4i, both on
    // screen and in the settings. "Empty" has no model to put in its place: the box is blank and
    // the stored "Puck" stays.
    for (const auto &c : cases) {
        s.setValue(QStringLiteral("import.brand"), QString::fromUtf8(c.brand));
        s.setValue(QStringLiteral("import.model"), QString::fromUtf8(c.remembered));
        wc->showImportWindow();
        EXPECT_EQ(wc->importModels()->currentText(), QString::fromUtf8(c.shown)) << c.brand << " " << c.remembered;
        EXPECT_EQ(s.stringValue(QStringLiteral("import.model")), QString::fromUtf8(c.stored)) << c.brand;
        wc->cancelImportWindow();
    }
}

TEST_F(ImportWindow, TheModeIsStoredAsItsKeyAndOldTitlesAreStillShown)
{
    THSettings &s = THSettings::shared();
    const struct {
        // A null "stored" means that the key is removed, which is different from storing a text
        // that matches no mode: the first case falls to the registered default, the second to
        // ImportModeCheckAll.
        const char *stored, *shownKey;
    } cases[] = {
        {"ImportModeAllDives", "ImportModeAllDives"},
        {nullptr, "ImportModeOnlyNewDives"}, // the registered default
        {"Something from another language", "ImportModeCheckAll"},
    };
    for (const auto &c : cases) {
        if (c.stored)
            s.setValue(QStringLiteral("import.mode"), QString::fromUtf8(c.stored));
        else
            s.remove(QStringLiteral("import.mode"));
        // The stored mode is read when the sheet opens, so the setting has to be written before
        // this call.
        wc->showImportWindow();
        // The item's data is compared and not its text, because the titles are localized while the
        // keys stay the same in every language.
        EXPECT_EQ(wc->importMode()->currentData().toString(), QString::fromLatin1(c.shownKey)) << c.shownKey;
        wc->cancelImportWindow();
    }
    // A title that an older version stored is recognised.
    s.setValue(QStringLiteral("import.mode"), THLocalized(QStringLiteral("ImportModeAllDives")));
    wc->showImportWindow();
    EXPECT_EQ(wc->importMode()->currentData().toString(), QStringLiteral("ImportModeAllDives"));
    // Choosing a mode stores its key.
    const int checkAll = wc->importMode()->findData(QStringLiteral("ImportModeCheckAll"));
    // Setting the index from code does not emit activated(), which Qt keeps for a choice made by
    // the user, so the signal is emitted by hand to reach the code that stores the mode.
    wc->importMode()->setCurrentIndex(checkAll);
    Q_EMIT wc->importMode()->activated(checkAll);
    EXPECT_EQ(s.stringValue(QStringLiteral("import.mode")), QStringLiteral("ImportModeCheckAll"));
    EXPECT_EQ(wc->importModes().size(), 3);
}

TEST_F(ImportWindow, AnUnknownBackendIsReportedWithItsKeyAndStartsNothing)
{
    THTest::LogCapture log;
    wc->performImportWithBackend(QStringLiteral("warp-drive"), QStringLiteral("Mares"), QStringLiteral("Broken"));
    // Stops the test here if no alert came, since the next lines index into the list.
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].messageText, THLocalized(QStringLiteral("InvalidBackend")));
    EXPECT_TRUE(host.alerts[0].informativeText.contains(QStringLiteral("warp-drive")));
    EXPECT_FALSE(wc->isImporting());
    EXPECT_EQ(wc->importer(), nullptr);

    // Emptied so that the count below belongs to the second call alone.
    host.alerts.clear();
    wc->performImportWithBackend(QString(), QStringLiteral("Mares"), QStringLiteral("Broken"));
    EXPECT_EQ(host.alerts.size(), 1) << "an empty key is unknown too";
}

// The host's answer is queued before performImport(), because the question is put and answered
// inside that call. The answer is the index of the button, with an optional second argument for
// the suppression box.
TEST_F(ImportWindow, TheCobaltDownloadIsConfirmedFirstUnlessTheUserSaidNotToAsk)
{
    THSettings &s = THSettings::shared();
    s.setValue(QStringLiteral("import.brand"), QStringLiteral("Atomic Aquatics"));
    s.setValue(QStringLiteral("import.model"), QStringLiteral("Cobalt"));
    wc->showImportWindow();

    // "Cancel" (the default button): the sheet stays and nothing starts.
    host.answerNext(0);
    wc->performImport();
    ASSERT_EQ(host.alerts.size(), 1);
    EXPECT_EQ(host.alerts[0].informativeText, THLocalized(QStringLiteral("ConfirmDownload")));
    EXPECT_TRUE(host.alerts[0].showsSuppressionBox);
    EXPECT_TRUE(wc->importPanel()->isVisible());
    // Cancelling must leave the warning switched on; only the ticked box turns it off further
    // down.
    EXPECT_TRUE(s.boolValue(QStringLiteral("warnBeforeDownloadingCobalt")));

    // "Download" with the box ticked: the sheet closes, the download goes ahead, and the
    // question is not asked again.
    host.answerNext(1, true);
    wc->performImport();
    EXPECT_FALSE(wc->importPanel()->isVisible());
    EXPECT_FALSE(s.boolValue(QStringLiteral("warnBeforeDownloadingCobalt")));
    // The confirmed download may have raised alerts of its own, so only those from this index on
    // are searched. The loop looks for the question's text rather than for an empty list, because
    // other alerts are allowed here.
    const qsizetype asked = host.alerts.size();
    wc->showImportWindow();
    wc->performImport();
    for (qsizetype i = asked; i < host.alerts.size(); ++i)
        EXPECT_NE(host.alerts[i].informativeText, THLocalized(QStringLiteral("ConfirmDownload")));

    // The question belongs to the model name, not to the backend.
    s.setValue(QStringLiteral("warnBeforeDownloadingCobalt"), true);
    host.alerts.clear();
    // "Cobalt 2" has the same back end as "Cobalt" in the test list and the warning is switched on
    // again, so the absence of the question can only come from the model's name.
    s.setValue(QStringLiteral("import.model"), QStringLiteral("Cobalt 2"));
    wc->showImportWindow();
    wc->performImport();
    for (const auto &alert : std::as_const(host.alerts))
        EXPECT_NE(alert.informativeText, THLocalized(QStringLiteral("ConfirmDownload")));
}

// Keeps two pairs of settings apart: import.brand and import.model are what the sheet shows,
// import.lastBrand and import.lastModel the computer that "download last" repeats. The chooser
// count in host.openPanels is never reset, so it goes from 1 to 2 and shows at each step whether a
// file import was started.
TEST_F(ImportWindow, DownloadLastRepeatsTheLastDownloadOrSaysThereIsNone)
{
    THTest::LogCapture log;
    THSettings &s = THSettings::shared();
    auto lastAlert = [this] { return host.alerts.isEmpty() ? QString() : host.alerts.last().informativeText; };

    // The sheet opened and cancelled: it shows (and keeps) its first row, but no download ran, so
    // the command says so and offers the sheet rather than downloading from that row.
    wc->showImportWindow();
    wc->cancelImportWindow();
    EXPECT_EQ(s.stringValue(QStringLiteral("import.brand")), QStringLiteral("Atomic Aquatics"));
    // The command stays enabled with nothing to repeat; the explanation comes when it is chosen.
    EXPECT_TRUE(wc->validateMenuItem(wc->menuItemDownloadLast()));
    wc->importLast();
    EXPECT_EQ(lastAlert(), THLocalized(QStringLiteral("NoLastDiveComputer")));
    EXPECT_FALSE(log.contains(QStringLiteral("THImporterCobalt")));
    EXPECT_TRUE(wc->importPanel()->isVisible()) << "the sheet is offered";
    wc->cancelImportWindow();

    // A file import is not a download from a computer: it is never the one repeated, neither
    // alone nor after a computer's download.
    s.setValue(QStringLiteral("import.brand"), QStringLiteral("Thalvon"));
    s.setValue(QStringLiteral("import.model"), QStringLiteral("Thalvon XML"));
    wc->showImportWindow();
    wc->performImport();
    ASSERT_EQ(host.openPanels.size(), 1) << "the file format's chooser (cancelled)";
    host.alerts.clear();
    wc->importLast();
    EXPECT_EQ(lastAlert(), THLocalized(QStringLiteral("NoLastDiveComputer")));
    EXPECT_EQ(host.openPanels.size(), 1) << "no file chooser again";
    EXPECT_TRUE(wc->importPanel()->isVisible());
    wc->cancelImportWindow();
    // As a logbook of an older version may have remembered it.
    s.setValue(QStringLiteral("import.lastBrand"), QStringLiteral("Thalvon"));
    s.setValue(QStringLiteral("import.lastModel"), QStringLiteral("Thalvon XML"));
    host.alerts.clear();
    wc->importLast();
    EXPECT_EQ(lastAlert(), THLocalized(QStringLiteral("NoLastDiveComputer")));
    EXPECT_EQ(host.openPanels.size(), 1) << "no file chooser again";
    wc->cancelImportWindow();

    // The computer's importer is asked for and counted here (none is made, so nothing runs).
    const QString suunto = QStringLiteral("THImporter_Suunto");
    // The factory's registrations outlive this test, so the present maker is kept here and put
    // back below.
    const THImporterFactory::Maker realMaker = THImporterFactory::maker(suunto);
    int suuntoAsked = 0;
    // The maker holds a reference to the local counter and must therefore be replaced before the
    // test ends. It returns a null importer, so the request is counted but no download runs.
    THImporterFactory::registerClass(suunto, [&suuntoAsked] {
        ++suuntoAsked;
        return std::shared_ptr<THImporter>();
    });
    s.setValue(QStringLiteral("import.lastBrand"), QStringLiteral("suunto"));
    s.setValue(QStringLiteral("import.lastModel"), QStringLiteral("Vyper"));
    // import.brand and import.model still hold "Thalvon XML" from above, so this runs the file
    // import once more: the second chooser opens, and the remembered computer has to remain suunto
    // Vyper.
    wc->showImportWindow();
    wc->performImport();
    ASSERT_EQ(host.openPanels.size(), 2);
    EXPECT_EQ(wc->lastDownloadedComputer(), qMakePair(QStringLiteral("suunto"), QStringLiteral("Vyper")));
    wc->importLast();
    EXPECT_FALSE(wc->importPanel()->isVisible());
    EXPECT_EQ(host.openPanels.size(), 2) << "no file chooser again";
    EXPECT_EQ(suuntoAsked, 1) << "the computer's download again";
    // An empty maker means that the class was not registered before, and then the entry is removed
    // instead of restored.
    if (realMaker)
        THImporterFactory::registerClass(suunto, realMaker);
    else
        THImporterFactory::unregisterClass(suunto);

    // A logbook from before the last computer was kept: the newest recent download.
    s.setValue(QStringLiteral("import.lastBrand"), QVariant());
    s.setValue(QStringLiteral("import.lastModel"), QVariant());
    s.setValue(QStringLiteral("recentDownloads"),
               QVariantList{QVariantMap{{QStringLiteral("manufacturer"), QStringLiteral("Mares")},
                                        {QStringLiteral("model"), QStringLiteral("Puck")}}});
    // With the last brand and model cleared, the pair comes from the recent downloads list, whose
    // rows use the key "manufacturer" where the settings say brand.
    EXPECT_EQ(wc->lastDownloadedComputer(), qMakePair(QStringLiteral("Mares"), QStringLiteral("Puck")));

    // A computer no longer in the list: said, and the sheet is offered.
    s.setValue(QStringLiteral("import.lastBrand"), QStringLiteral("Thalvon"));
    // The brand is in the test list but this model is not, which gives a message of its own that
    // names both, unlike the plain "none yet" text above.
    s.setValue(QStringLiteral("import.lastModel"), QStringLiteral("Gone"));
    wc->importLast();
    EXPECT_EQ(
        lastAlert(),
        THLocalized(QStringLiteral("LastDiveComputerGone")).arg(QStringLiteral("Thalvon"), QStringLiteral("Gone")));
    EXPECT_TRUE(wc->importPanel()->isVisible());
}

TEST_F(ImportWindow, RecentDownloadsKeepFiveDistinctPairsNewestFirst)
{
    // Reads the menu afresh on each call, so every comparison sees the entries as they are after
    // the latest update.
    const auto titles = [this] {
        QStringList t;
        for (QAction *a : wc->menuRecentDownloads()->actions())
            t.append(a->text());
        return t;
    };
    EXPECT_EQ(titles(), QStringList({"No Recent Devices"}));
    // An empty manufacturer marks a file import, which must not even create the setting.
    wc->updateRecentDownloadsWithManufacturer(QString(), QStringLiteral("Puck"));
    EXPECT_FALSE(THSettings::shared().value(QStringLiteral("recentDownloads")).isValid()) << "a file import";

    for (const char *model : {"A", "B", "C", "D", "E"})
        wc->updateRecentDownloadsWithManufacturer(QStringLiteral("Mares"), QString::fromLatin1(model));
    // After the loop the order is E, D, C, B, A. Adding B again moves it to the front and drops
    // nothing, which leaves B, E, D, C, A.
    wc->updateRecentDownloadsWithManufacturer(QStringLiteral("Mares"), QStringLiteral("B"));
    EXPECT_EQ(titles(), QStringList({"Mares B", "Mares E", "Mares D", "Mares C", "Mares A"}));
    // A sixth distinct pair pushes out the oldest one, "Mares A".
    wc->updateRecentDownloadsWithManufacturer(QStringLiteral("suunto"), QStringLiteral("Vyper"));
    EXPECT_EQ(titles(), QStringList({"suunto Vyper", "Mares B", "Mares E", "Mares D", "Mares C"}));

    // A recent pair that the model list no longer has starts nothing.
    THTest::LogCapture log;
    // The entry at index 1 is "Mares B". The test list knows only "Puck" and "Broken" for Mares,
    // so no back end is found; this is logged without an alert.
    QAction *gone = wc->menuRecentDownloads()->actions().at(1);
    wc->downloadRecent(gone);
    EXPECT_TRUE(log.contains(QStringLiteral("[Import] Couldn't determine backend for Mares B")));
    EXPECT_TRUE(host.alerts.isEmpty());
}

// Runs each way an import can end through the same checks: the signal sent once, no importer left,
// the progress indicator gone, and the right status text and number of alerts.
TEST_F(ImportWindow, EveryEndOfAnImportClearsTheImportStateOnce)
{
    THTest::LogCapture log;
    const auto texts = [](int count) { return THLocalized(QStringLiteral("Imported")).arg(count); };
    wc->updateImportProgress(0);
    EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("ImportedOne")));
    wc->updateImportProgress(1);
    EXPECT_EQ(wc->statusText(), THLocalized(QStringLiteral("ImportedOne")));
    wc->updateImportProgress(7);
    EXPECT_EQ(wc->statusText(), texts(7));

    // One way to end an import: the call that ends it, the status text it leaves and the number of
    // alerts it raises. Of these rows only the error raises one; a notice shows its text in the
    // status alone.
    struct End {
        const char *name;
        std::function<void(THWindowController &)> call;
        QString status;
        int alerts;
    };
    const QList<End> ends = {
        {"complete 0", [](THWindowController &w) { w.importComplete(0); }, THLocalized(QStringLiteral("NoNewDives")),
         0},
        {"complete 1", [](THWindowController &w) { w.importComplete(1); },
         THLocalized(QStringLiteral("SuccesfullyImportedOne")), 0},
        {"complete 3", [](THWindowController &w) { w.importComplete(3); },
         THLocalized(QStringLiteral("SuccesfullyImported")).arg(3), 0},
        {"cancelled", [](THWindowController &w) { w.importCancelled(); }, QStringLiteral("Download cancelled."), 0},
        {"error", [](THWindowController &w) { w.raiseImportError(QStringLiteral("cable unplugged")); },
         THLocalized(QStringLiteral("PDCError")) + QStringLiteral(": cable unplugged"), 1},
        {"notice", [](THWindowController &w) { w.raiseImportNotice(QStringLiteral("Stopped by the user")); },
         QStringLiteral("Stopped by the user"), 0},
    };
    for (const End &end : ends) {
        host.alerts.clear();
        int ended = 0;
        // The slot refers to a counter that lives for one round only, so it is disconnected before
        // the round ends; otherwise the next round's signal would write to a variable that is
        // gone.
        auto connection = QObject::connect(wc.get(), &THWindowController::importEnded, [&ended] { ++ended; });
        // Puts the window into its importing look first, so that the checks below show the state
        // being cleared and not merely never set.
        wc->startProgressIndicator();
        end.call(*wc);
        QObject::disconnect(connection);
        EXPECT_EQ(ended, 1) << end.name;
        EXPECT_FALSE(wc->isImporting()) << end.name;
        EXPECT_EQ(wc->importer(), nullptr) << end.name;
        EXPECT_FALSE(wc->isProgressIndicatorShown()) << end.name;
        EXPECT_EQ(wc->statusText(), end.status) << end.name;
        ASSERT_EQ(host.alerts.size(), end.alerts) << end.name;
        if (end.alerts) {
            EXPECT_EQ(host.alerts[0].messageText, THLocalized(QStringLiteral("ImportError")));
        }
    }
    // A completion posts its text as a notification.
    ASSERT_FALSE(host.notifications.isEmpty());
    // Notifications are not cleared between rounds and the cancelled, error and notice rows come
    // after the completions, so this would also fail if one of those posted a notification under
    // another title.
    EXPECT_EQ(host.notifications.last().first, THLocalized(QStringLiteral("ImportComplete")));
}

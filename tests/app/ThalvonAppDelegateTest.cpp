/*
 * Tests how the application starts, what settings it registers, how it names the user, its helpers
 * over the store, and its preview panel. The launch tests share a fixture that clears the logbook
 * files around each test; a delegate is then launched on the path from
 * THUtilities::databasePath(), and the result is read through its window controller and that
 * controller's context. The other tests use the shared settings, a temporary store or a temporary
 * folder. Settings and model versions are shared by the whole process, so tests that change them
 * hold guard objects, whose destructors run even when an ASSERT returns early.
 */
#include "app/THAppTestSupport.h"
#include "app/THUserAccount.h"
#include "app/THWindowController.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDataModel.h"
#include "model/THModelVersions.h"
#include "model/THUtilitiesStore.h"
#include "platform/store/THFetchRequest.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMainWindow>
#include <QProgressDialog>

namespace {

using THAppTest::ScriptedInterfaceHost;
using THAppTest::SettingsGuard;

// Every launch test starts without a logbook and with the first-launch settings unset.
class Launch : public ::testing::Test {
protected:
    // The files are removed here as well as in TearDown, so a run that died before its TearDown
    // leaves no logbook for the next test to find.
    void SetUp() override
    {
        THAppTest::prepareApplication();
        THAppTest::removeLogbookFiles();
    }
    void TearDown() override { THAppTest::removeLogbookFiles(); }
    static bool launch(ThalvonAppDelegate &delegate) { return THAppTest::launch(delegate); }
    // Fetches through the window's own context, so wc must not be null. The request sets no order,
    // so callers check for exactly one diver before they read found[0].
    static QList<THManagedObject *> divers(THWindowController *wc)
    {
        return wc->managedObjectContext()->executeFetchRequest(THFetchRequest(QStringLiteral("Diver")));
    }

    // Members are built before SetUp runs and destroyed after TearDown, in reverse order, so both
    // objects span the whole test.
    SettingsGuard settings{{QStringLiteral("THFirstLaunch"), QStringLiteral("units")}};
    ScriptedInterfaceHost host;
};

}

TEST(ThalvonAppDelegate, RegisteredSettingsHoldEveryKeyWithItsDefault)
{
    const QVariantMap defaults = ThalvonAppDelegate::defaultSettings();
    // The count is exact, so a setting added or removed must change it. The four prefixes below
    // cover 47 + 40 + 7 + 8 = 102 keys; the other 41 count only towards this total.
    EXPECT_EQ(defaults.size(), 143);

    // Group sizes and how many of each group are on.
    struct Group {
        const char *prefix;
        int size;
        int on;
    };
    for (const Group &g :
         {Group{"column.", 47, 16}, Group{"csv.", 40, 28}, Group{"sectionVisible", 7, 6}, Group{"overlay-", 8, 5}}) {
        int size = 0;
        int on = 0;
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            if (it.key().startsWith(QLatin1String(g.prefix))) {
                ++size;
                // A bool adds 0 or 1, so the sum is the number of keys that are on: 5 of the 8
                // that start with "overlay-".
                on += it.value().toBool();
            }
        }
        EXPECT_EQ(size, g.size) << g.prefix;
        EXPECT_EQ(on, g.on) << g.prefix;
    }

    ThalvonAppDelegate::registerDefaults();
    // The table is checked through the shared settings, not the map above, so it also proves that
    // registering reached them. It holds only while no stored value covers these keys. A QVariant
    // made from a string literal holds a QString, so texts compare as texts.
    const struct {
        const char *key;
        QVariant value;
    } cases[] = {
        {"THFirstLaunch", true},
        {"defaultSaveDirectory", QDir::homePath()},
        {"defaultGraph", "temp"},
        {"pdfExportIncludeNotesPageWhenBlank", false},
        {"THSiteViewCollection", "THSiteViewCollection"},
        {"THDivesViewDefaultView", "THDivesViewTable"},
        {"renumberPanelRepetitiveHours", 24},
        {"import.mode", "ImportModeOnlyNewDives"},
        {"cloudSyncDelay", 2},
        {"cloudSyncLastSync", "Never"},
        {"performMergeCheckAfterImport", true},
        {"column.rmvRate", false},
        {"column.surfaceInterval", true},
        {"csv.rmv", false},
        {"csv.gpsLat", true},
        {"sectionVisibleTags", false},
        {"overlay-ppo2", false},
        {"overlay-bpm", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(THSettings::shared().value(QString::fromLatin1(c.key)), c.value) << c.key;
    // Keys that other parts write are not registered.
    EXPECT_FALSE(THSettings::shared().registeredDefault(QStringLiteral("units")).isValid());
    EXPECT_FALSE(THSettings::shared().registeredDefault(QStringLiteral("serialPort")).isValid());

    // A value the user set wins over the registered one, also after registering again.
    SettingsGuard guard({QStringLiteral("renumberPanelRepetitiveHours")});
    // 12 differs from the registered 24, so reading 12 after the second registration can only come
    // from the stored value.
    THSettings::shared().setValue(QStringLiteral("renumberPanelRepetitiveHours"), 12);
    ThalvonAppDelegate::registerDefaults();
    EXPECT_EQ(THSettings::shared().intValue(QStringLiteral("renumberPanelRepetitiveHours")), 12);
}

TEST(THUserAccount, FullNameComesFromTheCommentFieldElseTheLogin)
{
    // The name is the text before the first comma, with outer blanks cut and inner runs of blanks
    // reduced to one. An ampersand stands for the login with a capital first letter, so "&
    // Smith,," with "jane" gives "Jane Smith". When nothing but blanks is left, as in "
    // ,office", the login is returned unchanged.
    const struct {
        const char *gecos;
        const char *login;
        const char *expected;
    } cases[] = {
        {"Jane Q. Diver,Room 4,555-0100,,", "jane", "Jane Q. Diver"},
        {"Jane Diver", "jane", "Jane Diver"},
        {"", "jane", "jane"},
        {",,,", "jane", "jane"},
        {"   ,office", "jane", "jane"},
        {"& Smith,,", "jane", "Jane Smith"},
        {"  Jacques   Yves  Cousteau ", "jyc", "Jacques Yves Cousteau"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(THUserAccount::fullNameFromPasswdEntry(QString::fromUtf8(c.gecos), QString::fromUtf8(c.login)),
                  QString::fromUtf8(c.expected))
            << c.gecos;
    // The real name depends on the account that runs the test, so only its presence can be
    // checked.
    EXPECT_FALSE(THUserAccount::fullUserName().isEmpty());
}

TEST_F(Launch, FirstLaunchCreatesTheStoreOneDiverAndShowsTheFirstTimeWindowOnce)
{
    // Built from the current account by the same helpers, so the expected first and last names
    // hold for whoever runs the test.
    const QVariantMap expectedName = THUtilities::diverNameFromString(THUserAccount::fullUserName());
    {
        // The block ends this delegate before the next one launches on the same files and
        // settings, as a restart of the program would.
        ThalvonAppDelegate delegate;
        ASSERT_TRUE(launch(delegate)) << delegate.lastError().toString().toStdString();
        EXPECT_TRUE(QFileInfo::exists(THUtilities::databasePath()));
        THWindowController *wc = delegate.wc();
        ASSERT_NE(wc, nullptr);
        EXPECT_TRUE(wc->window()->isVisible());
        EXPECT_FALSE(wc->isInitialising());

        const QList<THManagedObject *> found = divers(wc);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0]->valueForKey(QStringLiteral("firstName")), expectedName.value(QStringLiteral("firstName")));
        EXPECT_EQ(found[0]->valueForKey(QStringLiteral("lastName")), expectedName.value(QStringLiteral("lastName")));
        EXPECT_FALSE(wc->managedObjectContext()->hasChanges()) << "the first diver is saved";

        ASSERT_NE(wc->firstTimeWindow(), nullptr);
        // It opens once the main window is up.
        EXPECT_TRUE(THTest::waitUntil([wc] { return wc->firstTimeWindow()->isVisible(); }));
        // The registered default is true, so false shows that the launch itself stored a value.
        EXPECT_FALSE(THSettings::shared().boolValue(QStringLiteral("THFirstLaunch")));
        // No default is registered for this key, so the launch must have derived it from the
        // locale: 0 for metric, 1 for either of Qt's imperial systems.
        EXPECT_EQ(THSettings::shared().intValue(QStringLiteral("units")),
                  QLocale().measurementSystem() == QLocale::MetricSystem ? 0 : 1);
        EXPECT_TRUE(host.alerts.isEmpty());
    }
    {
        ThalvonAppDelegate delegate;
        ASSERT_TRUE(launch(delegate));
        EXPECT_EQ(delegate.wc()->firstTimeWindow(), nullptr) << "shown at the first launch only";
        EXPECT_EQ(divers(delegate.wc()).size(), 1) << "a logbook with a diver gets no second one";
    }
}

TEST_F(Launch, AFileThatIsNoLogbookIsReportedAndKept)
{
    THTest::AllowQtWarnings allow;
    THTest::LogCapture log;
    const QString path = THUtilities::databasePath();
    // Opening a file for writing creates the file but not its folder, which may not exist before a
    // first launch.
    QDir().mkpath(QFileInfo(path).path());
    {
        // The inner scope closes the file, so its bytes are on disk before the launch reads it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a logbook, it is a shopping list\n");
    }
    ThalvonAppDelegate delegate;
    EXPECT_FALSE(launch(delegate));
    EXPECT_FALSE(delegate.lastError().isNull());
    EXPECT_TRUE(delegate.terminateRequested());
    EXPECT_EQ(delegate.wc(), nullptr);
    EXPECT_FALSE(host.alerts.isEmpty()) << "the user is told";
    // Comparing every byte shows that the failed launch neither replaced the file with a new store
    // nor wrote into it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("this is not a logbook, it is a shopping list\n"));
}

TEST_F(Launch, AnOlderStoreIsUpgradedBehindAProgressWindowBeforeTheWindowOpens)
{
    // An older model version that knew only divers, followed by the current model.
    THModelVersion older;
    older.name = QStringLiteral("Thalvon Test Old");
    older.number = 1;
    older.makeModel = [] {
        auto model = THManagedObjectModel::create(QStringLiteral("Thalvon Test Old"));
        THEntityDescription diver(QStringLiteral("Diver"));
        diver.addAttribute({QStringLiteral("uuid"), THAttributeType::String})
            .addAttribute({QStringLiteral("firstName"), THAttributeType::String})
            .addAttribute({QStringLiteral("lastName"), THAttributeType::String});
        model->addEntity(diver);
        return model;
    };
    // The list runs from oldest to newest, so two versions make a single upgrade step. setVersions
    // hands back the list it replaced, which is kept for putting back.
    const QList<THModelVersion> previous =
        THModelVersions::shared().setVersions({older, THDataModel::currentVersion()});
    // Declared before the delegate, so it is destroyed after it: the test's versions stay in place
    // for as long as the delegate lives.
    struct Restore {
        QList<THModelVersion> versions;
        ~Restore() { THModelVersions::shared().setVersions(versions); }
    } restore{previous};

    const QString path = THUtilities::databasePath();
    QDir().mkpath(QFileInfo(path).path());
    {
        // Writes the old store with the old model alone. Leaving the block destroys the context
        // and then this reference to the coordinator, before the launch opens the same path.
        THError error;
        THManagedObjectModelPtr model = THModelVersions::newModel(older, &error);
        ASSERT_TRUE(model) << error.toString().toStdString();
        auto coordinator = THPersistentStoreCoordinator::create(model);
        ASSERT_TRUE(coordinator->addPersistentStore(path, THUtilities::storeOptions(), &error))
            << error.toString().toStdString();
        THManagedObjectContext context(THConcurrencyType::PrivateQueue, coordinator);
        THManagedObject *diver = context.insertNewObjectForEntityForName(QStringLiteral("Diver"));
        diver->setValueForKey(QStringLiteral("firstName"), QStringLiteral("Hans"));
        diver->setValueForKey(QStringLiteral("lastName"), QStringLiteral("Hass"));
        // Without this save the diver would exist only in the context, and the upgrade would find
        // an empty store.
        ASSERT_TRUE(context.save(&error)) << error.toString().toStdString();
    }

    ThalvonAppDelegate delegate;
    int shown = 0;
    // Connected before the launch because the upgrade runs inside it; a later connection would
    // miss the signal.
    QObject::connect(&delegate, &ThalvonAppDelegate::migrationProgressShown, [&shown] { ++shown; });
    ASSERT_TRUE(launch(delegate)) << delegate.lastError().toString().toStdString();
    EXPECT_EQ(shown, 1) << "one upgrade step, shown in the progress window";
    EXPECT_EQ(delegate.progressWindow(), nullptr) << "closed once the step ended";
    // Read from the store file by its path rather than through the delegate, so it shows what the
    // upgrade left on disk.
    EXPECT_EQ(THPersistentStoreCoordinator::metadataForPersistentStoreAtPath(path)
                  .value(THStoreMetadataKey::VersionName)
                  .toString(),
              THDataModel::currentVersionName);

    const QList<THManagedObject *> found = divers(delegate.wc());
    ASSERT_EQ(found.size(), 1) << "the upgraded diver is kept and no first diver is added";
    EXPECT_EQ(found[0]->valueForKey(QStringLiteral("lastName")).toString(), QStringLiteral("Hass"));
}

TEST(ThalvonAppDelegate, StoreHelpersCountDivesAndDataSourcesAndKeepOneMetadata)
{
    // Both edges of a range belong to it: 9 is still "0-9" and 10 begins "10-24". From 5000 up
    // there is one open range, and a negative count gives an empty text.
    const struct {
        qint64 count;
        const char *bucket;
    } buckets[] = {{0, "0-9"},
                   {9, "0-9"},
                   {10, "10-24"},
                   {24, "10-24"},
                   {25, "25-49"},
                   {49, "25-49"},
                   {50, "50-99"},
                   {100, "100-199"},
                   {200, "200-299"},
                   {299, "200-299"},
                   {300, "300-499"},
                   {500, "500-999"},
                   {999, "500-999"},
                   {1000, "1000-2499"},
                   {2500, "2500-4999"},
                   {4999, "2500-4999"},
                   {5000, "5000+"},
                   {120000, "5000+"},
                   {-1, ""}};
    for (const auto &b : buckets)
        EXPECT_EQ(ThalvonAppDelegate::diveCountBucket(b.count), QString::fromLatin1(b.bucket)) << b.count;

    THAppTest::TemporaryStore store;
    THManagedObjectContext context(THConcurrencyType::PrivateQueue, store.coordinator);
    EXPECT_EQ(ThalvonAppDelegate::diveCountFromContext(&context), QStringLiteral("0-9"));
    EXPECT_EQ(ThalvonAppDelegate::dataSourcesFromContext(&context), QString());
    // Five dives give two names: the repeated one counts once, and the empty and unset ones are
    // left out. The result is sorted and joined with a bar, not kept in the order of insertion.
    const char *const sources[] = {"Suunto D9", "", "Oceanic Atom 3.1", "Suunto D9", nullptr};
    for (const char *source : sources) {
        THManagedObject *dive = context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
        if (source)
            dive->setValueForKey(QStringLiteral("dataSource"), QString::fromUtf8(source));
    }
    // 5 + 20 = 25 dives, the lowest count of "25-49"; one fewer would give "10-24". The test has
    // not called save yet, so the count must take in dives that were only inserted.
    for (int i = 0; i < 20; ++i)
        context.insertNewObjectForEntityForName(QStringLiteral("Dive"));
    EXPECT_EQ(ThalvonAppDelegate::diveCountFromContext(&context), QStringLiteral("25-49"));
    EXPECT_EQ(ThalvonAppDelegate::dataSourcesFromContext(&context), QStringLiteral("Oceanic Atom 3.1|Suunto D9"));

    // The Metadata object is made once, saved, and found again afterwards.
    THManagedObject *metadata = ThalvonAppDelegate::metadataFromManagedObjectContext(&context);
    ASSERT_NE(metadata, nullptr);
    EXPECT_FALSE(metadata->isInserted()) << "saved at once";
    EXPECT_EQ(ThalvonAppDelegate::metadataFromManagedObjectContext(&context), metadata);
    // A second context has objects of its own, so the metadata is compared by objectID here, while
    // within one context the same pointer is expected. The count of 1 then shows that asking from
    // here made no second object.
    THManagedObjectContext other(THConcurrencyType::PrivateQueue, store.coordinator);
    THManagedObject *again = ThalvonAppDelegate::metadataFromManagedObjectContext(&other);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->objectID(), metadata->objectID());
    EXPECT_EQ(other.countForFetchRequest(THFetchRequest(QStringLiteral("Metadata"))), 1);
}

#include "app/THPreviewPanel.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

namespace {

// A widget that offers files to the preview panel, as the photo views do.
class PreviewSource : public QWidget, public THPreviewPanelDataSource {
public:
    QList<THQuickLookItem> items;
    int numberOfPreviewItemsInPreviewPanel() const override { return int(items.size()); }
    // QList::at needs an index from 0 to size - 1; the panel has to keep within the number
    // reported above.
    THQuickLookItem previewItemAtIndex(int index) const override { return items.at(index); }
};

}

TEST(ThalvonAppDelegate, ThePreviewPanelTogglesAndShowsTheItemsOfTheSenderOrOfTheFocusedView)
{
    THAppTest::prepareApplication();
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("reef.png"));
    // QImage::save picks the format from the file's suffix, so the name must end in one that Qt
    // can write.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(notes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a turtle at 18 m");
    }
    // Declared before the delegate, so it outlives the delegate that is handed its address.
    PreviewSource source;
    // One item for each way of showing: a picture with a title, a text file without one, and a
    // path where no file exists.
    source.items = {THQuickLookItem(QUrl::fromLocalFile(picture), QStringLiteral("Reef")),
                    THQuickLookItem(QUrl::fromLocalFile(notes), QString()),
                    THQuickLookItem(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.jpg"))), QString())};

    ThalvonAppDelegate delegate;
    delegate.togglePreviewPanel(&source);
    // The same pointer is used through all later toggles, so hiding the panel must not delete it.
    THPreviewPanel *panel = delegate.previewPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->itemCount(), 3);
    EXPECT_EQ(panel->currentTitle(), QStringLiteral("Reef"));
    EXPECT_TRUE(panel->showsPicture());
    panel->setCurrentIndex(1);
    EXPECT_EQ(panel->currentTitle(), QStringLiteral("notes.txt")) << "an item without a title shows its file name";
    EXPECT_FALSE(panel->showsPicture());
    panel->setCurrentIndex(2);
    EXPECT_FALSE(panel->showsPicture()) << "a missing file shows a note";
    // Index 7 is past the last of the three items, and the current index stays at 2.
    panel->setCurrentIndex(7);
    EXPECT_EQ(panel->currentIndex(), 2);

    // The second toggle hides it; a toggle from a sender without items takes the focused view's.
    delegate.togglePreviewPanel(&source);
    EXPECT_FALSE(panel->isVisible());
    // A widget gets the application's focus only when its window is shown and active, and the
    // window system may grant that later, hence the wait before the toggle.
    source.show();
    source.setFocus();
    QApplication::setActiveWindow(&source);
    ASSERT_TRUE(THTest::waitUntil([&] { return QApplication::focusWidget() == &source; }));
    // With no sender, the three items can only come from the focused widget.
    delegate.togglePreviewPanel(nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->itemCount(), 3);
    delegate.togglePreviewPanel(nullptr);
    EXPECT_FALSE(panel->isVisible());
}

#include "ThalvonAppDelegate.h"

#include "THImporterFactory.h"
#include "download/THImporter_Pelagic.h"

#include "app/THWidgetInterfaceHost.h"
#include "app/THWindowController.h"
#include "model/THDataModel.h"
#include "model/THModelVersions.h"
#include "model/THUtilitiesStore.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "util/THUtilitiesInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QProgressDialog>

namespace {

void addFlags(QVariantMap &map, const QString &prefix, const QStringList &names, bool value)
{
    for (const QString &name : names)
        map.insert(prefix + name, value);
}

}

ThalvonAppDelegate::ThalvonAppDelegate() = default;

ThalvonAppDelegate::~ThalvonAppDelegate()
{
    m_windowController.reset();
    if (THUtilities::storeSetupHost() == this)
        THUtilities::setStoreSetupHost(nullptr);
    if (m_interfaceHost && THUtilities::interfaceHost() == m_interfaceHost.get())
        THUtilities::setInterfaceHost(nullptr);
    if (m_progress)
        delete m_progress.data();
}

QVariantMap ThalvonAppDelegate::defaultSettings()
{
    const QString home = QDir::homePath();
    QVariantMap d;

    // General keys.
    d.insert(QStringLiteral("THFirstLaunch"), true);
    d.insert(QStringLiteral("defaultDirectory"), home);
    d.insert(QStringLiteral("defaultImageDirectory"), home);
    d.insert(QStringLiteral("defaultSaveDirectory"), home);
    d.insert(QStringLiteral("defaultGraph"), QStringLiteral("temp"));
    d.insert(QStringLiteral("showAlarms"), true);
    d.insert(QStringLiteral("showImages"), true);
    d.insert(QStringLiteral("warnBeforeDownloadingCobalt"), true);
    d.insert(QStringLiteral("warnBeforeDeletingItems"), true);
    d.insert(QStringLiteral("pdfExportIncludePhotosPage"), true);
    d.insert(QStringLiteral("pdfExportIncludeNotesPage"), true);
    d.insert(QStringLiteral("pdfExportIncludeNotesPageWhenBlank"), false);
    d.insert(QStringLiteral("preferencesExportGraphLabels"), false);
    d.insert(QStringLiteral("xmlExportFilterNotes"), false);
    d.insert(QStringLiteral("THPreferenceNormaliseProfileDepths"), false);
    d.insert(QStringLiteral("THPreferenceProfileRealTime"), false);
    d.insert(QStringLiteral("THPreferenceProfilePopup"), true);
    d.insert(QStringLiteral("THPreferenceProfileAscents"), true);
    d.insert(QStringLiteral("THPreferencePreferShortTimes"), false);
    d.insert(QStringLiteral("preferBottomTime"), false);
    d.insert(QStringLiteral("THDivesViewDefaultView"), QStringLiteral("THDivesViewTable"));
    d.insert(QStringLiteral("THSiteViewCollection"), QStringLiteral("THSiteViewCollection"));
    d.insert(QStringLiteral("THGearViewDefault"), QStringLiteral("THGearViewCollection"));
    d.insert(QStringLiteral("THStatsViewDefaultView"), QStringLiteral("THStatsViewGeneral"));
    d.insert(QStringLiteral("THCrittersViewDefault"), QStringLiteral("THCrittersViewCollection"));
    d.insert(QStringLiteral("enableNotifications"), true);
    d.insert(QStringLiteral("renumberPanelRepetitiveHours"), 24);
    d.insert(QStringLiteral("numberBasedOnDiver"), false);
    d.insert(QStringLiteral("includeAddressBookNames"), true);
    // The import mode is kept as its key, so that it means the same in every language; the
    // importers still understand a title stored by an older version.
    d.insert(QStringLiteral("import.mode"), QStringLiteral("ImportModeOnlyNewDives"));
    d.insert(QStringLiteral("cloudSyncEnabled"), false);
    d.insert(QStringLiteral("cloudSyncDelay"), 2);
    d.insert(QStringLiteral("cloudSyncIncludePhotos"), true);
    d.insert(QStringLiteral("cloudSyncLastSync"), QStringLiteral("Never"));
    d.insert(QStringLiteral("cloudSyncConfirmPhotos"), false);
    d.insert(QStringLiteral("cloudSyncBackend"), 0);
    d.insert(QStringLiteral("performMergeCheckAfterImport"), true);
    d.insert(QStringLiteral("statsGraphFilterType"), 0);
    d.insert(QStringLiteral("statsGraphFilterSort"), 0);
    d.insert(QStringLiteral("THPreferenceSearchNotes"), false);
    d.insert(QStringLiteral("THPreferenceAutocomplete"), true);

    // Dive table columns.
    addFlags(d, QStringLiteral("column."),
             {QStringLiteral("averageDepth"), QStringLiteral("country"), QStringLiteral("computer"),
              QStringLiteral("date"), QStringLiteral("diver"), QStringLiteral("diveNumber"), QStringLiteral("location"),
              QStringLiteral("maxDepth"), QStringLiteral("rating"), QStringLiteral("repetitiveDiveNumber"),
              QStringLiteral("sacRate"), QStringLiteral("site"), QStringLiteral("surfaceInterval"),
              QStringLiteral("tempHigh"), QStringLiteral("tempLow"), QStringLiteral("totalDuration")},
             true);
    addFlags(d, QStringLiteral("column."),
             {QStringLiteral("airEnd"),         QStringLiteral("airStart"),      QStringLiteral("airUsed"),
              QStringLiteral("airTemp"),        QStringLiteral("buddies"),       QStringLiteral("boatCaptain"),
              QStringLiteral("boatName"),       QStringLiteral("bottomTime"),    QStringLiteral("certification"),
              QStringLiteral("computerSerial"), QStringLiteral("crittersCount"), QStringLiteral("dateAdded"),
              QStringLiteral("decoModel"),      QStringLiteral("diveMaster"),    QStringLiteral("diveOperator"),
              QStringLiteral("gasModel"),       QStringLiteral("oxygenContent"), QStringLiteral("nitroxEnrichment"),
              QStringLiteral("photosCount"),    QStringLiteral("rmvRate"),       QStringLiteral("scrubberAfter"),
              QStringLiteral("scrubberBefore"), QStringLiteral("scrubberBrand"), QStringLiteral("setPointHigh"),
              QStringLiteral("setPointLow"),    QStringLiteral("tags"),          QStringLiteral("tanks"),
              QStringLiteral("types"),          QStringLiteral("visibility"),    QStringLiteral("waterType"),
              QStringLiteral("weight")},
             false);

    // CSV export fields.
    addFlags(d, QStringLiteral("csv."),
             {QStringLiteral("averageDepth"),
              QStringLiteral("buddies"),
              QStringLiteral("certification"),
              QStringLiteral("country"),
              QStringLiteral("computer"),
              QStringLiteral("computerSerial"),
              QStringLiteral("date"),
              QStringLiteral("diver"),
              QStringLiteral("diveMaster"),
              QStringLiteral("diveNumber"),
              QStringLiteral("diveOperator"),
              QStringLiteral("gasModel"),
              QStringLiteral("gpsLat"),
              QStringLiteral("gpsLon"),
              QStringLiteral("location"),
              QStringLiteral("maxDepth"),
              QStringLiteral("notes"),
              QStringLiteral("photosCount"),
              QStringLiteral("rating"),
              QStringLiteral("repetitiveDiveNumber"),
              QStringLiteral("sacRate"),
              QStringLiteral("site"),
              QStringLiteral("surfaceInterval"),
              QStringLiteral("tags"),
              QStringLiteral("tempHigh"),
              QStringLiteral("tempLow"),
              QStringLiteral("totalDuration"),
              QStringLiteral("types")},
             true);
    addFlags(d, QStringLiteral("csv."),
             {QStringLiteral("airEnd"), QStringLiteral("airStart"), QStringLiteral("airUsed"),
              QStringLiteral("airTemp"), QStringLiteral("boatCaptain"), QStringLiteral("boatName"),
              QStringLiteral("dateAdded"), QStringLiteral("nitroxEnrichment"), QStringLiteral("rmv"),
              QStringLiteral("visibility"), QStringLiteral("waterType"), QStringLiteral("weight")},
             false);

    // Source-list sections.
    addFlags(d, QStringLiteral("sectionVisible"),
             {QStringLiteral("Library"), QStringLiteral("Countries"), QStringLiteral("Dates"), QStringLiteral("Divers"),
              QStringLiteral("Computers"), QStringLiteral("DiveLogs")},
             true);
    d.insert(QStringLiteral("sectionVisibleTags"), false);

    // Profile overlays.
    addFlags(d, QStringLiteral("overlay-"),
             {QStringLiteral("air"), QStringLiteral("bpm"), QStringLiteral("deco"), QStringLiteral("ndt"),
              QStringLiteral("temp")},
             true);
    addFlags(d, QStringLiteral("overlay-"), {QStringLiteral("ppo2"), QStringLiteral("rmv"), QStringLiteral("tts")},
             false);
    return d;
}

void ThalvonAppDelegate::registerDefaults()
{
    THSettings::shared().registerDefaults(defaultSettings());
}

void ThalvonAppDelegate::registerModelVersions()
{
    static const bool registered = [] {
        if (THModelVersions::shared().isEmpty())
            return THModelVersions::shared().registerVersion(THDataModel::currentVersion());
        return true;
    }();
    (void)registered;
}

void ThalvonAppDelegate::registerImporterClasses()
{
    // Registered on every call (a registration replaces the earlier one), so that the classes are
    // there again after anything unregistered or replaced them.
    THImporterFactory::registerClass(QStringLiteral("THImporter_Pelagic"),
                                     [] { return std::make_shared<THImporter_Pelagic>(); });
    THImporterFactory::registerDownloadImporters();
    THImporterFactory::registerForeignImporters();
}

void ThalvonAppDelegate::applicationDidFinishLaunching()
{
    if (m_launching || m_launched)
        return;
    m_launching = true;
    registerDefaults();
    registerModelVersions();
    registerImporterClasses();
    THUtilities::setStoreSetupHost(this);
    if (!THUtilities::interfaceHost()) {
        m_interfaceHost = std::make_unique<THWidgetInterfaceHost>();
        THUtilities::setInterfaceHost(m_interfaceHost.get());
    }

    // Bring an older store forward on a worker; the progress window and this delegate stay
    // responsive meanwhile. A store that is current (or missing) completes at once.
    THError modelError;
    THManagedObjectModelPtr model = THUtilities::newManagedObjectModel(&modelError);
    if (!model) {
        presentError(modelError);
        terminate();
        finishLaunching(false);
        return;
    }
    THUtilities::migrateStoreInBackground(THUtilities::databasePath(), THSQLiteStoreType, model, this, {},
                                          [this](bool ok, const THError &error) { storeIsReady(ok, error); });
}

void ThalvonAppDelegate::storeIsReady(bool ok, const THError &error)
{
    if (!ok) {
        // The set-up has already told the user about the failures it knows to be fatal; any
        // other failure is shown here. Either way the logbook cannot be used.
        if (!m_terminateRequested) {
            presentError(error.isNull()
                             ? THError(THUtilities::errorDomain, 0, THLocalized(QStringLiteral("FailedUpgrade")))
                             : error);
            terminate();
        }
        finishLaunching(false);
        return;
    }

    THError openError;
    THPersistentStoreCoordinatorPtr coordinator = THUtilities::persistentStoreCoordinator(&openError);
    if (!coordinator) {
        // persistentStoreCoordinator has presented the error through this host.
        if (m_lastError.isNull())
            m_lastError = openError;
        THLog(QStringLiteral("[Core] Could not open the logbook: %1").arg(openError.toString()));
        if (!m_terminateRequested)
            terminate();
        finishLaunching(false);
        return;
    }

    m_windowController = std::make_unique<THWindowController>(this, coordinator);
    m_windowController->awakeFromNib();
    m_windowController->showWindow();
    finishLaunching(true);
}

void ThalvonAppDelegate::finishLaunching(bool ok)
{
    m_launching = false;
    m_launched = ok;
    Q_EMIT launchFinished(ok);
}

bool ThalvonAppDelegate::application_openFile(const QString &path)
{
    application_openFiles(QStringList{path});
    return true;
}

void ThalvonAppDelegate::application_openFiles(const QStringList &paths)
{
    if (m_windowController)
        m_windowController->application_openFiles(paths);
}

bool ThalvonAppDelegate::applicationShouldTerminate()
{
    if (!m_windowController)
        return true;
    return m_windowController->applicationShouldTerminate() == THWindowController::TerminateNow;
}

void ThalvonAppDelegate::showProgress()
{
    if (!m_progress) {
        m_progress = new QProgressDialog(THLocalized(QStringLiteral("UpgradingLogbook")), QString(), 0, 100);
        m_progress->setWindowTitle(QStringLiteral("Thalvon"));
        m_progress->setWindowModality(Qt::ApplicationModal);
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        m_progress->setMinimumDuration(0);
    }
    m_progress->setValue(0);
    m_progress->show();
    Q_EMIT migrationProgressShown();
}

void ThalvonAppDelegate::setProgress(double progress)
{
    if (m_progress)
        m_progress->setValue(qBound(0, int(progress * 100.0), 100));
}

void ThalvonAppDelegate::stopProgress()
{
    if (m_progress) {
        m_progress->close();
        m_progress->deleteLater();
        m_progress.clear();
    }
    if (m_windowController) {
        m_windowController->window()->raise();
        m_windowController->window()->activateWindow();
    }
}

void ThalvonAppDelegate::showAlert(const QString &title, const QString &message)
{
    m_lastError = THError(THUtilities::errorDomain, 0, title + QStringLiteral(": ") + message);
    THUtilities::showModalAlertWithTitle(title, message);
}

void ThalvonAppDelegate::presentError(const THError &error)
{
    m_lastError = error;
    THLog(QStringLiteral("[Core] %1").arg(error.toString()));
    THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("Error")), error.localizedDescription());
}

void ThalvonAppDelegate::terminate()
{
    m_terminateRequested = true;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

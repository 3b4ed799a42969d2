/*
 * Takes the logbook application from start to exit and acts as the host to which the store set-up
 * reports progress and alerts. The launch registers settings, model versions and importers, brings
 * the store forward on a worker, then opens the store, builds the main window and hands it the
 * files that arrived meanwhile; a failed step leads through finishLaunching(false) to an exit with
 * code 1. Alerts and exit share a count of open alerts and one stored exit code, so that an exit
 * asked for during an alert is posted when the last alert closes. The rest reads summary facts
 * from a store context and passes menu, file and preview requests on to the window.
 */
#include "ThalvonAppDelegate.h"

#include "THImporterFactory.h"
#include "download/THImporter_Pelagic.h"

#include "app/THPreviewPanel.h"
#include "app/THWidgetInterfaceHost.h"
#include "app/THWindowController.h"
#include "model/THDataModel.h"
#include "model/THDive.h"
#include "model/THMetadata.h"
#include "model/THModelHistory.h"
#include "model/THModelVersions.h"
#include "model/THUtilities+Store.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "util/THUtilities+Interface.h"
#include "model/THEntityKeys.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QProgressDialog>
#include <QSet>
#include <QWidget>

namespace {

// The key is the prefix and the name joined as they are, so a prefix must bring its own separator:
// "column." and "date" give "column.date", "sectionVisible" and "Dates" give
// "sectionVisibleDates". A later insert replaces an earlier one, so a name must stand in just one
// of the on and off lists of a prefix.
void addFlags(QVariantMap &map, const QString &prefix, const QStringList &names, bool value)
{
    for (const QString &name : names)
        map.insert(prefix + name, value);
}

}

namespace {
// Not an owner: the first delegate made puts itself here and its destructor takes it out, so
// shared() is null before and after that delegate's life.
ThalvonAppDelegate *s_sharedDelegate = nullptr;
}

ThalvonAppDelegate::ThalvonAppDelegate()
{
    // A further delegate made while the first lives does not take its place.
    if (!s_sharedDelegate)
        s_sharedDelegate = this;
}

ThalvonAppDelegate *ThalvonAppDelegate::shared()
{
    return s_sharedDelegate;
}

ThalvonAppDelegate::~ThalvonAppDelegate()
{
    // An upgrade still running ends first, while everything it reports to is there.
    m_migration = THWorker();
    // A delegate that never became the shared one must not clear the pointer of the one that did.
    if (s_sharedDelegate == this)
        s_sharedDelegate = nullptr;
    // The window goes while both hosts are still set, since its own end may still call on them;
    // they are taken away after it.
    m_windowController.reset();
    // Each host is cleared just when it is still this delegate's own, so that one set by somebody
    // else stays in use.
    if (THUtilities::storeSetupHost() == this)
        THUtilities::setStoreSetupHost(nullptr);
    if (m_interfaceHost && THUtilities::interfaceHost() == m_interfaceHost.get())
        THUtilities::setInterfaceHost(nullptr);
    if (m_progress)
        delete m_progress.data();
    // The panel is a child of the main window when there was one at its making, so it may have
    // gone with the window. The guarded pointer then reads null, and deleting null does nothing.
    delete m_previewPanel.data();
}

// Builds the map and stores nothing; registerDefaults hands it to the settings. A new preference
// that needs a value before the user has chosen one gets its line here, with the type its readers
// expect.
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
    // A printed profile without its scale cannot be read: the axes are on unless turned off.
    d.insert(QStringLiteral("preferencesExportGraphLabels"), true);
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
    // The value is a text even though no sync has taken place, so a reader must be ready for this
    // word in place of a time.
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
    // The export lists are separate from the column lists and differ from them: buddies, tags and
    // types are on here but off as columns, and the key here is "csv.rmv" where the column is
    // "column.rmvRate". A field added to one set is not added to the other.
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
    // Written out in full because it is the one section that starts hidden; the key has the same
    // form as those made by addFlags above.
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
    // The static's initialiser runs once in the process, even with several delegates or threads,
    // so later calls do nothing.
    static const bool registered = [] {
        // Versions that somebody registered beforehand are left as they are, and nothing is added
        // to them.
        if (THModelVersions::shared().isEmpty()) {
            // The logbook's older versions first, so that their stores are brought forward.
            for (const THModelVersion &version : THModelHistory::olderVersions())
                THModelVersions::shared().registerVersion(version);
            return THModelVersions::shared().registerVersion(THDataModel::currentVersion());
        }
        return true;
    }();
    (void)registered;
}

// The factory is given a function that makes an importer, not an importer, so each call of that
// function yields a new object with no state left from an earlier run.
void ThalvonAppDelegate::registerImporterClasses()
{
    // Registered on every call (a registration replaces the earlier one), so that the classes are
    // there again after anything unregistered or replaced them.
    THImporterFactory::registerClass(QStringLiteral("THImporter_Pelagic"),
                                     [] { return std::make_shared<THImporter_Pelagic>(); });
    THImporterFactory::registerDownloadImporters();
    THImporterFactory::registerBluetoothImporters();
    THImporterFactory::registerForeignImporters();
}

void ThalvonAppDelegate::applicationDidFinishLaunching()
{
    // A second call during the launch or after a successful one does nothing; otherwise a second
    // upgrade could start on the same store.
    if (m_launching || m_launched)
        return;
    m_launching = true;
    // The order matters: the model versions must be known before the model is made and the store
    // is compared with it, and this delegate must be the set-up host before the first store call,
    // so that progress and alerts reach it.
    registerDefaults();
    registerModelVersions();
    registerImporterClasses();
    THUtilities::setStoreSetupHost(this);
    // A host that is already set, such as one from a test, is kept. m_interfaceHost then stays
    // null, and the destructor leaves the other host alone.
    if (!THUtilities::interfaceHost()) {
        m_interfaceHost = std::make_unique<THWidgetInterfaceHost>();
        THUtilities::setInterfaceHost(m_interfaceHost.get());
    }

    // Bring an older store forward on a worker; the progress window and this delegate stay
    // responsive meanwhile. A store that is current (or missing) completes at once.
    THError modelError;
    THManagedObjectModelPtr model = THUtilities::newManagedObjectModel(&modelError);
    if (!model) {
        // presentError returns once the user has closed the alert. terminate() then posts the
        // exit, and the quitApplication(1) inside finishLaunching finds it posted and does nothing
        // more; that call is still needed to reset the launch flags and emit launchFinished.
        presentError(modelError);
        terminate();
        finishLaunching(false);
        return;
    }
    // The worker is kept in a member because its callback uses this delegate: the destructor ends
    // it there before anything else is taken down. The launch goes on in storeIsReady.
    m_migration =
        THUtilities::migrateStoreInBackground(THUtilities::databasePath(), THSQLiteStoreType, model, this, {},
                                              [this](bool ok, const THError &error) { storeIsReady(ok, error); });
}

void ThalvonAppDelegate::storeIsReady(bool ok, const THError &error)
{
    // m_terminateRequested tells the two kinds of failure apart: when the set-up has already
    // called terminate() through this host, the user has been told and a second alert is left out.
    if (!ok) {
        // The set-up has already told the user about the failures it knows to be fatal; any
        // other failure is shown here. Either way the logbook cannot be used.
        if (!m_terminateRequested) {
            // A failure that comes without an error still gets a message, the general one about a
            // failed upgrade.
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
    // The error recorded when the alert was shown is kept; openError fills the gap just when
    // nothing was recorded.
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
    // The window's first reads happen in here, so logbookUnreadable() has an answer only after
    // this call.
    m_windowController->awakeFromNib();
    if (m_windowController->logbookUnreadable()) {
        // A logbook whose first reads fail is damaged, like one whose metadata cannot be read:
        // the same alert, and the file is left exactly as it was (the window has written
        // nothing and goes without saving).
        const THError readError = m_windowController->startReadError();
        // readError is a copy taken before this line, since the controller it came from ends here.
        // With no controller left, application_openFiles does nothing and
        // applicationShouldTerminate agrees at once.
        m_windowController.reset();
        // As with the store set-up's alerts, the launch ends first and the alert follows from the
        // event loop; the application ends once the user has read it (it counts as open from
        // now on, so that the end waits for it).
        ++m_openAlerts;
        // This asks for the exit with code 1, but the count of open alerts is already 1, so
        // quitApplication just stores the code and returns.
        finishLaunching(false);
        QMetaObject::invokeMethod(
            this,
            [this, readError] {
                // Gives back the count held since the launch failed. It goes from 1 to 0 here, to
                // 1 again inside runAlert and back to 0 when the user closes the alert, and
                // runAlert then posts the stored exit. Without this line the count would stay at 1
                // and the application would not end.
                --m_openAlerts;
                showAlert(QStringLiteral("Failed to read database"), readError.localizedDescription());
                terminate();
            },
            Qt::QueuedConnection);
        return;
    }
    // Shown before the launch is reported, so that a receiver of launchFinished finds the window
    // on the screen.
    m_windowController->showWindow();
    finishLaunching(true);
}

void ThalvonAppDelegate::finishLaunching(bool ok)
{
    // Both flags are settled before the signal goes out: a receiver that calls
    // openFilesWhenLaunched then reaches the window directly.
    m_launching = false;
    m_launched = ok;
    Q_EMIT launchFinished(ok);
    if (!ok) {
        // Whatever failed has been shown; the application ends once the user has read it.
        m_filesToOpen.clear();
        // Has no effect when terminate() has already posted the exit; it covers the failures that
        // end here without it.
        quitApplication(1);
        return;
    }
    if (!m_filesToOpen.isEmpty()) {
        // After the window's own start-up work, so the dispatch meets a shown window.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The queue is emptied before the files are handed on, so that no path is opened
                // twice if the import leads back into this delegate.
                const QStringList files = std::exchange(m_filesToOpen, {});
                application_openFiles(files);
            },
            Qt::QueuedConnection);
    }
}

QStringList ThalvonAppDelegate::filesFromArguments(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Once the first file has been read, a later argument that begins with a dash counts as a file
    // too: "app a.xml -b.xml" gives two paths. A dash argument before the first file is read as an
    // option and does not appear in the list.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Files to import into the logbook."));
    // parse() takes the first argument as the program's name and skips it. Unlike process(), it
    // does not end the application on an unknown option, so such options are passed over without a
    // message.
    parser.parse(arguments);
    QStringList files;
    // Relative names are resolved against the current folder at this moment, so the paths stay
    // right if that folder changes before the files are opened.
    for (const QString &argument : parser.positionalArguments())
        if (!argument.isEmpty())
            files.append(QFileInfo(argument).absoluteFilePath());
    return files;
}

void ThalvonAppDelegate::openFilesWhenLaunched(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    // Before the launch has succeeded there is no window to take the files, so they are collected
    // in order of arrival, over several calls if need be, and finishLaunching opens them together.
    if (m_launched) {
        application_openFiles(paths);
        return;
    }
    m_filesToOpen.append(paths);
}

bool ThalvonAppDelegate::application_openFile(const QString &path)
{
    // The answer is true whatever becomes of the file; the import's outcome is not known here.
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
    // Without a window there is nothing to ask the user about. With one, any answer but
    // TerminateNow counts as no.
    if (!m_windowController)
        return true;
    return m_windowController->applicationShouldTerminate() == THWindowController::TerminateNow;
}

void ThalvonAppDelegate::showProgress()
{
    // The dialog is made at the first call and used again until stopProgress lets it go. The null
    // text for the cancel button means that it has none, so an upgrade cannot be cancelled from
    // here.
    if (!m_progress) {
        m_progress = new QProgressDialog(THLocalized(QStringLiteral("UpgradingLogbook")), QString(), 0, 100);
        m_progress->setWindowTitle(QStringLiteral("Thalvon"));
        m_progress->setWindowModality(Qt::ApplicationModal);
        // With these two left on, the dialog would reset and hide itself on reaching 100; it has
        // to stay until stopProgress. The minimum duration of 0 takes away the delay Qt otherwise
        // keeps before showing it.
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
    // The fraction becomes a whole percentage, cut and not rounded, and held in range: 0.426 gives
    // 42 and 1.2 gives 100. setValue on a modal dialog also processes pending events, so other
    // code of this delegate may run before it returns.
    if (m_progress)
        m_progress->setValue(qBound(0, int(progress * 100.0), 100));
}

void ThalvonAppDelegate::stopProgress()
{
    if (m_progress) {
        m_progress->close();
        // The dialog is deleted from the event loop, since this call may come from within its own
        // event handling. Clearing the pointer at once lets the next showProgress make a new one.
        m_progress->deleteLater();
        m_progress.clear();
    }
    // During the launch's own upgrade there is no window yet; for a later one, the main window
    // comes back to the front.
    if (m_windowController) {
        m_windowController->window()->raise();
        m_windowController->window()->activateWindow();
    }
}

void ThalvonAppDelegate::runAlert(const QString &title, const QString &message)
{
    // The alert runs its own event loop; an exit asked for meanwhile waits for its end.
    ++m_openAlerts;
    THUtilities::showModalAlertWithTitle(title, message);
    --m_openAlerts;
    // An exit asked for while the alert was open has stored its code and is posted now. With
    // nested alerts the count is still above 0 when the inner one closes, so the outer one does
    // it.
    if (m_openAlerts == 0 && m_exitCode)
        quitApplication(*m_exitCode);
}

namespace {

// The store set-up's alerts also say which file is meant and that it was left as it is.
QString withLogbookFile(const QString &message)
{
    const QString path = THUtilities::databasePath();
    // Where no file exists, the message must not say that one was kept.
    if (!QFileInfo::exists(path))
        return message;
    return message + QStringLiteral("\n\n")
           + THLocalized(QStringLiteral("LogbookFileKept")).arg(QDir::toNativeSeparators(path));
}

}

void ThalvonAppDelegate::showAlert(const QString &title, const QString &message)
{
    // Recorded before the alert, which blocks until it is closed, so that code running meanwhile
    // can already read it. The record holds title and message without the sentence about the file.
    m_lastError = THError(THUtilities::errorDomain, 0, title + QStringLiteral(": ") + message);
    runAlert(title, withLogbookFile(message));
}

void ThalvonAppDelegate::presentError(const THError &error)
{
    m_lastError = error;
    THLog(QStringLiteral("[Core] %1").arg(error.toString()));
    runAlert(THLocalized(QStringLiteral("Error")), withLogbookFile(error.localizedDescription()));
}

void ThalvonAppDelegate::terminate()
{
    // Beyond asking for the exit, this flag lets storeIsReady know that the failure has already
    // been dealt with.
    m_terminateRequested = true;
    quitApplication(1);
}

void ThalvonAppDelegate::quitApplication(int code)
{
    // Callers may ask as often as they like: the first code given wins, an open alert holds the
    // exit back, and one exit at most is posted.
    if (m_exitPosted)
        return;
    if (!m_exitCode)
        m_exitCode = code;
    if (m_openAlerts > 0)
        return;
    m_exitPosted = true;
    // The code is copied into the posted call, and the call belongs to the application object, so
    // it works even if this delegate has gone by then. It is queued because exit() has no effect
    // while no event loop runs: a failure before the loop starts still ends the application once
    // it does.
    const int exitCode = *m_exitCode;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

// ---- Store helpers -------------------------------------------------------------------------

THManagedObject *ThalvonAppDelegate::metadataFromManagedObjectContext(THManagedObjectContext *context)
{
    if (!context)
        return nullptr;
    THError error;
    const QList<THManagedObject *> found =
        context->executeFetchRequest(THFetchRequest(THMetadata::entityName()), &error);
    // The first one found is taken, however many there are; a new one is made just when the fetch
    // succeeded and found none.
    if (!found.isEmpty())
        return found.first();
    if (!error.isNull()) {
        // A failed fetch is no proof that there is none: never make a second one.
        THLog(QStringLiteral("[Core] Could not read the metadata: %1").arg(error.toString()));
        return nullptr;
    }
    THManagedObject *metadata = context->insertNewObjectForEntityForName(THMetadata::entityName());
    if (!metadata) {
        // Nothing was made: the refusal leaves no half-made object behind.
        THLog(QStringLiteral("[Core] Could not make the metadata: %1").arg(context->insertRefusal().toString()));
        // The refusal is cleared after it has been logged, so that it is not left in the context
        // as if it belonged to a later insert.
        context->clearInsertRefusal();
        return nullptr;
    }
    THError saveError;
    // A failed save is logged, but the new object is still returned and remains in the context
    // unsaved.
    if (!context->save(&saveError))
        THLog(QStringLiteral("[Core] Could not save the metadata: %1").arg(saveError.toString()));
    return metadata;
}

QString ThalvonAppDelegate::diveCountBucket(qint64 count)
{
    // The rows must run from the highest lower bound to the lowest, because the first one that the
    // count reaches is taken: 2499 passes over 5000 and 2500 and stops at 1000, giving
    // "1000-2499". Each text must agree with the bound of the row before it.
    static const struct {
        qint64 from;
        const char *text;
    } buckets[] = {
        {5000, "5000+"},  {2500, "2500-4999"}, {1000, "1000-2499"}, {500, "500-999"},
        {300, "300-499"}, {200, "200-299"},    {100, "100-199"},    {50, "50-99"},
        {25, "25-49"},    {10, "10-24"},       {0, "0-9"},
    };
    for (const auto &bucket : buckets)
        if (count >= bucket.from)
            return QString::fromLatin1(bucket.text);
    // Reached by negative counts alone, as the last row takes 0 and up.
    return {};
}

QString ThalvonAppDelegate::diveCountFromContext(THManagedObjectContext *context)
{
    if (!context)
        return {};
    THError error;
    const qint64 count = context->countForFetchRequest(THFetchRequest(THDive::entityName()), &error);
    // A negative count means that counting failed. It goes on to diveCountBucket and comes out as
    // an empty text, which keeps a failure apart from an empty logbook's "0-9".
    if (count < 0)
        THLog(QStringLiteral("[Core] Could not count the dives: %1").arg(error.toString()));
    return diveCountBucket(count);
}

QString ThalvonAppDelegate::dataSourcesFromContext(THManagedObjectContext *context)
{
    if (!context)
        return {};
    THFetchRequest request(THDive::entityName());
    // Just this one property is asked for, so that whole dives need not be loaded for it.
    request.setPropertiesToFetch({THDiveKeys::dataSource});
    QSet<QString> sources;
    for (const QVariantMap &row : context->executeFetchRequestForDictionaries(request)) {
        const QString source = row.value(THDiveKeys::dataSource).toString();
        if (!source.isEmpty())
            sources.insert(source);
    }
    // A set has no fixed order, so the list is sorted to give the same text for the same dives:
    // sources "b", "a" and "b" give "a|b". Dives without a source add nothing.
    QStringList list(sources.begin(), sources.end());
    list.sort();
    return list.join(QLatin1Char('|'));
}

// ---- Menus and the preview panel -------------------------------------------------------------

QAction *ThalvonAppDelegate::menuDownloadLast() const
{
    // Null until the window exists, and again after it has gone, as with the three menu getters
    // below; callers must check.
    return m_windowController ? m_windowController->menuItemDownloadLast() : nullptr;
}

QAction *ThalvonAppDelegate::menuUndo() const
{
    return m_windowController ? m_windowController->menuUndo() : nullptr;
}

QAction *ThalvonAppDelegate::menuRedo() const
{
    return m_windowController ? m_windowController->menuRedo() : nullptr;
}

QAction *ThalvonAppDelegate::menuNewItem() const
{
    return m_windowController ? m_windowController->menuNewItem() : nullptr;
}

void ThalvonAppDelegate::togglePreviewPanel(QObject *sender)
{
    if (m_previewPanel && m_previewPanel->isVisible()) {
        m_previewPanel->hide();
        return;
    }
    // The items come from the sender, else from the focused widget or the nearest parent of it
    // that offers some.
    THPreviewPanelDataSource *source = dynamic_cast<THPreviewPanelDataSource *>(sender);
    // The walk is skipped when the sender itself offers items. Otherwise it climbs from the
    // focused widget and stops at the first one that does, or ends with no source.
    for (QWidget *w = QApplication::focusWidget(); !source && w; w = w->parentWidget())
        source = dynamic_cast<THPreviewPanelDataSource *>(w);
    // Made at the first use and kept when hidden, so its parent is settled here once, by whether
    // the window existed at that time.
    if (!m_previewPanel) {
        QWidget *parent = m_windowController ? static_cast<QWidget *>(m_windowController->window()) : nullptr;
        m_previewPanel = new THPreviewPanel(parent);
    }
    // Set anew at each showing, because the focus may have moved since the last one. It may be
    // null, and the panel is shown even then.
    m_previewPanel->setDataSource(source);
    m_previewPanel->show();
    m_previewPanel->raise();
    m_previewPanel->activateWindow();
}

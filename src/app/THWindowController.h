#pragma once

#include "app/THLongCommand.h"
#include "app/THViewController.h"
#include "download/THImportHost.h"
#include "platform/THWorker.h"
#include "platform/store/THColumnsByKey.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSaveChanges.h"
#include "sync/cloud/THCloudFileSystem.h"

#include <QDialog>
#include <QProgressDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QIcon;
class QToolBar;
class QToolButton;
class THDive;
class THGearItem;
class THImporter;
class THStoreWorkerPool;
class THUndoManager;
class QButtonGroup;
class QLineEdit;
class QMimeData;
class QStackedWidget;
class THArrayController;
class THLongCommandQueue;
class THBaseNode;
class THBonusWindow;
struct THDiveSiteProxy;
class THSourceListModel;
class THSourceListView;
using THNodePtr = std::shared_ptr<THBaseNode>;
class THWindowControllerDumper;
class THImageSync;
class ThalvonAppDelegate;
class THSyncEnsemble;
class QHBoxLayout;
class QTimer;

// Posted (sender: the undo manager) after the window's Undo and Redo commands ran.
inline const QString THUndoManagerDidUndoChangeNotification = QStringLiteral("THUndoManagerDidUndoChangeNotification");
inline const QString THUndoManagerDidRedoChangeNotification = QStringLiteral("THUndoManagerDidRedoChangeNotification");

// The one controller of the main window. It owns the main context (GUI thread, with an undo
// manager; another context's save is merged into it with the store's values winning key by
// key), hands out the store coordinator and private contexts, shows errors, runs the first-time
// and about windows and answers the quit request. It also owns the import sheet (brands and
// models from the model list, the backend table that makes the importer), hosts the one running
// import (status line, progress, numbering of the new dives, completion, errors, notices) and
// keeps the five most recent downloads.
//
// Everything runs on the GUI thread; importers reach it from their own thread only through the
// host calls, which their base class delivers here.
class THWindowController : public QObject, public THImportHost {
    Q_OBJECT
public:
    // coordinator: the open logbook store (null: THUtilities::persistentStoreCoordinator() is
    // asked on first use).
    explicit THWindowController(ThalvonAppDelegate *delegate = nullptr,
                                THPersistentStoreCoordinatorPtr coordinator = {});
    ~THWindowController() override;

    QMainWindow *window() const;
    // The window's set-up: observers, the views' set-up, the first diver and, at the first
    // launch, the first-time settings. The first-time window itself opens once the main window
    // is shown (showWindow), as a window-modal dialog above it.
    //
    // The set-up begins by reading what the window shows (readLogbookAtStart). When that read
    // fails the logbook is damaged: the set-up stops there, nothing is ever written to the file
    // (no first diver, no save, no cloud sync) and logbookUnreadable() tells the application,
    // which shows why and ends.
    void awakeFromNib();
    // Shows the window; the first time at the size, place and maximised state it had when the
    // application last quit (the default size, centred, at the first launch).
    void showWindow();
    bool isInitialising() const { return m_initialising; }
    // True from the window's set-up until every dive of the list has been read in idle time and
    // the memory the start freed has been handed back (see readDivesWhileIdle).
    bool isSettling() const { return m_settling; }
    // Whether nothing may be written to the logbook (THWindowController+Damage.cpp): it could not
    // be read at start (the application then ends), or its file was found damaged since, by any
    // read of the window, a view or a worker, and the window has said so (it then stays open,
    // read-only). Saves are skipped and the quit saves nothing; the file stays as it was until the
    // program is started again.
    bool logbookUnreadable() const;
    // Why the logbook could not be read at start, or the damage found since (null while neither).
    THError startReadError() const;
    // Whether a read or write of the store met damage in the file (the window may not have said
    // so yet: its report arrives through the event loop).
    bool logbookDamaged() const;

    // ---- Content view controllers ------------------------------------------------------------
    // The content view controllers, each made on first use by content switching and kept for the
    // window's life; null until then.
    THViewController *certsController() const { return m_viewControllerCertifications; }
    THViewController *crittersController() const { return m_viewControllerCritters; }
    THViewController *gearController() const { return m_viewControllerGear; }
    THViewController *siteController() const { return m_viewControllerSites; }
    THViewController *diversController() const { return m_viewControllerDivers; }
    THViewController *viewControllerDives() const { return m_viewControllerDives; }
    // The controller whose view is shown in the main content area now (null before any).
    THViewController *currentViewController() const { return m_viewControllerCurrent; }
    // True when the controller's view is the one shown in the main content area.
    bool isVisibleController(const THViewController *controller) const;

    // ---- Store access --------------------------------------------------------------------
    // The main context, made on first use (null when the store cannot be opened).
    THManagedObjectContext *managedObjectContext();
    THPersistentStoreCoordinatorPtr persistentStoreCoordinator();
    // A new private context on the same coordinator, bound to the calling thread.
    std::unique_ptr<THManagedObjectContext> newManagedObjectContext();
    // Merges another context's save into the main context. Only on the GUI thread; a call
    // from any other thread changes nothing.
    void mergeChanges(const THSaveChanges &changes) override;
    // Saves the main context; a failure is logged ("Save Failed: ...") and shown, and the
    // unsaved changes stay. True when saved (or nothing to save).
    bool saveAction();
    THUndoManager *windowWillReturnUndoManager();
    // Undo and Redo pressed while a long command runs (see runLongCommand) are done, in the
    // order pressed, once it is done: the command is taken back (or done again) whole. A step
    // made of many parts (such a command's) is itself taken back or done again as a long
    // command, a few parts a turn, saved as it goes (THUndoInParts).
    void performUndo();
    void performRedo();

    // ---- Long commands -------------------------------------------------------------------
    // A command of a content view that changes the logbook a part per turn of the event loop (a
    // delete of many dives) runs through the window's queue of long commands: it begins now,
    // or once the long command before it (an undo in parts) is done; the quit waits for its end
    // and offers to stop it (it is then taken back), and Undo and Redo wait for it too. A Stop
    // also drops what waited behind it, and so does a command that ends without being done (the
    // diver is then told what was not done).
    void runLongCommand(THLongCommand *command);
    // How a long command of the window saves its parts: the file's part of each save runs on the
    // context's writer, a failure is shown as saveAction shows it.
    THLongCommand::Save longCommandSave();
    // Whether a long command runs, or work waits for one.
    bool isRunningCommand() const;

    // ---- Errors --------------------------------------------------------------------------
    void showError(const QString &message) override;
    void showErrorWithTitle(const QString &message, const QString &title);

    // ---- Unit texts ----------------------------------------------------------------------
    QStringList tankTypes() const;
    QString tankSizeUnitString() const;
    QString pressureUnitString() const;
    QString distanceUnitString() const;
    QStringList unitTypes() const;

    // ---- First-time and about windows ------------------------------------------------------
    // Sets the unit system from the locale, turns "THFirstLaunch" off and opens the first-time
    // window (once the main window is shown, when it is not yet).
    void showFirstTimeWindow();
    void closeFirstTimeWindow();
    QDialog *firstTimeWindow() const { return m_firstTimeWindow; }
    void showAboutWindow();
    // Support tools (THWindowController+Dump.cpp): the diagnostic dump sheet, kept while it is
    // up, and a mail to support with a copy of the logbook attached.
    void createMemoryDump();
    THWindowControllerDumper *dumper() const;
    void emailDataFile();
    QDialog *aboutWindow() const { return m_aboutWindow; }
    QString aboutVersionString() const;

    // ---- Files opened with the application -------------------------------------------------
    bool application_openFile(const QString &path);
    void application_openFiles(const QStringList &paths);
    // The one dispatch of files opened with the application, named on the command line, dropped
    // on the window or chosen by a file row of the import sheet: by name extension (any letter
    // case), XML files by their content (THWindowController+FileImports.cpp).
    void processFiles(const QStringList &paths);

    // ---- File imports (THWindowController+FileImports.cpp, +Drops.cpp, +SiteImport.cpp) -------
    // Choosers of the import sheet's file rows: an open panel in "defaultImportDirectory", then
    // the import. Nothing while an import runs.
    void importDiveLogFile();
    void importThalvonXML();
    void importShearwaterFile();
    void importLiquivisionLog();
    // Text files or a folder of them (the diver picks which first).
    void importOceanicTxt();
    void importDM4Database();
    void importSDMDives();
    void importUDCFDives();
    void importUDDFDives();
    // The dives of a Divesoft computer mounted as a disk named "INTERNAL".
    void importDivesoftFiles();
    // The starters: each makes the importer of its kind through the importer factory and starts
    // it. A kind whose importer is not registered for its type is named in an alert and nothing
    // starts; files refused because an import runs are named in the status line. True when the
    // import started.
    bool importShearwaterDivesWithDocuments(const QStringList &paths);
    bool importDiveLogDivesWithFilename(const QString &path);
    bool importThalvonXMLFilesWithDocuments(const QStringList &paths);
    bool importOceanicDivesWithFilenames(const QStringList &paths);
    bool importDivesoftFilesWithFilenames(const QStringList &paths);
    bool importFitFilesWithFilenames(const QStringList &paths);
    bool importSeabearDivesWithFilenames(const QStringList &paths);
    bool importLVDDivesWithFilename(const QString &path);
    bool importSDMDivesWithFilename(const QString &path);
    bool importDM4DatabaseWithFilename(const QString &path);
    bool importDM4DivesWithXML(const QStringList &paths);
    // Unpacks and checks the backup into a private folder first (removed when the import ends).
    bool importDivemateDatabaseWithFilename(const QString &path);
    bool importSQLDatabaseWithFilename(const QString &path);
    bool importVMSDivesWithXML(const QStringList &paths);
    bool importUDCFDivesWithFilename(const QString &path);
    bool importUDDFDivesWithFilename(const QString &path);
    // Sorts XML files by kind (THXMLFileKinds) and starts the matching imports.
    void importXMLDivesWithFilenames(const QStringList &paths);
    // Sites lists and KML files go to the site review; critters lists into the main context.
    void importSitesFromFilenames(const QStringList &paths);
    void importKmlFromFile(const QString &path);
    void importCrittersFromFilenames(const QStringList &paths);
    // The open site review (null when none is open).
    QDialog *siteImporter() const;
    // Drops on the main window: local files go to processFiles; image data is written as a JPEG
    // into a private temporary folder and added to the selected dives.
    bool canAcceptDrop(const QMimeData *data) const;
    bool performDragOperation(const QMimeData *data);
    // Where the Divesoft computer is looked for: the roots of mounted volumes named "INTERNAL"
    // unless set (tests set their own folders; an empty optional goes back to the volumes).
    void setDivesoftVolumeRoots(const std::optional<QStringList> &roots);
    QStringList divesoftVolumeRoots() const;
    // One file kind's importer class, type and input (THWindowControllerFileImports.h).
    struct FileImportStarter;

    // ---- Catalogue exports (THWindowController+CatalogueExport.cpp) ---------------------------
    // The gear list as CSV and the dive sites as KML, chosen with a save panel in
    // "defaultSaveDirectory" and written in one atomic step; a notification tells the count.
    // The gear comes in name order, the sites sorted by country, location and name. No sites:
    // no file. The File menu offers both.
    void exportGearAsCSV();
    void exportSitesKML();

    // ---- Adding photos to dives by time (THWindowController+AutoAdd.cpp) -----------------------
    // Saves, asks for photo files and folders with a diver and a camera clock offset, then shows
    // the auto-add window (made by its registered maker) as a sheet; off without a maker.
    void autoAddImages();
    bool canAutoAddImages() const;
    // While set, store changes do not rebuild the source list.
    void setIsAutoAdding(bool adding);
    bool isAutoAdding() const;
    // The running auto-add window (null when none runs).
    QDialog *autoAdder() const;
    // The offset the chooser's fields give: hours × 3600 + minutes × 60 + seconds, each the
    // integer value of its text (negative entries give negative offsets; other text 0).
    static qint64 autoAddOffset(const QString &hours, const QString &minutes, const QString &seconds);

    // ---- Logbook optimisation (THWindowController+Optimise.cpp) -------------------------------
    // Saves the main context, then on a worker with its own context removes the buddies, tags
    // and dive types no dive uses, merges dive types of one name, deletes photo records of no
    // dive and no event and, after that save, the photo folder's files no record names; a
    // window-modal dialog shows the progress meanwhile. Refused while an import runs. A failed
    // save is shown and removes no file.
    void optimiseDatabase();
    bool isOptimising() const;
    // Whether photo sync is running now (THWindowController+PhotoSyncRunning.cpp): while it
    // runs, the optimisation leaves the photo folder alone. The photo sync sets the check; it
    // is asked on the optimisation's worker thread. Without a check: false.
    using PhotoSyncRunningCheck = std::function<bool()>;
    static void setPhotoSyncRunningCheck(PhotoSyncRunningCheck check);
    static bool isPhotoSyncRunning();

    // ---- Preferences (THWindowController+Preferences.cpp) ------------------------------------
    // Shows the preferences window.
    void showPreferences();
    QAction *actionPreferences() const { return m_actionPreferences; }

    // ---- Menus -------------------------------------------------------------------------------
    // One action per command: a command offered by several menus (the File menu and the
    // download button's menu) is the same action in each, so its shortcut is never ambiguous.
    QMenu *fileMenu() const { return m_fileMenu; }
    QMenu *editMenu() const { return m_editMenu; }
    QMenu *helpMenu() const { return m_helpMenu; }
    QAction *actionDownload() const { return m_actionDownload; }
    QAction *menuNewItem() const { return m_menuNewItem; }
    QAction *actionQuit() const { return m_actionQuit; }
    QAction *actionAbout() const { return m_actionAbout; }
    // Every action of the main window's menus and of the download button's menu (tests press
    // each shortcut).
    QList<QAction *> menuActions() const;
    // Runs the menu validation of every action now (enabled state and the new-item title).
    void validateMenus();
    // The main menu's new-item command: the shown content view adds an item of its kind.
    void newItem();

    // ---- Termination -----------------------------------------------------------------------
    // TerminateLater: the quit waits (at most 10 s) for the logbook's changes to reach the sync
    // folder; the window then closes itself.
    enum TerminateReply { TerminateNow, TerminateCancel, TerminateLater };
    TerminateReply applicationShouldTerminate();
    void performPrecloseOperations();

    // ---- Cloud sync (THWindowController+CloudSync*.cpp, +ImageSync.cpp) ----------------------
    // The logbook is kept in step with the same logbook on the diver's other computers through a
    // folder that a desktop sync client keeps in step ("cloudSyncFolder"). Everything runs on the
    // GUI thread; leech, merge and publishing run on the ensemble's workers and complete here.
    void initialiseCloudSyncing();
    void manuallyInitialiseCloudSyncing();
    void initialiseDropboxSession();
    void initialiseCloudSyncingAuthenticated();
    // The end of choosing the sync folder: true for a usable folder, false when cancelled.
    void dropboxDidFinishLinkingWithSuccess(bool success);
    void leechOrMerge();
    void synchronise();
    void triggerManualSync();
    void triggerNotificationSync();
    // The sync folder's watcher saw another computer's files change.
    void fileSystemDidDetectRemoteFileChanges();
    void scheduleSyncTimer();
    void synchroniseTimerFired();
    void mergeFailed();
    void deleechStore();
    void revokeDropboxPermissions();
    void resetCloudDataIncludingImages(bool includeImages);
    void removeCloudImages();
    void dismantleEnsemble();
    // Forgets the sync folder.
    void unlinkDropboxAccount();
    // The sync folder is gone or unusable: asks for it again (once per sync cycle).
    void handleAppFolderRemoval();
    void fixDuplicateUUIDs();
    void cleanOldEnsembles();
    void cleanOldEnsemblesLocalDataForIdentifier(const QString &identifier);
    void syncActivityDidBegin();
    void syncActivityDidMakeProgress(const QVariantMap &userInfo);
    void syncActivityDidEnd();
    void syncActivityDidMakeProgressWithValue(double value);
    void hideSyncProgress();
    // The end of a sync cycle (photo sync calls it when it is done).
    void cloudSyncComplete();
    // Photo sync, the second half of every cycle after a successful merge.
    void synchroniseImages();
    // Photo sync alone, when no sync cycle runs.
    void triggerNotificationImageSync();
    // The photo sync engine (null before the first photo sync).
    THImageSync *imageSync() const;
    // What the ensemble reports (its delegate forwards here).
    void ensembleDidSaveMergeChanges(const THSaveChanges &changes);
    void ensembleDidDeleech(const THError &error);

    bool syncedAfterIdentityChange() const;
    void setSyncedAfterIdentityChange(bool synced);
    THSyncEnsemble *ensemble() const;
    // The backend's folder (photo sync works on it directly) and the zip-compressing wrapper the
    // ensemble uses; null while sync is not set up.
    THCloudFileSystemPtr cloudFileSystem() const;
    THCloudFileSystemPtr zipCloudFileSystem() const;
    QTimer *cloudSyncTimer() const;
    bool syncInProgress() const;
    void setSyncInProgress(bool inProgress);
    bool manualSync() const;
    QToolButton *syncButton() const;
    QProgressBar *syncProgressBar() const;
    QLabel *syncProgressTitle() const;
    // The seconds between automatic syncs for a "cloudSyncDelay" index (0: none).
    static int syncIntervalSeconds(int index);
    // Makes the backend's file system for the chosen folder (tests wrap it to inject failures;
    // null: the folder itself).
    using CloudFileSystemMaker = std::function<THCloudFileSystemPtr(const QString &folder)>;
    void setCloudFileSystemMaker(CloudFileSystemMaker maker);
    // Multiplies the fixed waits (5 s before leeching and syncing, 2 s after an identity change,
    // 10 s at quit); tests shorten them.
    void setCloudSyncTimeScale(double scale);

    // ---- Import sheet and backend table ----------------------------------------------------
    // The model list: brand -> list of {"model", "backend"}; read once and kept.
    const QVariantMap &readModelPropertyList();
    // Replaces the model list (tests give their own).
    void setCachedModelInformation(const QVariantMap &models);
    QStringList brands();
    QStringList modelsForVendor(const QString &brand);
    // The backend key of the brand's model; null when the brand or the model is unknown.
    QString backendForVendor(const QString &brand, const QString &model);
    // The three import modes: their keys, and the titles shown in the sheet.
    static QStringList importModeKeys();
    QStringList importModes() const;

    void showImportWindow();
    void cancelImportWindow();
    void importBrandChanged();
    void performImport();
    void importLast();
    // The brand and model the last download ran with; empty when none has run.
    QPair<QString, QString> lastDownloadedComputer() const;
    void performImportWithBackend(const QString &backend, const QString &manufacturer, const QString &model);
    QDialog *importPanel() const { return m_importPanel; }
    QComboBox *importBrands() const { return m_importBrands; }
    QComboBox *importModels() const { return m_importModels; }
    QComboBox *importMode() const { return m_importMode; }
    // The window's menu validation for the actions it owns.
    bool validateMenuItem(QAction *item);

    // One row of the backend table: a device row names the importer class and the importer
    // type; a file row names the window's file-import operation.
    struct Backend {
        QString key;
        QString importerClass;
        QString importerType;
        QString fileOperation;
    };
    static const QList<Backend> &backendTable();

    // ---- Import host -----------------------------------------------------------------------
    void importFromDeviceOfType(const QString &type, const QString &filename);
    void cancelImport();
    bool isImporting() const override { return m_isImporting; }
    THImporter *importer() const { return m_importer.get(); }

    // THImportHost: the running importer's reports, delivered on the GUI thread.
    void updateStatusBarLabelWithString(const QString &text) override;
    void updateImportProgress(quint64 count) override;
    void postProcessDives(const QList<THManagedObjectID> &objectIDs) override;
    void importComplete(quint64 newDives) override;
    void importCancelled() override;
    void raiseImportError(const QString &message) override;
    void raiseImportNotice(const QString &message) override;

    void startProgressIndicator();
    void stopProgressIndicator();
    QString statusText() const;
    bool isProgressIndicatorShown() const;
    // Whether the cancel button beside the spinner is offered (only while an import runs).
    bool isProgressCancelShown() const;

    // Download button menu and recent downloads.
    void buildDownloadButton();
    void updateRecentDownloadsMenu();
    void downloadRecent(QAction *item);
    void updateRecentDownloadsWithManufacturer(const QString &manufacturer, const QString &model);
    QToolButton *downloadButton() const { return m_downloadButton; }
    QMenu *menuRecentDownloads() const { return m_menuRecentDownloads; }
    QAction *menuItemDownloadLast() const { return m_menuItemDownloadLast; }
    QAction *menuUndo() const { return m_menuUndo; }
    QAction *menuRedo() const { return m_menuRedo; }
    QAction *menuRecentDownloadsItem() const { return m_menuRecentDownloadsItem; }

    // ---- Numbering of downloaded dives -------------------------------------------------------
    int startingNumberForDownloadedDive(THDive *dive);
    void renumberDivesForComputer(THGearItem *computer);
    void renumberDives(const QList<THDive *> &dives, const QVariant &start);

    // ---- Content views (THWindowController+Content.cpp) -------------------------------------
    // One controller per kind, made the first time the kind is shown and kept; null before.
    THViewController *contentController(THViewController::Kind kind) const;
    // The window's list models: every Dive (filtered by the source list and the search), every
    // Diver, every DiveSite.
    THArrayController *divesController() const;
    THArrayController *diversArrayController() const;
    THArrayController *sitesArrayController() const;

    void loadDivesView();
    void loadGearManagementView();
    void loadSiteManagementView();
    void loadCertificationsView();
    void loadCrittersView();
    void loadDiversView();
    void loadPhoneSyncView();
    void loadLegacySyncView();
    // Shows the print preview with the PDF at path (none: as it was).
    void loadPrintViewWithFilename(const QString &path);
    void cleanUpViewsClearingSearchField(bool clearSearchField);
    void setNextResponderToController(THViewController *controller);
    void updateToolbar();
    void configureSearchMenu();
    void setSearchCategoryFrom(QAction *item);
    void setOutlineViewSelectionToNodeType(const QString &type);
    void setOutlineViewSelectionToNodeTitled(const QString &title);
    void buildActionButton();
    void newDive();
    void newSite();
    void newGear();
    void newGearGroup();
    void newCertification();
    // The count and time of the listed dives in the bottom label; while background work shows
    // its progress there (setBackgroundStatus), that progress instead.
    void updateBottomStatisticsLabel();
    // The progress of long work in the background (the dives' figures worked out), kept in the
    // bottom label in place of the listed dives' summary until it is cleared with an empty text,
    // which brings the summary back. An import's own messages go first: meanwhile it is kept
    // but not shown.
    void setBackgroundStatus(const QString &text);
    void updateSiteManagementView();
    void help();
    void gotoForums();
    void showBonusWindow();
    void fadeBonusWindow();
    // The view-mode control: the shown view switches to the segment's mode.
    void toolbarCycleViews(int segment);
    // The info button: the shown view's inspector.
    void getInfo();
    QStackedWidget *mainContentView() const;
    QButtonGroup *segmentView() const;
    QToolButton *infoButton() const;
    QToolButton *actionButton() const;
    QLineEdit *searchField() const;
    QMenu *searchMenu() const;
    QLabel *bottomStatisticsLabel() const { return m_bottomStatisticsLabel; }
    THBonusWindow *bonusWindow() const;

    // ---- Source list (THWindowController+SourceList*.cpp) ------------------------------------
    // Rebuilds every section (in the stored order) and their entries.
    void populateOutlineContents();
    void addOutlineSection(const QString &title);
    THNodePtr addSection(const QString &title);
    void addLibrarySection();
    void addCountriesSection();
    void addDateSection();
    void addDiversSection();
    void addComputersSection();
    void addDiveLogsSection();
    void addTagsSection();
    // Makes a leaf from a node description ("type", "title", "uuid", "sortOrder", "count",
    // "predicate") and appends it to the selected section.
    THNodePtr addChildWithKeys(const QVariantMap &description, bool selectParent);
    void selectParentFromSelection();
    // Replaces a section's entries with one per item (strings, DiveLog or Tag objects as
    // THKVC::fromObject, or the date identifiers).
    void fillSection(const QString &title, const QVariantList &items, const QString &type, bool updatingCounts);
    QList<THNodePtr> contents() const;
    void setContents(const QList<THNodePtr> &nodes);
    THNodePtr selectedNode() const;
    QStringList diveComputers() const;
    QStringList countries() const;
    QStringList divers() const;
    QList<THManagedObject *> tags();
    QList<THManagedObject *> diveLogs();
    THManagedObject *diveLogWithUuid(const QString &uuid);
    qint64 divesCountForPredicate(const THPredicatePtr &predicate);
    static qint64 divesCountForPredicate(const THPredicatePtr &predicate, const QList<THManagedObject *> &dives);
    // Recounts the badges of the smart logbook and tag entries (only those with uuid when one is
    // given) off the GUI thread.
    void updateDiveLogBadgesMatchingUUID(const QString &uuid = QString());
    // Some badge count asked for has not been applied yet.
    bool badgeCountsRunning() const;
    void saveOutlineViewOrder();
    void saveCollapsedOutlineViewItems();
    void loadCollapsedOutlineViewItems();
    qint64 diveLogSortMax() const;

    // Distinct values of the logbook's dives for the source list and completion.
    QStringList sortedValuesForDiveKey(const QString &key) const;
    QVariantList sortedValuesForRelationship(const QString &relationship, const QString &key) const;
    QVariantList sortedValuesForToManyRelationship(const QString &relationship, const QString &key) const;
    QVariantList sortedValuesForEntity(const QString &entity, const QString &key, const QString &countKey);
    THManagedObject *objectOfType(const QString &entity, const QString &uuid);

    // Change handling: decides from a change of the main context which sections are stale and
    // arms the 2-second rebuild timer (null userInfo: re-arm with nothing new).
    void managedObjectsChanged(const QVariantMap *userInfo);
    void rebuildCallback();
    // A rebuild asked for is not shown yet: its timer runs, or the sections' values are being
    // read (rebuildOutlineView reads what the file holds on a worker).
    bool isRebuildPending() const;
    QVariantMap pendingRebuildFlags() const;
    void rebuildOutlineView();
    void rebuildOutlineViewSmartLogs();
    void reselectNode(const THNodePtr &node);
    void sourceListSelectionDidChange();
    bool outlineViewSectionContainsItemWithTitle(const QString &section, const QString &title) const;
    bool isSpecialGroup(const THBaseNode *node) const;
    // The renamed entry's text has been stored as its title: the smart logbook or tag follows.
    void outlineViewDidRenameNode(const THNodePtr &node);
    // Moves the dragged section or smart logbook entries to the index path (a top-level index,
    // or the DIVE LOGS section's index and a child index).
    void handleInternalDrops(const QList<THNodePtr> &nodes, const QList<int> &indexPath);
    void applySortOrderToNodes();
    QIcon iconForNode(const THBaseNode *node);
    THSourceListView *outlineView() const;
    THSourceListModel *sourceListModel() const;

    // ---- Search and smart logbooks (THWindowController+Search*.cpp) ---------------------------
    // Applies the search field's text to the shown view: the catalogue views filter their own
    // items, every other view filters the dive list within the chosen source-list entry. Typing
    // runs it once the event loop is free; a newer keystroke replaces a filter not yet run.
    void filterItems();
    // The text with runs of spaces made single and one leading and one trailing space taken off.
    static QString normalisedSearchText(const QString &text);
    // The chosen entry's predicate AND, per word of text, the OR of "field contains[cd] word"
    // over fields ("ANY <to-many key path>" fields compare each related object). The words are
    // values of the predicate, never parsed. Null for no words and no chosen entry.
    THPredicatePtr searchPredicateForFields(const QStringList &fields, const QString &text) const;
    // The fields a search of the kind's view looks in (the dive fields for views that do not
    // filter their own items; "notes" when "THPreferenceSearchNotes" is on).
    static QStringList searchFieldsForKind(THViewController::Kind kind);
    // Reads and folds the dives' searched texts in idle time, a few milliseconds per turn of the
    // event loop (a long list's are read by a worker), so that the first key of a search
    // compares folded texts only. The list shown and the search field taking focus start it
    // (again after a change of the logbook while it has focus).
    void prepareSearchTexts();
    // Every listed dive's searched texts are folded.
    bool searchTextsPrepared() const;
    THPredicatePtr currentFilterPredicate() const;
    // Shows the dive list in its table mode filtered by the caller's predicate, no source-list
    // entry chosen and text in the bottom label.
    void filterDivesUsingTemporaryPredicate(const THPredicatePtr &predicate, const QString &text, bool clearsSelection);
    THManagedObject *insertObjectOfType(const QString &entity);
    void revertToSaved();
    void addImageToDive();
    void runSlideshow();

    // The smart-logbook sheet and the commands of the smart-logbook context menu. The editor
    // is made by the views (registerPredicateEditorMaker); without one the commands do nothing.
    class PredicateEditor;
    using PredicateEditorMaker = std::function<PredicateEditor *()>;
    static void registerPredicateEditorMaker(PredicateEditorMaker maker);
    static bool canEditSmartLogs();
    void showPredicatePanel();
    void predicateEditorChanged();
    void editSelectedDiveLog();
    void savePredicate();
    void cancelSmartDivelog();
    void copySelectedDiveLog();
    QString nameForCopyOfLogWithName(const QString &name);
    void removePredicate();
    // The "Smart DiveLog" menu for a smart-logbook entry; null for any other entry.
    QMenu *menuForSourceListNode(const THNodePtr &node);
    QDialog *predicatePanel() const;
    PredicateEditor *predicateEditor() const;

Q_SIGNALS:
    void tankSizeUnitStringChanged();
    void pressureUnitStringChanged();
    // An import run ended (after the end call's own work); tests wait for it.
    void importEnded();
    // Every badge count asked for so far has been applied (tests wait for it).
    void badgeCountsApplied();
    // An optimisation ended; saved: its record changes were written.
    void optimiseEnded(bool saved);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void buildImportPanel();
    void buildMenus();
    bool readLogbookAtStart();
    // Reads the dives the list has not read yet, a block per turn of the event loop, from
    // `delay` milliseconds on.
    void readDivesWhileIdle(int delay);
    // The main window's size, place and maximised state: restored when it is first shown,
    // kept when the application quits.
    void restoreWindowGeometry();
    void saveWindowGeometry();
    void startCloudSyncOnceReadable();
    // A damaged logbook (THWindowController+Damage.cpp): the coordinator tells the window, on its
    // thread, of damage met by any read; the window then says so once and turns read-only.
    class DamageWatch;
    std::shared_ptr<DamageWatch> m_damageWatch;
    bool m_damageShown = false;
    void watchForDamage(const THPersistentStoreCoordinatorPtr &coordinator);
    void logbookDamaged(const THError &error);
    void createFirstDiverIfNeeded();
    void openFirstTimeWindow();
    void endImport();
    void setStatusText(const QString &text);
    void unitPreferencesUpdated();
    void timeDisplayPreferencesUpdated();
    bool commitEditing();
    bool startImporterOfClass(const Backend &row, const QString &manufacturer, const QString &model);
    void runFileImport(const QString &operation, const QString &format);
    // The file imports' state (THWindowController+FileImports.cpp), made on first use.
    class FileImports;
    FileImports *fileImports();
    bool startFileImport(const FileImportStarter &starter, const QStringList &paths);
    void refuseFilesWhileImporting(const QStringList &paths);
    void showFileKindUnavailable(const QString &kindKey, const QStringList &paths);
    QString chooseImportFile(const QString &titleKey, const QString &messageKey, const QStringList &types);
    // A chosen file whose name ends in the extension of another kind than the row's types,
    // imported by its name as processFiles would; false (nothing done) for the row's own kinds
    // and unknown names.
    bool importChosenFileOfAnotherKind(const QString &path, const QStringList &rowTypes);
    void showSiteReview(const QList<THDiveSiteProxy> &proxies);

    // The search field's and the smart-logbook sheet's state (THWindowController+Search*.cpp).
    struct Search;
    Search *search();
    void setUpSearch();
    // Drops the folded search texts whenever the logbook changes (set up once).
    void keepSearchTextsCurrent();
    // Has a worker read the dives' searched texts from the store when the list is too long to
    // read them at once (true: they are being read, or were read); a search waiting for them
    // runs when they come in.
    bool readSearchTextsInBackground();
    void setUpSmartLogCommands();
    void resizePredicatePanel(qint64 rows);
    QString askSmartLogName();
    std::shared_ptr<Search> m_search;

    // The preferences window's panes (THWindowController+Preferences.cpp), handed to the shared
    // preferences controller at set-up and taken back when this window goes.
    void createPreferencePanes();
    void removePreferencePanes();
    QList<QPointer<QObject>> m_preferencePanes;
    // The running optimisation (THWindowController+Optimise.cpp); null when none runs.
    struct Optimisation;
    std::shared_ptr<Optimisation> m_optimisation;
    void finishOptimisation();
    void stopOptimisation();
    // Cloud sync's state (THWindowControllerCloudSync.h) and its status-line controls.
    struct CloudSync;
    std::unique_ptr<CloudSync> m_cloudSync;
    void buildCloudSyncControls(QHBoxLayout *statusLine);
    void afterCloudSyncDelay(int milliseconds, std::function<void()> call);
    void startFolderAuthorisation();
    void checkCloudFailureAfterLeech(const THError &error);
    void checkCloudFailureAfterMerge(const THError &error);
    bool cloudSyncFolderUsable(const QString &folder) const;
    void makeCloudFileSystems();
    TerminateReply terminateAfterPublishingChanges();
    void publishBeforeQuit();
    // The shell's parts of the window: the source list, the content area, the toolbar controls.
    struct Shell;
    std::unique_ptr<Shell> m_shell;
    QWidget *buildSourceList();
    QWidget *buildMainContentView();
    void buildContentControls(QToolBar *toolbar);
    void shutdownShell();
    void refetchDives();
    void rebuildSiteMenu();
    void showAutoMergePanelInteractive(bool interactive);
    void autosaveSplitviews();
    void loadContentView(THViewController::Kind kind);
    void refreshStatisticsLabelIfDivesShown();
    // The source list's selection: the node (possibly a section, which the view cannot show as
    // selected) that is also where the next node goes. Selecting tells the selection handler
    // unless the selection only marks an insertion point.
    void selectNode(const THNodePtr &node);
    void setSelectedNodeForInsertion(const THNodePtr &node);
    static THPredicatePtr predicateForNodeType(const QString &type, const QString &title);
    void startBadgeCounts(const QList<QPair<THNodePtr, THPredicatePtr>> &pairs);
    bool isTemplateIcon(const THBaseNode *node);
    void setUpSourceListModel();
    void addFilledSection(const QString &title, const QVariantList &items, const QString &type, bool updatingCounts);
    static QVariantList sectionItems(const QStringList &values);
    static QVariantList sectionItems(const QList<THManagedObject *> &objects);
    // The window's list model of an entity, made and fetched on first use.
    // The list, made and fetched on first use; `asFaults`: its objects come as faults (see
    // THArrayController::setFetchesObjectsAsFaults).
    THArrayController *listController(std::unique_ptr<THArrayController> &slot, const QString &entity,
                                      bool asFaults = false) const;
    // The shown content view's part in the new-item command: whether it adds items, the menu
    // title of its kind ("New Item" for a view that names none) and adding one.
    bool currentViewAddsItems() const;
    QString currentViewNewItemTitle() const;
    void addItemInCurrentView();
    // The field that names the controller of a kind.
    THViewController *&kindField(THViewController::Kind kind);

    ThalvonAppDelegate *m_delegate = nullptr;
    std::unique_ptr<QMainWindow> m_window;
    bool m_initialising = true;
    bool m_settling = false;
    // Hands back what the window's start freed, off the window's thread (readDivesWhileIdle).
    std::unique_ptr<THStoreWorkerPool> m_memoryRelease;
    // The computers, countries, divers and tags sections' values read from the file on a worker
    // of their own (see rebuildOutlineView); its end cancels and waits for the read.
    struct SectionValues;
    struct SectionsRead {
        std::unique_ptr<THStoreWorkerPool> worker;
        // The rebuild the shown sections come from: a read begun for an older one is dropped.
        quint64 generation = 0;
        bool running = false;
        // A rebuild was asked for while the read ran: it reads again once it is back.
        bool again = false;
    };
    SectionsRead m_sectionsRead;
    // The main context holds changes not in the file that the sections would show.
    bool sectionsHaveUnsavedChanges() const;
    void readSectionsOnWorker();
    void sectionsWereRead(const std::shared_ptr<const SectionValues> &values, quint64 generation);
    // Fills the four sections from values read on the worker, or (null) on this thread.
    void fillSectionsFromLogbook(const SectionValues *stored);
    // The read at start: cloud sync, which writes, waits for it to pass.
    enum class StartRead { NotRun, Running, Passed, Failed };
    StartRead m_startRead = StartRead::NotRun;
    THError m_startReadError;
    bool m_cloudSyncInitialised = false;
    bool m_geometryRestored = false;

    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_managedObjectContext;
    std::shared_ptr<THUndoManager> m_undoManager;
    QList<int> m_notificationObservers;
    QList<int> m_settingsObservers;
    int m_undoObserver = 0;

    QLabel *m_bottomStatisticsLabel = nullptr;
    // The dives' durations as the store holds them, by primary key (a dive without one has
    // none), kept while the store's rows are unchanged (mark): the label then reads none of them
    // again. They take room by dive, never by the span of the keys.
    struct StoredDurations {
        quint64 mark = 0;
        THByKey<double> seconds;
        qsizetype added = 0; // dives taken in since they were laid out
    } m_storedDurations;
    // Brings the kept durations up to a save of the window's context (from the saved dives
    // themselves) and drops them at a save of any other (userInfo: the did-save notice's).
    void storedDurationsFollowSave(const void *sender, const QVariantMap &userInfo);
    QString m_backgroundStatus;
    QProgressBar *m_importProgressIndicator = nullptr;
    QPushButton *m_importProgressCancel = nullptr;
    QToolButton *m_downloadButton = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_editMenu = nullptr;
    QMenu *m_helpMenu = nullptr;
    QAction *m_actionDownload = nullptr;
    QAction *m_menuItemDownloadLast = nullptr;
    QAction *m_menuRecentDownloadsItem = nullptr;
    QMenu *m_menuRecentDownloads = nullptr;
    QAction *m_menuNewItem = nullptr;
    QAction *m_menuUndo = nullptr;
    QAction *m_menuRedo = nullptr;
    QAction *m_actionQuit = nullptr;
    QAction *m_actionAbout = nullptr;
    QAction *m_actionPreferences = nullptr;
    QAction *m_actionExportGearCSV = nullptr;
    QAction *m_actionExportSitesKML = nullptr;
    QAction *m_actionCreateMemoryDump = nullptr;
    QAction *m_actionEmailDataFile = nullptr;

    // The content view controllers (made and owned by content switching) and the one shown.
    THViewController *m_viewControllerCertifications = nullptr;
    THViewController *m_viewControllerCritters = nullptr;
    THViewController *m_viewControllerDives = nullptr;
    THViewController *m_viewControllerDivers = nullptr;
    THViewController *m_viewControllerGear = nullptr;
    THViewController *m_viewControllerPrint = nullptr;
    THViewController *m_viewControllerPhoneSync = nullptr;
    THViewController *m_viewControllerSites = nullptr;
    THViewController *m_viewControllerCurrent = nullptr;

    QPointer<QDialog> m_importPanel;
    QComboBox *m_importBrands = nullptr;
    QComboBox *m_importModels = nullptr;
    QComboBox *m_importMode = nullptr;
    QVariantMap m_cachedModelInformation;
    bool m_modelInformationLoaded = false;

    QPointer<QDialog> m_firstTimeWindow;
    // The first-time window waits for the main window to be shown.
    bool m_firstTimeWindowPending = false;
    QPointer<QDialog> m_aboutWindow;
    QPointer<THWindowControllerDumper> m_dumper;
    // Adding photos by time: the running window.
    QPointer<QDialog> m_autoAdder;

    // The running import: the importer is shared with its thread, which keeps it alive until
    // import() has returned even after the window let it go. Its reports stop reaching the
    // window once the window is gone.
    std::shared_ptr<THImporter> m_importer;
    // The brand and model of the running download (empty for a file import), recorded among the
    // recent downloads when it completes.
    QString m_importManufacturer;
    QString m_importModel;
    bool m_isImporting = false;
    FileImports *m_fileImports = nullptr;

    // Work of this window on threads of its own, declared last so that it goes first: the
    // thread of the running import (kept after its end report until the next import starts),
    // and the other threads the window started (finished ones are dropped when one starts).
    // Letting one go stops it and waits for it.
    THWorker m_importWorker;
    std::list<THWorker> m_workers;
    void keepWorker(THWorker worker);
    // A quit waits for every running worker and stepped command while the window's events go
    // on: true when it waits (the quit is answered later), false when nothing runs.
    bool waitForWorkersBeforeQuit();
    QPointer<QProgressDialog> m_quitWait;

    // The long commands and what waits for them. What the menus read of it: the running
    // command and its title, and the Undo (true) and Redo (false) presses waiting, in order,
    // kept in step with the queue.
    enum LongWork { LongWorkCommand, LongWorkUndo, LongWorkRedo };
    THLongCommandQueue *m_commandQueue = nullptr;
    struct RunningCommand {
        QPointer<QObject> command;
        QString title;
    };
    QList<RunningCommand> m_commands;
    QList<bool> m_undoAfterCommand;
    void commandQueueChanged();
    // What runs and what waits, each named as the window names it when it runs ("Delete
    // Dives", "Undo Delete Dives").
    QStringList longWorkTitles() const;
    // Runs Undo or Redo now: the long command that takes back (or does again) a step of many
    // parts, not begun, or null once a step was run whole.
    THLongCommand *undoOrRedoNow(bool undoing);
    void undoOrRedoEnded(bool undoing, THLongCommand::End end);
    // Saves for a long command, the file's part of it on the context's writer, and tells done
    // how it went (a failure is shown as saveAction shows it).
    void saveForCommand(const std::function<void(bool)> &done);
    void saveFailed(const THError &error);
    void validateUndoItems();
    // Stops the running long command (it is taken back whole) and drops what waits.
    void stopCommands();
    // Closes the program's other top-level windows once the main window's close was accepted,
    // so that the program ends with it.
    void closeOtherWindows();
};

#pragma once

#include "download/THImportHost.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectID.h"
#include "platform/store/THPersistentStoreCoordinator.h"
#include "platform/store/THSaveChanges.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class THDive;
class THGearItem;
class THImporter;
class THUndoManager;
class THViewController;
class THWindowControllerDumper;
class ThalvonAppDelegate;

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
    void awakeFromNib();
    void showWindow();
    bool isInitialising() const { return m_initialising; }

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
    void performUndo();
    void performRedo();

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
    // on the window or chosen by a file row of the import sheet. Does nothing while an import
    // runs.
    void processFiles(const QStringList &paths);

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
    enum TerminateReply { TerminateNow, TerminateCancel };
    TerminateReply applicationShouldTerminate();
    void performPrecloseOperations();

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

Q_SIGNALS:
    void tankSizeUnitStringChanged();
    void pressureUnitStringChanged();
    // An import run ended (after the end call's own work); tests wait for it.
    void importEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void buildImportPanel();
    void buildMenus();
    void createFirstDiverIfNeeded();
    void openFirstTimeWindow();
    void endImport();
    void setStatusText(const QString &text);
    void unitPreferencesUpdated();
    void timeDisplayPreferencesUpdated();
    void managedObjectsChanged();
    bool commitEditing();
    bool startImporterOfClass(const Backend &row, const QString &manufacturer, const QString &model);
    void runFileImport(const QString &operation, const QString &format);

    // Work of the content views, the source list, the toolbar and the preferences window. These
    // parts of the window are built separately; until then these calls change nothing.
    void populateOutlineContents() {}
    void selectParentFromSelection() {}
    void updateBottomStatisticsLabel() {}
    void loadDivesView() {}
    void setOutlineViewSelectionToNodeTitled(const QString &) {}
    void buildActionButton() {}
    void updateToolbar() {}
    void configureSearchMenu() {}
    void rebuildOutlineView() {}
    void refetchDives() {}
    void rebuildSiteMenu() {}
    void showAutoMergePanelInteractive(bool) {}
    void autosaveSplitviews() {}
    void saveCollapsedOutlineViewItems() {}
    void saveOutlineViewOrder() {}
    void createPreferencePanes() {}
    void initialiseCloudSyncing() {}
    // The shown content view's part in the new-item command: whether it adds items, the menu
    // title of its kind ("New Item" for a view that names none) and adding one.
    bool currentViewAddsItems() const { return false; }
    QString currentViewNewItemTitle() const { return QStringLiteral("New Item"); }
    void addItemInCurrentView() {}

    ThalvonAppDelegate *m_delegate = nullptr;
    std::unique_ptr<QMainWindow> m_window;
    bool m_initialising = true;

    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_managedObjectContext;
    std::shared_ptr<THUndoManager> m_undoManager;
    QList<int> m_notificationObservers;
    QList<int> m_settingsObservers;
    int m_undoObserver = 0;

    QLabel *m_bottomStatisticsLabel = nullptr;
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

    // The running import: the importer is shared with its thread, which keeps it alive until
    // import() has returned even after the window let it go. Its reports stop reaching the
    // window once the window is gone.
    std::shared_ptr<THImporter> m_importer;
    // The brand and model of the running download (empty for a file import), recorded among the
    // recent downloads when it completes.
    QString m_importManufacturer;
    QString m_importModel;
    bool m_isImporting = false;
};

#pragma once

#include <atomic>

#include "app/THViewController.h"
#include "views/photos/THPhotoCopyJob.h"
#include "platform/store/THSortDescriptor.h"
#include "model/THStoreWorkerPool.h"
#include "samples/THSampleCache.h"
#include "views/dives/THIndexPair.h"
#include "views/dives/THTableView.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <memory>

class QDialog;
class QMenu;
class THExporter;
class THDivesExportJob;
class QSplitter;
class QStackedWidget;
class THDiveSortKeys;
class THDivesTableModel;
class THGraphView;
class THDive;
class THManagedObject;
class THStatisticsPane;
class THViewControllerAutoMerge;
class THViewControllerInspector;
struct THDivesInspectorParts;
class THDiveImage;
class THImageFlowView;
struct THImageFlowItem;
class THSlideshow;
struct THDivesPhotoParts;

// The dive list: the window's dives in a table whose columns, order and mode the diver chooses,
// the place of the selected dive's profile below it (or of its photos), and in place of the
// table the statistics of the listed dives. It follows the window's dive list model and its
// selection, feeds the selection to the profile, the inspector and the photo views, and keeps
// its settings: "column.<identifier>", "divesTableSort", "THDivesViewDefaultView" and
// "THDivesTableSplitView".
//
// The profile graph, the inspector, the photo cover flow and the statistics pane plug into the
// hooks of THViewControllerDives+Hooks.cpp; until they do, their places show a page saying so.
class THViewControllerDives : public THViewController, public THTableViewDeleteDelegate {
    Q_OBJECT
public:
    // The view modes: the index of the view-mode control's segment.
    enum Mode { PhotoMode = 0, TableMode = 1, StatisticsMode = 2 };

    THViewControllerDives();
    ~THViewControllerDives() override;

    // The columns by their localised title (title -> identifier), built at creation.
    const QHash<QString, QString> &tableColumns() const { return m_tableColumns; }
    THTableView *tableView() const { return m_table; }
    THDivesTableModel *tableModel() const { return m_model; }
    QSplitter *splitView() const { return m_split; }
    QMenu *headerMenu() const { return m_headerMenu; }
    QWidget *upperView() const;
    QWidget *lowerView() const;
    bool shouldDisplayProfiles() const { return m_shouldDisplay; }

    // ---- Content view hooks -----------------------------------------------------------------
    QString titleForNewItemMenu() const override;
    void selectView(int index) override;
    void switchView(int segment) override;
    void setShouldDisplayProfiles(bool display) override;
    void removeWindows() override;
    void autosaveSplitview() override;
    void unitPreferencesDidChange() override;
    void reloadDives() override;
    void loadProfile() override;
    void getInfo() override;
    void removeGetInfoPanel() override;
    void prepareStatistics() override;
    void rebuildSiteMenu() override;

    // ---- Columns ------------------------------------------------------------------------------
    // Builds the header menu (titles in plain text order) and shows the columns whose setting
    // "column.<identifier>" is absent or true.
    void applyDiveTableSettings();
    void tablePreferencesDidChange() { applyDiveTableSettings(); }
    // A header menu item: flips its column and stores the choice.
    void contextMenuSelected(QAction *item);
    // The two number columns' titles by their width ("#" below 62, "Rep. #" below 85 pixels).
    void updateTitleForColumn(int column);
    void updateNumberFormatters();

    // ---- Sort order ---------------------------------------------------------------------------
    // "divesTableSort" as plain text: one entry per sort key, "<key path> ascending|descending
    // <comparison>", comparison being "plain", "caseInsensitive" or "localizedStandard".
    static QStringList encodeSortDescriptors(const QList<THSortDescriptor> &descriptors);
    // The stored entries read back: only when every entry is well formed and names a key of the
    // column table ("diver" read as "relationshipDiver.displayName"); otherwise none.
    static QList<THSortDescriptor> decodeSortDescriptors(const QVariant &stored);
    static QList<THSortDescriptor> defaultSortDescriptors();
    // Sets the stored order (or date ascending) on the list.
    void restoreSortOrder();
    // A click on a column's title: that column sorts first (the other way round when it did
    // already), the order is applied and stored.
    void tableViewDidClickColumn(int column);
    // Applies an order; keys read from profiles are first worked out for every dive off the GUI
    // thread (under the window's progress indicator) when they are not at hand, and so are, in a
    // long list, the stored columns and dates it needs (unless readAside is false: that read
    // failed, and the list reads them itself, as a short list does).
    void applySortDescriptors(const QList<THSortDescriptor> &descriptors, bool readAside = true);
    // True while an order waits for the figures, or the list sorts a new order off the window's
    // thread.
    bool isSortingInBackground() const;
    // True while an order, the figures or the statistics are worked out on the store's workers.
    bool isAwaitingWorkers() const override;
    // True while the figures an older logbook lacks are being worked out in the background.
    bool isPreparingFigures() const { return m_preparingFigures; }
    // The status line shows how far an older logbook's figures are worked out (the list's
    // summary comes back a turn of the event loop after the work ends).
    bool isShowingFiguresProgress() const { return m_figuresProgressShown; }

    // ---- Selection ----------------------------------------------------------------------------
    // Every change of the list's selection: the profile (when shown), the samples and events,
    // the inspector, in that order.
    void selectionDidChange();
    void refreshCurrentSamples();
    void refreshImages();
    const THSampleList &currentSamples() const { return m_currentSamples; }
    // Each event of the selected dive (photo events aside) under the index of the first sample
    // after it; only events with a sample at or before them.
    const QMap<int, THManagedObject *> &currentEvents() const { return m_currentEvents; }
    const QList<THManagedObject *> &currentImages() const { return m_currentImages; }
    // The rule of currentEvents for any samples and events.
    static QMap<int, THManagedObject *> eventsBySample(const std::vector<THSample> &samples,
                                                       const QList<THManagedObject *> &events);
    // The photos of dives in display order: the later dive's first, each dive's by position,
    // then by the time of their event, then by the name of the file they came from.
    static QList<THManagedObject *> imagesInDisplayOrder(const QList<THManagedObject *> &dives);
    // The samples the profile shows (its graph draws them).
    const THSampleList &profileSamples() const { return m_profileSamples; }

    // ---- Statistics (THViewControllerDives+Statistics.cpp) ---------------------------------
    THStatisticsPane *statisticsPane() const { return m_statsPane; }
    // Lists the dives of predicate in the table with text in the bottom label (a bar opened).
    void filterDivesUsingTemporaryPredicate(const THPredicatePtr &predicate, const QString &text);

    // ---- Profile graph (THViewControllerDives+Hooks.cpp, THViewControllerDives+Profile.cpp) ---
    THGraphView *graphView() const { return m_graphView; }
    // The graph's depth scale: the first selected dive's deepest point, or the deepest listed
    // dive's with "THPreferenceNormaliseProfileDepths".
    void updateProfileMaxDepth();
    // The largest `maxDepth` of the listed dives (0 for none).
    QVariant maximumDepthFromCurrentDives() const;

    // ---- Store, undo, time zone -------------------------------------------------------------
    void managedObjectsChanged(const QVariantMap &userInfo);
    // True when a site's changes (made in this context) are only to which dives it has.
    static bool onlyDivesOfSiteChanged(THManagedObject *site);
    // Tells the kept sort keys which dives and related rows changed.
    void sortKeysFollowChanges(const QVariantMap &userInfo);
    void undoManagerDidUndoRedo();
    void systemTimezoneDidChange();

    // ---- Merge and join (THViewControllerDives+Merge.cpp) --------------------------------------
    // The merge command: pairs hand-entered dives with downloaded ones and opens the panel
    // ("Nothing Found!" when interactive and there is no pair).
    void showAutoMergePanel() { showAutoMergePanelInteractive(true); }
    void showAutoMergePanelInteractive(bool interactive) override;
    THViewControllerAutoMerge *mergeController() const;
    QWidget *mergePanel() const;
    // The join command: the selected dives become one (more than one selected).
    void mergeSelectedItems();

    // ---- Inspector and site menu (THViewControllerDives+Inspector.cpp) ------------------------
    // The inspector, once getInfo made it (null before).
    THViewControllerInspector *inspectorController() const;
    // The site column's menu and its cache (site uuid -> item), rebuilt by rebuildSiteMenu (null
    // until the menu first opens: it is made for the dive of its row then).
    QMenu *siteMenu() const;
    const QHash<QString, QAction *> &siteToMenuItem() const;
    // Prepares the site cell of a row (the dive the menu's suggestion is for) and opens the
    // pull-down over it; the chosen site goes to that row's dive.
    void popUpSiteMenuForRow(int row);
    // The site picked for the row's dive (one undo step), or nothing when none was picked.
    void assignSiteToRow(int row, THManagedObject *site);

    // ---- Export and print commands (THViewControllerDives+Export.cpp) -------------------------
    // File exports of the selected dives (nothing without a selection): a save panel in
    // "defaultSaveDirectory" (which then becomes the chosen file's folder), the main context
    // saved, the dives' ids in list order, the exporter started with this list as its host.
    void exportXML();
    void exportUDCF();
    void exportUDDF();
    void exportDAN();
    void exportPDF();
    // Opens the CSV options panel (with a selection); its export button runs exportCSVWithFields.
    void exportSelectedAsCSVFile();
    void exportCSVWithFields();
    QDialog *csvPanel() const { return m_csvPanel; }
    // Printouts, shown in the print view when written: blank log sheets (no dives, no save), the
    // selected dives' log pages, the summary of every listed dive.
    void printBlankLog();
    void printData() override;
    void printSummary();
    // Diver display name -> dive key (the path of the dive's id URI) -> seconds dived up to and
    // including that dive, over the listed dives by date, from the diver's previousDiveTime.
    QHash<QString, QVariantMap> runningTotalsForDivers() const;
    // The exporter started last (null when none was).
    std::shared_ptr<THExporter> exporter() const { return m_exporter; }
    // The File menu's export and print items, by command name ("exportXML" ...).
    QAction *exportAction(const QString &command) const { return m_exportActions.value(command); }
    void validateExportActions();
    void xmlDidFinishExporting(quint64 count, THExportOutcome outcome) override;
    void udcfDidFinishExporting(quint64 count, THExportOutcome outcome) override;
    void csvDidFinishExporting(quint64 count, THExportOutcome outcome) override;
    void uddfDidFinishExporting(quint64 count, THExportOutcome outcome) override;
    void danDidFinishExporting(quint64 count, THExportOutcome outcome) override;
    void pdfDidFinishExporting(quint64 count, THExportOutcome outcome) override;

    // ---- List commands (THViewControllerDives+Commands.cpp, +Renumber.cpp, +Refresh.cpp,
    // +Split.cpp). Each one that changes dives is one undo step with its own name; every save
    // goes through the window's save, which shows a failure.
    void newItem() override { addDive(); }
    // A hand-entered dive: the filter removed, "Manual", no computer, the highest dive number
    // plus one (1 in an empty logbook), the first diver and the automatic gear; saved, selected
    // and scrolled to. A failed number query creates nothing and says why.
    void addDive() override;
    THManagedObject *defaultDiver() const;
    // One copy of each selected dive ("<identifier>_d", no phone-sync link, its own tank rows,
    // its events but the photo markers), saved; the selection stays.
    void duplicateDives();
    // The inspector's photos or notes first when it shows them; otherwise the selected dives,
    // after confirmation, saved. Many dives go a step at a time (isRunningCommand meanwhile); a
    // deletion given while a long command runs waits for it.
    void deleteSelectedItems() override;
    // A command over many dives (deleting, renumbering) is still working through them.
    bool isRunningCommand() const;
    void resetSyncId();
    void deleteProfiles();
    // The date-shift sheet (window-modal): one offset for every selected dive.
    void showBatchAdjustPanel();
    void applyBatchDateAdjust();
    void cancelBatchDateAdjust();
    QDialog *batchAdjustPanel() const { return m_batchAdjustPanel; }
    // The renumber panel and its command.
    void showRenumberDivesPanel();
    void performRenumber();
    QDialog *renumberPanel() const { return m_renumberPanel; }
    // Asks for a tag name and gives every selected dive that tag.
    void tagSelectedDives();
    void selectNextDive();
    void selectPreviousDive();
    // Commits pending edits of the list's controls (before a sync).
    void prepareForSync();
    // Whether a dive can be rebuilt from its raw data now (force: whatever its stored version).
    bool canRefreshDive(const THDive *dive, bool force = false) const;
    // Rebuilds the selected dives from their raw data (Alt held: also current ones).
    void refreshSelectedDives();
    bool validateMenuItem(QAction *item) override;
    // Cuts each selected dive into one dive per stretch under water.
    void splitSelectedDives();
    // The stretches under water of a profile: each from the last sample at the surface (0.9 m
    // or less) before a descent to the first one after it; a trailing stretch that never
    // surfaces is the last one.
    static QList<THIndexPair> splitSegments(const std::vector<THSample> &samples);
    // Asks for a dive number and selects that dive.
    void gotoDiveNumber();
    // The list's menu commands by name ("duplicateDives" ...) and the overlays menu.
    QAction *listCommand(const QString &name) const { return m_listCommands.value(name); }
    QMenu *overlaysMenu() const { return m_overlaysMenu; }
    // Fills the overlays menu for the first selected dive.
    void rebuildOverlaysMenu();
    void updateBottomLabel() override;
    // ---- Photos (THViewControllerDives+Photos.cpp) ---------------------------------------------
    // Gives opening and dropping files on the window the list's photo operations (start-up).
    static void registerPhotoOperations();
    // The command for adding photos: an open panel of image files; the chosen ones are added.
    void addImageToDive();
    // Each path added (folders without their subfolders), then the photos shown afresh.
    void addImagesWithPaths(const QStringList &paths);
    // A photo file, or the photo files of a folder (recursive: each entry handled as a path of
    // its own, one level down), added to the selected dives.
    void addImagesWithPath(const QString &path, bool recursive);
    // The photo is copied into the photo folder of every selected dive (off the GUI thread) and
    // marked on the profiles of the dives during which it was taken. Photos asked for in one turn
    // of the event loop are added together: one job with progress and Cancel, one undo step.
    void addAnImageWithPath(const QString &path);
    // The same without markers (a picture dropped on the window).
    void addTemporaryImageToSelectedDives(const QString &path);
    bool isAddingPhotos() const;
    void cancelAddingPhotos();
    // A photo of the dive made at once on this thread: its record and the path of its copy;
    // none when the file could not be copied (nothing is left then).
    struct AddedImage {
        THDiveImage *image = nullptr;
        QString path;
    };
    std::optional<AddedImage> addDiveImageWithPath(const QString &path, THManagedObject *dive);
    // The photo's marker on the dive's profile at offset seconds (the file name is not used).
    void addImage(THManagedObject *image, const QString &filename, const THManagedObjectID &dive,
                  const QVariant &offset);
    // The photos of the selection shown afresh: the list, the cover flow, the profile's markers.
    void updateDatasource();
    // Photo mode: the cover flow of currentImages (the placeholder when there are none).
    THImageFlowView *coverFlowView() const;
    bool isShowingPhotoMode() const;
    int numberOfItemsInImageFlow() const;
    THImageFlowItem imageFlowItemAtIndex(int index) const;
    void imageFlowCellWasDoubleClickedAtIndex(int index);
    void imageFlowRightClickedIndex(int index);
    // Opens a photo's file (tests replace the desktop's default application).
    using FileOpener = std::function<bool(const QString &path)>;
    void setFileOpener(FileOpener opener);
    // The photos at those indexes of currentImages deleted after confirmation (files go with the
    // save); the placeholder is never deleted.
    void deletePhotosAtIndexes(const QList<int> &indexes);
    void deleteImages(const QList<THManagedObject *> &images);
    // The slideshow of the currentImages' files (nothing without photos).
    void runSlideshow();
    void slideshowDidStop();
    int numberOfSlideshowItems() const;
    QString slideshowItemAtIndex(int index) const;
    THSlideshow *slideshow() const;
    // The identify panel for the photos in a 300 by 400 popup at the pointer, and its messages.
    void showIdentifyControllerWithImages(const QList<THDiveImage *> &images);
    QWidget *crittersPopover() const;
    QWidget *crittersController() const;
    void critterPickerShouldCreateCritter(const QString &name);
    void critterPickerDidUpdateImage();
    void popoverDidClose();

    // THTableViewDeleteDelegate: the Delete key goes to the delete command once the list has it;
    // with no selection it is ignored.
    void deleteKeyPressed(QTableView *table, int row) override;

Q_SIGNALS:
    // A background sort has been applied (tests wait for it).
    void sortApplied();
    // The background work on the logbook's figures has ended (tests wait for it).
    void figuresPrepared();
    // Figures an older logbook lacked have been worked out for done of total dives (shown in
    // the status line).
    void figuresProgressed(qint64 done, qint64 total);
    // A job of photo additions was filed (tests wait for it).
    void photosAdded();

protected:
    QWidget *loadView() override;

private:
    void setUpTable();
    void setUpObservers();
    // Works out, off the GUI thread, the figures the logbook keeps for its dives where it lacks
    // them (an older logbook), showing the progress in the status line.
    void prepareFigures();
    // Reads every dive's kept figures off the window's thread for the rows that show them; the
    // rows show them when they are in.
    void readFiguresForRows();
    // Reports, from any thread, how far the working out of missing figures has come: the
    // status line says so (and which column the list waits for) until restoreStatusAfterFigures().
    static std::function<void(qint64 done, qint64 total)> figuresProgress(
        const QPointer<THViewControllerDives> &controller);
    void showFiguresProgress(qint64 done, qint64 total);
    // The summary comes back once neither the background preparation nor a sort waiting for
    // figures is still at work (in a turn of the event loop of its own).
    void restoreStatusAfterFigures();
    void syncTableSelection();
    void restoreHorizontalScroll();
    void tableSelectionChanged();
    void showModePages(int upper, int lower);
    QList<THManagedObject *> selectedDives() const;
    // Hooks filled by the parts that plug in (THViewControllerDives+Hooks.cpp).
    QWidget *makeProfilePage();
    void setUpMergeCommands();
    void inspectorSetDives();
    void checkEvents();
    void checkLayers();
    QWidget *makeStatisticsPage();
    // Photo helpers (THViewControllerDives+Photos.cpp).
    QWidget *makePhotosPage();
    void reloadCoverFlow();
    void queuePhoto(const QString &path, bool markers);
    void startAddingPhotos();
    void filePhotoResults(const QList<THPhotoCopyJob::Result> &results, bool cancelled);
    THDivesPhotoParts &photoParts();
    std::shared_ptr<THDivesPhotoParts> m_photoParts;
    // Export helpers (THViewControllerDives+Export.cpp).
    void installExportMenu();
    QList<THManagedObject *> selectedDivesInListOrder() const;
    void exportSelectedToFile(
        const QString &extension, const QString &message, const std::function<std::shared_ptr<THExporter>()> &make,
        const std::function<bool(THExporter &, const QString &, const QList<THManagedObjectID> &)> &start);
    void startPrintout(std::shared_ptr<THExporter> exporter, const QList<THManagedObjectID> &ids);
    QString newPrintoutPath();
    void finishExport(quint64 count, THExportOutcome outcome, const char *one, const char *several);

    QHash<QString, QString> m_tableColumns;
    QSplitter *m_split = nullptr;
    QStackedWidget *m_upper = nullptr;
    QStackedWidget *m_lower = nullptr;
    THTableView *m_table = nullptr;
    THDivesTableModel *m_model = nullptr;
    QWidget *m_statisticsPage = nullptr;
    THStatisticsPane *m_statsPane = nullptr;
    QWidget *m_profilePage = nullptr;
    QWidget *m_photosPage = nullptr;
    QMenu *m_headerMenu = nullptr;
    std::unique_ptr<THDiveSortKeys> m_sortKeys;
    bool m_shouldDisplay = false;
    bool m_syncingSelection = false;
    int m_horizontalScroll = -1; // the table's horizontal position across a reset of its rows
    int m_backgroundSorts = 0;
    bool m_preparingFigures = false;
    // Every dive's kept figures were read (for the rows or a sort), or are being read for the rows.
    bool m_figuresRead = false;
    bool m_readingFiguresForRows = false;
    bool m_figuresProgressShown = false;
    bool m_statusRestoreQueued = false;
    // The title of the column a sort waits for while an older logbook's figures are worked out
    // (empty when none waits); the list shows meanwhile in the order's other keys.
    QString m_sortAwaitingFigures;
    // The figures' fill and the sorts' reads of them run here, one after another, never on Qt's
    // global pool; the view's going cancels them (between batches) and waits for them.
    std::unique_ptr<THStoreWorkerPool> m_storeWorkers = std::make_unique<THStoreWorkerPool>(1);
    THSampleList m_currentSamples;
    THSampleList m_profileSamples;
    QMap<int, THManagedObject *> m_currentEvents;
    QList<THManagedObject *> m_currentImages;
    QList<int> m_observers;
    QFileSystemWatcher m_zoneWatcher;
    // The profile graph and the merge panel.
    THGraphView *m_graphView = nullptr;
    bool m_loadingProfile = false;
    QPointer<QWidget> m_mergePanel;
    QList<QAction *> m_mergeCommands;
    std::shared_ptr<THDivesInspectorParts> m_inspectorParts;
    THDivesInspectorParts &inspectorParts();
    // The site column's delegate and the keys that open its menu (the menu is made when it opens).
    void installSiteColumn();
    std::shared_ptr<THExporter> m_exporter;
    QDialog *m_csvPanel = nullptr;
    QHash<QString, QAction *> m_exportActions;
    QList<QString> m_printoutFolders;
    // List commands.
    void installListCommands();
    void validateListCommands();
    bool saveFromCommand();
    // What a command over many dives reports as it goes: the status line's text of that key,
    // filled with the dives done and the dives in all.
    std::function<void(qsizetype, qsizetype)> commandProgress(const QString &textKey);
    QHash<QString, QAction *> m_listCommands;
    // The selected dives when the commands were last checked (compared only, never read).
    QList<THManagedObject *> m_validatedSelection;
    QMenu *m_overlaysMenu = nullptr;
    QDialog *m_batchAdjustPanel = nullptr;
    QDialog *m_renumberPanel = nullptr;
    // Lets the export jobs still running go: each stops and is waited for.
    void stopExportJobs();
};

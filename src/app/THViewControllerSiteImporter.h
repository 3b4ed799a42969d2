#pragma once

#include "app/THSiteImport.h"

#include <QDialog>
#include <QList>
#include <QWidget>
#include <list>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class THDiveSite;
class THManagedObjectContext;

// A table cell showing a site: its name, its place and its position. The review draws its rows
// with one such cell, so that a list of thousands of sites costs what the rows on screen cost.
class THTableViewCellSite : public QWidget {
    Q_OBJECT
public:
    explicit THTableViewCellSite(QWidget *parent = nullptr);
    QLabel *textFieldName() const { return m_name; }
    QLabel *textFieldLocation() const { return m_location; }
    QLabel *textFieldGPS() const { return m_gps; }

private:
    QLabel *m_name;
    QLabel *m_location;
    QLabel *m_gps;
};

// A table cell with the action pop-up of one row: create, add the position, skip. The review
// opens one on the row being edited.
class THTableViewCellSiteAction : public QWidget {
    Q_OBJECT
public:
    explicit THTableViewCellSiteAction(QWidget *parent = nullptr);
    QComboBox *popupAction() const { return m_popup; }

private:
    QComboBox *m_popup;
};

// The review of sites read from sites lists and KML files, as a sheet (window-modal dialog) of
// the main window: one row per proxy with the site of the file, the logbook's site it was
// matched to, and the action. Applying creates and updates the sites in the main context as one
// undo step (they wait there for the context's next save); cancelling changes nothing. Proxies
// that arrive while the review is open join it.
//
// A sites list is matched against the logbook on another thread (matchSites): meanwhile the
// review shows the progress, cannot be applied, and Cancel stops the matching. When the last
// matching ends with nothing to review, the review closes and says so through its handler.
class THViewControllerSiteImporter : public QDialog {
    Q_OBJECT
public:
    explicit THViewControllerSiteImporter(QWidget *parent = nullptr);

    const QList<THDiveSiteProxy> &proxies() const { return m_proxies; }
    void setProxies(const QList<THDiveSiteProxy> &proxies);
    // Adds proxies to an open review; a site matched twice is left to the better proxy.
    void addProxies(const QList<THDiveSiteProxy> &proxies);
    // Matches the entries against the sites off the window's thread and adds what is worth
    // reviewing when done. The sites are the main context's and must stay while the review is
    // open (it is window-modal); a site deleted meanwhile is matched to nothing.
    void matchSites(const QList<THSitesListEntry> &entries, const QList<THDiveSite *> &sites);
    // Whether a matching is still running.
    bool isMatching() const { return m_matching > 0; }
    // Called (before the review closes) when the matchings ended and the review has nothing.
    void setNothingFoundHandler(std::function<void()> handler) { m_nothingFound = std::move(handler); }
    QProgressBar *matchingProgress() const { return m_progress; }
    // The rows shown, as indexes into proxies().
    const QList<int> &filteredProxies() const { return m_filtered; }
    THManagedObjectContext *managedObjectContext() const { return m_context; }
    void setManagedObjectContext(THManagedObjectContext *context) { m_context = context; }
    // Called after the choices were applied, with the number of sites created from KML files.
    void setAppliedHandler(std::function<void(int createdFromKML, bool fromKML)> handler)
    {
        m_applied = std::move(handler);
    }

    QTableView *tableViewSites() const { return m_table; }
    QCheckBox *createMissingSites() const { return m_createMissing; }
    QPushButton *importButton() const { return m_import; }

    // The row's pop-up chose an item: 0 create, 1 add the position (only with a matched site;
    // else the pop-up goes back to create), anything else skip.
    void toggleAction(int row, int item);
    void toggleCreateMissingSites(bool on);
    // Applies the actions of the shown rows and closes the review.
    void importData();
    void cancel();

    // Ends the review (stopping any matching still running).
    void done(int result) override;

private:
    void reloadData();
    void updateMatchingState();

    class Rows;
    class Cells;
    friend class Rows;

    QList<THDiveSiteProxy> m_proxies;
    QList<int> m_filtered;
    THManagedObjectContext *m_context = nullptr;
    QTableView *m_table;
    Rows *m_rows;
    QCheckBox *m_createMissing;
    QPushButton *m_import;
    QPushButton *m_cancel;
    std::function<void(int, bool)> m_applied;
    std::function<void()> m_nothingFound;
    QLabel *m_progressLabel;
    QProgressBar *m_progress;
    int m_matching = 0;
    bool m_ended = false;
    // The matchings started; letting the sheet go stops and waits for those still running.
    std::list<THWorker> m_matchings;
};

#pragma once

#include "app/THSiteImport.h"

#include <QDialog>
#include <QList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class THManagedObjectContext;

// A table cell showing a site: its name, its place and its position.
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

// A table cell with the action pop-up of one row: create, add the position, skip.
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
class THViewControllerSiteImporter : public QDialog {
    Q_OBJECT
public:
    explicit THViewControllerSiteImporter(QWidget *parent = nullptr);

    const QList<THDiveSiteProxy> &proxies() const { return m_proxies; }
    void setProxies(const QList<THDiveSiteProxy> &proxies);
    // Adds proxies to an open review; a site matched twice is left to the better proxy.
    void addProxies(const QList<THDiveSiteProxy> &proxies);
    // The rows shown, as indexes into proxies().
    const QList<int> &filteredProxies() const { return m_filtered; }
    THManagedObjectContext *managedObjectContext() const { return m_context; }
    void setManagedObjectContext(THManagedObjectContext *context) { m_context = context; }
    // Called after the choices were applied, with the number of sites created from KML files.
    void setAppliedHandler(std::function<void(int createdFromKML, bool fromKML)> handler)
    {
        m_applied = std::move(handler);
    }

    QTableWidget *tableViewSites() const { return m_table; }
    QCheckBox *createMissingSites() const { return m_createMissing; }
    QPushButton *importButton() const { return m_import; }

    // The row's pop-up chose an item: 0 create, 1 add the position (only with a matched site;
    // else the pop-up goes back to create), anything else skip.
    void toggleAction(int row, int item);
    void toggleCreateMissingSites(bool on);
    // Applies the actions of the shown rows and closes the review.
    void importData();
    void cancel();

private:
    void reloadData();
    THTableViewCellSite *fileCell(const THDiveSiteProxy &proxy) const;
    THTableViewCellSite *existingCell(const THDiveSiteProxy &proxy) const;

    QList<THDiveSiteProxy> m_proxies;
    QList<int> m_filtered;
    THManagedObjectContext *m_context = nullptr;
    QTableWidget *m_table;
    QCheckBox *m_createMissing;
    QPushButton *m_import;
    QPushButton *m_cancel;
    std::function<void(int, bool)> m_applied;
};

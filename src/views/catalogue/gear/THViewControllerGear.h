#pragma once

#include "views/catalogue/kit/THCatalogueViewController.h"
#include "views/catalogue/kit/THImageView.h"
#include "interchange/THPDFExporterGear.h"
#include "views/catalogue/kit/THCatalogueKit.h"
#include "views/catalogue/kit/THCataloguePrints.h"
#include "views/catalogue/kit/THCatalogueTable.h"
#include "views/catalogue/kit/THFloatingPanel.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QTableView;
class QToolButton;
class QMenu;
class QUrl;
class QWidget;
class THArrayController;
class THCollectionView;
class THFieldBinder;
class THGearItem;
class THImageViewGear;
class THImageViewGearGroup;
class THManagedObject;

// The gear content view: every gear item and gear group of the logbook, as cards (gear beside
// groups in a split view; items are dragged onto groups) or as a table with a manufacturer /
// type browser above it. Both modes edit the selected items in one gear panel: hung from the
// card in the collection mode, in a floating "Edit Gear Details" window in the table mode;
// groups have a panel of their own.
//
// The collection hides retired (disabled) items unless the diver shows them; it is sorted by
// name, manufacturer or number of dives (the last, most first, unless the diver chose another).
// The window's search filters both modes; the browser's choices replace it in the table mode.
class THViewControllerGear : public THCatalogueViewController, public THImageViewDelegate {
    Q_OBJECT
public:
    // The tags of the sort menu.
    enum SortTag { SortByName = 0, SortByManufacturer = 1, SortByCount = 2 };

    THViewControllerGear();
    ~THViewControllerGear() override;

    // ---- The window's messages ---------------------------------------------------------------
    void newItem() override { addGear(); }
    void addGear() override;
    void addGroup() override;
    void applyFilter(const THPredicatePtr &predicate) override;
    void removeWindows() override;
    void switchView(int segment) override;
    void getInfo() override;
    void deleteSelectedItems() override;
    void printData() override;
    void toggleDisabledGear() override;
    void autosaveSplitview() override;
    void updateBottomLabel() override;
    void unitPreferencesDidChange() override;
    void exporterDidFinish(THExportOutcome outcome) override;

    // ---- Modes, sorting, filtering -------------------------------------------------------------
    // Applies the stored order (tag -1) or the order a sort menu entry chooses, and stores it.
    void toggleGearSorting(int tag = -1);
    // The filter of the gear list from the search and, in the collection mode, the disabled
    // setting.
    void updatePredicate();
    // The browser of the table mode: the two columns' entries ("All (...)" first) and a choice.
    QStringList manufacturerColumn() const;
    QStringList typeColumn() const;
    void browserWasClicked(int manufacturerRow, int typeRow);
    // The type texts offered: the 21 types and every type stored, sorted.
    QStringList gearTypes() const;

    // ---- Items ---------------------------------------------------------------------------------
    THArrayController *gearArrayController() const { return m_gearController; }
    THArrayController *groupsArrayController() const { return m_groupsController; }
    THCollectionView *gearCollection() const { return m_gearCollection; }
    THCollectionView *groupCollection() const { return m_groupCollection; }
    QTableView *gearTable() const { return m_tableKit->table(); }
    QList<THManagedObject *> selectedItemObjects() const;
    QList<THManagedObject *> selectedGroupObjects() const;
    // A copy of the item's purchase data and picture (under a new name); the copy or null.
    THGearItem *duplicateGear(THGearItem *item);
    void duplicateSelectedItems();
    void viewDivesMadeWithGearItem(THGearItem *item);
    void viewDivesMadeWithSelectedGear();
    void renumberDives();
    // The address of the manufacturer's site as it is opened: "http://" in front unless it
    // begins with "http://" or "https://" in any case; empty for an empty text.
    static QString manufacturerSiteUrl(const QString &text);
    void openManufacturerSite();
    // Opens a web address; the desktop's browser unless a test replaces it.
    std::function<void(const QUrl &)> urlOpener;
    std::function<bool(const QString &)> fileOpener;
    void refreshThumbnailForObjectWithId(const QString &uuid) override;
    bool imageViewDoubleClicked(THImageView *well) override;

    // ---- Service dates and history ---------------------------------------------------------------
    bool shouldHideServiceDate() const;
    void chooseNextServiceDate();
    void clearNextServiceDate();
    void addServiceRecord();
    void removeSelectedServiceRecord();

    // ---- Panels ------------------------------------------------------------------------------
    QWidget *editPanelView() const { return m_editPanel; }
    QWidget *editPanelGroupsView() const { return m_editPanelGroups; }
    QWidget *currentPanel() const;
    // Shows the selected items' values in the gear panel and the selected group's in the group
    // panel (after a change of selection or of the objects).
    void reloadPanels();
    // The prints started and not yet finished (tests give their exporters and watch their files).
    THCataloguePrints<THPDFExporterGear> prints;

    // The gear panel's fields (tests fill them as the diver does).
    struct GearFields {
        QLineEdit *name = nullptr, *manufacturer = nullptr, *serial = nullptr, *purchasedFrom = nullptr,
                  *warranty = nullptr, *url = nullptr, *currency = nullptr;
        QComboBox *type = nullptr, *owner = nullptr;
        QDateEdit *datePurchase = nullptr, *dateNextService = nullptr;
        QDoubleSpinBox *price = nullptr, *weight = nullptr;
        QSpinBox *startingNumber = nullptr;
        QLabel *weightUnits = nullptr, *startingNumberLabel = nullptr, *nextServiceLabel = nullptr;
        QCheckBox *disabled = nullptr, *automatic = nullptr;
        QPlainTextEdit *notes = nullptr;
        QPushButton *renumber = nullptr, *openSite = nullptr, *choose = nullptr, *clear = nullptr, *addRecord = nullptr,
                    *removeRecord = nullptr;
        QListWidget *serviceHistory = nullptr;
        QDateEdit *recordDate = nullptr;
        THImageViewGear *image = nullptr;
    };
    const GearFields &gearFields() const { return m_fields; }
    QLineEdit *groupNameField() const { return m_groupName; }
    QListWidget *groupContents() const { return m_groupContents; }
    THImageViewGearGroup *groupImageView() const { return m_groupImage; }

    // Sets key of every selected item that holds another value to value, as one undo step.
    void setSelectedItemsValue(const QString &key, const QVariant &value);

protected:
    QWidget *loadView() override;

private:
    void makeEditPanel();
    void makeGroupPanel();
    QWidget *makeTableMode();
    void managedObjectsChanged(const QVariantMap &userInfo) override;
    void reloadBrowser();
    void removeCurrentPanel();
    void finaliseAddingGear();
    // The service record chosen in the history, or null.
    THManagedObject *currentServiceRecord() const;

    THArrayController *m_gearController = nullptr;
    THArrayController *m_groupsController = nullptr;
    QSplitter *m_split = nullptr;
    THCollectionView *m_gearCollection = nullptr;
    THCollectionView *m_groupCollection = nullptr;
    QListWidget *m_manufacturers = nullptr;
    QListWidget *m_types = nullptr;
    QWidget *m_editPanel = nullptr;
    QWidget *m_editPanelGroups = nullptr;
    THFloatingPanel m_floatingPanel{
        QStringLiteral("gearFloatingPanel"), QStringLiteral("Edit Gear Details"), {600, 520}};
    GearFields m_fields;
    THFieldBinder *m_binder = nullptr;
    QLineEdit *m_groupName = nullptr;
    QListWidget *m_groupContents = nullptr;
    THImageViewGearGroup *m_groupImage = nullptr;
    THPredicatePtr m_currentFilter;
    bool m_loadingPanel = false;
};

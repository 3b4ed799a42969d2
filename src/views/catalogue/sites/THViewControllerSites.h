#pragma once

#include "model/THStoreWorkerPool.h"
#include "views/catalogue/kit/THCatalogueViewController.h"
#include "util/THAnnotation.h"
#include "views/catalogue/kit/THImageView.h"
#include "views/catalogue/photos/THViewControllerPhotoBrowser.h"
#include "views/map/THMapView.h"
#include "views/catalogue/kit/THCatalogueKit.h"
#include "views/catalogue/kit/THCatalogueTable.h"
#include "views/catalogue/kit/THFloatingPanel.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QStackedWidget;
class QTableView;
class QToolButton;
class THArrayController;
class THCollectionView;
class THDiveImage;
class THDiveSite;
class THFieldBinder;
class THImageViewSite;

// The sites content view: the logbook's dive sites as cards, as a table under a country /
// location / site browser, or as pins on a map. Sites are added, edited in a panel (hung from
// the card, or floating in the table mode), merged and deleted in the table, and exported as a
// sites list. A site leads to its dives in the dive list.
//
// The cards and the map are sorted by name, country, number of dives or average rating (the
// last, highest first, unless the diver chose another); the table keeps its own column order.
// The window's search filters every mode; the browser narrows the table further.
class THViewControllerSites : public THCatalogueViewController,
                              public THImageViewDelegate,
                              public THViewControllerPhotoBrowserDelegate,
                              public THMapViewDelegate {
    Q_OBJECT
public:
    enum SortTag { SortByName = 0, SortByCountry = 1, SortByCount = 2, SortByRating = 3 };

    THViewControllerSites();
    ~THViewControllerSites() override;

    // ---- The window's messages ---------------------------------------------------------------
    void newItem() override { addSite(); }
    void addSite() override;
    void applyFilter(const THPredicatePtr &predicate) override;
    void removeWindows() override;
    void switchView(int segment) override;
    void getInfo() override;
    void deleteSelectedItems() override;
    void updateBottomLabel() override;
    void unitPreferencesDidChange() override;

    // ---- Modes, sorting, browser -------------------------------------------------------------
    // Applies the stored order (tag -1) or a sort menu entry's, and stores it.
    void toggleSiteSorting(int tag = -1);
    // The browser's columns ("All (...)" first) for the current choices, and a choice.
    QStringList countries() const;
    QStringList locations() const;
    QStringList sites() const;
    QStringList sortedValuesForKey(const QString &key, const QString &country, const QString &location) const;
    void browserWasClicked(int countryRow, int locationRow, int siteRow);
    void reloadFirstColumn();
    // Every site matching the search (not the browser): the browser's and the map's sites.
    const QList<THDiveSite *> &allSites() const { return m_allSites; }
    void loadAllSitesWithPredicate(const THPredicatePtr &predicate);

    // ---- Sites --------------------------------------------------------------------------------
    THArrayController *sitesControllerCollection() const { return m_sites; }
    THCollectionView *sitesCollection() const { return m_collection; }
    QTableView *sitesTable() const { return m_tableKit->table(); }
    QList<THManagedObject *> selectedItems() const;
    void finaliseAddingSite();
    // Table mode, two sites or more: the others' dives go to the first in table order and the
    // others are deleted (one undo step).
    void mergeSelectedItems();
    // Asks for a file and writes the selected sites as a sites list.
    void exportSelectedSites();
    // Writes the sites to path and reports the outcome as the export does.
    bool exportSitesToPath(const QList<THManagedObject *> &sites, const QString &path);

    // ---- Dive list ----------------------------------------------------------------------------
    void viewDivesFromSite(THDiveSite *site);
    void viewDivesHere();
    void viewDivesFromMap(const QString &uuid);
    void loadDivesForSite();
    THDiveSite *tappedSite() const { return m_tappedSite; }
    void setTappedSite(THDiveSite *site) { m_tappedSite = site; }

    // ---- Positions and maps ---------------------------------------------------------------------
    void checkImageForCoordinates();
    void findLocation(const QString &text);
    void refreshInspectorMapWithSite(THDiveSite *site);
    void setAnnotationForSite(THDiveSite *site, const THLocationCoordinate2D &coordinate);
    // The site of the edit map's pin (null when no pin is shown).
    THManagedObject *inspectorPinSite() const;
    // Shows every pin of the map; never closer than a camera 10,000 m up.
    static void fitAnnotationsForMapView(THMapView *map);
    static constexpr double minimumFitAltitude = 10000.0;
    void loadMap();
    // The sites pinned on the sites map, and the image a site's pin shows.
    const QList<THDiveSite *> &mapPins() const { return m_mapPins; }
    static QString pinImageName(const THDiveSite *site);
    static QPixmap pinImage(const QString &name);
    THMapView *mapView() const { return m_mapView; }
    THMapView *mapViewInspector() const { return m_inspectorMap; }
    // The callout picture of the last pin chosen on the sites map (null until it is made).
    QLabel *calloutImageView() const { return m_calloutImage; }

    // The maps' delegate.
    std::unique_ptr<THMapAnnotationView> viewForAnnotation(THMapView *map,
                                                           const std::shared_ptr<THAnnotation> &annotation) override;
    void didSelectAnnotationView(THMapView *map, THMapAnnotationView *view) override;
    void didDeselectAnnotationView(THMapView *map, THMapAnnotationView *view) override;
    void didChangeDragState(THMapView *map, THMapAnnotationView *view, THMapAnnotationView::DragState newState,
                            THMapAnnotationView::DragState oldState) override;

    // ---- Panels and photos --------------------------------------------------------------------
    QWidget *editPanelSitesView();
    QWidget *currentPanel() const { return m_floatingPanel.window(); }
    void removeCurrentPanel();
    QList<THDiveImage *> imagesForCurrentView() const;
    THViewControllerPhotoBrowser *photoBrowser() const { return m_photoBrowser.get(); }
    THImageViewSite *editPanelImageView() const { return m_well; }
    QLineEdit *findField() const { return m_findField; }
    // Says why a typed address found no place; hidden until then.
    QLabel *findMessage() const { return m_findMessage; }
    QDoubleSpinBox *altitudeField() const { return m_altitude; }
    QLabel *altitudeUnits() const { return m_altitudeUnits; }
    void reloadPanel() override;
    void refreshThumbnailForObjectWithId(const QString &uuid) override;
    bool imageViewDoubleClicked(THImageView *well) override;
    std::function<bool(const QString &)> fileOpener;

protected:
    QWidget *loadView() override;

private:
    QWidget *makeTableMode();
    QWidget *makeMapMode();
    void makeEditPanel();
    void managedObjectsChanged(const QVariantMap &userInfo) override;
    void selectionDidChange();
    void showDives(const THPredicatePtr &predicate, int count, const QString &name);

    THArrayController *m_sites = nullptr;
    QList<THDiveSite *> m_allSites;
    QList<THDiveSite *> m_mapPins;
    THPredicatePtr m_searchPredicate;
    THCollectionView *m_collection = nullptr;
    QListWidget *m_browserColumns[3] = {nullptr, nullptr, nullptr};
    THMapView *m_mapView = nullptr;
    THMapView *m_inspectorMap = nullptr;
    QPointer<QLabel> m_calloutImage;
    QWidget *m_editPanel = nullptr;
    THFieldBinder *m_binder = nullptr;
    THImageViewSite *m_well = nullptr;
    QLineEdit *m_findField = nullptr;
    QLabel *m_findMessage = nullptr;
    QLineEdit *m_latitude = nullptr;
    QLineEdit *m_longitude = nullptr;
    QDoubleSpinBox *m_altitude = nullptr;
    QLabel *m_altitudeUnits = nullptr;
    QWidget *m_imageBrowserPlaceholder = nullptr;
    std::unique_ptr<THViewControllerPhotoBrowser> m_photoBrowser;
    THFloatingPanel m_floatingPanel{
        QStringLiteral("sitesFloatingPanel"), QStringLiteral("Edit Site Details"), {600, 520}};
    THDiveSite *m_tappedSite = nullptr;
    bool m_loadingPanel = false;
    // Makes the callout's round picture; the last member, so the first to go: the view's going
    // stops it and waits for it before anything it reports to is gone.
    THStoreWorkerPool m_calloutPictures{1};
};

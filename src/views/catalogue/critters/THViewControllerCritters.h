#pragma once

#include "views/catalogue/kit/THCatalogueViewController.h"
#include "views/catalogue/kit/THImageView.h"
#include "views/catalogue/photos/THViewControllerPhotoBrowser.h"
#include "views/map/THMapView.h"
#include "views/catalogue/kit/THCatalogueTable.h"
#include "views/catalogue/kit/THFloatingPanel.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QTableView;
class QMenu;
class THArrayController;
class THCollectionView;
class THCritter;
class THDiveImage;
class THDiveSite;
class THFieldBinder;
class THImageViewCritters;

// The critters content view: the marine life the diver has seen, as cards or as a table. Both
// modes edit the selected critters in one panel (name, species, size, category, picture, the map
// of the sites where they were seen and the photos that show them): hung from the card in the
// collection mode, in a floating "Edit Critter Details" window in the table mode.
//
// The collection is sorted by name, species or category then name (category, descending, until
// the diver chooses); the table keeps its own column order over relaunches. The window's search
// filters both. The selected critters can be written to a critters list (XML) that the file
// import reads back.
class THViewControllerCritters : public THCatalogueViewController,
                                 public THImageViewDelegate,
                                 public THViewControllerPhotoBrowserDelegate,
                                 public THMapViewDelegate {
    Q_OBJECT
public:
    enum SortTag { SortByName = 0, SortBySpecies = 1, SortByCategory = 2 };

    THViewControllerCritters();
    ~THViewControllerCritters() override;

    void newItem() override;
    void getInfo() override;
    void deleteSelectedItems() override;
    void removeWindows() override;
    void removeCurrentPanel();
    void switchView(int segment) override;
    void updateBottomLabel() override;

    // Applies and stores the sort order: a tag of the sort menu, or -1 for the stored order.
    void toggleSorting(int tag = -1);

    QList<THManagedObject *> selectedItems() const;
    void viewDivesForSelectedCritter();
    void viewDivesForCritter(THCritter *critter);

    // The category field's text: the first category named exactly so (else a new one) becomes
    // the category of every selected critter; one undo step.
    void setCategoryText(const QString &text);

    // The photos of the critters, each once: later dives first; in one dive photos without a
    // time marker first (by file name), then by the marker's time.
    static QList<THDiveImage *> photosInOrder(const QList<THManagedObject *> &critters);
    // Gives the photo browser the photos of the selected critters.
    void refreshImages();
    // Takes the selected critters off the photos selected in the photo browser (one undo step).
    void removeIdentification();
    void imageDownloadCompleted(const QString &imageUuid) override;
    void refreshThumbnailForObjectWithId(const QString &uuid) override;
    bool imageViewDoubleClicked(THImageView *well) override;
    bool photoBrowserDidRightClickImage(THViewControllerPhotoBrowser *browser, THDiveImage *image,
                                        const QPoint &globalPos) override;

    // The sites with a position where the selected critters were seen (the map's pins).
    QList<THDiveSite *> mapSites() const { return m_mapSites; }
    // Pins for the sites, all in view, never closer than a camera at minimumMapAltitude.
    void updateMap();
    static constexpr double minimumMapAltitude = 10000.0;
    THMapView *mapView() const { return m_mapView; }
    std::unique_ptr<THMapAnnotationView> viewForAnnotation(THMapView *map,
                                                           const std::shared_ptr<THAnnotation> &annotation) override;
    // The selected pin's callout gets the site's picture, round, made off the GUI thread.
    void didSelectAnnotationView(THMapView *map, THMapAnnotationView *view) override;

    // ---- Critters list ------------------------------------------------------------------------
    // Asks for a file and writes the selected critters to it.
    void exportSelectedCritters();
    // The critters list of the critters (in displayName order); empty for none.
    static QByteArray crittersListDocument(const QList<THManagedObject *> &critters);
    // Writes the selected critters to path, reporting as the export command does: an alert
    // when the file cannot be written, a notification when it was. False when nothing was written.
    bool writeSelectedCritters(const QString &path);

    // ---- Parts (for the window controller and the tests) --------------------------------------
    // The edit panel, its photos refreshed first.
    QWidget *editPanelView();
    THArrayController *crittersController() const { return m_critters; }
    THArrayController *categoriesController() const { return m_categories; }
    THCollectionView *crittersCollection() const { return m_collection; }
    QTableView *crittersTable() const { return m_table; }
    QComboBox *categoryField() const { return m_category; }
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *speciesField() const { return m_species; }
    QLineEdit *sizeField() const { return m_size; }
    THImageViewCritters *imageView() const { return m_well; }
    THViewControllerPhotoBrowser *photoBrowser() const { return m_photoBrowser; }
    QDialog *currentPanel() const { return m_floatingPanel.window(); }
    void reloadPanel() override;

    std::function<bool(const QString &)> fileOpener;

protected:
    QWidget *loadView() override;

private:
    void makePanel();
    void commitSize();
    void selectionDidChange();

    THArrayController *m_critters = nullptr;
    THArrayController *m_categories = nullptr;
    THCollectionView *m_collection = nullptr;
    QTableView *m_table = nullptr;
    QWidget *m_panel = nullptr;
    THFloatingPanel m_floatingPanel{
        QStringLiteral("critterFloatingPanel"), QStringLiteral("Edit Critter Details"), {600, 400}};
    THFieldBinder *m_binder = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_species = nullptr;
    QLineEdit *m_size = nullptr;
    QComboBox *m_category = nullptr;
    THImageViewCritters *m_well = nullptr;
    THMapView *m_mapView = nullptr;
    QWidget *m_imageBrowserPlaceholder = nullptr;
    THViewControllerPhotoBrowser *m_photoBrowser = nullptr;
    QList<THDiveSite *> m_mapSites;
    bool m_loadingPanel = false;
};

#pragma once

#include "views/inspector/THViewControllerInspector.h"
#include "views/inspector/THViewControllerQuickSite.h"
#include "views/map/THMapView.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class THAnnotation;

// The Location tab: the edited dives' site name (with the dive number for one numbered dive),
// location and country with its flag, buttons to choose a site from the menu or create one in a
// small popup, a field that places the first dive's site from coordinates or an address, and a
// map with the site's pin, which the diver may drag to move the site.
class THInspectorTabLocation : public QObject,
                               public THInspectorTab,
                               public THMapViewDelegate,
                               public THViewControllerQuickSiteDelegate {
    Q_OBJECT
public:
    explicit THInspectorTabLocation(THViewControllerInspector *inspector);
    ~THInspectorTabLocation() override;

    QWidget *page() override;
    void refresh() override;
    void tabShown() override;

    // Texts and flag from the edited dives, then the map.
    void refreshLocation();
    void updateSiteButtons();
    // The pin of the first dive's site (only while this tab is shown).
    void updateMap();
    // All pins in view, never closer than a 3,000 m camera.
    void fitAnnotations();
    void inspectorChooseSite(QWidget *sender);
    void inspectorShowQuickCreate(QWidget *sender);
    // Places the first dive's site from coordinates or an address (not saved).
    void findLocation(const QString &text);

    void quickSiteControllerShouldCreateSite(THViewControllerQuickSite *controller, const QString &name,
                                             const QString &location, const QString &country) override;
    std::unique_ptr<THMapAnnotationView> viewForAnnotation(THMapView *map,
                                                           const std::shared_ptr<THAnnotation> &annotation) override;
    void didDeselectAnnotationView(THMapView *map, THMapAnnotationView *view) override;
    void didChangeDragState(THMapView *map, THMapAnnotationView *view, THMapAnnotationView::DragState newState,
                            THMapAnnotationView::DragState oldState) override;

    static constexpr double kMinimumAltitude = 3000;

    QLabel *textFieldSiteName() const { return m_name; }
    QLabel *textFieldSiteLocation() const { return m_location; }
    QLabel *imageViewFlag() const { return m_flag; }
    // The file the flag was drawn from.
    const QString &flagImage() const { return m_flagFile; }
    THMapView *mapView() const { return m_map; }
    QPushButton *buttonChooseSite() const { return m_choose; }
    QPushButton *buttonCreateSite() const { return m_create; }
    QLineEdit *textFieldFind() const { return m_find; }
    // Says why a typed address found no place; hidden until then.
    QLabel *textFieldFindMessage() const { return m_findMessage; }
    THViewControllerQuickSite *quickSiteController() const { return m_quickSite; }
    QFrame *quickSitePopover() const { return m_popover; }

private:
    void placePin(THManagedObject *site, const THLocationCoordinate2D &coordinate, bool store, bool select);

    THViewControllerInspector *m_inspector;
    QWidget *m_page = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_location = nullptr;
    QLabel *m_flag = nullptr;
    QString m_flagFile;
    QPushButton *m_choose = nullptr;
    QPushButton *m_create = nullptr;
    QLineEdit *m_find = nullptr;
    QLabel *m_findMessage = nullptr;
    THMapView *m_map = nullptr;
    THViewControllerQuickSite *m_quickSite = nullptr;
    QPointer<QFrame> m_popover;
};

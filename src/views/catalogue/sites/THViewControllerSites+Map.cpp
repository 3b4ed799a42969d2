// The sites view's two maps: the sites map of the map mode (a pin per site with a position, a
// callout with the site's round picture and a button to its dives) and the edit panel's map (the
// selected site's pin, draggable), and finding a site's position from a typed text.
#include "THViewControllerSites.h"

#include "app/THArrayController.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THLocationUtils.h"
#include "views/map/THGeocoder.h"

#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTimer>
#include <QtMath>
#include <QToolButton>

namespace {

const QString kSitePin = QStringLiteral("THSitePin");
const QString kInspectorPin = QStringLiteral("THSiteInspectorPin");
constexpr int kCalloutImage = 40;

// The callout's picture: the file cropped to fill side x side pixels, cut to a circle. Null when
// the file cannot be read.
QImage roundPicture(const QString &path, int side)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        // Decode no larger than needed.
        const qreal scale = std::max(qreal(side) / size.width(), qreal(side) / size.height());
        if (scale < 1)
            reader.setScaledSize(QSize(qCeil(size.width() * scale), qCeil(size.height() * scale)));
    }
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    const QImage filled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage round(side, side, QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, side, side));
    painter.setClipPath(circle);
    painter.drawImage(QPointF((side - filled.width()) / 2.0, (side - filled.height()) / 2.0), filled);
    return round;
}

std::shared_ptr<THAnnotation> pinFor(THDiveSite *site, const THLocationCoordinate2D &coordinate)
{
    auto pin = std::make_shared<THAnnotation>(site);
    pin->guessCoordinate(coordinate);
    return pin;
}

}

QPixmap THViewControllerSites::pinImage(const QString &name)
{
    // Drawn once per name for every pin of both maps.
    static QHash<QString, QPixmap> made;
    auto it = made.find(name);
    if (it == made.end()) {
        THMapAnnotationView drawing(nullptr, QString());
        drawing.setImageNamed(name);
        it = made.insert(name, drawing.image());
    }
    return *it;
}

QString THViewControllerSites::pinImageName(const THDiveSite *site)
{
    return site && site->hasDives() ? QStringLiteral("map_pin") : QStringLiteral("map_pin_disabled");
}

void THViewControllerSites::fitAnnotationsForMapView(THMapView *map)
{
    if (!map)
        return;
    map->showAnnotations(map->annotations(), true);
    if (map->camera().altitude < minimumFitAltitude) {
        THMapCamera camera = map->camera();
        camera.altitude = minimumFitAltitude;
        map->setCamera(camera);
    }
}

void THViewControllerSites::loadMap()
{
    m_mapPins.clear();
    if (m_mapView)
        m_mapView->removeAllAnnotations();
    QList<std::shared_ptr<THAnnotation>> pins;
    // Every site of the search with a position; the table's browser does not narrow the map.
    for (THDiveSite *site : m_allSites)
        if (site->hasGPS()) {
            m_mapPins << site;
            if (m_mode == MapMode)
                pins << pinFor(site, site->coordinate());
        }
    // The pins are made only while the map is shown; switching to it loads it again.
    if (m_mapView && m_mode == MapMode) {
        m_mapView->addAnnotations(pins);
        m_mapView->showAnnotations(pins, true);
    }
    updateBottomLabel();
}

std::unique_ptr<THMapAnnotationView> THViewControllerSites::viewForAnnotation(
    THMapView *map, const std::shared_ptr<THAnnotation> &annotation)
{
    const bool inspector = map == m_inspectorMap;
    const QString identifier = inspector ? kInspectorPin : kSitePin;
    std::unique_ptr<THMapAnnotationView> view = map->dequeueReusableAnnotationViewWithIdentifier(identifier);
    if (view)
        view->setAnnotation(annotation);
    else
        view = std::make_unique<THMapAnnotationView>(annotation, identifier);
    view->setImage(pinImage(pinImageName(static_cast<THDiveSite *>(annotation->site()))));
    // The pin's tip marks the position.
    view->setCenterOffset(QPointF(0, -view->image().deviceIndependentSize().height() / 2));
    view->setDraggable(inspector);
    view->setCanShowCallout(!inspector);
    if (inspector)
        view->setSelected(true);
    return view;
}

void THViewControllerSites::didSelectAnnotationView(THMapView *map, THMapAnnotationView *view)
{
    if (map != m_mapView || !view || !view->annotation())
        return;
    auto *site = static_cast<THDiveSite *>(view->annotation()->site());
    m_tappedSite = site;
    // The callout's two accessories are made for the chosen pin only (a map holds thousands).
    if (!view->leftCalloutAccessoryView()) {
        auto *left = new QWidget;
        left->setFixedSize(50, 50);
        auto *image = new QLabel(left);
        image->setObjectName(QStringLiteral("sitesCalloutImage"));
        image->setGeometry(5, 5, kCalloutImage, kCalloutImage);
        view->setLeftCalloutAccessoryView(left);
    }
    if (!view->rightCalloutAccessoryView()) {
        auto *go = new QToolButton;
        go->setObjectName(QStringLiteral("sitesCalloutGo"));
        go->setFixedSize(20, 20);
        go->setAutoRaise(true);
        go->setIcon(go->style()->standardIcon(QStyle::SP_ArrowRight));
        go->setToolTip(THLocalized(QStringLiteral("View Dives")));
        go->setStyleSheet(QStringLiteral("QToolButton { border-radius: 10px; }"));
        connect(go, &QToolButton::clicked, this, &THViewControllerSites::loadDivesForSite);
        view->setRightCalloutAccessoryView(go);
    }
    QWidget *left = view->leftCalloutAccessoryView();
    m_calloutImage = left ? left->findChild<QLabel *>(QStringLiteral("sitesCalloutImage")) : nullptr;
    if (!m_calloutImage || !site)
        return;
    m_calloutImage->clear();
    const QString path = site->displayImageFullPath();
    const qreal ratio = m_calloutImage->devicePixelRatioF();
    const int side = qRound(2 * kCalloutImage * ratio);
    QPointer<QLabel> label = m_calloutImage;
    // Read and shaped off the GUI thread on the view's own worker, and shown if the callout is
    // still there. Only the chosen pin's picture matters: one not yet begun is dropped. The
    // view's going stops the worker and waits for it, and a picture made by then is dropped.
    m_calloutPictures.pool()->clear();
    m_calloutPictures.start([path, side, ratio, label, cancelled = m_calloutPictures.cancelFlag()] {
        if (cancelled->load())
            return;
        QImage round = path.isEmpty() ? QImage() : roundPicture(path, side);
        if (cancelled->load())
            return;
        if (round.isNull()) {
            // No picture of its own or of its dives: the placeholder, round too.
            QImage placeholder =
                QIcon(QStringLiteral(":/icons/no_image_available.svg")).pixmap(QSize(side, side)).toImage();
            QImage shaped(side, side, QImage::Format_ARGB32_Premultiplied);
            shaped.fill(Qt::transparent);
            QPainter painter(&shaped);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath circle;
            circle.addEllipse(QRectF(0, 0, side, side));
            painter.setClipPath(circle);
            painter.drawImage(QRect(0, 0, side, side), placeholder);
            painter.end();
            round = shaped;
        }
        round.setDevicePixelRatio(ratio);
        THThreadHandOver::invoke(qApp, [label, round, cancelled] {
            if (label && !cancelled->load())
                label->setPixmap(
                    QPixmap::fromImage(round).scaled(QSize(kCalloutImage, kCalloutImage) * round.devicePixelRatio(),
                                                     Qt::KeepAspectRatio, Qt::SmoothTransformation));
        });
    });
}

void THViewControllerSites::didDeselectAnnotationView(THMapView *map, THMapAnnotationView *view)
{
    // The edit map's pin stays selected, so that it stays draggable.
    if (map == m_inspectorMap && view)
        map->selectAnnotation(view->annotation());
}

void THViewControllerSites::didChangeDragState(THMapView *map, THMapAnnotationView *view,
                                               THMapAnnotationView::DragState newState, THMapAnnotationView::DragState)
{
    if (!view)
        return;
    using State = THMapAnnotationView::DragState;
    if (newState == State::Starting)
        view->setDragState(State::Dragging);
    else if (newState == State::Ending || newState == State::Canceling)
        view->setDragState(State::None);
    // The map stores a finished drag into the site (one undo step); the panel shows it.
    if (newState == State::Ending && map == m_inspectorMap)
        QTimer::singleShot(0, this, [self = QPointer<THViewControllerSites>(this)] {
            if (self)
                self->reloadPanel();
        });
}

THManagedObject *THViewControllerSites::inspectorPinSite() const
{
    if (!m_inspectorMap || m_inspectorMap->annotations().isEmpty())
        return nullptr;
    return m_inspectorMap->annotations().first()->site();
}

void THViewControllerSites::refreshInspectorMapWithSite(THDiveSite *site)
{
    if (!m_inspectorMap)
        return;
    m_inspectorMap->removeAllAnnotations();
    if (!site)
        return;
    if (site->hasGPS()) {
        m_inspectorMap->addAnnotation(pinFor(site, site->coordinate()));
        fitAnnotationsForMapView(m_inspectorMap);
        return;
    }
    // Without a position: a pin where the country and location are, without changing the site.
    const QString address = QStringLiteral("%1, %2").arg(site->valueForKey(THDiveSiteKeys::country).toString(),
                                                         site->valueForKey(THDiveSiteKeys::location).toString());
    const QString uuid = site->valueForKey(THDiveSiteKeys::uuid).toString();
    THGeocoder::geocode(address, this, [this, uuid](const QList<THPlacemark> &places, const THError *) {
        const QList<THManagedObject *> selected = selectedItems();
        auto *current = selected.isEmpty() ? nullptr : static_cast<THDiveSite *>(selected.first());
        // Only for the site still shown, and only when it still has no position.
        if (places.isEmpty() || !current || current->valueForKey(THDiveSiteKeys::uuid).toString() != uuid
            || current->hasGPS())
            return;
        m_inspectorMap->removeAllAnnotations();
        m_inspectorMap->addAnnotation(pinFor(current, places.first().coordinate));
        fitAnnotationsForMapView(m_inspectorMap);
    });
}

void THViewControllerSites::setAnnotationForSite(THDiveSite *site, const THLocationCoordinate2D &coordinate)
{
    if (!site || !coordinate.isValid())
        return;
    beginStep(THLocalized(QStringLiteral("Position")));
    auto pin = std::make_shared<THAnnotation>(site);
    pin->setCoordinate(coordinate);
    endStep();
    if (m_inspectorMap) {
        m_inspectorMap->removeAllAnnotations();
        m_inspectorMap->addAnnotation(pin);
        fitAnnotationsForMapView(m_inspectorMap);
    }
    reloadPanel();
}

void THViewControllerSites::findLocation(const QString &text)
{
    const QList<THManagedObject *> selected = selectedItems();
    if (selected.isEmpty())
        return;
    THLog(QStringLiteral("Search: %1").arg(text));
    if (text.trimmed().isEmpty())
        return;
    auto *site = static_cast<THDiveSite *>(selected.first());
    if (m_inspectorMap)
        m_inspectorMap->removeAllAnnotations();
    if (m_findMessage)
        m_findMessage->hide();
    const THLocationCoordinate2D coordinate = THLocationUtils::locationFromString(text);
    if (coordinate.isValid()) {
        setAnnotationForSite(site, coordinate);
        return;
    }
    const QString uuid = site->valueForKey(THDiveSiteKeys::uuid).toString();
    THGeocoder::geocode(text, this, [this, uuid](const QList<THPlacemark> &places, const THError *error) {
        if (places.isEmpty() && error && m_findMessage) {
            m_findMessage->setText(error->localizedDescription());
            m_findMessage->show();
        }
        const QList<THManagedObject *> now = selectedItems();
        auto *current = now.isEmpty() ? nullptr : static_cast<THDiveSite *>(now.first());
        if (places.isEmpty() || !current || current->valueForKey(THDiveSiteKeys::uuid).toString() != uuid)
            return;
        setAnnotationForSite(current, places.first().coordinate);
    });
}

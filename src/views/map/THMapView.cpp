/*
 * Draws a flat map of graticule lines and pins as seen by one camera, and turns mouse, wheel,
 * pinch and key input into camera moves, selection and pin drags. An entry pairs each annotation
 * with its view, which comes from the delegate or is a plain pin. Camera changes end in setCamera,
 * which limits the values, moves the callouts and tells listeners. A drag runs from
 * mousePressEvent through mouseMoveEvent to finishDrag; until then the new position is a guess,
 * and finishDrag alone hands it to setCoordinate.
 */
#include "THMapView.h"

#include "app/THEditStep.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THAnnotation.h"

#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
constexpr double metresPerDegree = 111320.0;
// How far the pointer moves before a press becomes a drag.
constexpr double dragThreshold = 3.0;
// Room kept around fitted pins, in pixels (a pin stands 36 above its coordinate).
constexpr double fitMargin = 48.0;

// Brings a longitude into -180 (included) to 180 (excluded): 190 becomes -170, -190 becomes 170
// and 180 becomes -180. A value that is not finite becomes 0.
double wrapLongitude(double lon)
{
    if (!std::isfinite(lon))
        return 0.0;
    lon = std::fmod(lon + 180.0, 360.0);
    // fmod keeps the sign of its first operand, so longitudes west of -180 come out negative here:
    // -190 gives -10, then 350, then 170.
    if (lon < 0)
        lon += 360.0;
    return lon - 180.0;
}

std::unique_ptr<THMapAnnotationView> plainPin(const std::shared_ptr<THAnnotation> &annotation)
{
    auto view = std::make_unique<THMapAnnotationView>(annotation, QStringLiteral("MapPin"));
    view->setImageNamed(QStringLiteral("map_pin"));
    // Moves the image up by half its height so that its bottom edge, not its middle, stands on the
    // coordinate: -18 for an image 36 high.
    view->setCenterOffset(QPointF(0, -view->image().deviceIndependentSize().height() / 2.0));
    return view;
}

} // namespace

QString THMapView::graticuleLabel(double value, bool latitude, double step)
{
    const QChar hemisphere = latitude ? (value < 0 ? u'S' : u'N') : (value < 0 ? u'W' : u'E');
    // The callers add up steps in floating point, so a line meant for zero can be slightly off.
    // Anything nearer than half a step counts as zero and gets no hemisphere letter.
    const double a = std::abs(value);
    if (a < step / 2)
        return QStringLiteral("0°");
    // The date line is as much east as west.
    if (!latitude && std::abs(a - 180) < step / 2)
        return QStringLiteral("180°");
    // As many decimals as the step needs: 0.05 gives 1.3, rounded up to 2, and 10 gives -1,
    // clamped to 0. The 1e-9 keeps a rounding error at exact powers such as 0.1 from adding a
    // decimal.
    const int decimals = std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
    return QStringLiteral("%1°%2").arg(a, 0, 'f', decimals).arg(hemisphere);
}

THMapView::THMapView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events come only while a button is held.
    setMouseTracking(false);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setMinimumSize(120, 90);
}

THMapView::~THMapView() = default;

void THMapView::setMapType(MapType type)
{
    m_mapType = type;
    update();
}

// ---- Annotations ----------------------------------------------------------------------------

THMapView::Entry *THMapView::entryFor(const THAnnotation *annotation) const
{
    // Compares by identity, not by position. Null finds nothing, as addAnnotation takes in no null
    // annotation, so callers may pass a null pointer's get().
    for (const auto &entry : m_entries)
        if (entry->annotation.get() == annotation)
            return entry.get();
    return nullptr;
}

void THMapView::addAnnotation(const std::shared_ptr<THAnnotation> &annotation)
{
    if (!annotation || entryFor(annotation.get()))
        return;
    auto entry = std::make_unique<Entry>();
    entry->annotation = annotation;
    if (m_delegate)
        entry->view = m_delegate->viewForAnnotation(this, annotation);
    if (!entry->view)
        entry->view = plainPin(annotation);
    // Needed for a view from the reuse store, whose annotation removeAnnotation has cleared.
    entry->view->setAnnotation(annotation);
    entry->view->attach(this);
    m_annotations.append(annotation);
    m_entries.push_back(std::move(entry));
    update();
}

void THMapView::addAnnotations(const QList<std::shared_ptr<THAnnotation>> &annotations)
{
    for (const auto &annotation : annotations)
        addAnnotation(annotation);
}

void THMapView::removeAnnotation(const std::shared_ptr<THAnnotation> &annotation)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const auto &entry) { return entry->annotation == annotation; });
    if (it == m_entries.end())
        return;
    // Removing the pin being dragged drops the drag without finishDrag, so setCoordinate is not
    // called and the delegate hears of no end. Later moves of the held button then do nothing.
    if (m_dragged == annotation) {
        m_dragged.reset();
        m_press = Press::None;
    }
    // The view is taken out before its entry is erased, so that it outlives the entry and can be
    // reset for another annotation.
    std::unique_ptr<THMapAnnotationView> view = std::move((*it)->view);
    m_entries.erase(it);
    m_annotations.removeOne(annotation);
    view->hideCallout();
    view->m_selected = false;
    view->m_dragState = THMapAnnotationView::DragState::None;
    view->setAnnotation(nullptr);
    const QString identifier = view->reuseIdentifier();
    // A view without an identifier could not be asked for again, so it is left in the local
    // pointer and destroyed on return.
    if (!identifier.isEmpty())
        m_reuse.emplace(identifier, std::move(view));
    update();
}

void THMapView::removeAnnotations(const QList<std::shared_ptr<THAnnotation>> &annotations)
{
    // The caller's list may be m_annotations itself, which removeAnnotation shrinks. The copy
    // keeps the loop on unchanged elements.
    const auto copy = annotations;
    for (const auto &annotation : copy)
        removeAnnotation(annotation);
}

THMapAnnotationView *THMapView::viewForAnnotation(const std::shared_ptr<THAnnotation> &annotation) const
{
    Entry *entry = entryFor(annotation.get());
    return entry ? entry->view.get() : nullptr;
}

std::unique_ptr<THMapAnnotationView> THMapView::dequeueReusableAnnotationViewWithIdentifier(const QString &identifier)
{
    auto it = m_reuse.find(identifier);
    if (it == m_reuse.end())
        return nullptr;
    // Ownership goes to the caller. Selection, drag state and annotation were reset on removal,
    // but image, offset, title, accessories and the other settings are those of the last use.
    auto view = std::move(it->second);
    m_reuse.erase(it);
    return view;
}

QList<std::shared_ptr<THAnnotation>> THMapView::selectedAnnotations() const
{
    QList<std::shared_ptr<THAnnotation>> selected;
    for (const auto &entry : m_entries)
        if (entry->view->isSelected())
            selected.append(entry->annotation);
    return selected;
}

void THMapView::selectAnnotation(const std::shared_ptr<THAnnotation> &annotation, bool)
{
    Entry *entry = entryFor(annotation.get());
    if (!entry || entry->view->isSelected())
        return;
    // One pin is selected at a time through this path. The others go first, so the delegate hears
    // of the deselections before the new selection. The loop runs over a list built for it, not
    // over the entries.
    for (const auto &other : selectedAnnotations())
        deselectAnnotation(other);
    entry->view->m_selected = true;
    if (m_delegate)
        m_delegate->didSelectAnnotationView(this, entry->view.get());
    // Comes after the delegate's call, so a title or accessory it sets on the view in answer is
    // there when the bubble is first built.
    placeCallouts();
    update();
}

void THMapView::deselectAnnotation(const std::shared_ptr<THAnnotation> &annotation, bool)
{
    Entry *entry = entryFor(annotation.get());
    if (!entry || !entry->view->isSelected())
        return;
    entry->view->m_selected = false;
    entry->view->hideCallout();
    if (m_delegate)
        m_delegate->didDeselectAnnotationView(this, entry->view.get());
    placeCallouts();
    update();
}

// ---- Camera ---------------------------------------------------------------------------------

void THMapView::setCamera(const THMapCamera &camera)
{
    // Works on a copy, so m_camera never holds a value outside the limits. Callers such as the
    // panning code can pass a longitude of 181 and get -179, or a latitude of 95 and get 90.
    THMapCamera c = camera;
    if (!std::isfinite(c.altitude))
        c.altitude = THMapCamera::THMapCameraMaxAltitude;
    c.altitude = std::clamp(c.altitude, minimumAltitude, THMapCamera::THMapCameraMaxAltitude);
    c.centerCoordinate.latitude =
        std::isfinite(c.centerCoordinate.latitude) ? std::clamp(c.centerCoordinate.latitude, -90.0, 90.0) : 0.0;
    c.centerCoordinate.longitude = wrapLongitude(c.centerCoordinate.longitude);
    m_camera = c;
    placeCallouts();
    update();
    // Emitted last, when the camera and the callouts already agree, so a listener that asks for
    // points or coordinates gets the new ones.
    Q_EMIT cameraChanged();
}

void THMapView::showAnnotations(const QList<std::shared_ptr<THAnnotation>> &annotations, bool)
{
    // The limits start inside out, so the first valid coordinate sets all four. Null annotations
    // and invalid coordinates are passed over, and if none is left the camera stays where it is.
    double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
    bool any = false;
    for (const auto &annotation : annotations) {
        if (!annotation)
            continue;
        const THLocationCoordinate2D c = annotation->coordinate();
        if (!c.isValid())
            continue;
        any = true;
        minLat = std::min(minLat, c.latitude);
        maxLat = std::max(maxLat, c.latitude);
        minLon = std::min(minLon, c.longitude);
        maxLon = std::max(maxLon, c.longitude);
    }
    if (!any)
        return;
    const double w = std::max(1, width()), h = std::max(1, height());
    // The margin comes off both sides, but at least half the view stays usable. A height of 90
    // would leave 90 - 96 = -6, so 45 is used.
    const double usableH = std::max(h / 2, h - 2 * fitMargin);
    const double usableW = std::max(w / 2, w - 2 * fitMargin);
    // Degrees of latitude the map's height must show so that both spans fit.
    const double degrees = std::max((maxLat - minLat) * h / usableH, (maxLon - minLon) * h / usableW);
    // For a view of 600 by 400, the usable part is 504 by 304. Spans of 2 degrees of latitude and
    // 3 of longitude need 2 * 400 / 304 = 2.63 and 3 * 400 / 504 = 2.38 degrees of height; the
    // larger wins, an altitude of about 293 km.
    THMapCamera camera;
    camera.centerCoordinate = {(minLat + maxLat) / 2, (minLon + maxLon) / 2};
    // A single pin has no span and gives 0, which setCamera raises to minimumAltitude.
    camera.altitude = degrees * metresPerDegree;
    setCamera(camera);
}

void THMapView::zoomAt(QPointF point, double factor)
{
    // A factor above 1 zooms in. Written as a negated comparison so that NaN is turned away
    // together with zero and negative factors.
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    const THLocationCoordinate2D under = coordinateForPoint(point);
    THMapCamera camera = m_camera;
    // Clamped here as well as in setCamera because the new centre is worked out from it. With an
    // altitude setCamera would still change, the map would slide at the zoom limits.
    camera.altitude = std::clamp(m_camera.altitude / factor, minimumAltitude, THMapCamera::THMapCameraMaxAltitude);
    // Keep the coordinate under the pointer where it was.
    const double dpp = camera.altitude / metresPerDegree / std::max(1, height());
    // Solves coordinateForPoint for the centre. In a view 400 high at 0.01 degrees per pixel,
    // centred on latitude 10, a pointer at y = 100 is over 11. Doubling the zoom gives 0.005 and a
    // centre of 11 - 100 * 0.005 = 10.5, which leaves 11 under the pointer.
    camera.centerCoordinate.latitude = under.latitude + (point.y() - height() / 2.0) * dpp;
    camera.centerCoordinate.longitude = under.longitude - (point.x() - width() / 2.0) * dpp;
    setCamera(camera);
}

// ---- Geometry -------------------------------------------------------------------------------

double THMapView::degreesPerPixel() const
{
    // One scale serves both axes, so a degree of longitude is as wide as a degree of latitude is
    // high, wherever the map is. The max keeps a view of no height from dividing by zero.
    return m_camera.altitude / metresPerDegree / std::max(1, height());
}

QPointF THMapView::pointForCoordinate(const THLocationCoordinate2D &coordinate) const
{
    const double dpp = degreesPerPixel();
    // Takes the short way round: with the centre at 179, a pin at -179 differs by -358, which
    // wraps to 2 and puts it just right of the centre.
    const double dLon = wrapLongitude(coordinate.longitude - m_camera.centerCoordinate.longitude);
    return {width() / 2.0 + dLon / dpp,
            height() / 2.0 - (coordinate.latitude - m_camera.centerCoordinate.latitude) / dpp};
}

THLocationCoordinate2D THMapView::coordinateForPoint(QPointF point) const
{
    const double dpp = degreesPerPixel();
    // The inverse of pointForCoordinate: y grows downwards and latitude upwards, hence the minus.
    // Points past a pole give the pole.
    const double lat = m_camera.centerCoordinate.latitude - (point.y() - height() / 2.0) * dpp;
    const double lon = m_camera.centerCoordinate.longitude + (point.x() - width() / 2.0) * dpp;
    return {std::clamp(lat, -90.0, 90.0), wrapLongitude(lon)};
}

QRectF THMapView::rectForAnnotation(const std::shared_ptr<THAnnotation> &annotation) const
{
    Entry *entry = entryFor(annotation.get());
    // The empty rectangle means the pin has no place on the map: it contains no point for
    // hit-testing, drawPin skips it and placeCallouts hides its bubble.
    if (!entry || !annotation->coordinate().isValid())
        return {};
    const QSizeF size = entry->view->image().deviceIndependentSize();
    const QPointF centre = pointForCoordinate(annotation->coordinate()) + entry->view->centerOffset();
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()};
}

std::shared_ptr<THAnnotation> THMapView::annotationAtPoint(QPointF point) const
{
    // The last drawn pin is on top; a selected pin is drawn last of all.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if ((*it)->view->isSelected() && rectForAnnotation((*it)->annotation).contains(point))
            return (*it)->annotation;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (rectForAnnotation((*it)->annotation).contains(point))
            return (*it)->annotation;
    return nullptr;
}

// ---- Drawing --------------------------------------------------------------------------------

double THMapView::graticuleStep() const
{
    // The wide steps keep the labels of a small map of the whole world apart.
    static constexpr double steps[] = {180, 90,  60,   30,   10,   5,     2,     1,    0.5,
                                       0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002, 0.001};
    const double dpp = degreesPerPixel();
    // The steps run from wide to narrow and the last match stays, so the result is the narrowest
    // with lines at least 70 pixels apart. At 0.01 degrees per pixel, 1 gives 100 pixels and 0.5
    // only 50, so the step is 1. If none fits, 180 remains.
    double step = steps[0];
    for (double s : steps)
        if (s / dpp >= 70)
            step = s;
    return step;
}

void THMapView::drawGraticule(QPainter &painter, const QColor &line) const
{
    const double dpp = degreesPerPixel();
    const double step = graticuleStep();
    QColor minor = line;
    minor.setAlphaF(0.18f);
    QColor major = line;
    major.setAlphaF(0.45f);
    QFont font = painter.font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
    painter.setFont(font);

    // These corners are clamped to the poles, so no latitude line falls in the bands beyond them.
    const THLocationCoordinate2D topLeft = coordinateForPoint({0, 0});
    const THLocationCoordinate2D bottomRight = coordinateForPoint({double(width()), double(height())});
    // Latitude lines.
    for (double lat = std::ceil(bottomRight.latitude / step) * step; lat <= topLeft.latitude + 1e-9; lat += step) {
        const double y = pointForCoordinate({lat, m_camera.centerCoordinate.longitude}).y();
        painter.setPen(QPen(std::abs(lat) < 1e-9 ? major : minor, 1));
        painter.drawLine(QPointF(0, y), QPointF(width(), y));
        painter.setPen(major);
        painter.drawText(QPointF(3, y - 2), graticuleLabel(lat, true, step));
    }
    // Longitude lines, across the date line too.
    const double westEdge = m_camera.centerCoordinate.longitude - width() / 2.0 * dpp;
    // Both edges stay unwrapped so that the loop can count upwards across the date line. Centred
    // on 179 with 5 degrees to each side it runs from 174 to 184, and the line at 182 is labelled
    // 178°W.
    const double eastEdge = m_camera.centerCoordinate.longitude + width() / 2.0 * dpp;
    // An upper bound on the lines drawn in one pass, whatever the width and step are.
    int guard = 0;
    for (double lon = std::ceil(westEdge / step) * step; lon <= eastEdge + 1e-9 && guard < 400; lon += step, ++guard) {
        // Computed from the unwrapped value, as pointForCoordinate would wrap it and, in a view
        // wider than 360 degrees, put repeated meridians on one spot.
        const double x = width() / 2.0 + (lon - m_camera.centerCoordinate.longitude) / dpp;
        const double shown = wrapLongitude(lon);
        painter.setPen(QPen(std::abs(shown) < 1e-9 || std::abs(std::abs(shown) - 180) < 1e-9 ? major : minor, 1));
        painter.drawLine(QPointF(x, 0), QPointF(x, height()));
        painter.setPen(major);
        painter.drawText(QPointF(x + 3, height() - 4), graticuleLabel(shown, false, step));
    }
}

void THMapView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    QColor sea;
    switch (m_mapType) {
    case MapType::Standard:
        sea = dark ? QColor(28, 44, 62) : QColor(214, 230, 242);
        break;
    case MapType::Satellite:
    case MapType::Hybrid:
        sea = dark ? QColor(12, 28, 40) : QColor(40, 72, 96);
        break;
    }
    painter.fillRect(rect(), sea);
    // Beyond the poles.
    const double north = pointForCoordinate({90, m_camera.centerCoordinate.longitude}).y();
    const double south = pointForCoordinate({-90, m_camera.centerCoordinate.longitude}).y();
    const QColor beyond = palette().color(QPalette::Window);
    // pointForCoordinate does not clamp, so a pole outside the view has a y outside it too, and
    // its band is left out.
    if (north > 0)
        painter.fillRect(QRectF(0, 0, width(), north), beyond);
    if (south < height())
        painter.fillRect(QRectF(0, south, width(), height() - south), beyond);

    drawGraticule(painter, m_mapType == MapType::Standard ? palette().color(QPalette::Text) : QColor(230, 236, 240));

    // Pins: the selected one last, so it is on top.
    auto drawPin = [&](const Entry &entry) {
        const QRectF r = rectForAnnotation(entry.annotation);
        if (r.isEmpty() || !r.intersects(rect()))
            return;
        if (entry.view->isSelected()) {
            // The ring marks the coordinate itself, which centerOffset may set apart from the
            // middle of the image.
            const QPointF foot = pointForCoordinate(entry.annotation->coordinate());
            QColor ring = palette().color(QPalette::Highlight);
            painter.setPen(QPen(ring, 2));
            ring.setAlphaF(0.3f);
            painter.setBrush(ring);
            painter.drawEllipse(foot, 6, 3);
            painter.setBrush(Qt::NoBrush);
        }
        // The target is in the view's units and the source in the image's own pixels. An image of
        // 48 by 72 at a pixel ratio of 2 fills 24 by 36.
        painter.drawPixmap(r, entry.view->image(), QRectF(entry.view->image().rect()));
    };
    for (const auto &entry : m_entries)
        if (!entry->view->isSelected())
            drawPin(*entry);
    for (const auto &entry : m_entries)
        if (entry->view->isSelected())
            drawPin(*entry);

    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

// Callouts are child widgets, not part of the painting, so a repaint does not move them. This has
// to run after each change of selection, camera, size or pin position.
void THMapView::placeCallouts()
{
    for (const auto &entry : m_entries) {
        THMapAnnotationView *view = entry->view.get();
        if (!view->isSelected() || !view->canShowCallout()) {
            view->hideCallout();
            continue;
        }
        const QRectF r = rectForAnnotation(entry->annotation);
        if (r.isEmpty()) {
            view->hideCallout();
            continue;
        }
        view->showCallout(this);
        QFrame *callout = view->calloutView();
        // Asked for after showCallout, which has put in the current title.
        const QSize size = callout->sizeHint();
        callout->resize(size);
        // Centred over the image with 2 pixels between: for an image whose top is at 100 and a
        // bubble 30 high, the bubble's top is at 68.
        callout->move(int(r.center().x() - size.width() / 2.0), int(r.top() - size.height() - 2));
    }
}

void THMapView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCallouts();
}

// ---- Pointer and keyboard -------------------------------------------------------------------

void THMapView::changeDragState(THMapAnnotationView *view, THMapAnnotationView::DragState state)
{
    const auto old = view->dragState();
    // Set before the delegate is told, so the delegate can read the new state from the view or
    // replace it; mouseMoveEvent looks at what it left.
    view->setDragState(state);
    if (m_delegate)
        m_delegate->didChangeDragState(this, view, state, old);
}

void THMapView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_pressPoint = m_lastPoint = event->position();
    m_moved = false;
    if (auto annotation = annotationAtPoint(event->position())) {
        // A pin that cannot be dragged still takes the press: with m_dragged unset, moving the
        // pointer neither pans the map nor moves the pin.
        m_press = Press::Pin;
        selectAnnotation(annotation);
        THMapAnnotationView *view = viewForAnnotation(annotation);
        if (view && view->isDraggable()) {
            m_dragged = annotation;
            m_dragOrigin = annotation->coordinate();
            // Keeps the pin from jumping to the pointer. Gripped 10 pixels above its coordinate,
            // the offset is (0, -10), and subtracting it in mouseMoveEvent puts the coordinate 10
            // pixels below the pointer again.
            m_grabOffset = event->position() - pointForCoordinate(m_dragOrigin);
        }
    } else {
        m_press = Press::Map;
    }
    event->accept();
}

void THMapView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // Once m_moved is set the threshold no longer counts, so a drag may return to its start.
    // m_lastPoint is not touched before that, so the first pan step covers the whole way from the
    // press.
    if (!m_moved && (pos - m_pressPoint).manhattanLength() < dragThreshold)
        return;
    if (m_press == Press::Map) {
        m_moved = true;
        const double dpp = degreesPerPixel();
        THMapCamera camera = m_camera;
        // The map follows the pointer, so the centre goes the other way: 40 pixels to the right at
        // 0.01 degrees per pixel move it 0.4 degrees west.
        camera.centerCoordinate.longitude -= (pos.x() - m_lastPoint.x()) * dpp;
        camera.centerCoordinate.latitude += (pos.y() - m_lastPoint.y()) * dpp;
        setCamera(camera);
    } else if (m_press == Press::Pin && m_dragged) {
        THMapAnnotationView *view = viewForAnnotation(m_dragged);
        if (!view)
            return;
        if (!m_moved) {
            m_moved = true;
            changeDragState(view, THMapAnnotationView::DragState::Starting);
            // Dragging follows by itself and without a call to the delegate, unless the delegate
            // has put another state in place of Starting.
            if (view->dragState() == THMapAnnotationView::DragState::Starting)
                view->setDragState(THMapAnnotationView::DragState::Dragging);
        }
        if (m_dragged)
            m_dragged->guessCoordinate(coordinateForPoint(pos - m_grabOffset));
        placeCallouts();
        update();
    }
    m_lastPoint = pos;
    event->accept();
}

void THMapView::finishDrag(bool cancelled)
{
    // The drag is over before the delegate or the store is called, so whatever they set off finds
    // no pin being dragged.
    std::shared_ptr<THAnnotation> annotation = std::move(m_dragged);
    m_dragged.reset();
    m_press = Press::None;
    THMapAnnotationView *view = annotation ? viewForAnnotation(annotation) : nullptr;
    // A press that never became a drag ends here: no coordinate changes and no undo step is made.
    if (!view || !m_moved)
        return;
    const THLocationCoordinate2D final = annotation->coordinate();
    // The guess is undone first. A cancelled drag then needs nothing more, and a finished one
    // calls setCoordinate from the place where the pin started.
    annotation->guessCoordinate(m_dragOrigin);
    if (cancelled) {
        changeDragState(view, THMapAnnotationView::DragState::Canceling);
    } else {
        // The new position reaches the site in one undo step.
        // A position the store refuses is taken back (THEditStep: the diver is told why).
        THManagedObject *site = annotation->site();
        THEditStep step(site ? site->managedObjectContext() : nullptr, THLocalized(QStringLiteral("MapMovePin")));
        annotation->setCoordinate(final);
        if (!step.end())
            annotation->guessCoordinate(m_dragOrigin);
        // Told after the store has answered, so the coordinate the delegate reads is the one that
        // was kept.
        changeDragState(view, THMapAnnotationView::DragState::Ending);
    }
    // The return to None is not reported; Ending or Canceling is the last state the delegate hears
    // of.
    view->setDragState(THMapAnnotationView::DragState::None);
    placeCallouts();
    update();
}

void THMapView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (m_press == Press::Pin && m_dragged) {
        finishDrag(false);
    } else if (m_press == Press::Map && !m_moved) {
        // A click on the empty map clears the selection, while a pan, which sets m_moved, keeps
        // it.
        for (const auto &annotation : selectedAnnotations())
            deselectAnnotation(annotation);
    }
    m_press = Press::None;
    // Cleared after finishDrag, which reads it to tell a drag from a click.
    m_moved = false;
    event->accept();
}

void THMapView::wheelEvent(QWheelEvent *event)
{
    // A touchpad's pixel delta is preferred where there is one, 50 pixels making a step; otherwise
    // 120 units, one notch of a usual wheel, do. A notch up zooms by 1.25 and one down by 0.8, so
    // the two cancel out.
    double steps = 0;
    if (!event->pixelDelta().isNull())
        steps = event->pixelDelta().y() / 50.0;
    else
        steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomAt(event->position(), std::pow(1.25, steps));
    event->accept();
}

bool THMapView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a change, not a scale: 0.1 means a factor of 1.1. At -1 or less
            // the factor is not positive and zoomAt ignores it.
            zoomAt(gesture->position(), 1.0 + gesture->value());
            return true;
        }
    }
    return QWidget::event(event);
}

void THMapView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_dragged) {
        // The button is still held here. finishDrag sets the press to None, so the moves and the
        // release that follow do nothing more to the pin.
        finishDrag(true);
        return;
    }
    // An arrow key moves the centre by an eighth of the view: 50 pixels, or 0.5 degrees, in a view
    // 400 high at 0.01 degrees per pixel. setCamera wraps or clamps the result.
    const double dpp = degreesPerPixel();
    THMapCamera camera = m_camera;
    switch (event->key()) {
    case Qt::Key_Left:
        camera.centerCoordinate.longitude -= width() / 8.0 * dpp;
        break;
    case Qt::Key_Right:
        camera.centerCoordinate.longitude += width() / 8.0 * dpp;
        break;
    case Qt::Key_Up:
        camera.centerCoordinate.latitude += height() / 8.0 * dpp;
        break;
    case Qt::Key_Down:
        camera.centerCoordinate.latitude -= height() / 8.0 * dpp;
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Zooming at the middle of the view leaves the centre where it is. These keys return at
        // once, as zoomAt has already set the camera.
        zoomAt(QPointF(width() / 2.0, height() / 2.0), 2.0);
        return;
    case Qt::Key_Minus:
        zoomAt(QPointF(width() / 2.0, height() / 2.0), 0.5);
        return;
    default:
        // Escape without a drag ends up here too, so a surrounding window can still act on it.
        QWidget::keyPressEvent(event);
        return;
    }
    setCamera(camera);
}

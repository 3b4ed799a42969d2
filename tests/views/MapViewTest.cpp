/*
 * Drives the map view with synthetic mouse, wheel and key events and compares the camera, the
 * pins' rectangles and a delegate's log with positions worked out by hand. Most tests build a 400
 * by 300 map with a recording delegate, set a camera whose altitude makes pixels per degree a
 * round number, and then send events straight to the widget. The dragging test also ties a pin to
 * a dive site in a real logbook, so that one drop can be followed into the store and back through
 * undo. The remaining tests cover the geocoder's delayed answer and the spacing and labels of the
 * graticule.
 */
#include "app/THShellTestSupport.h"
#include "platform/store/THUndoManager.h"
#include "util/THAnnotation.h"
#include "views/map/THGeocoder.h"
#include "views/map/THMapView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

using THShellTest::settle;

namespace {

// Sends one left-button event synchronously, so its effects can be checked on the next line. Qt
// tells the button that caused an event from those held during it: a move is caused by none but
// has the left one held, while a release is caused by the left one and has none held any more.
void mapMouse(QWidget *widget, QEvent::Type kind, QPointF at)
{
    const Qt::MouseButtons held = kind == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(kind, at, widget->mapToGlobal(at), kind == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void key(QWidget *widget, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

// Without a site the pin stands for no stored object, so moving it has nothing to write to.
std::shared_ptr<THAnnotation> pinAt(double lat, double lon, THManagedObject *site = nullptr)
{
    auto a = std::make_shared<THAnnotation>(site);
    a->guessCoordinate({lat, lon});
    return a;
}

// Records what the map tells its delegate and makes draggable pins with a callout.
struct Delegate : THMapViewDelegate {
    std::unique_ptr<THMapAnnotationView> viewForAnnotation(THMapView *map,
                                                           const std::shared_ptr<THAnnotation> &a) override
    {
        // A view given back by an earlier pin comes first and is counted in reused. The properties
        // below are set on new and reused views alike, so a reused one does not keep the draggable
        // flag of its former pin.
        auto view = map->dequeueReusableAnnotationViewWithIdentifier(QStringLiteral("MapPin"));
        reused += view != nullptr;
        if (!view)
            view = std::make_unique<THMapAnnotationView>(a, QStringLiteral("MapPin"));
        view->setImageNamed(QStringLiteral("map_pin"));
        // Lifts the image by half its height so that its bottom edge, not its middle, stands on
        // the coordinate. An image 36 high is moved up by 18.
        view->setCenterOffset(QPointF(0, -view->image().deviceIndependentSize().height() / 2));
        view->setDraggable(draggable);
        view->setCanShowCallout(true);
        view->setLeftCalloutAccessoryView(new QLabel(QStringLiteral("picture")));
        return view;
    }
    void didSelectAnnotationView(THMapView *, THMapAnnotationView *) override { log << QStringLiteral("select"); }
    void didDeselectAnnotationView(THMapView *, THMapAnnotationView *) override { log << QStringLiteral("deselect"); }
    // Logs the number of each state reported. The move from Starting to Dragging is made here by
    // the delegate, as in MapKit, and the logs expected below hold no entry of their own for it.
    void didChangeDragState(THMapView *, THMapAnnotationView *view, THMapAnnotationView::DragState state,
                            THMapAnnotationView::DragState) override
    {
        log << QStringLiteral("drag%1").arg(int(state));
        if (state == THMapAnnotationView::DragState::Starting)
            view->setDragState(THMapAnnotationView::DragState::Dragging);
    }
    bool draggable = true;
    int reused = 0;
    QStringList log;
};

// The delegate is declared before the map because the map is given its bare address: members are
// destroyed in reverse order, so the delegate outlives the map. The size puts the centre at (200,
// 150), which the expected points count from.
struct Map {
    Map()
    {
        map.resize(400, 300);
        map.setDelegate(&delegate);
    }
    Delegate delegate;
    THMapView map;
};

} // namespace

TEST(MapView, ProjectionPutsThePinsFootOnItsCoordinate)
{
    Map m;
    // An altitude of 111320 per degree spans the map's height, so this is 100 pixels a degree. One
    // degree north and east of the centre lies at (200 + 100, 150 - 100), and the point (250, 200)
    // is half a degree south and east.
    m.map.setCamera({{10.0, 20.0}, 111320.0 * 3}); // three degrees over 300 pixels
    EXPECT_EQ(m.map.pointForCoordinate({10.0, 20.0}), QPointF(200, 150));
    EXPECT_NEAR(m.map.pointForCoordinate({11.0, 21.0}).x(), 300, 1e-6);
    EXPECT_NEAR(m.map.pointForCoordinate({11.0, 21.0}).y(), 50, 1e-6);
    const THLocationCoordinate2D back = m.map.coordinateForPoint({250, 200});
    EXPECT_NEAR(back.latitude, 9.5, 1e-9);
    EXPECT_NEAR(back.longitude, 20.5, 1e-9);

    // Across the date line the nearer side is used.
    m.map.setCamera({{0.0, 179.5}, 111320.0 * 3});
    // From 179.5 to -179.5 is one degree eastward across the date line, hence 100 pixels right of
    // the centre and not 359 degrees to the left.
    EXPECT_NEAR(m.map.pointForCoordinate({0.0, -179.5}).x(), 300, 1e-6);

    auto pin = pinAt(10.5, 20.5);
    m.map.setCamera({{10.0, 20.0}, 111320.0 * 3});
    m.map.addAnnotation(pin);
    // The foot is half a degree from the centre both ways, at (250, 100), and the 24 by 36 image
    // stands on it, from y 64 to 100. So y 80 hits the pin and y 110, below the foot, misses it.
    const QRectF r = m.map.rectForAnnotation(pin);
    EXPECT_EQ(r.size(), QSizeF(24, 36));
    EXPECT_NEAR(r.bottom(), 100, 1e-6);
    EXPECT_NEAR(r.center().x(), 250, 1e-6);
    EXPECT_EQ(m.map.annotationAtPoint({250, 80}), pin);
    EXPECT_EQ(m.map.annotationAtPoint({250, 110}), nullptr);
}

TEST(MapView, CameraLimitsAndFitting)
{
    Map m;
    // Out of range values are held within the world.
    m.map.setCamera({{120.0, 190.0}, 1.0});
    // Latitude is clamped, 120 to 90, but longitude wraps around: 190 becomes -170. The altitude
    // is held between its two limits.
    EXPECT_EQ(m.map.camera().centerCoordinate.latitude, 90.0);
    EXPECT_NEAR(m.map.camera().centerCoordinate.longitude, -170.0, 1e-9);
    EXPECT_EQ(m.map.camera().altitude, THMapView::minimumAltitude);
    m.map.setCamera({{0, 0}, 1e12});
    EXPECT_EQ(m.map.camera().altitude, THMapCamera::THMapCameraMaxAltitude);

    // Every pin fits inside the map, with room for the pin's image.
    auto a = pinAt(-10, 100), b = pinAt(5, 130), far = pinAt(60, 140);
    m.map.addAnnotations({a, b});
    // This pin is on the map but not in the list to be shown, so the fit must go by the list it is
    // given and not by the pins present.
    m.map.addAnnotation(far);
    m.map.showAnnotations({a, b});
    for (const auto &pin : {a, b}) {
        const QRectF r = m.map.rectForAnnotation(pin);
        EXPECT_TRUE(QRectF(m.map.rect()).contains(r)) << r.x() << "," << r.y();
    }
    EXPECT_FALSE(QRectF(m.map.rect()).contains(m.map.rectForAnnotation(far)));

    // One pin: the closest view, centred on it.
    m.map.showAnnotations({b});
    EXPECT_EQ(m.map.camera().altitude, THMapView::minimumAltitude);
    EXPECT_EQ(m.map.pointForCoordinate(b->coordinate()), QPointF(200, 150));
    // No pin with a position: the camera stays.
    m.map.showAnnotations({std::make_shared<THAnnotation>()});
    EXPECT_EQ(m.map.camera().altitude, THMapView::minimumAltitude);
}

TEST(MapView, WheelAndKeysZoomAtThePointerAndPan)
{
    Map m;
    m.map.setCamera({{0, 0}, 111320.0 * 30});
    const QPointF at(300, 80);
    const THLocationCoordinate2D under = m.map.coordinateForPoint(at);
    // An angle delta of 240 is two wheel notches of 120. Each divides the altitude by 1.25,
    // together by 1.5625, and the coordinate under the pointer stays where it was.
    QWheelEvent wheel(at, m.map.mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&m.map, &wheel);
    EXPECT_NEAR(m.map.camera().altitude, 111320.0 * 30 / 1.5625, 1e-3);
    EXPECT_NEAR(m.map.coordinateForPoint(at).latitude, under.latitude, 1e-9);
    EXPECT_NEAR(m.map.coordinateForPoint(at).longitude, under.longitude, 1e-9);

    m.map.setCamera({{0, 0}, 111320.0 * 30});
    key(&m.map, Qt::Key_Plus);
    EXPECT_NEAR(m.map.camera().altitude, 111320.0 * 15, 1e-3);
    key(&m.map, Qt::Key_Right);
    EXPECT_GT(m.map.camera().centerCoordinate.longitude, 0);
    key(&m.map, Qt::Key_Up);
    EXPECT_GT(m.map.camera().centerCoordinate.latitude, 0);

    // Dragging the map moves the ground with the pointer.
    m.map.setCamera({{0, 0}, 111320.0 * 30});
    mapMouse(&m.map, QEvent::MouseButtonPress, {200, 150});
    mapMouse(&m.map, QEvent::MouseMove, {250, 150});
    mapMouse(&m.map, QEvent::MouseButtonRelease, {250, 150});
    // Thirty degrees over 300 pixels is 10 pixels a degree. Pulling the ground 50 pixels to the
    // right therefore moves the centre 5 degrees west.
    EXPECT_NEAR(m.map.camera().centerCoordinate.longitude, -5.0, 1e-9);
}

TEST(MapView, DraggingAPinStoresTheSiteOnceAndEscapeCancels)
{
    THShellTest::Window window;
    THManagedObjectContext *context = window.context();
    THShellTest::Logbook logbook(context);
    THManagedObject *site = logbook.site(QStringLiteral("Reef"), QStringLiteral("Egypt"));
    site->setValueForKey(QStringLiteral("gpsLat"), 27.0);
    site->setValueForKey(QStringLiteral("gpsLon"), 34.0);
    logbook.save();
    // Drops the steps recorded while the site was set up, so that the single undo below can revert
    // nothing but the drag.
    context->undoManager()->removeAllActions();

    Map m;
    m.map.setCamera({{27.0, 34.0}, 111320.0 * 3});
    auto pin = pinAt(27.0, 34.0, site);
    m.map.addAnnotation(pin);
    const QPointF foot = m.map.pointForCoordinate(pin->coordinate());
    // Ten pixels above the foot is inside the image. The pin must keep this distance from the
    // pointer, or its latitude would jump when the drag begins.
    const QPointF grab = foot - QPointF(0, 10);

    mapMouse(&m.map, QEvent::MouseButtonPress, grab);
    EXPECT_EQ(m.map.selectedAnnotations(), QList<std::shared_ptr<THAnnotation>>{pin});
    ASSERT_NE(m.map.viewForAnnotation(pin)->calloutView(), nullptr);
    EXPECT_TRUE(m.map.viewForAnnotation(pin)->calloutView()->isVisibleTo(&m.map));
    // Five moves add up to 100 pixels, one degree at this camera, taking the longitude from 34 to
    // 35.
    for (int x = 1; x <= 5; ++x)
        mapMouse(&m.map, QEvent::MouseMove, grab + QPointF(20 * x, 0));
    // While dragging only the pin moves.
    EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLon")).toDouble(), 34.0);
    EXPECT_NEAR(pin->coordinate().longitude, 35.0, 1e-9);
    mapMouse(&m.map, QEvent::MouseButtonRelease, grab + QPointF(100, 0));
    EXPECT_NEAR(site->valueForKey(QStringLiteral("gpsLon")).toDouble(), 35.0, 1e-9);
    EXPECT_NEAR(site->valueForKey(QStringLiteral("gpsLat")).toDouble(), 27.0, 1e-9);
    EXPECT_EQ(m.map.viewForAnnotation(pin)->dragState(), THMapAnnotationView::DragState::None);
    // The five moves leave no entry, just the selection and the start and end of the drag.
    EXPECT_EQ(m.delegate.log,
              (QStringList{QStringLiteral("select"), QStringLiteral("drag1"), QStringLiteral("drag4")}));
    settle();
    // Latitude and longitude come back together in one step, so the drop was recorded as a single
    // change.
    context->undoManager()->undo();
    EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLon")).toDouble(), 34.0);
    EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLat")).toDouble(), 27.0);

    // Escape puts the pin back and leaves the site alone.
    pin->guessCoordinate({27.0, 34.0});
    m.delegate.log.clear();
    mapMouse(&m.map, QEvent::MouseButtonPress, grab);
    mapMouse(&m.map, QEvent::MouseMove, grab + QPointF(0, 60));
    key(&m.map, Qt::Key_Escape);
    // The button comes up after the cancel and must not count as a drop: no further state is
    // logged. There is no select entry either, as the pin was still selected from the first drag.
    mapMouse(&m.map, QEvent::MouseButtonRelease, grab + QPointF(0, 60));
    EXPECT_EQ(pin->coordinate(), (THLocationCoordinate2D{27.0, 34.0}));
    EXPECT_EQ(site->valueForKey(QStringLiteral("gpsLat")).toDouble(), 27.0);
    EXPECT_EQ(m.delegate.log, (QStringList{QStringLiteral("drag1"), QStringLiteral("drag3")}));

    // A pin that is not draggable stays; the press pans nothing either.
    m.delegate.draggable = false;
    // Removing the pin frees its view, which the next pin with the same identifier takes over.
    // That is the one reuse counted below.
    m.map.removeAllAnnotations();
    auto fixed = pinAt(27.0, 34.0, site);
    m.map.addAnnotation(fixed);
    EXPECT_EQ(m.delegate.reused, 1);
    const THMapCamera before = m.map.camera();
    mapMouse(&m.map, QEvent::MouseButtonPress, grab);
    mapMouse(&m.map, QEvent::MouseMove, grab + QPointF(50, 50));
    mapMouse(&m.map, QEvent::MouseButtonRelease, grab + QPointF(50, 50));
    EXPECT_EQ(fixed->coordinate(), (THLocationCoordinate2D{27.0, 34.0}));
    EXPECT_EQ(m.map.camera().centerCoordinate, before.centerCoordinate);
}

TEST(MapView, SelectionFollowsClicksAndRemoval)
{
    Map m;
    m.map.setCamera({{0, 0}, 111320.0 * 30});
    auto a = pinAt(0, 0), b = pinAt(5, 5);
    m.map.addAnnotations({a, b});
    m.map.selectAnnotation(a);
    m.map.selectAnnotation(b);
    EXPECT_EQ(m.map.selectedAnnotations(), QList<std::shared_ptr<THAnnotation>>{b});
    // One pin is selected at a time: choosing b first deselects a. Selecting from code is reported
    // to the delegate as a click is.
    EXPECT_EQ(m.delegate.log,
              (QStringList{QStringLiteral("select"), QStringLiteral("deselect"), QStringLiteral("select")}));
    // A click on open ground deselects.
    mapMouse(&m.map, QEvent::MouseButtonPress, {20, 280});
    // At 10 pixels a degree the pins stand at (200, 150) and (250, 100), so (20, 280) is far from
    // both.
    mapMouse(&m.map, QEvent::MouseButtonRelease, {20, 280});
    EXPECT_TRUE(m.map.selectedAnnotations().isEmpty());
    m.map.removeAnnotation(a);
    EXPECT_EQ(m.map.annotations(), QList<std::shared_ptr<THAnnotation>>{b});
    EXPECT_EQ(m.map.viewForAnnotation(a), nullptr);
    // Without a delegate view the map's plain pin is used.
    THMapView plain;
    auto c = pinAt(1, 1);
    plain.addAnnotation(c);
    EXPECT_EQ(plain.viewForAnnotation(c)->imageName(), QStringLiteral("map_pin"));
    EXPECT_FALSE(plain.viewForAnnotation(c)->isDraggable());
}

TEST(MapView, OfflineGeocoderAnswersLaterWithNoPlace)
{
    // Starts at -1 so that the 0 expected later proves an answer with an empty list, not a missing
    // answer.
    int answers = -1;
    bool called = false;
    // No place, and an error that says why (addresses are not looked up on this computer).
    THGeocoder::geocode(QStringLiteral("Egypt, Dahab"), nullptr, [&](const QList<THPlacemark> &p, const THError *e) {
        called = true;
        answers = int(p.size());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, THGeocoderOffline::kErrorNoLookup);
        EXPECT_FALSE(e->localizedDescription().isEmpty());
    });
    // The answer must not arrive inside the call itself, but from the event loop. The callback
    // writes to locals by reference, so settle has to run before they go out of scope.
    EXPECT_FALSE(called);
    settle();
    EXPECT_TRUE(called);
    EXPECT_EQ(answers, 0);

    // A guard that is gone drops the answer.
    auto *guard = new QObject;
    called = false;
    THGeocoder::geocode(QStringLiteral("x"), guard,
                        [&](const QList<THPlacemark> &, const THError *) { called = true; });
    // The guard goes while the answer is still waiting, before the event loop has turned.
    delete guard;
    settle();
    EXPECT_FALSE(called);
}

TEST(MapView, GraticuleLinesStayFarEnoughApartForTheirLabels)
{
    struct Case {
        QSize size;
        double altitude;
        double maxSpacing; // pixels; 0 when any wide spacing will do
    };
    const Case cases[] = {
        {{300, 100}, THMapCamera::THMapCameraMaxAltitude, 0}, // a popover's small map of the world
        {{320, 240}, THMapCamera::THMapCameraMaxAltitude, 0},
        {{500, 700}, THMapCamera::THMapCameraMaxAltitude, 0},
        {{400, 300}, 111320.0 * 3, 250},
        {{400, 300}, 111320.0 * 40, 250},
        {{400, 300}, THMapView::minimumAltitude, 0}, // the finest step is wider than the closest view needs
    };
    for (const Case &c : cases) {
        THMapView map;
        map.resize(c.size);
        map.setCamera({{0, 0}, c.altitude});
        // Degrees per line divided by degrees per pixel gives pixels between lines. With 3 degrees
        // over 300 pixels, a step must be at least 0.7 degrees to reach 70 pixels and at most 2.5
        // to stay within 250.
        const double spacing = map.graticuleStep() / map.degreesPerPixel();
        EXPECT_GE(spacing, 70) << c.size.width() << "x" << c.size.height() << " at " << c.altitude;
        if (c.maxSpacing > 0) {
            EXPECT_LE(spacing, c.maxSpacing) << c.size.width() << "x" << c.size.height() << " at " << c.altitude;
        }
    }
}

// The step decides the decimals, so 0.5 gives 179.5. A value that rounds to zero at that step,
// such as 0.001, gets no letter, and neither does 180, where east and west meet.
TEST(MapView, GraticuleLabelsNameTheirHemisphereAndTheDateLineNone)
{
    const struct {
        double value;
        bool latitude;
        double step;
        const char *label;
    } cases[] = {
        {180, false, 90, "180°"},        {-180, false, 60, "180°"},    {179.5, false, 0.5, "179.5°E"},
        {-179.5, false, 0.5, "179.5°W"}, {0, false, 30, "0°"},         {0.001, false, 0.5, "0°"},
        {30, true, 30, "30°N"},          {-45.5, true, 0.5, "45.5°S"}, {90, true, 90, "90°N"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(THMapView::graticuleLabel(c.value, c.latitude, c.step), QString::fromUtf8(c.label))
            << c.value << (c.latitude ? " lat" : " lon");
}

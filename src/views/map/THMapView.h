#pragma once

#include "util/THLocationCoordinate.h"
#include "views/map/THMapAnnotationView.h"

#include <QList>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

class THAnnotation;
class THMapView;

// The camera over the map: the point below it and its height. The map shows a north-south
// stretch of ground as tall as the altitude (so 3,000 m shows about 0.027 degrees of latitude
// over the map's height).
struct THMapCamera {
    THLocationCoordinate2D centerCoordinate{0.0, 0.0};
    double altitude = THMapCameraMaxAltitude;
    static constexpr double THMapCameraMaxAltitude = 180.0 * 111320.0;
};

// What a map asks of its owner. Every message is optional.
class THMapViewDelegate {
public:
    virtual ~THMapViewDelegate() = default;
    // The view of a pin: dequeue one from the map or make one. Null: the map's plain pin
    // ("map_pin", not draggable, no callout).
    virtual std::unique_ptr<THMapAnnotationView> viewForAnnotation(THMapView *, const std::shared_ptr<THAnnotation> &)
    {
        return nullptr;
    }
    virtual void didSelectAnnotationView(THMapView *, THMapAnnotationView *) {}
    virtual void didDeselectAnnotationView(THMapView *, THMapAnnotationView *) {}
    // A drag of a draggable pin started, ended or was cancelled (Escape). The map sets the view's
    // state to newState before the call; a delegate moving Starting on to Dragging (or Ending and
    // Canceling back to None) does what the map would do otherwise.
    virtual void didChangeDragState(THMapView *, THMapAnnotationView *, THMapAnnotationView::DragState newState,
                                    THMapAnnotationView::DragState oldState)
    {
        Q_UNUSED(newState)
        Q_UNUSED(oldState)
    }
};

// A map without tiles: a plain equirectangular projection (longitude and latitude as straight
// axes) with a graticule of degree lines and the pins of the annotations added to it. The user
// pans by dragging the map or with the arrow keys, zooms with the wheel (at the pointer), with
// + and - or with a pinch, selects a pin by clicking it and drags a draggable pin; letting go stores the new position
// through THAnnotation::setCoordinate as one undo step, Escape cancels the drag.
class THMapView : public QWidget {
    Q_OBJECT
public:
    enum class MapType { Standard, Satellite, Hybrid };

    explicit THMapView(QWidget *parent = nullptr);
    ~THMapView() override;

    void setDelegate(THMapViewDelegate *delegate) { m_delegate = delegate; }
    THMapViewDelegate *delegate() const { return m_delegate; }
    MapType mapType() const { return m_mapType; }
    void setMapType(MapType type);

    // ---- Annotations ------------------------------------------------------------------
    const QList<std::shared_ptr<THAnnotation>> &annotations() const { return m_annotations; }
    void addAnnotation(const std::shared_ptr<THAnnotation> &annotation);
    void addAnnotations(const QList<std::shared_ptr<THAnnotation>> &annotations);
    void removeAnnotation(const std::shared_ptr<THAnnotation> &annotation);
    void removeAnnotations(const QList<std::shared_ptr<THAnnotation>> &annotations);
    void removeAllAnnotations() { removeAnnotations(m_annotations); }
    // The view showing an annotation (null when the annotation is not on the map).
    THMapAnnotationView *viewForAnnotation(const std::shared_ptr<THAnnotation> &annotation) const;
    // A view put aside when its annotation left the map, or null.
    std::unique_ptr<THMapAnnotationView> dequeueReusableAnnotationViewWithIdentifier(const QString &identifier);

    QList<std::shared_ptr<THAnnotation>> selectedAnnotations() const;
    // Selects the pin (only one is selected at a time) and tells the delegate.
    void selectAnnotation(const std::shared_ptr<THAnnotation> &annotation, bool animated = false);
    void deselectAnnotation(const std::shared_ptr<THAnnotation> &annotation, bool animated = false);

    // ---- Camera ------------------------------------------------------------------------
    const THMapCamera &camera() const { return m_camera; }
    // Altitude kept within 100 m and the whole world; latitude within ±90, longitude wrapped.
    void setCamera(const THMapCamera &camera);
    // Moves the camera so that every given pin is in view with a margin (a single pin: the
    // lowest altitude). Changes are immediate; "animated" is accepted for callers' clarity.
    void showAnnotations(const QList<std::shared_ptr<THAnnotation>> &annotations, bool animated = false);
    // Zooms by factor (> 1 closer) keeping the coordinate under point in place.
    void zoomAt(QPointF point, double factor);

    // ---- Geometry ----------------------------------------------------------------------
    QPointF pointForCoordinate(const THLocationCoordinate2D &coordinate) const;
    THLocationCoordinate2D coordinateForPoint(QPointF point) const;
    // Degrees of latitude per pixel.
    double degreesPerPixel() const;
    // Degrees between the graticule's lines: at least 70 pixels apart, or the widest step.
    double graticuleStep() const;
    // A graticule line's label ("30°N", "0.5°W", "180°" for the date line), with as many
    // decimals as the line spacing needs.
    static QString graticuleLabel(double value, bool latitude, double step);
    // The pin's image rectangle in the widget (empty for an annotation not on the map).
    QRectF rectForAnnotation(const std::shared_ptr<THAnnotation> &annotation) const;
    // The topmost pin under a point, or null.
    std::shared_ptr<THAnnotation> annotationAtPoint(QPointF point) const;

    QSize sizeHint() const override { return {320, 240}; }

    static constexpr double minimumAltitude = 100.0;

Q_SIGNALS:
    void cameraChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry {
        std::shared_ptr<THAnnotation> annotation;
        std::unique_ptr<THMapAnnotationView> view;
    };
    Entry *entryFor(const THAnnotation *annotation) const;
    void changeDragState(THMapAnnotationView *view, THMapAnnotationView::DragState state);
    void finishDrag(bool cancelled);
    void placeCallouts();
    void drawGraticule(QPainter &painter, const QColor &line) const;

    THMapViewDelegate *m_delegate = nullptr;
    MapType m_mapType = MapType::Standard;
    THMapCamera m_camera;
    QList<std::shared_ptr<THAnnotation>> m_annotations;
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::multimap<QString, std::unique_ptr<THMapAnnotationView>> m_reuse;

    // Pointer state.
    enum class Press { None, Map, Pin } m_press = Press::None;
    QPointF m_pressPoint;
    QPointF m_lastPoint;
    bool m_moved = false;
    std::shared_ptr<THAnnotation> m_dragged;
    THLocationCoordinate2D m_dragOrigin;
    QPointF m_grabOffset;
};

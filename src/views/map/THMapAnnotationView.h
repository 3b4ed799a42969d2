#pragma once

#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <memory>

class QFrame;
class QWidget;
class THAnnotation;
class THMapView;

// How a pin is drawn on a THMapView and what it offers: its image (drawn centred on the pin's
// coordinate, moved by centerOffset), whether the user may drag it, and an optional callout
// (a small bubble above the pin with the site's name between two accessory widgets) shown while
// the pin is selected. Views are handed out by the map's delegate and may be reused through
// THMapView::dequeueReusableAnnotationViewWithIdentifier.
class THMapAnnotationView {
public:
    enum class DragState { None, Starting, Dragging, Canceling, Ending };

    THMapAnnotationView(std::shared_ptr<THAnnotation> annotation, const QString &reuseIdentifier);
    ~THMapAnnotationView();
    THMapAnnotationView(const THMapAnnotationView &) = delete;
    THMapAnnotationView &operator=(const THMapAnnotationView &) = delete;

    const std::shared_ptr<THAnnotation> &annotation() const { return m_annotation; }
    void setAnnotation(std::shared_ptr<THAnnotation> annotation) { m_annotation = std::move(annotation); }
    const QString &reuseIdentifier() const { return m_reuseIdentifier; }

    const QPixmap &image() const { return m_image; }
    void setImage(const QPixmap &image) { m_image = image; }
    // Loads ":/icons/<name>.svg" at the map's pin size (24 by 36 points).
    void setImageNamed(const QString &name);
    const QString &imageName() const { return m_imageName; }
    // Offset of the image's centre from the coordinate's point; (0, -height / 2) puts the
    // image's bottom edge on the coordinate.
    QPointF centerOffset() const { return m_centerOffset; }
    void setCenterOffset(QPointF offset) { m_centerOffset = offset; }

    bool isDraggable() const { return m_draggable; }
    void setDraggable(bool draggable) { m_draggable = draggable; }
    bool isSelected() const { return m_selected; }
    // Marks the view selected without telling the map's delegate (the map redraws).
    void setSelected(bool selected);
    DragState dragState() const { return m_dragState; }
    void setDragState(DragState state) { m_dragState = state; }

    bool canShowCallout() const { return m_canShowCallout; }
    void setCanShowCallout(bool can) { m_canShowCallout = can; }
    // The callout's title; empty means the site's "name".
    QString title() const;
    void setTitle(const QString &title) { m_title = title; }
    // Widgets beside the callout's title; the view takes ownership.
    QWidget *leftCalloutAccessoryView() const { return m_left; }
    void setLeftCalloutAccessoryView(QWidget *view);
    QWidget *rightCalloutAccessoryView() const { return m_right; }
    void setRightCalloutAccessoryView(QWidget *view);
    // The callout bubble while it is shown (null otherwise).
    QFrame *calloutView() const { return m_callout; }

private:
    friend class THMapView;
    void attach(THMapView *map) { m_map = map; }
    void showCallout(QWidget *parent);
    void hideCallout();

    std::shared_ptr<THAnnotation> m_annotation;
    QString m_reuseIdentifier;
    QPixmap m_image;
    QString m_imageName;
    QPointF m_centerOffset;
    QString m_title;
    bool m_draggable = false;
    bool m_selected = false;
    bool m_canShowCallout = false;
    DragState m_dragState = DragState::None;
    QPointer<QWidget> m_left;
    QPointer<QWidget> m_right;
    QPointer<QFrame> m_callout;
    THMapView *m_map = nullptr;
};

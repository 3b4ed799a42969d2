#pragma once

#include "views/profile/THProfileRenderer.h"
#include "views/profile/THProfileScene.h"

#include "platform/store/THManagedObjectID.h"
#include "views/profile/THOverlayToggleView.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <span>

class THDive;
class THGraphPopup;
class THGraphViewSlider;
class THManagedObject;
class QMenu;
class QPushButton;
class THIconView;
class THOverlayToggleView;
class THProfileSelectionView;
class THSelectionArea;
class THViewControllerDeco;

// The selected dive's profile under the dive list. It hosts THProfileRenderer, which draws the
// profile into the widget, and places over it the event icons of the dive (alarms, bookmarks,
// photos, the gas switches worked out from the cylinders and the user's depth alarm), the detail
// popup, and the selection shade, slider and statistics label that the pointer uses.
//
// The dive list feeds it (setDive, setPoints, the scales and texts) and asks it to redraw. The
// icons are placed again whenever what they depend on changes: the dive, its samples, its events
// (followed through the store's change notification), the scale, the size, the settings
// "showAlarms", "showImages" and "units". A burst of resizes counts as a live resize: the icons
// go, the curve is drawn coarsely, and both come back once the size settles.
//
// The pointer reads the sample under it into the popup and a slider line; a drag selects a time
// range whose statistics float above it; the range's edges and (with Alt) the range itself move;
// Alt-drag pans a zoomed view; the wheel, a pinch and + / - zoom at the pointer, the arrow keys
// pan; a right click (or Ctrl-click, or the menu key) offers a bookmark, the decompression
// schedule and the zoom into the range.
//
// Children are stacked by their "thTag" property: shade and slider 5, icons 10, statistics label
// 20, popup 30, untagged ones on top.
class THGraphView : public QWidget, public THOverlayToggleViewDelegate {
    Q_OBJECT
public:
    // How long the size must stay unchanged before a live resize ends.
    static constexpr int kResizeSettleMs = 250;

    explicit THGraphView(QWidget *parent = nullptr);
    ~THGraphView() override;

    // ---- What the feed hands over ---------------------------------------------------------
    THDive *dive() const { return m_dive; }
    // The dive shown (none: the message); the zoom goes, the popup takes its rows.
    void setDive(THDive *dive);
    // How many times the shown dive's facts were read (on showing it, and on a change to it or
    // to the rows they come from).
    int factsRead() const { return m_factsRead; }
    // The samples and their display values (same length); the graph keeps its own copy of the
    // values and shows every sample.
    void setPoints(const THSampleList &samples, std::vector<THSampleDisplayValues> values);
    const THSampleList &points() const { return m_scene.samples; }
    // The samples drawn (all, or the zoomed range) and their display values, with the drawing
    // positions of the last layout.
    std::span<const THSample> filteredPoints() const;
    std::span<const THSampleDisplayValues> filteredValues() const;
    // The depth scale in metres (an absent value counts as 0). A dive that holds no deepest point
    // of its own is drawn on a scale deep enough for all its samples.
    void setMaxDepth(const QVariant &metres);
    double maxDepth() const { return m_scene.maxDepth; }
    // The text shown in place of a profile; a dive whose stored profile cannot be read shows
    // "ProfileUnreadable" instead, and a dive whose record cannot be read "DiveUnreadable".
    void setEmptyText(const QString &text);
    void setEmptySubText(const QString &text);
    QString emptyText() const { return m_scene.emptyText; }
    QString emptySubText() const { return m_scene.emptySubText; }
    void setNdtMax(double value) { m_scene.ndtMax = value; }
    void setTtsMax(double value) { m_scene.ttsMax = value; }
    void setBpmMax(double value) { m_scene.bpmMax = value; }
    void setRmvMax(double value) { m_scene.rmvMax = value; }
    double ndtMax() const { return m_scene.ndtMax; }
    double ttsMax() const { return m_scene.ttsMax; }
    double bpmMax() const { return m_scene.bpmMax; }
    double rmvMax() const { return m_scene.rmvMax; }

    // ---- Drawing --------------------------------------------------------------------------
    const THProfileScene &scene() const { return m_scene; }
    // The layout of the widget's present size (computed when asked).
    const THProfileLayout &currentLayout();
    THProfileRenderOptions renderOptions() const;
    bool isLiveResizing() const { return m_liveResize; }
    // The depth (metres) of the sample nearest the time.
    double depthForTime(float seconds) const;

    // ---- Event icons ------------------------------------------------------------------------
    // Removes every icon and places them again from the dive's events and cylinders.
    void checkEvents();
    // Closes every bubble and removes every icon.
    void clearEvents();
    // Closes every icon's bubble, keeping the icons.
    void removeAttachedWindows();
    const QList<THIconView *> &icons() const { return m_icons; }

    // ---- Companions -------------------------------------------------------------------------
    THGraphPopup *inspector() const { return m_inspector; }
    THSelectionArea *selectionShade() const { return m_selectionShade; }
    THGraphViewSlider *slider() const { return m_slider; }
    THProfileSelectionView *selectionView() const { return m_selectionView; }
    // Shows or hides the popup by the setting "THPreferenceProfilePopup" (and whether a profile
    // is drawn).
    void toggleDetailPopup();
    // Opens the decompression schedule of the drawn samples in a popup at the point (graph
    // coordinates).
    void showDecoSchedule(const QPoint &at);
    THViewControllerDeco *decoSchedule() const;
    QWidget *decoPopover() const { return m_decoPopover; }

    // Failures (a deletion that could not be saved) are shown through this.
    void setErrorHandler(std::function<void(const QString &)> handler) { m_errorHandler = std::move(handler); }
    // Raises the children in the order of their tags.
    void sortSubviewsByTag();

    // ---- Pointer, selection and zoom ----------------------------------------------------------
    enum DragMode : unsigned {
        DragNone = 0,
        DragNew = 1,
        DragMove = 2,
        DragLeftEdge = 3,
        DragRightEdge = 4,
        DragPan = 5
    };
    double selectionStart() const { return m_selectionStart; }
    double selectionEnd() const { return m_selectionEnd; }
    unsigned dragMode() const { return m_dragMode; }
    // Index into filteredPoints() of the sample whose drawn x is nearest the point's x; -1
    // without samples.
    qsizetype sampleForPoint(QPointF point);
    // Index into points() of the sample at (or just before) the time.
    qsizetype sampleIndexForTime(float seconds) const;
    // The popup shows the values of the sample under the point (when the popup is on).
    void updateInspectorFromPoint(QPointF point);
    void adjustSliderPosition(double x);
    void resetSelection();
    void resetZoom();
    // Zooms to the samples of points() between the two indexes (both included).
    void zoomToStart(qsizetype startIndex, qsizetype endIndex);
    void zoomToSelection();
    // A zoom (horizontal false) or pan (true) step of |delta| samples; positive zooms in or pans
    // right.
    void zoomWithDelta(double delta, bool horizontal);
    // A zoom step that keeps the sample under the point in place.
    void zoomFromCursorWithDelta(double delta, QPointF point);
    // Samples panned per point of an Alt-drag: 1 / (10 - range / 1000), the divisor at least 1.
    double panDivisor() const;
    // The strip with "ProfileZoom" (while a range is selected) and "ProfileZoomReset" (while
    // zoomed).
    void adjustZoomControls();
    QWidget *zoomControls() const { return m_zoomControls; }
    QPushButton *buttonZoom() const { return m_buttonZoom; }
    QPushButton *buttonResetZoom() const { return m_buttonResetZoom; }
    // The statistics of the range between two x positions, as the label shows them (rich text).
    QString selectionStatistics(double left, double right) const;
    // The context menu for a click at the point (null without a sample there). Owned by the caller.
    QMenu *profileMenu(QPointF point);
    // A bookmark event at the sample's time (one undo step, not saved).
    void addBookmark(const THSample &sample);
    THOverlayToggleView *overlayToggleView() const { return m_toggles; }
    void overlayToggleViewToggledPreferenceForKey(THOverlayToggleView *view, const QString &key) override;

Q_SIGNALS:
    // The icons were placed again (tests wait for it).
    void iconsPlaced();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool hasSamples() const { return m_scene.samples && !m_scene.samples->empty(); }
    void dragTo(QPointF point, Qt::KeyboardModifiers modifiers);
    void showSelection(double left, double right);
    void chooseCursor(QPointF point, Qt::KeyboardModifiers modifiers);
    void popUpMenu(QPointF point);
    void refresh();
    void schedulePlacement();
    void placeIconsIfPending();
    void liveResizeEnded();
    void updateAppearance();
    void observeDive();
    void storeChanged(const QVariantMap &userInfo);
    // Takes the shown dive's facts (marks, alarms, cylinders) and notes the rows they come from.
    void readFacts();
    static QVariantList valuesHeld(const THManagedObject *object);
    // Whether a tank or gas the shown dive's rows use went, or holds other values than it did.
    bool sharedRowChanged(const THManagedObjectID &id, bool deleted) const;
    THIconView *addIcon(const QPoint &at, const QRect &frame, bool animated);
    bool profileDrawn();
    // What the icons' places depend on (events, cylinders), to tell whether a change moves them.
    QString placementKey() const;

    THDive *m_dive = nullptr;
    THProfileScene m_scene;
    // The feed's empty text, and whether the shown dive's record or its profile failed to read
    // (which then shows instead).
    QString m_emptyText;
    bool m_diveUnreadable = false;
    bool m_profileUnreadable = false;
    THProfileLayout m_layout;
    bool m_wasZooming = false;
    bool m_liveResize = false;
    bool m_placementPending = false;
    QString m_placedKey;
    QTimer m_resizeTimer;
    QList<THIconView *> m_icons;
    THGraphPopup *m_inspector = nullptr;
    THSelectionArea *m_selectionShade = nullptr;
    THGraphViewSlider *m_slider = nullptr;
    THProfileSelectionView *m_selectionView = nullptr;
    QPointer<QWidget> m_decoPopover;
    QList<int> m_settingsObservers;
    double m_selectionStart = -1;
    double m_selectionEnd = -1;
    unsigned m_dragMode = DragNone;
    QPointF m_lastPoint;
    QWidget *m_zoomControls = nullptr;
    QPushButton *m_buttonZoom = nullptr;
    QPushButton *m_buttonResetZoom = nullptr;
    THOverlayToggleView *m_toggles = nullptr;
    int m_storeObserver = 0;
    // The rows the shown dive's facts were read from (see readFacts).
    QSet<THManagedObjectID> m_drawnFrom;
    // The tanks and gases the shown dive's rows use, with the values they held then.
    QHash<THManagedObjectID, QVariantList> m_sharedRows;
    int m_factsRead = 0;
    std::function<void(const QString &)> m_errorHandler;
};

#pragma once

#include "views/profile/THProfileRenderer.h"
#include "views/profile/THProfileScene.h"

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <span>

class THDive;
class THGraphPopup;
class THGraphViewSlider;
class THIconView;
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
// Children are stacked by their "thTag" property: shade and slider 5, icons 10, statistics label
// 20, popup 30, untagged ones on top.
class THGraphView : public QWidget {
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
    // The samples and their display values (same length); the graph keeps its own copy of the
    // values and shows every sample.
    void setPoints(const THSampleList &samples, std::vector<THSampleDisplayValues> values);
    const THSampleList &points() const { return m_scene.samples; }
    // The samples drawn (all, or the zoomed range) and their display values, with the drawing
    // positions of the last layout.
    std::span<const THSample> filteredPoints() const;
    std::span<const THSampleDisplayValues> filteredValues() const;
    // The depth scale in metres (an absent value counts as 0).
    void setMaxDepth(const QVariant &metres);
    double maxDepth() const { return m_scene.maxDepth; }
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

Q_SIGNALS:
    // The icons were placed again (tests wait for it).
    void iconsPlaced();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void schedulePlacement();
    void placeIconsIfPending();
    void liveResizeEnded();
    void updateAppearance();
    void observeDive();
    void storeChanged(const QVariantMap &userInfo);
    THIconView *addIcon(const QPoint &at, const QRect &frame, bool animated);
    bool profileDrawn();
    // What the icons' places depend on (events, cylinders), to tell whether a change moves them.
    QString placementKey() const;

    THDive *m_dive = nullptr;
    THProfileScene m_scene;
    THProfileLayout m_layout;
    bool m_layoutValid = false;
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
    int m_storeObserver = 0;
    std::function<void(const QString &)> m_errorHandler;
};

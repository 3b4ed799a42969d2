// The profile graph's answers to the pointer, the wheel, pinches and the keyboard: the slider and
// popup under the pointer, the selected range and its statistics, zoom and pan, the context menu.
#include "THGraphView.h"

#include "app/THEditStep.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "samples/THSampleUtils.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities+Appearance.h"
#include "views/profile/THGraphPopup.h"
#include "views/profile/THGraphViewSlider.h"
#include "views/profile/THProfileSelectionView.h"
#include "views/profile/THSelectionArea.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QWheelEvent>

#include <cmath>

namespace {
// Plot edges: the range and its ends stay between these.
constexpr double kPlotLeft = THProfileRenderer::kLeftMargin;
constexpr double kPlotRightInset = THProfileRenderer::kRightMargin;
// How near an edge of the range the pointer grabs it.
constexpr double kEdgeGrab = 5;
// The slider and shade start this far above the widget's bottom.
constexpr double kGraphBottom = 38;

bool altHeld(Qt::KeyboardModifiers modifiers)
{
    return modifiers & Qt::AltModifier;
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}
} // namespace

// ---- Samples under the pointer -------------------------------------------------------------

qsizetype THGraphView::sampleForPoint(QPointF point)
{
    // The index returned counts from the first drawn sample, not from the start of the dive:
    // callers add m_scene.first to reach the whole list, or use it as it is with filteredPoints
    // and filteredValues. With nothing drawn it is -1, which they have to test for. Only the
    // point's x matters.
    const std::span<const THSampleDisplayValues> values = filteredValues();
    if (values.empty())
        return -1;
    // Laying out rewrites the x of the drawn values in place, so the span taken above sees the new
    // numbers. Without it the search would run on positions from before the latest resize or zoom.
    currentLayout();
    const double x = point.x();
    qsizetype lo = 0, hi = qsizetype(values.size()) - 1;
    // The search needs x to rise along the samples and stops when lo and hi are neighbours. With x
    // at 40, 50, 60 and 70 and the pointer at 57, mid 1 moves lo to 1, mid 2 moves hi to 2, and
    // the distances 7 and 3 pick index 2. A single sample skips the loop and gives 0.
    while (hi - lo > 1) {
        const qsizetype mid = (lo + hi) / 2;
        if (double(values[size_t(mid)].x) < x)
            lo = mid;
        else if (double(values[size_t(mid)].x) > x)
            hi = mid;
        else
            return mid;
    }
    // Of the last two candidates the nearer; a tie goes to the later one.
    const double dLo = std::abs(double(values[size_t(lo)].x) - x);
    const double dHi = std::abs(double(values[size_t(hi)].x) - x);
    return dLo < dHi ? lo : hi;
}

qsizetype THGraphView::sampleIndexForTime(float seconds) const
{
    if (!m_scene.samples)
        return -1;
    // This index counts from the start of the dive, unlike the one from sampleForPoint.
    return qsizetype(THSampleUtils::sampleIndexFromSamples(*m_scene.samples, seconds));
}

void THGraphView::updateInspectorFromPoint(QPointF point)
{
    if (!THSettings::shared().boolValue(QStringLiteral("THPreferenceProfilePopup")) || !m_dive)
        return;
    const qsizetype index = sampleForPoint(point);
    if (index < 0)
        return;
    const THGraphPopup::Facts facts = THGraphPopup::Facts::fromDive(*m_dive);
    const bool realTime = THSettings::shared().boolValue(QStringLiteral("THPreferenceProfileRealTime"));
    // Both spans cover the same drawn range, so one index picks the same sample from each.
    m_inspector->showTexts(THGraphPopup::textsForSample(filteredPoints()[size_t(index)],
                                                        filteredValues()[size_t(index)], facts, realTime));
}

void THGraphView::adjustSliderPosition(double x)
{
    const THProfileLayout &l = currentLayout();
    // The line ends 38 above the widget's bottom and reaches up by the plot's height: in a widget
    // 300 high with a plot of 240 it runs from 22 to 262. The x is taken as given, so keeping it
    // within the plot is the caller's part.
    m_slider->setGeometry(int(std::lround(x)), int(std::lround(height() - kGraphBottom - l.plotHeight)), 1,
                          int(std::lround(l.plotHeight)));
    m_slider->show();
}

// ---- Selection ---------------------------------------------------------------------------------

void THGraphView::resetSelection()
{
    // The zoom button depends on whether the shade is hidden, and this method leaves the buttons
    // alone, so callers follow it with adjustZoomControls. Whether a range exists is read from the
    // shade; the -1 in both ends merely clears the old positions.
    m_selectionShade->hide();
    m_selectionView->hide();
    m_slider->hide();
    m_selectionStart = m_selectionEnd = -1;
}

QString THGraphView::selectionStatistics(double left, double right) const
{
    const std::span<const THSample> samples = filteredPoints();
    const std::span<const THSampleDisplayValues> values = filteredValues();
    if (samples.empty())
        return QString();
    // Finds the first sample at or right of the left edge. The x values are those the last layout
    // left, since a const method cannot lay out anew.
    size_t first = 0;
    while (first < values.size() && double(values[first].x) < left)
        ++first;
    const bool dark = THUtilities::isDarkMode();
    const QString labelColour = dark ? QStringLiteral("#6c86bf") : QStringLiteral("#4a67a3");
    const QString valueColour = dark ? QStringLiteral("#ffffff") : QStringLiteral("#000000");
    QString html;
    // The label is escaped before its spaces become non-breaking ones; the other way round, the
    // ampersand of the entity would be escaped and show up as text. All four strings go into one
    // arg call, so a percent sign and digit inside a value is not taken for a placeholder.
    auto part = [&](const QString &label, const QString &value) {
        html += QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
                    .arg(labelColour, escaped(label).replace(QLatin1Char(' '), QStringLiteral("&nbsp;")), valueColour,
                         escaped(value));
    };
    // A range with no sample inside (between two samples, or past the last) is empty: it lasts
    // no time and has nothing to average or to use up.
    if (first == values.size() || double(values[first].x) >= right) {
        part(QStringLiteral("Duration "), QStringLiteral("00:00"));
        return html;
    }
    double depthSum = 0, tempSum = 0, rmvSum = 0;
    int n = 0;
    // Stands when the range reaches past the last drawn sample and the loop runs out without
    // meeting the right edge.
    size_t last = samples.size() - 1;
    for (size_t i = first; i < samples.size(); ++i) {
        depthSum += samples[i].depth;
        tempSum += samples[i].temp;
        rmvSum += values[i].rmv;
        ++n;
        if (double(values[i].x) >= right) {
            last = i > 0 ? i - 1 : 0;
            break;
        }
    }
    if (n == 0)
        n = 1;
    const THSample &a = samples[first];
    const THSample &b = samples[last];
    const double duration = double(b.time) - double(a.time);
    // Fractions of a second are cut off, and minutes are not folded into hours: 125.7 seconds read
    // 02:05, and 3725 seconds read 62:05.
    const long whole = long(duration);

    part(QStringLiteral("Duration "), QStringLiteral("%1:%2")
                                          .arg(whole / 60, 2, 10, QLatin1Char('0'))
                                          .arg(std::abs(whole % 60), 2, 10, QLatin1Char('0')));
    part(QStringLiteral(" | Avg Depth "), THConversionFunctions::formattedDistanceStringWithDistance(depthSum / n));
    if (m_scene.hasTemp)
        part(QStringLiteral(" | Avg Temp "),
             THConversionFunctions::formattedTemperatureStringWithTemperature(tempSum / n));
    if (m_scene.hasAir) {
        // Start pressure minus end pressure, so a falling pressure counts as air used.
        part(QStringLiteral(" | Air Used "),
             THConversionFunctions::formattedShortPressureStringWithPressure(double(a.air) - double(b.air)));
        if (rmvSum / n > 0)
            part(QStringLiteral(" | RMV "), THConversionFunctions::formattedRMVStringWithRMV(rmvSum / n));
    }
    // A range without duration has no speed.
    if (m_scene.freedive && duration > 0)
        part(QStringLiteral(" | Asc Speed "),
             QString::asprintf("%.2f m/sec", (double(a.depth) - double(b.depth)) / duration));
    return html;
}

void THGraphView::showSelection(double left, double right)
{
    // Expects left to be no greater than right; dragTo sorts the two ends before it calls.
    m_selectionView->setDetail(selectionStatistics(left, right));
    const THProfileLayout &l = currentLayout();
    // Read before the shade is shown, so that only the first step of a new range updates the zoom
    // buttons; later steps of the same drag skip that. isHidden tells whether the shade itself was
    // hidden, even while the whole graph is not on screen.
    const bool wasHidden = m_selectionShade->isHidden();
    m_selectionShade->setGeometry(int(std::lround(left)), int(std::lround(height() - kGraphBottom - l.plotHeight)),
                                  int(std::lround(right - left)), int(std::lround(l.plotHeight)));
    m_selectionShade->show();
    if (wasHidden)
        adjustZoomControls();
    const int w = m_selectionView->width();
    // Centred on the range, then pushed back inside the widget: a range from 40 to 140 with a box
    // 300 wide would start at -60 and is put at 0. The inner max keeps the upper limit from
    // falling below the lower one when the box is wider than the graph, which std::clamp does not
    // allow.
    const int x = std::clamp(int(std::lround(left + (right - left) / 2 - w / 2.0)), 0, std::max(0, width() - w));
    m_selectionView->move(x, int(std::lround(height() - kGraphBottom - l.plotHeight)) + 2);
    m_selectionView->show();
}

// ---- Zoom --------------------------------------------------------------------------------------

void THGraphView::resetZoom()
{
    // The range is held in widget pixels, which mean other times once the scale changes, so it
    // cannot outlive the zoom. It goes before the buttons are adjusted, as they look at the shade.
    resetSelection();
    m_scene.showAll();
    adjustZoomControls();
    update();
    // The icons are child widgets placed for the old scale, so a repaint alone would leave them
    // where they were.
    schedulePlacement();
}

void THGraphView::zoomToStart(qsizetype startIndex, qsizetype endIndex)
{
    if (!hasSamples())
        return;
    // Both indices count from the start of the dive. Values outside the list are pulled to its
    // ends, so callers may overshoot.
    const auto &all = *m_scene.samples;
    const qsizetype count = qsizetype(all.size());
    startIndex = std::clamp<qsizetype>(startIndex, 0, count - 1);
    endIndex = std::clamp<qsizetype>(endIndex, 0, count - 1);
    m_scene.timeStart = all[size_t(startIndex)].time;
    m_scene.timeEnd = all[size_t(endIndex)].time;
    // The drawn bounds are looked up from the two times just set, so the index range and the time
    // range describe the same stretch.
    m_scene.first = sampleIndexForTime(m_scene.timeStart);
    m_scene.last = sampleIndexForTime(m_scene.timeEnd);
    resetSelection();
    // Makes checkEvents place the event icons without their growing animation, until the next
    // paint clears the flag.
    m_wasZooming = true;
    update();
    adjustZoomControls();
    schedulePlacement();
}

void THGraphView::zoomToSelection()
{
    if (m_selectionShade->isHidden())
        return;
    const double left = std::min(m_selectionStart, m_selectionEnd);
    const double right = std::max(m_selectionStart, m_selectionEnd);
    // sampleForPoint ignores y, so 0 will do.
    const qsizetype a = sampleForPoint(QPointF(left, 0));
    const qsizetype b = sampleForPoint(QPointF(right, 0));
    if (a < 0 || b < 0)
        return;
    // The hits count from the first drawn sample, so the start of the drawn range is added: if it
    // begins at 100 and the edges hit 20 and 50, the new range is 120 to 150.
    zoomToStart(m_scene.first + a, m_scene.first + b);
}

void THGraphView::zoomWithDelta(double delta, bool horizontal)
{
    // Works in samples, not pixels. Horizontal deltas shift the range, positive towards the end of
    // the dive; other deltas trim both ends when positive and extend both when negative. The new
    // range goes through zoomToStart, or through resetZoom once it covers the whole dive.
    if (!hasSamples())
        return;
    const qsizetype count = qsizetype(m_scene.samples->size());
    qsizetype first = m_scene.isZoomed() ? m_scene.first : 0;
    qsizetype last = m_scene.isZoomed() ? m_scene.last : count - 1;
    // Whole samples only: a delta of 2.9 moves by 2.
    const qsizetype k = qsizetype(std::floor(std::abs(delta)));
    if (delta > 0 && horizontal) {
        if (last == count - 1)
            return;
        // The step is cut to the room left, and both ends move by it, so the range keeps its
        // length: with 1000 samples and a range of 900 to 980, a delta of 30 moves by 19, to 919
        // to 999.
        const qsizetype step = std::min(k, count - 1 - last);
        first += step;
        last += step;
    } else if (delta > 0) {
        // Trimming can make the ends meet or cross: 100 to 140 with a delta of 30 gives 130 to
        // 110. The test for first < last further down then leaves the zoom as it was.
        first += k;
        last -= k;
    } else if (horizontal) {
        if (first == 0)
            return;
        const qsizetype step = std::min(k, first);
        first -= step;
        last -= step;
    } else {
        first -= k;
        last += k;
    }
    // Each end stops at its own limit, so extending near one end of the dive still extends the
    // other: 5 to 50 by 10 becomes 0 to 60.
    last = std::min(last, count - 1);
    first = std::max<qsizetype>(first, 0);
    // A range covering the whole dive is treated as no zoom, which also takes the reset button
    // away. If the graph was not zoomed, nothing is touched and a selected range survives.
    if (first == 0 && last == count - 1) {
        if (m_scene.isZoomed())
            resetZoom();
    } else if (first < last) {
        zoomToStart(first, last);
    }
}

void THGraphView::zoomFromCursorWithDelta(double delta, QPointF point)
{
    if (!hasSamples())
        return;
    if (m_scene.isZoomed()) {
        // A long visible range zooms in bigger steps: with 2500 seconds shown, 10 is added in the
        // direction of the delta, so -1 becomes -11.
        const double grow = (double(m_scene.timeEnd) - double(m_scene.timeStart)) / 250.0;
        delta += delta < 0 ? -grow : grow;
    }
    const qsizetype under = sampleForPoint(point);
    if (under < 0)
        return;
    const qsizetype index = m_scene.first + under;
    // The sample and its x have to be taken before the zoom, because the layout afterwards
    // overwrites the x values. They tell where the sample under the pointer stood.
    const THSample sample = (*m_scene.samples)[size_t(index)];
    const double xBefore = m_scene.values[size_t(index)].x;
    const double xPrevious = index > 0 ? double(m_scene.values[size_t(index - 1)].x) : xBefore;
    zoomWithDelta(delta, false);
    if (!m_scene.isZoomed() || index < 2)
        return;
    const double range = double(m_scene.timeEnd) - double(m_scene.timeStart);
    if (!(range > 0))
        return;
    const double W = currentLayout().plotWidth;
    // Where that sample stands after the zoom, from the new time range: in a plot 500 wide showing
    // 1000 seconds, a sample 400 seconds in lies 200 right of the left margin.
    const double xAfter = W / range * (double(sample.time) - double(m_scene.timeStart)) + kPlotLeft;
    const double spacing = xBefore - xPrevious;
    // Samples sharing one x give no distance to divide by, so the zoom stays uncorrected.
    if (spacing == 0)
        return;
    // Pans the sample back towards the pointer, counting the drift in sample spacings. If it stood
    // at 300, now stands at 310 and the spacing was 2, the delta is 5: five samples later, which
    // moves the drawing left.
    zoomWithDelta(-(xBefore - xAfter) / spacing, true);
}

double THGraphView::panDivisor() const
{
    // How many pixels of dragging make one sample of panning, falling as the visible range grows:
    // 3000 seconds give 7, so 14 pixels pan by two samples. From 9000 seconds on it stays at 1,
    // which also rules out zero or a negative divisor.
    const double range = double(m_scene.timeEnd) - double(m_scene.timeStart);
    return std::max(1.0, 10.0 - range / 1000.0);
}

void THGraphView::adjustZoomControls()
{
    // The bar is built on first use and then reused. Later calls renew icons, visibility and
    // place, so this has to run after each change of the range, the zoom, the width or the
    // colours.
    if (!m_zoomControls) {
        m_zoomControls = new QWidget(this);
        m_zoomControls->setObjectName(QStringLiteral("zoomControls"));
        auto *layout = new QHBoxLayout(m_zoomControls);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
    }
    const bool dark = THUtilities::isDarkMode();
    // Takes the member pointer by reference and fills it once, so that repeated calls neither add
    // a second button nor connect the click twice.
    auto button = [&](QPushButton *&b, const QString &key) {
        if (!b) {
            b = new QPushButton(THLocalized(key), m_zoomControls);
            b->setObjectName(key);
            b->setFixedSize(100, 20);
            // A click must not take the focus from the graph, or its zoom and pan keys would stop
            // working.
            b->setFocusPolicy(Qt::NoFocus);
            b->setFlat(true);
            m_zoomControls->layout()->addWidget(b);
            if (key == QLatin1String("ProfileZoom"))
                connect(b, &QPushButton::clicked, this, [this] { zoomToSelection(); });
            else
                connect(b, &QPushButton::clicked, this, [this] { resetZoom(); });
        }
    };
    button(m_buttonZoom, QStringLiteral("ProfileZoom"));
    button(m_buttonResetZoom, QStringLiteral("ProfileZoomReset"));
    m_buttonZoom->setIcon(QIcon(dark ? QStringLiteral(":/icons/magnify_plus_white.svg")
                                     : QStringLiteral(":/icons/magnify_plus_dark.svg")));
    m_buttonResetZoom->setIcon(
        QIcon(dark ? QStringLiteral(":/icons/magnify_white.svg") : QStringLiteral(":/icons/magnify_dark.svg")));
    const bool zoomShown = !m_selectionShade->isHidden();
    const bool resetShown = m_scene.isZoomed();
    m_buttonZoom->setVisible(zoomShown);
    m_buttonResetZoom->setVisible(resetShown);
    const int buttons = int(zoomShown) + int(resetShown);
    if (buttons == 0) {
        m_zoomControls->hide();
        return;
    }
    // Each button is 100 wide with a gap of 5, so two take 205 and one takes 100.
    const int w = buttons * 100 + (buttons - 1) * 5;
    m_zoomControls->resize(w, 20);
    m_zoomControls->move(int(std::lround((width() - w) / 2.0)), 4);
    m_zoomControls->show();
    // Icons added later would otherwise lie over the bar.
    m_zoomControls->raise();
}

// ---- Menu and bookmark ---------------------------------------------------------------------------

QMenu *THGraphView::profileMenu(QPointF point)
{
    // Returns null when there is nothing to offer. The graph is the menu's parent, but a caller
    // that shows it should also see that it is deleted afterwards, as popUpMenu does.
    if (!hasSamples() || !m_dive)
        return nullptr;
    const qsizetype index = sampleForPoint(point);
    if (index < 0)
        return nullptr;
    // A copy, held by the bookmark action: the action runs after this method has returned, when
    // the drawn range may have changed.
    const THSample sample = filteredPoints()[size_t(index)];
    auto *menu = new QMenu(THLocalized(QStringLiteral("ProfileMenu")), this);
    menu->setObjectName(QStringLiteral("ProfileMenu"));
    QAction *bookmark = menu->addAction(THLocalized(QStringLiteral("ProfileBookmark")));
    bookmark->setObjectName(QStringLiteral("ProfileBookmark"));
    connect(bookmark, &QAction::triggered, this, [this, sample] { addBookmark(sample); });
    if (m_scene.hasDeco) {
        QAction *deco = menu->addAction(THLocalized(QStringLiteral("ProfileDeco")));
        deco->setObjectName(QStringLiteral("ProfileDeco"));
        const QPoint at = point.toPoint();
        connect(deco, &QAction::triggered, this, [this, at] { showDecoSchedule(at); });
    }
    const double left = std::min(m_selectionStart, m_selectionEnd);
    const double right = std::max(m_selectionStart, m_selectionEnd);
    // Zooming to the range is offered only for a click strictly inside a visible one.
    if (!m_selectionShade->isHidden() && point.x() > left && point.x() < right) {
        menu->addSeparator();
        QAction *zoom = menu->addAction(THLocalized(QStringLiteral("ProfileZoom")));
        zoom->setObjectName(QStringLiteral("ProfileZoom"));
        connect(zoom, &QAction::triggered, this, [this] { zoomToSelection(); });
    }
    return menu;
}

void THGraphView::popUpMenu(QPointF point)
{
    QMenu *menu = profileMenu(point);
    if (!menu)
        return;
    // popup returns at once, so the menu cannot be deleted here. Without this attribute each one
    // opened would stay a child of the graph until the graph goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(point.toPoint()));
}

void THGraphView::addBookmark(const THSample &sample)
{
    THManagedObjectContext *context = m_dive ? m_dive->managedObjectContext() : nullptr;
    if (!context)
        return;
    // A bookmark the store refuses (no key left, or the dive's marks could not be read) is taken
    // back whole (THEditStep: the diver is told why).
    THEditStep step(context, THLocalized(QStringLiteral("ProfileBookmark")));
    THManagedObject *event = context->insertNewObjectForEntityForName(THEvent::entityName());
    if (event) {
        event->setValueForKey(THEventKeys::type, THEventTypeBookmark);
        event->setValueForKey(THEventKeys::detail, QStringLiteral("New Bookmark"));
        event->setValueForKey(THEventKeys::time, double(sample.time));
        event->setObjectForKey(THEventKeys::relationshipEventToDive, m_dive);
    }
    // The step is ended before the event is tested, so it is closed even when no event could be
    // inserted.
    if (!step.end() || !event)
        return;
    // Just a repaint: the bookmark's icon is placed by storeChanged once the context reports the
    // change.
    update();
}

void THGraphView::overlayToggleViewToggledPreferenceForKey(THOverlayToggleView *, const QString &key)
{
    // Alarm icons are child widgets and have to be placed or removed; the other keys need no more
    // than a repaint.
    if (key == QLatin1String("showAlarms"))
        checkEvents();
    else
        update();
}

// ---- Events --------------------------------------------------------------------------------------

void THGraphView::mousePressEvent(QMouseEvent *event)
{
    m_slider->hide();
    // Clicking gives the graph the keyboard, so that arrows, plus, minus and Escape reach
    // keyPressEvent.
    setFocus(Qt::MouseFocusReason);
    if (!hasSamples() || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double x = event->position().x();
    const bool shown = !m_selectionShade->isHidden();
    const double left = std::min(m_selectionStart, m_selectionEnd);
    const double right = std::max(m_selectionStart, m_selectionEnd);
    const bool alt = altHeld(event->modifiers());
    // The order of these tests decides. Edges come first, so they can be grabbed with or without
    // Alt, and the left one wins where both are in reach. Then Alt inside the range moves it, Alt
    // elsewhere pans the zoomed graph, and a plain press starts a new range.
    if (shown && std::abs(x - left) < kEdgeGrab) {
        m_dragMode = DragLeftEdge;
    } else if (shown && std::abs(x - right) < kEdgeGrab) {
        m_dragMode = DragRightEdge;
    } else if (shown && alt && x > left && x < right) {
        m_dragMode = DragMove;
    } else if (alt) {
        m_dragMode = DragPan;
    } else {
        m_selectionShade->hide();
        m_selectionView->hide();
        // The new range stays hidden until the first move, when dragTo sets its end and clamps
        // both. A click without a move therefore just clears the old range.
        m_selectionStart = x;
        m_selectionEnd = -1;
        adjustZoomControls();
        m_dragMode = DragNew;
        setCursor(Qt::SizeHorCursor);
    }
    // dragTo measures each step from here, so it has to be set at the press.
    m_lastPoint = event->position();
    if (m_dragMode == DragMove || m_dragMode == DragPan)
        setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void THGraphView::dragTo(QPointF point, Qt::KeyboardModifiers)
{
    const double x = point.x();
    const double dx = x - m_lastPoint.x();
    m_lastPoint = point;
    const double maxX = width() - kPlotRightInset;
    switch (m_dragMode) {
    case DragNew:
        m_selectionEnd = x;
        break;
    // A range dragged out leftwards has its start on the right, so the left edge is whichever end
    // is smaller: with start 200 and end 120 the end is changed.
    case DragLeftEdge:
        (m_selectionEnd > m_selectionStart ? m_selectionStart : m_selectionEnd) = x;
        break;
    case DragRightEdge:
        (m_selectionEnd > m_selectionStart ? m_selectionEnd : m_selectionStart) = x;
        break;
    case DragMove: {
        const double left = std::min(m_selectionStart, m_selectionEnd) + dx;
        const double right = std::max(m_selectionStart, m_selectionEnd) + dx;
        // The range moves only if both ends stay inside. Leaving that to the clamp below would
        // squeeze it against the border: 100 to 200 moved by 30 with a limit of 220 stays put.
        if (left > kPlotLeft && right < maxX) {
            m_selectionStart += dx;
            m_selectionEnd += dx;
        }
        break;
    }
    case DragPan:
        // Dragging right shows earlier samples, as if the drawing were pulled along, hence the
        // minus. Panning discards the range through zoomToStart, so this case returns before the
        // range is shown again.
        if (m_scene.isZoomed())
            zoomWithDelta(-dx / panDivisor(), true);
        return;
    default:
        return;
    }
    // While the button is held, moves are reported from outside the widget too, so positions
    // beyond the plot do arrive here.
    m_selectionStart = std::clamp(m_selectionStart, kPlotLeft, maxX);
    m_selectionEnd = std::clamp(m_selectionEnd, kPlotLeft, maxX);
    showSelection(std::min(m_selectionStart, m_selectionEnd), std::max(m_selectionStart, m_selectionEnd));
    updateInspectorFromPoint(point);
}

void THGraphView::chooseCursor(QPointF point, Qt::KeyboardModifiers modifiers)
{
    if (m_selectionShade->isHidden())
        return;
    const double x = point.x();
    const double left = std::min(m_selectionStart, m_selectionEnd);
    const double right = std::max(m_selectionStart, m_selectionEnd);
    // The same reach as in mousePressEvent, so the cursor announces what a press would grab. Away
    // from the range only the resize cursor is taken back; other shapes are left alone.
    if (std::abs(x - m_selectionStart) < kEdgeGrab || std::abs(x - m_selectionEnd) < kEdgeGrab)
        setCursor(Qt::SizeHorCursor);
    else if (x > left && x < right)
        setCursor(altHeld(modifiers) ? Qt::ClosedHandCursor : Qt::ArrowCursor);
    else if (cursor().shape() == Qt::SizeHorCursor)
        setCursor(Qt::ArrowCursor);
}

void THGraphView::mouseMoveEvent(QMouseEvent *event)
{
    // With the left button down the move belongs to the drag alone, and slider and hover cursor
    // stay out of it.
    if (event->buttons() & Qt::LeftButton) {
        if (m_dragMode != DragNone && hasSamples())
            dragTo(event->position(), event->modifiers());
        return;
    }
    if (!hasSamples() || !m_dive || event->position().x() < kPlotLeft)
        return;
    adjustSliderPosition(event->position().x());
    chooseCursor(event->position(), event->modifiers());
    updateInspectorFromPoint(event->position());
}

void THGraphView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dive || !hasSamples()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    adjustSliderPosition(event->position().x());
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Control with the left button opens the menu just as the right button does.
    if (event->button() == Qt::RightButton || (event->button() == Qt::LeftButton && control)) {
        m_dragMode = DragNone;
        popUpMenu(event->position());
    }
    if (event->button() == Qt::LeftButton) {
        m_dragMode = DragNone;
        setCursor(Qt::ArrowCursor);
    }
    event->accept();
}

void THGraphView::wheelEvent(QWheelEvent *event)
{
    if (!m_dive || !hasSamples()) {
        event->ignore();
        return;
    }
    // Touchpads report pixels, wheels eighths of a degree (120 a notch).
    const QPointF delta =
        !event->pixelDelta().isNull() ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    // Sideways movement wins when a device reports both directions. One upward notch comes to 1,
    // which on an unzoomed graph trims one sample at each end.
    if (delta.x() != 0)
        zoomWithDelta(delta.x(), true);
    else if (delta.y() != 0)
        zoomFromCursorWithDelta(delta.y(), event->position());
    event->accept();
}

void THGraphView::keyPressEvent(QKeyEvent *event)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Alt:
        if (m_dive && hasSamples())
            setCursor(Qt::ClosedHandCursor);
        return;
    case Qt::Key_Left:
        zoomWithDelta(-1, true);
        return;
    case Qt::Key_Right:
        zoomWithDelta(1, true);
        return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Zooms about the slider while it is visible, otherwise about the middle of the graph.
        zoomFromCursorWithDelta(1, m_slider->isVisible() ? QPointF(m_slider->x(), 0) : centre);
        return;
    case Qt::Key_Minus:
        zoomFromCursorWithDelta(-1, m_slider->isVisible() ? QPointF(m_slider->x(), 0) : centre);
        return;
    case Qt::Key_Escape:
        // Escape is used up only if there is a range to clear. Otherwise it goes on to QWidget,
        // which ignores it, so that a parent can act on it.
        if (!m_selectionShade->isHidden()) {
            resetSelection();
            adjustZoomControls();
            return;
        }
        break;
    case Qt::Key_Menu:
        popUpMenu(m_slider->isVisible() ? QPointF(m_slider->x(), centre.y()) : centre);
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void THGraphView::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Alt && m_dive && hasSamples()) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void THGraphView::leaveEvent(QEvent *event)
{
    // With the slider hidden, the zoom and menu keys fall back to the middle of the graph.
    m_slider->hide();
    QWidget::leaveEvent(event);
}

bool THGraphView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && m_dive && hasSamples()) {
            // A pinch reports small fractions of scale: 0.02 becomes a delta of 2, large enough to
            // count as whole samples.
            zoomFromCursorWithDelta(gesture->value() * 100, gesture->position());
            return true;
        }
    }
    // The base class hands mouse, key, wheel and leave events on to the handlers above, so
    // whatever is not used here has to reach it.
    return QWidget::event(event);
}

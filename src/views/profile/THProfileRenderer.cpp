/*
 * Turns a scene into a picture in two stages. layout() chooses between message, blank ground and
 * profile, and for a profile fixes the axis, the scales and one painter position per drawn sample.
 * paint() calls layout() first and builds the curve, marks and overlays from those positions, so
 * the returned layout matches what was drawn. Later steps cover earlier ones: grid, depth curve
 * with its marks, ceiling, overlays, alarm line, notice. Long curves pass through thinned() before
 * drawing, and nothing is kept between calls.
 */
#include "THProfileRenderer.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "samples/THSampleUtils.h"
#include "util/THColour.h"
#include "util/THDrawing.h"
#include "util/THUnitConstants.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Used for the depth curve of a non-freedive with three or more drawn samples; other profiles keep
// straight segments.
constexpr double kSmoothing = 0.6;
// Text sizes in the painter's units: labels, axis titles, the message and its second line.
constexpr int kLabelSize = 10;
constexpr int kTitleSize = 11;
constexpr int kMessageSize = 25;
constexpr int kSubMessageSize = 14;
// A drawing keeps at most two points per device pixel column of a curve (lowest, highest);
// during a live resize per four columns.
constexpr double kCoarseColumns = 4;
// Safety net for degenerate scales.
constexpr int kMostTicks = 2000;

// Damaged samples or a scale of zero height can yield NaN or infinite coordinates; this test keeps
// them out of the polylines, the ascent marks and the RMV curve.
bool finite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

QColor labelColour(bool dark)
{
    return dark ? QColor(108, 134, 191) : QColor(74, 103, 163);
}

// Sized in pixels and not points, so text keeps its proportion to the fixed plot margins whatever
// the device's resolution.
QFont font(const THProfileRenderOptions &options, int pixelSize, bool bold)
{
    QFont f = options.fontFamily.isEmpty() ? QFont() : QFont(options.fontFamily);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// Polylines made of moves and lines, as a path is, kept as points so that each can be thinned
// to what the device can show before it becomes a path.
class Polylines {
public:
    bool isEmpty() const { return m_lines.empty(); }
    void moveTo(const QPointF &p)
    {
        if (!finite(p))
            return;
        // A move after a lone move replaces it, as in a path.
        if (!m_lines.empty() && m_lines.back().size() == 1)
            m_lines.back().front() = p;
        else
            m_lines.push_back({p});
    }
    void lineTo(const QPointF &p)
    {
        // A dropped point does not break the line: its neighbours on either side are joined
        // directly.
        if (!finite(p))
            return;
        if (m_lines.empty())
            m_lines.push_back({p});
        else
            m_lines.back().push_back(p);
    }
    // A move when nothing was added yet, a line otherwise.
    void add(const QPointF &p)
    {
        if (m_lines.empty())
            moveTo(p);
        else
            lineTo(p);
    }
    const std::vector<std::vector<QPointF>> &lines() const { return m_lines; }

private:
    // No inner list is ever empty, since each is created with its first point; linePath() relies
    // on this when it takes front().
    std::vector<std::vector<QPointF>> m_lines;
};

// The points of a polyline that a device with columns of the given width can tell apart: per
// column the lowest and the highest point, in their order (and the line's first and last).
std::vector<QPointF> thinned(const std::vector<QPointF> &points, double column)
{
    // Up to four points cannot shrink usefully, as one column may itself keep four. The column
    // test also guards the division below.
    if (points.size() <= 4 || column <= 0)
        return points;
    std::vector<QPointF> out;
    out.reserve(std::min(points.size(), size_t(4096)));
    size_t start = 0;
    while (start < points.size()) {
        // With a column of 0.5, x = 40.0 and x = 40.4 both give key 80 and share a column, while
        // 40.5 gives 81 and starts the next.
        const double key = std::floor(points[start].x() / column);
        size_t end = start + 1;
        size_t low = start, high = start;
        // Groups neighbours in the list and does not sort, so a line that runs back in x opens a
        // new group and keeps its order.
        while (end < points.size() && std::floor(points[end].x() / column) == key) {
            if (points[end].y() < points[low].y())
                low = end;
            if (points[end].y() > points[high].y())
                high = end;
            ++end;
        }
        // Within one column the line's entry and exit are indistinguishable from its extremes;
        // only the line's own ends are kept exactly.
        const size_t last = end - 1;
        // The four indices are in ascending order, so equal ones are adjacent and comparing with
        // the previous pick removes every duplicate. An inner column with its lowest y at 13 and
        // its highest at 11 gives 11, 11, 13, 13 and keeps points 11 and 13.
        size_t picks[4] = {start == 0 ? start : std::min(low, high), std::min(low, high), std::max(low, high),
                           end == points.size() ? last : std::max(low, high)};
        size_t previous = size_t(-1);
        for (size_t pick : picks)
            if (pick != previous) {
                out.push_back(points[pick]);
                previous = pick;
            }
        start = end;
    }
    return out;
}

QPainterPath linePath(const Polylines &lines, double column)
{
    QPainterPath path;
    for (const std::vector<QPointF> &line : lines.lines()) {
        const std::vector<QPointF> points = thinned(line, column);
        path.moveTo(points.front());
        for (size_t i = 1; i < points.size(); ++i)
            path.lineTo(points[i]);
    }
    return path;
}

// Each point reached by a quadratic curve to the midpoint between it and the point before,
// that point being the control, then a line to the last point.
QPainterPath midpointCurvePath(const std::vector<QPointF> &points)
{
    QPainterPath path;
    if (points.empty())
        return path;
    path.moveTo(points.front());
    // For points a, b, c the path runs from a to the middle of a and b, bends towards b on its way
    // to the middle of b and c, then goes straight to c. Inner points attract the curve but are
    // not touched by it, which softens jumps.
    for (size_t k = 1; k < points.size(); ++k)
        THDrawing::addQuadCurveTo(path, (points[k - 1] + points[k]) / 2.0, points[k - 1]);
    if (points.size() > 1)
        path.lineTo(points.back());
    return path;
}

// Strokes each polyline as it is (the raster engine draws polylines faster than paths).
void drawLines(QPainter &painter, const Polylines &lines, double column, const QPen &pen)
{
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (const std::vector<QPointF> &line : lines.lines()) {
        const std::vector<QPointF> points = thinned(line, column);
        painter.drawPolyline(points.data(), int(points.size()));
    }
}

// The whole rectangle is shifted by below, so a second line stays centred horizontally under the
// first.
void drawCentred(QPainter &painter, const QRectF &bounds, const QString &text, const QFont &f, double below)
{
    painter.setFont(f);
    painter.drawText(bounds.translated(0, below), Qt::AlignCenter, text);
}

}

// liveResize is not a setting and keeps its default of false here; a caller that wants the coarser
// drawing sets it afterwards.
THProfileRenderOptions THProfileRenderOptions::fromSettings(bool dark)
{
    const THSettings &settings = THSettings::shared();
    THProfileRenderOptions options;
    options.units = settings.intValue(QStringLiteral("units"));
    options.ascents = settings.boolValue(QStringLiteral("THPreferenceProfileAscents"));
    options.showAlarms = settings.boolValue(QStringLiteral("showAlarms"));
    options.dark = dark;
    options.overlayTemp = settings.boolValue(QStringLiteral("overlay-temp"));
    options.overlayAir = settings.boolValue(QStringLiteral("overlay-air"));
    options.overlayPPO2 = settings.boolValue(QStringLiteral("overlay-ppo2"));
    options.overlayRMV = settings.boolValue(QStringLiteral("overlay-rmv"));
    options.overlayNDT = settings.boolValue(QStringLiteral("overlay-ndt"));
    options.overlayTTS = settings.boolValue(QStringLiteral("overlay-tts"));
    options.overlayBPM = settings.boolValue(QStringLiteral("overlay-bpm"));
    options.overlayDeco = settings.boolValue(QStringLiteral("overlay-deco"));
    // QGuiApplication::font() needs a GUI application. Under a plain QCoreApplication, or none,
    // the family stays empty and font() falls back to a default QFont.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        options.fontFamily = QGuiApplication::font().family();
    return options;
}

THProfileRenderer::DepthAxis THProfileRenderer::depthAxis(double maxDepthMetres, int units)
{
    const bool feet = units != 0;
    // A negative depth (damaged data) is drawn against the shallowest axis.
    const double depth = std::max(0.0, feet ? maxDepthMetres * THUnitConstants::kFeetPerMetre : maxDepthMetres);
    DepthAxis axis;
    if (!feet)
        axis.step = depth <= 50 ? 5 : 20;
    else if (depth <= 100)
        axis.step = 10;
    else if (depth <= 150)
        axis.step = 15;
    else if (depth <= 200)
        axis.step = 20;
    else if (depth <= 300)
        axis.step = 30;
    else
        axis.step = 40;
    // Starting one above the whole part keeps the deepest point off the bottom edge: 30 m has step
    // 5 and goes from 31 up to 35, and 51 m has step 20 and goes from 52 up to 60. The conversion
    // to int relies on layout() having rejected huge scales beforehand.
    int axisMax = int(depth) + 1;
    while (axisMax % axis.step != 0)
        ++axisMax;
    axis.axisMax = axisMax;
    return axis;
}

// Shallow axes get finer labels than their grid step. A maximum of 5 is labelled every 1 and a
// maximum of 10 every 2; in feet a maximum of 20 is labelled every 5, and deeper axes use the grid
// step.
int THProfileRenderer::depthLabelStep(int axisMax, int gridStep, bool metric)
{
    if (axisMax - 1 < 5)
        return 1;
    if (axisMax - 1 < 10)
        return 2;
    return metric || axisMax - 1 >= 20 ? gridStep : 5;
}

double THProfileRenderer::tickInterval(double span)
{
    if (span < 30)
        return 5;
    if (span < 60)
        return 10;
    if (span < 120)
        return 20;
    if (span < 300)
        return 40;
    // Aims at about five intervals, rounded up to whole 5 minutes: a span of 2700 s gives 540,
    // which is 1.8 times 300 and becomes 600 s. The result is positive for every span, so
    // firstTick() can divide by it.
    const double wanted = std::floor(span / 5);
    return std::max(1.0, std::ceil(wanted / 300)) * 300;
}

double THProfileRenderer::firstTick(double interval, const THProfileScene &scene)
{
    if (!scene.isZoomed())
        return 0;
    // Rounds up to a multiple of the interval: a start of 130.7 with interval 40 gives 160.
    // Because the start is floored first, 120.5 gives 120, a tick less than a second left of the
    // edge.
    const double start = std::floor(double(scene.timeStart));
    return std::ceil(start / interval) * interval;
}

std::vector<THProfileRenderer::Tick> THProfileRenderer::timeTicks(const THProfileLayout &l, const THProfileScene &scene)
{
    std::vector<Tick> ticks;
    // This test must come first: the lines below dereference the samples and index the last drawn
    // one, which layout() vouches for only by the kind Profile.
    if (l.kind != THProfileLayout::Kind::Profile)
        return ticks;
    const std::vector<THSample> &samples = *scene.samples;
    // The same span as in layout(); the two must agree, or the interval would not suit the scale.
    // Unzoomed, the time axis runs from 0 to the last drawn sample's time.
    const double span =
        scene.isZoomed() ? double(scene.timeEnd) - double(scene.timeStart) : double(samples[size_t(scene.last)].time);
    const double interval = tickInterval(span);
    const double left = l.bounds.left() + kLeftMargin;
    double tick = firstTick(interval, scene);
    for (int n = 0; n < kMostTicks; ++n, tick += interval) {
        const double offset = (tick - l.zoomStart) * l.pixelsPerSecond;
        // Written as a negation so that NaN ends the loop too. A span of 0 makes the scale
        // infinite, and the first offset, 0 times infinity, is NaN, so no tick is produced.
        if (!(offset < l.plotWidth))
            break;
        const double x = left + offset;
        ticks.push_back({x, int(tick), x + 5 < left + l.plotWidth});
        // Without a time scale every tick falls on the first.
        if (!(l.pixelsPerSecond > 0))
            break;
    }
    return ticks;
}

double THProfileRenderer::depthForTime(const THProfileScene &scene, double time)
{
    if (!scene.samples || scene.samples->empty())
        return 0;
    // Searches the whole dive and not just the drawn range, so alarms outside a zoomed stretch
    // still count in the mean that paint() draws.
    const qint64 index = THSampleUtils::sampleIndexFromSamples(*scene.samples, time);
    return index < 0 ? 0 : double((*scene.samples)[size_t(index)].depth);
}

THProfileLayout THProfileRenderer::layout(const QRectF &bounds, const THProfileScene &scene,
                                          const THProfileRenderOptions &options)
{
    THProfileLayout l;
    l.bounds = bounds;
    // The margins take 62 off the width and 55 off the height: bounds of 662 by 455 leave a plot
    // of 600 by 400.
    l.plotWidth = bounds.width() - kLeftMargin - kRightMargin;
    l.plotHeight = bounds.height() - kTopMargin - kBottomMargin;
    if (!scene.hasDive || scene.drawnCount() == 0) {
        l.kind = THProfileLayout::Kind::Message;
        return l;
    }
    const double scale = scene.depthScale();
    // The negated comparison also catches NaN, and it bounds the depth that depthAxis() converts
    // to int.
    if (!(scale <= kLargestDepthScale)) {
        l.kind = THProfileLayout::Kind::Blank;
        return l;
    }
    l.kind = THProfileLayout::Kind::Profile;
    const DepthAxis axis = depthAxis(scale, options.units);
    l.axisMax = axis.axisMax;
    l.gridStep = axis.step;
    l.depthIncrement = l.plotHeight / axis.axisMax;
    // Samples hold metres whatever the units, so their scale is converted once here. With a plot
    // 400 high and an axis of 100 feet, a foot takes 4 points and a metre about 13.1.
    l.depthIncrementMetres = options.units != 0 ? l.depthIncrement * THUnitConstants::kFeetPerMetre : l.depthIncrement;

    const std::vector<THSample> &samples = *scene.samples;
    const double span =
        scene.isZoomed() ? double(scene.timeEnd) - double(scene.timeStart) : double(samples[size_t(scene.last)].time);
    l.pixelsPerSecond = l.plotWidth / span;
    l.zoomStart = scene.isZoomed() ? double(scene.timeStart) : 0;

    const double left = bounds.left() + kLeftMargin;
    const double top = bounds.top() + kTopMargin;
    l.points.reserve(size_t(scene.drawnCount()));
    // Both ends are included, so sample k lies at points[k - first]. paint() uses that index for
    // the marks and overlays; skipping a sample here would shift them all.
    for (qsizetype k = scene.first; k <= scene.last; ++k) {
        const THSample &s = samples[size_t(k)];
        double x = left + l.pixelsPerSecond * (double(s.time) - l.zoomStart);
        // When the span is 0 the scale is infinite and the product may be NaN or infinite; such
        // samples are placed on the plot's left edge.
        if (!std::isfinite(x))
            x = left;
        // Negative depths are drawn at the surface. The order of the arguments matters: std::max
        // returns its first one when the comparison fails, so a NaN depth becomes 0 as well.
        const double y = top + std::max(0.0, double(s.depth)) * l.depthIncrementMetres;
        l.points.emplace_back(x, y);
    }
    return l;
}

THProfileLayout THProfileRenderer::paint(QPainter &painter, const QRectF &bounds, const THProfileScene &scene,
                                         const THProfileRenderOptions &options)
{
    THProfileLayout l = layout(bounds, scene, options);
    // Each way out from here, the two early returns included, must call restore() to leave the
    // caller's painter unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(bounds, options.dark ? QColor(32, 32, 32) : QColor(Qt::white));

    if (l.kind == THProfileLayout::Kind::Message) {
        painter.setPen(QColor(128, 128, 128));
        const QFont messageFont = font(options, kMessageSize, false);
        drawCentred(painter, bounds, scene.emptyText, messageFont, 0);
        if (!scene.emptySubText.isEmpty())
            drawCentred(painter, bounds, scene.emptySubText, font(options, kSubMessageSize, false), 30);
        painter.restore();
        return l;
    }
    if (l.kind == THProfileLayout::Kind::Blank) {
        painter.restore();
        return l;
    }

    const std::vector<THSample> &samples = *scene.samples;
    const double ox = bounds.left();
    const double oy = bounds.top();
    const double h = bounds.height();
    const double W = l.plotWidth;
    const double H = l.plotHeight;
    const bool metric = options.units == 0;
    const QColor labels = labelColour(options.dark);
    const QColor keyline = THColour::profileKeylineColour(options.dark);
    const QFont labelFont = font(options, kLabelSize, false);
    const QFont titleFont = font(options, kTitleSize, true);
    const QFontMetricsF labelMetrics(labelFont);
    // The width of one device pixel in painter units: 0.5 at a ratio of 2, or 2 during a live
    // resize. The lower bound prevents a division by zero.
    const double column =
        (options.liveResize ? kCoarseColumns : 1.0) / std::max(0.01, painter.device()->devicePixelRatioF());

    // Time grid: lines over the plot, labels below it.
    painter.setFont(labelFont);
    painter.setPen(labels);
    for (const Tick &tick : timeTicks(l, scene)) {
        painter.fillRect(QRectF(tick.x, oy + kTopMargin, 0.2, H + 13), keyline);
        // Minutes are not wrapped into hours and seconds are padded to two digits: 125 s reads
        // 2:05 and 3700 s reads 61:40.
        if (tick.labelled)
            painter.drawText(
                QPointF(tick.x + 5, oy + h - 25 - labelMetrics.descent()),
                QStringLiteral("%1:%2").arg(tick.seconds / 60).arg(tick.seconds % 60, 2, 10, QLatin1Char('0')));
    }

    // Depth grid: lines across the plot, labels right-aligned left of it.
    {
        const int step = depthLabelStep(l.axisMax, l.gridStep, metric);
        // Starts at one step, so the surface itself has neither line nor label. v is in display
        // units and therefore goes with depthIncrement, not with the scale per metre.
        for (int v = step; v <= l.axisMax && step > 0; v += step) {
            const double y = oy + kTopMargin + v * l.depthIncrement;
            painter.fillRect(QRectF(ox + 27, y + 3 - 0.2, W + 13, 0.2), keyline);
            const QString text = QString::number(v);
            painter.drawText(
                QPointF(ox + kLeftMargin - labelMetrics.horizontalAdvance(text) - 3, y - labelMetrics.descent()), text);
        }
    }

    // Axis titles.
    {
        painter.setFont(titleFont);
        const QFontMetricsF titleMetrics(titleFont);
        painter.drawText(QPointF(ox + 45, oy + h - 11 - titleMetrics.descent()),
                         THLocalized(QStringLiteral("TimeMinutes")));
        const QString depthTitle = QStringLiteral("%1 (%2)").arg(
            THLocalized(QStringLiteral("Depth")),
            THLocalized(metric ? QStringLiteral("DepthMetric") : QStringLiteral("DepthImperial")));
        const double tw = titleMetrics.horizontalAdvance(depthTitle);
        const double th = titleMetrics.height();
        // Read from bottom to top, centred on the plot's height.
        const double bottom = H / 2 - tw / 2 - th / 2 + 15;
        painter.save();
        // After the quarter turn the painter's x axis points up the page, so this origin is the
        // lower end of the title and its width extends upwards. The move has to precede the
        // rotation, and the inner save and restore keep both from affecting what follows.
        painter.translate(ox + 20 - th, oy + h - bottom);
        painter.rotate(-90);
        painter.drawText(QRectF(0, 0, tw, th), Qt::AlignLeft | Qt::AlignTop, depthTitle);
        painter.restore();
    }

    // The depth curve, the decompression stretch and the ascent marks, inside the plot.
    const double surface = oy + kTopMargin + 1; // one point below the surface line
    const QPointF plotOrigin(ox + kLeftMargin, oy + kTopMargin);
    {
        std::vector<QPointF> curve;
        curve.reserve(l.points.size() + 2);
        // The outline begins and ends at the surface on the plot's two edges, so the edge that
        // closes the fill runs along the surface.
        curve.emplace_back(ox + kLeftMargin, surface);
        for (const QPointF &p : thinned(l.points, column))
            curve.push_back(p);
        curve.emplace_back(ox + W + kLeftMargin, surface);
        QPainterPath profile;
        profile.moveTo(curve.front());
        for (size_t i = 1; i < curve.size(); ++i)
            profile.lineTo(curve[i]);
        if (l.points.size() >= 3 && !scene.freedive)
            profile = THDrawing::bezierPathByInterpolatingPath(profile, float(kSmoothing));

        Polylines decoStop;
        QPainterPath ascent, ascentWarn;
        const bool stretch = scene.decoMarkStart && scene.decoMarkEnd;
        const bool marks = options.ascents && !scene.freedive;
        // Takes the raw depth, unlike layout(), so a sample above the surface keeps its place
        // there and is cut off by the clip rectangle further down.
        auto unclamped = [&](qsizetype k) {
            return QPointF(l.points[size_t(k - scene.first)].x(),
                           oy + kTopMargin + double(samples[size_t(k)].depth) * l.depthIncrementMetres);
        };
        // Each fast sample marks the stretch from the sample 15 s before it. Consecutive
        // stretches of one colour overlap, so they are joined and each curve is drawn once.
        struct Run {
            qsizetype from = -1, to = -1;
        };
        Run runs[2]; // orange, red
        // Turns the pending run of one colour into a curve and empties it. Calling it without a
        // pending run does nothing, which makes the two closing calls harmless.
        auto flush = [&](int colour) {
            Run &run = runs[colour];
            if (run.from < 0)
                return;
            std::vector<QPointF> points;
            points.reserve(size_t(run.to - run.from + 1));
            for (qsizetype k = run.from; k <= run.to; ++k)
                if (const QPointF p = unclamped(k); finite(p))
                    points.push_back(p);
            (colour ? ascent : ascentWarn).addPath(midpointCurvePath(thinned(points, column)));
            run = Run();
        };
        for (qsizetype n = scene.first; n <= scene.last; ++n) {
            const THSample &s = samples[size_t(n)];
            // Uses the clamped layout positions and straight segments, so this stretch passes
            // through the samples while the curve beneath may be smoothed.
            if (stretch && s.time >= *scene.decoMarkStart && s.time <= *scene.decoMarkEnd)
                decoStop.add(l.points[size_t(n - scene.first)]);
            // The display values may be fewer than the samples; a sample without one counts as not
            // ascending.
            const float speed = size_t(n) < scene.values.size() ? scene.values[size_t(n)].ascent : 0.0f;
            // The negated test skips NaN speeds too. The first drawn sample has no earlier one to
            // start a stretch from.
            if (!marks || !(speed > 0.075f) || n == scene.first)
                continue;
            qsizetype j = n - 1;
            // Stops at the nearest sample more than 15 s back, or at the first drawn one. With
            // samples every 10 s that is two back, so the stretch covers 20 s.
            while (j > scene.first && !(double(s.time) - double(samples[size_t(j)].time) > 15))
                --j;
            const int colour = speed > 0.15f ? 1 : 0;
            Run &run = runs[colour];
            // With samples every 10 s, a fast sample 10 gives the run 8 to 10. A fast sample 12
            // begins at 10 and extends it to 12, but if 13 is the next one it begins at 11, past
            // the end, so the old run is drawn separately.
            if (run.from >= 0 && j > run.to)
                flush(colour);
            if (run.from < 0)
                run.from = j;
            run.to = n;
        }
        // Runs still open after the last sample are added here; without this, an ascent lasting to
        // the end of the drawn range would have no mark.
        flush(0);
        flush(1);

        painter.save();
        // Cuts off smoothing that overshoots the plot and ascent points above the surface. The
        // restore() at the end of the block lifts the clip, so the ceiling and overlays are not
        // cut.
        painter.setClipRect(QRectF(plotOrigin, QSizeF(W, H)));
        painter.setPen(QPen(THColour::profileStroke(options.dark), 1));
        painter.setBrush(THColour::profileFillColour(options.dark));
        painter.drawPath(profile);
        // The decompression and ascent paths are open lines; with the profile's brush still set,
        // the ascent paths would be filled.
        painter.setBrush(Qt::NoBrush);
        if (!decoStop.isEmpty())
            drawLines(painter, decoStop, column, QPen(QColor(0, 255, 0), 2));
        // Orange goes first so that red covers it where the two stretches overlap.
        if (!ascentWarn.isEmpty()) {
            painter.setPen(QPen(QColor(255, 128, 0), 2));
            painter.drawPath(ascentWarn);
        }
        if (!ascent.isEmpty()) {
            painter.setPen(QPen(QColor(255, 0, 0), 2));
            painter.drawPath(ascent);
        }
        painter.restore();
    }

    // The ceiling and the overlays, over everything.
    {
        const double base = oy + h - kBottomMargin;
        struct Overlay {
            bool drawn;
            double bottom, top;
            QColor colour;
            Polylines line;
            std::vector<QPointF> smooth; // RMV: curved through midpoints
        };
        // The 10 added on each side keeps the scale from having zero height when the temperature
        // is constant. For 18 to 22 the scale is 8 to 32, and 20 lies at half height.
        Overlay temp{scene.hasTemp && options.overlayTemp,
                     scene.tempLow - 10,
                     scene.tempHigh + 10,
                     THColour::overlayTempColour(),
                     {},
                     {}};
        Overlay air{scene.hasAir && options.overlayAir, 0, scene.airStart + 20, THColour::overlayAirColour(), {}, {}};
        Overlay ppo2{scene.hasPPO2 && options.overlayPPO2, 0, 2, THColour::overlayPPO2Colour(), {}, {}};
        // The maximum divides in at(), so an RMV maximum of 0 switches this overlay off.
        Overlay rmv{scene.rmvMax > 0 && options.overlayRMV, 0, scene.rmvMax, THColour::overlaySACColour(), {}, {}};
        Overlay ndt{scene.hasNDT && options.overlayNDT, 0, scene.ndtMax, THColour::overlayNDTColour(), {}, {}};
        Overlay tts{scene.hasTTS && options.overlayTTS, 0, scene.ttsMax, THColour::overlayTTSColour(), {}, {}};
        Overlay bpm{scene.hasBPM && options.overlayBPM, 0, scene.bpmMax, THColour::overlayBPMColour(), {}, {}};
        const bool ceiling = scene.hasDeco && options.overlayDeco;
        Polylines ceilingLine;
        bool ceilingOpen = false;
        double lastX = ox + kLeftMargin;
        // Maps bottom to the plot's lower edge and top to its upper edge; a ppO2 of 1.4 on the
        // scale 0 to 2 lies at 70 percent of the height. A scale of zero height yields NaN or
        // infinity, which Polylines drops and the RMV branch filters itself.
        auto at = [&](const Overlay &o, double x, double value) {
            return QPointF(x, base - (value - o.bottom) * H / (o.top - o.bottom));
        };
        for (qsizetype n = scene.first; n <= scene.last; ++n) {
            const THSample &s = samples[size_t(n)];
            const double x = l.points[size_t(n - scene.first)].x();
            lastX = x;
            if (temp.drawn)
                temp.line.add(at(temp, x, s.temp));
            if (air.drawn)
                air.line.add(at(air, x, s.air));
            if (ppo2.drawn)
                ppo2.line.add(at(ppo2, x, s.ppo2));
            if (rmv.drawn) {
                const float value = size_t(n) < scene.values.size() ? scene.values[size_t(n)].rmv : 0.0f;
                const QPointF p = at(rmv, x, std::isnan(value) ? 0.0 : double(value));
                if (finite(p))
                    rmv.smooth.push_back(p);
            }
            // While a stop depth is present the no-decompression time is drawn as 0, whatever the
            // sample records.
            if (ndt.drawn)
                ndt.line.add(at(ndt, x, s.nextStopDepth > 0 ? 0.0 : double(s.ndt)));
            if (tts.drawn)
                tts.line.add(at(tts, x, s.tts));
            if (bpm.drawn)
                bpm.line.add(at(bpm, x, s.bpm));
            if (ceiling) {
                if (s.nextStopDepth > 0) {
                    // True when the first drawn sample already has a stop: the ceiling then starts
                    // at the plot's top left corner. Otherwise it descends from the last sample
                    // without a stop, where the branch below left a move.
                    if (ceilingLine.isEmpty())
                        ceilingLine.moveTo(QPointF(ox + kLeftMargin, oy + kTopMargin));
                    ceilingLine.lineTo(QPointF(x, oy + kTopMargin + double(s.nextStopDepth) * l.depthIncrementMetres));
                    ceilingOpen = true;
                } else if (ceilingOpen) {
                    ceilingLine.lineTo(QPointF(x, surface));
                    ceilingOpen = false;
                } else {
                    // Successive moves replace one another, so a stretch without stops leaves a
                    // single point, which draws nothing.
                    ceilingLine.moveTo(QPointF(x, surface));
                }
            }
        }
        // A stop still pending at the last sample is brought back to the surface there; otherwise
        // the fill would close along a slanting edge.
        if (ceiling && ceilingOpen)
            ceilingLine.lineTo(QPointF(lastX, surface));

        if (ceiling && !ceilingLine.isEmpty()) {
            const QPainterPath path = linePath(ceilingLine, column);
            painter.fillPath(path, THColour::profileDecoColour());
            painter.strokePath(path, QPen(THColour::overlayDecoColour(), 1));
        }
        for (Overlay *o : {&temp, &air, &ppo2, &rmv, &ndt, &tts, &bpm}) {
            if (!o->drawn)
                continue;
            // RMV points are collected in smooth and its line stays empty, so it needs its own way
            // of drawing.
            if (o == &rmv)
                painter.strokePath(midpointCurvePath(thinned(o->smooth, column)), QPen(o->colour, 1));
            else
                drawLines(painter, o->line, column, QPen(o->colour, 1));
        }
    }

    // The user's depth alarms: one line at their mean depth.
    if (options.showAlarms && !scene.depthAlarmTimes.empty()) {
        double sum = 0;
        for (float time : scene.depthAlarmTimes)
            sum += depthForTime(scene, time);
        double average = sum / double(scene.depthAlarmTimes.size());
        // depthForTime() gives metres but depthIncrement is per display unit. Alarms at 18 and 22
        // m average 20 m, or about 65.6 on an axis in feet.
        if (!metric)
            average *= THUnitConstants::kFeetPerMetre;
        const double y = oy + kTopMargin + average * l.depthIncrement;
        if (std::isfinite(y))
            painter.fillRect(QRectF(ox + kLeftMargin, y - 1, W, 1), QColor(255, 0, 0));
    }

    // The notice, centred at the top of the plot on a ground of the background's colour that
    // keeps it readable over the curve.
    if (!scene.notice.isEmpty()) {
        const QFont noticeFont = font(options, kSubMessageSize, false);
        const QFontMetricsF metrics(noticeFont);
        const QRectF plot(plotOrigin, QSizeF(W, H));
        // Measured with the same font, width and flags as the drawing below, so wrapped lines
        // match the ground painted behind them.
        const QRectF text =
            metrics.boundingRect(plot, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, scene.notice);
        // The ground and the text both move down by 6; the ground then extends 6 beyond the text
        // at the sides and 3 above and below.
        const QRectF ground = text.translated(0, 6).adjusted(-6, -3, 6, 3);
        QColor fill = options.dark ? QColor(32, 32, 32) : QColor(Qt::white);
        fill.setAlphaF(0.85);
        painter.fillRect(ground, fill);
        painter.setFont(noticeFont);
        painter.setPen(QColor(128, 128, 128));
        painter.drawText(text.translated(0, 6), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, scene.notice);
    }
    painter.restore();
    return l;
}

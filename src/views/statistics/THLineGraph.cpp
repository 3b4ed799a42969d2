/*
 * Draws a series of values as a smoothed, filled line with its axes, either in a widget or on a
 * report page. paint() works from the object's fields alone, so the values, borders and y scale
 * must be set before it is called. It measures y upward from the bottom of the bounds, and the
 * small helpers turn that into the painter's downward y at the last moment. The widget paints a
 * copy of its graph with the current colours applied, while the reports reach the same paint()
 * through a callback that installForReports() registers once.
 */
#include "THLineGraph.h"

#include "interchange/THPDFLineGraph.h"
#include "util/THColour.h"
#include "util/THDrawing.h"
#include "util/THUtilities+Appearance.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Tick and reference texts keep this colour in both appearances; the titles and the start and end
// texts use it only when the graph is not dark.
const QColor kValueColour(74, 103, 163);

QFont systemFont(double size)
{
    QFont font;
    // A pixel size keeps the text in the painter's own units, like the rest of the geometry. Qt
    // does not accept a pixel size of 0 or less, hence the floor of 1.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    return font;
}

QFont helvetica(double size)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(int(size));
    return font;
}

// Draws text with its bounding box's bottom-left corner at (x, y) in bottom-up coordinates.
void drawTextAt(QPainter &p, double H, double x, double y, const QString &text, const QFont &font, const QColor &colour)
{
    p.setFont(font);
    p.setPen(colour);
    const QFontMetricsF m(font);
    // Qt places text by its baseline, so the descent is added to bring the bottom of the box, not
    // the baseline, to y.
    p.drawText(QPointF(x, H - y - m.descent()), text);
}

void drawCentred(QPainter &p, double W, double H, const QString &text, const QFont &font, const QColor &colour)
{
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(0, 0, W, H), Qt::AlignCenter, text);
}

// A filled strip: lines thinner than a device pixel still show, as on the pages.
void strip(QPainter &p, double H, double x, double y, double width, double height, const QColor &colour)
{
    // The rectangle starts at its top edge: with H 200, y 25 and height 5 it runs from 170 down to
    // 175, which is 25 above the bottom.
    p.fillRect(QRectF(x, H - y - height, width, height), colour);
}

}

void THLineGraph::setBorders(double left, double top, double right, double bottom)
{
    leftBorder = left;
    topBorder = top;
    rightBorder = right;
    bottomBorder = bottom;
}

// Both ends start at 0, and paint() shows "Incomplete Data" for a range of zero, so a graph with
// values needs this call before it can be drawn.
void THLineGraph::setYAxisScale(double from, double to)
{
    yFrom = from;
    yTo = to;
}

void THLineGraph::setXAxisScale(double from, double to)
{
    xFrom = from;
    xTo = to;
}

// Aims at about ten ticks, and from a step of 6 rounds down to a multiple of 5. For 50 values the
// step is 5; for 51 it is first 6, then 5; for 140 it is first 14, then 10.
int THLineGraph::pointTickStep(int n)
{
    if (n < 11)
        return 1;
    int k = std::max(1, int(std::ceil(n / 10.0)));
    if (k >= 6)
        k = k / 5 * 5;
    return k;
}

// Returns no ticks for a zero, negative or NaN duration or width; the negated comparisons are what
// catch NaN, and they keep the loop below from running without end.
QList<QPair<double, QString>> THLineGraph::timeTicks(double totalDuration, double w)
{
    QList<QPair<double, QString>> ticks;
    if (!(totalDuration > 0) || !(w > 0))
        return ticks;
    // The width of five minutes, from which the shorter steps are divided. A plot 600 wide over
    // 1800 seconds gives 100, so the ticks stand at 0 to 500 with the texts 0, 5, 10 and so on to
    // 25; the one at 600 would touch the right edge and is left out.
    const double p5 = w / totalDuration * 300;
    double step = p5;
    int seconds = 300;
    if (totalDuration < 30) {
        step = p5 / 60;
        seconds = 5;
    } else if (totalDuration < 60) {
        step = p5 / 30;
        seconds = 10;
    } else if (totalDuration < 300) {
        step = p5 / 15;
        seconds = 20;
    }
    const bool minutesOnly = seconds == 300;
    for (int i = 0;; ++i) {
        const double p = i * step;
        if (p >= w)
            break;
        const int elapsed = i * seconds;
        ticks.append({p, minutesOnly ? QString::number(elapsed / 60)
                                     : QString::asprintf("%02d:%02d", elapsed / 60, elapsed % 60)});
    }
    return ticks;
}

QList<double> THLineGraph::referenceValues(double from, double mean, double to)
{
    if (to == mean)
        return {from, to};
    return {from, mean, to};
}

// The scale divides by yTo - yFrom, so the two must differ. With H 200, borders of 5 above and 25
// below and a scale of 0 to 40, one unit is 168 / 40 = 4.2 high; the value 10 then lies at 200 - 5
// - 1 - 42 = 152, or at 25 + 1 + 42 = 68 when yReversed is set. A value that is not finite is
// placed as 0.
double THLineGraph::yForValue(double value, double H) const
{
    if (!std::isfinite(value))
        value = 0;
    const double h = H - topBorder - bottomBorder - 2;
    const double scale = h / (yTo - yFrom);
    return yReversed ? bottomBorder + 1 + (value - yFrom) * scale : H - topBorder - 1 - (value - yFrom) * scale;
}

void THLineGraph::paint(QPainter &p, const QRectF &bounds) const
{
    p.save();
    p.translate(bounds.topLeft());
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const double W = bounds.width(), H = bounds.height();
    const double L = leftBorder, T = topBorder, R = rightBorder, B = bottomBorder;
    const QFont valueFont = systemFont(labelSize);
    const QColor labelColour = dark ? controlTextColour : kValueColour;
    const QColor stroke = THColour::profileStroke(dark && !forRender);

    if (values.empty()) {
        if (drawsEmptyString)
            drawCentred(p, W, H, noDataString, helvetica(30), Qt::darkGray);
        p.restore();
        return;
    }
    // Without this test the scale would divide by zero or carry infinities into the path. It comes
    // after the empty test, so a graph without values shows its own text or nothing.
    if (yTo - yFrom == 0 || !std::isfinite(yTo - yFrom)) {
        drawCentred(p, W, H, QStringLiteral("Incomplete Data"), helvetica(20), Qt::gray);
        p.restore();
        return;
    }

    // The plot is inset by one unit on each side; yForValue() takes off the same 2 from the
    // height, and the two must stay alike.
    const double w = W - L - R - 2;
    const double h = H - T - B - 2;
    const QFontMetricsF metrics(valueFont);

    // Titles: the x title centred under the plot, the y title reading upward beside it.
    if (drawsLabels) {
        if (!xAxisLabel.isEmpty())
            drawTextAt(p, H, L + w / 2 - metrics.horizontalAdvance(xAxisLabel) / 2, 0, xAxisLabel, valueFont,
                       labelColour);
        if (!yAxisLabel.isEmpty()) {
            const double tw = metrics.horizontalAdvance(yAxisLabel), th = metrics.height();
            p.save();
            // After the turn the text's x runs up the page and its height runs across it, so the
            // title fills the column from 5 to th + 5 at the left edge.
            p.translate(th + 5, H - (B + h / 2 - tw / 2 - th / 2 + 10));
            p.rotate(-90);
            p.setFont(valueFont);
            p.setPen(labelColour);
            p.drawText(QPointF(0, -metrics.descent()), yAxisLabel);
            p.restore();
        }
    }

    // The line, filled down (or up) to its base line, clipped to the plot.
    const auto n = values.size();
    // Values that are not finite add 0 but still count in n, in step with yForValue(), which draws
    // them at 0: 10, NaN and 20 have the mean 10.
    double sum = 0;
    for (double v : values)
        sum += std::isfinite(v) ? v : 0;
    const double mean = sum / double(n);
    // Five values over a width of 100 stand 25 apart. A single value has no spacing, and n - 1
    // would be a division by zero.
    const double dx = n > 1 ? w / double(n - 1) : 0;
    // With larger values lower, the area is filled from the line up to the top of the plot, as for
    // a depth profile; otherwise it is filled down to the bottom.
    const double base = yReversed ? B : H - T - 1;
    const QRectF plot(L + 1, T + 1, W - L - R - 2, H - T - B - 2); // top-down, inset by 1
    {
        p.save();
        // The path begins at L and ends at W - R, one unit outside this clip on either side, so
        // its closing sides stay largely out of sight. The clip also holds back any overshoot of
        // the smoothed curve.
        p.setClipRect(plot);
        if (n == 1) {
            // One value is one point (there is no spacing to draw a line with).
            const QPointF at(L + 1 + w / 2, H - yForValue(values.front(), H));
            p.setPen(Qt::NoPen);
            p.setBrush(stroke);
            p.drawEllipse(at, 2.5, 2.5);
        } else {
            QPainterPath path(QPointF(L, H - base));
            // The result is in the painter's downward y, so a larger result is lower on the
            // screen; the search for low and high below depends on that.
            const auto y = [&](size_t i) { return H - yForValue(values[i], H); };
            // More values than the plot has pixels across (a trend over a hundred thousand
            // dives): each pixel's values are drawn as their lowest and highest, in the order
            // they come, which is all a line through every one of them would show there; the
            // painting then does not grow with the number of values.
            const size_t pixels = size_t(std::max(1.0, std::ceil(w)));
            if (n > 2 * pixels) {
                for (size_t c = 0; c < pixels; ++c) {
                    // These bounds share out all the values without gap or overlap: 1000 values
                    // over 300 pixels give 0 to 2, 3 to 5, 6 to 9 and so on. As n is over twice
                    // the pixels, no group is empty.
                    const size_t from = c * n / pixels, to = (c + 1) * n / pixels;
                    size_t low = from, high = from;
                    for (size_t i = from + 1; i < to; ++i) {
                        if (y(i) > y(low))
                            low = i;
                        if (y(i) < y(high))
                            high = i;
                    }
                    // Taking the two by index keeps the path running from left to right. In a flat
                    // group both are the same point, which is added once.
                    const size_t first = std::min(low, high), last = std::max(low, high);
                    path.lineTo(L + 1 + double(first) * dx, y(first));
                    if (last != first)
                        path.lineTo(L + 1 + double(last) * dx, y(last));
                }
            } else {
                for (size_t i = 0; i < n; ++i)
                    path.lineTo(L + 1 + double(i) * dx, y(i));
            }
            path.lineTo(W - R, H - base);
            const QPainterPath smooth = THDrawing::bezierPathByInterpolatingPath(path, 0.2f);
            const QColor fill = forRender ? THColour::defaultProfileFillColour() : THColour::profileFillColour(dark);
            p.fillPath(smooth, fill);
            p.strokePath(smooth, QPen(stroke, 1));
        }
        p.restore();
    }

    // The x axis: start and end texts, then time ticks or point numbers.
    QColor lineColour = QColor(211, 211, 211);
    // The test is for null, not empty: an empty but non-null title draws no title yet keeps the
    // ticks. This branch also settles the colour of the reference lines, which is black beside
    // time ticks, the stroke colour beside point numbers and light grey without an x axis.
    if (!xAxisLabel.isNull()) {
        if (!labelXStart.isEmpty() && !labelXEnd.isEmpty()) {
            drawTextAt(p, H, L, 0, labelXStart, valueFont, labelColour);
            drawTextAt(p, H, W - R - metrics.horizontalAdvance(labelXEnd), 0, labelXEnd, valueFont, labelColour);
        }
        if (displayLabelsAsTime) {
            for (const auto &[offset, text] : timeTicks(totalDuration, w)) {
                strip(p, H, L + offset, B, 0.2, h, QColor(211, 211, 211));
                strip(p, H, L + offset, B - 5, 0.2, 5, Qt::black);
                drawTextAt(p, H, L + offset - metrics.horizontalAdvance(text) / 2, B - 25, text, valueFont,
                           kValueColour);
            }
            lineColour = Qt::black;
        } else {
            // Points are numbered from 1 while the spacing counts from 0, hence i - 1 below. The
            // number of values fixes the step, whatever the width.
            const int k = pointTickStep(int(n));
            double lastLabelled = 0;
            for (int i = 1; i <= int(n); ++i) {
                if (i % k != 0)
                    continue;
                const double x = L + (i - 1) * dx;
                strip(p, H, x, B + 1, 0.1, H - B - T - 2, stroke);
                // Every tick gets its line, but a number only when it is over 15 units from the
                // last numbered one: ticks 10 apart are numbered every second time.
                if (drawsLabels && x > lastLabelled + 15) {
                    const QString text = QString::number(i);
                    drawTextAt(p, H, x - metrics.horizontalAdvance(text) / 2, B - metrics.height(), text, valueFont,
                               kValueColour);
                    lastLabelled = x;
                }
            }
            lineColour = stroke;
        }
    }

    // Reference lines at the bottom, the mean and the top of the scale.
    const double scale = h / (yTo - yFrom);
    for (double v : referenceValues(yFrom, mean, yTo)) {
        const double y = yReversed ? B + 1 + (v - yFrom) * scale : H - T - 2 - (v - yFrom) * scale;
        strip(p, H, L, y, w, 0.1, lineColour);
        if (!drawsLabels)
            continue;
        // Without decimals the value is cut toward zero, not rounded, so 17.9 reads 17.
        const QString text = yShowsDecimals ? QString::asprintf("%.2f", v) : QString::number(qint64(v));
        double labelY = y;
        // Only the mean's text is moved, and its line stays at y. With H 200 and a bottom border
        // of 25, a mean at 190 has its text set for 183, and one at 30 for 38.
        if (v == mean && yTo != mean && v != yFrom) {
            if (y >= H - 15)
                labelY = H - 17;
            else if (y <= B + 15)
                labelY = B + 13;
        }
        drawTextAt(p, H, L - metrics.horizontalAdvance(text) - 2, labelY - metrics.height() / 2, text, valueFont,
                   kValueColour);
    }
    p.restore();
}

// ---- The widget ----------------------------------------------------------------------------------

THLineGraphView::THLineGraphView(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(120);
}

THLineGraph THLineGraphView::graphForDisplay() const
{
    // The colours go into a copy, so the stored graph keeps what its owner set, and each paint
    // picks up the appearance of that moment.
    THLineGraph graph = m_graph;
    graph.dark = THUtilities::isDarkMode();
    graph.controlTextColour = palette().color(QPalette::WindowText);
    return graph;
}

void THLineGraphView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    graphForDisplay().paint(painter, QRectF(rect()));
}

void THLineGraphView::changeEvent(QEvent *event)
{
    // Colours are read anew at each paint, so a repaint is enough and nothing has to be recomputed
    // here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

// ---- The reports' graphs -----------------------------------------------------------------------

void THLineGraph::installForReports()
{
    // The callback captures nothing and builds a fresh graph for each call. Fields it does not set
    // keep their defaults: reference values show two decimals, and there are no start and end
    // texts.
    THPDFLineGraph::setPainter([](QPainter &painter, const QRectF &rect, const THPDFLineGraph::Graph &graph) {
        // The reports give the margins and whether labels are drawn; the printed fill, depths
        // growing downward from the top.
        THLineGraph g;
        g.values = graph.values;
        g.setBorders(graph.leftBorder, graph.topBorder, graph.rightBorder, graph.bottomBorder);
        g.drawsLabels = graph.drawsLabels;
        g.xAxisLabel = graph.xAxisLabel;
        g.yAxisLabel = graph.yAxisLabel;
        g.labelSize = graph.labelSize;
        g.displayLabelsAsTime = graph.displayLabelsAsTime;
        g.totalDuration = graph.totalDuration;
        g.drawsEmptyString = true;
        g.noDataString = graph.noDataString;
        g.forRender = true;
        g.yReversed = false;
        g.setXAxisScale(graph.xFrom, graph.xTo);
        g.setYAxisScale(graph.yFrom, graph.yTo);
        g.paint(painter, rect);
    });
}

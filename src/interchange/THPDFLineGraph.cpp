/*
 * Draws a line graph through whichever painter is installed, or through a simple polyline when
 * there is none. The installed function is shared by all threads and is reached only under one
 * mutex; paint copies it there and draws after letting go. The built-in drawing cuts the borders
 * off the rectangle, scales the values into what remains, and lets drawLabels write into the
 * borders.
 */
#include "THPDFLineGraph.h"

#include <QFont>
#include <QFontMetricsF>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// A local static is built on first use, so the lock is ready even for a setPainter call made while
// other globals are still being initialised.
QMutex &mutex()
{
    static QMutex m;
    return m;
}

THPDFLineGraph::Painter &installed()
{
    static THPDFLineGraph::Painter painter;
    return painter;
}

// The axis titles (the x title under the plot, the y title reading upward at its left), the
// times along the x axis (or its scale's ends) and the y scale's top, middle and bottom.
void drawLabels(QPainter &painter, const QRectF &bounds, const QRectF &plot, const THPDFLineGraph::Graph &graph)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(graph.labelSize > 0 ? graph.labelSize : 18);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Measured on the painter's own device: the page's 72 dpi, not the screen's, so the titles
    // and the scale stand apart as they are drawn.
    const QFontMetricsF metrics(font, painter.device());
    // The x title under the times (which stand just under the plot).
    if (!graph.xAxisLabel.isEmpty())
        painter.drawText(QPointF(plot.center().x() - metrics.horizontalAdvance(graph.xAxisLabel) / 2,
                                 std::max(bounds.bottom() - metrics.descent(),
                                          plot.bottom() + 2 * metrics.height() - metrics.descent())),
                         graph.xAxisLabel);
    if (!graph.yAxisLabel.isEmpty()) {
        // The painter is moved to the title's starting point and turned a quarter left; the text
        // then runs upward from half its length below the plot's middle. Restoring undoes the turn
        // for the ticks that follow.
        painter.save();
        painter.translate(bounds.left() + metrics.ascent(),
                          plot.center().y() + metrics.horizontalAdvance(graph.yAxisLabel) / 2);
        painter.rotate(-90);
        painter.drawText(QPointF(0, 0), graph.yAxisLabel);
        painter.restore();
    }
    // Ticks under the plot.
    const double span = graph.displayLabelsAsTime ? graph.totalDuration : graph.xTo - graph.xFrom;
    if (span > 0) {
        // The smallest step with at most 12 intervals wins: 2700 seconds give 45 at 60, 22.5 at
        // 120 and 9 at 300, so ticks stand every five minutes. Beyond 86400 no candidate fits and
        // whole hours are used: 100000 gives a step of 10800.
        double step = 60;
        for (double candidate : {60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0})
            if (span / candidate <= 12) {
                step = candidate;
                break;
            }
        if (span / step > 12)
            step = std::ceil(span / 12 / 3600) * 3600;
        const double y = plot.bottom() + metrics.ascent() + 2;
        // The small tolerance keeps a tick that falls on the very end of the axis. As time, 4500
        // seconds read "1:15".
        for (double t = 0; t <= span + 0.001; t += step) {
            const double x = plot.left() + plot.width() * t / span;
            const QString text =
                graph.displayLabelsAsTime
                    ? QStringLiteral("%1:%2").arg(int(t) / 3600).arg(int(t) % 3600 / 60, 2, 10, QLatin1Char('0'))
                    : QString::number(graph.xFrom + t, 'g', 4);
            painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
            painter.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2, y), text);
        }
    }
    // The scale's top, middle and bottom, each within the plot's height.
    for (double f : {0.0, 0.5, 1.0}) {
        // yFrom stands at the top, as depths grow downward. A scale from 0 to 31 reads "0", "15.5"
        // and "31.0"; from 100 on the decimal is dropped.
        const double value = graph.yFrom + (graph.yTo - graph.yFrom) * f;
        const QString text = QString::number(value, 'f', value >= 100 || value == 0 ? 0 : 1);
        const double y = plot.top() + plot.height() * f;
        const double baseline = f == 0   ? y + metrics.ascent()
                                : f == 1 ? y - metrics.descent()
                                         : y + metrics.ascent() / 2;
        painter.drawText(QPointF(plot.left() - metrics.horizontalAdvance(text) - 4, baseline), text);
    }
}

void builtIn(QPainter &painter, const QRectF &bounds, const THPDFLineGraph::Graph &graph)
{
    const QRectF rect = bounds.adjusted(graph.leftBorder, graph.topBorder, -graph.rightBorder, -graph.bottomBorder);
    painter.save();
    if (graph.values.empty()) {
        QFont font(QStringLiteral("Helvetica"));
        font.setPointSizeF(18);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(rect, Qt::AlignCenter, graph.noDataString);
        painter.restore();
        return;
    }
    // A scale without extent would divide by zero, so its values all lie on the top edge. Values
    // beyond the scale are held at the plot's edge: on 0 to 30, 15 lies halfway down and 33 on the
    // bottom.
    const double span = graph.yTo - graph.yFrom;
    QPainterPath path;
    const size_t n = graph.values.size();
    for (size_t i = 0; i < n; ++i) {
        // Points are spread by index, not by time: five values stand at 0, 1/4, 1/2, 3/4 and 1 of
        // the width. A single value has no neighbour and stays at the left edge.
        const double x = rect.left() + (n > 1 ? rect.width() * double(i) / double(n - 1) : 0);
        const double f = span > 0 ? (graph.values[i] - graph.yFrom) / span : 0;
        const double y = rect.top() + rect.height() * std::clamp(f, 0.0, 1.0);
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    painter.setPen(QPen(Qt::black, 1.5));
    painter.drawPath(path);
    if (graph.drawsLabels)
        drawLabels(painter, bounds, rect, graph);
    painter.restore();
}

}

namespace THPDFLineGraph {

void setPainter(Painter painter)
{
    QMutexLocker lock(&mutex());
    installed() = std::move(painter);
}

void paint(QPainter &painter, const QRectF &rect, const Graph &graph)
{
    // Drawing from a copy outside the lock lets several pages draw at once, and a replacement made
    // meanwhile does not destroy the function in use.
    Painter custom;
    {
        QMutexLocker lock(&mutex());
        custom = installed();
    }
    if (custom)
        custom(painter, rect, graph);
    else
        builtIn(painter, rect, graph);
}

}

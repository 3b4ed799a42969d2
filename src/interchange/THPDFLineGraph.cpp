#include "THPDFLineGraph.h"

#include <QFont>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>

namespace {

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
    const double span = graph.yTo - graph.yFrom;
    QPainterPath path;
    const size_t n = graph.values.size();
    for (size_t i = 0; i < n; ++i) {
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

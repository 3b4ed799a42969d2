#include "THDrawing.h"

#include <QList>
#include <cmath>
#include <optional>

namespace {

struct Controls {
    QPointF in; // the control point on the side of the point before
    QPointF out; // the control point on the side of the point after
};

qreal length(const QPointF &v)
{
    return std::hypot(v.x(), v.y());
}

// The tangent control points of p1 between p0 and p2, scaled by factor.
Controls controlsFor(const QPointF &p0, const QPointF &p1, const QPointF &p2, qreal factor)
{
    const qreal d1 = length(p1 - p0);
    const qreal d2 = length(p2 - p1);
    const QPointF m1 = (p0 + p1) / 2.0;
    const QPointF m2 = (p1 + p2) / 2.0;
    const qreal t = d1 + d2 > 0 ? d1 / (d1 + d2) : 0.0;
    const QPointF q = m1 + t * (m2 - m1);
    return {p1 - (q - m1) * factor, p1 + (m2 - q) * factor};
}

// One subpath: its start and the end point of each of its segments.
struct Subpath {
    QPointF start;
    QList<QPointF> ends;
};

QList<Subpath> subpathsOf(const QPainterPath &path)
{
    QList<Subpath> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            out.append(Subpath{QPointF(e.x, e.y), {}});
            break;
        case QPainterPath::LineToElement:
            if (out.isEmpty())
                out.append(Subpath{QPointF(0, 0), {}});
            out.last().ends.append(QPointF(e.x, e.y));
            break;
        case QPainterPath::CurveToElement:
            // The two data elements that follow carry the second control point and the end.
            if (i + 2 < path.elementCount()) {
                if (out.isEmpty())
                    out.append(Subpath{QPointF(0, 0), {}});
                const QPainterPath::Element end = path.elementAt(i + 2);
                out.last().ends.append(QPointF(end.x, end.y));
            }
            i += 2;
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    return out;
}

void smoothSubpath(QPainterPath &out, const Subpath &sub, qreal factor)
{
    out.moveTo(sub.start);
    QList<QPointF> ends = sub.ends;
    const bool closed = ends.size() >= 2 && ends.last() == sub.start;
    if (closed)
        ends.removeLast();

    QPointF previous = sub.start;
    std::optional<QPointF> pending;
    std::optional<QPointF> savedOut;
    auto curveThrough = [&](const QPointF &next) {
        const QPointF c = *pending;
        const Controls controls = controlsFor(previous, c, next, factor);
        out.cubicTo(savedOut.value_or(controls.in), controls.in, c);
        savedOut = controls.out;
        previous = c;
    };

    for (const QPointF &e : std::as_const(ends)) {
        if (pending)
            curveThrough(e);
        pending = e;
    }
    if (closed) {
        curveThrough(sub.start);
        out.cubicTo(*savedOut, *savedOut, sub.start);
        out.closeSubpath();
    } else if (pending) {
        if (savedOut)
            out.cubicTo(*savedOut, *savedOut, *pending);
        else
            out.lineTo(*pending);
    }
}

}

QPainterPath THDrawing::bezierPathByInterpolatingPath(const QPainterPath &path, float factor)
{
    if (factor == 0.0f || path.isEmpty())
        return path;
    QPainterPath out;
    out.setFillRule(path.fillRule());
    for (const Subpath &sub : subpathsOf(path))
        smoothSubpath(out, sub, factor);
    return out;
}

void THDrawing::addQuadCurveTo(QPainterPath &path, const QPointF &end, const QPointF &control)
{
    const QPointF current = path.currentPosition();
    path.cubicTo(current + (control - current) * (2.0 / 3.0), end + (control - end) * (2.0 / 3.0), end);
}

void THDrawing::addRoundedRectToPath(QPainterPath &path, const QRectF &rect, qreal ovalWidth, qreal ovalHeight)
{
    if (ovalWidth == 0 || ovalHeight == 0) {
        path.addRect(rect);
        return;
    }
    path.addRoundedRect(rect, ovalWidth, ovalHeight, Qt::AbsoluteSize);
}

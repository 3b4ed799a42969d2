#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

// Path helpers for the graphs: smoothing a polyline into curves, quadratic segments, and
// rounded rectangles whose corners are quarter ellipses. Stateless; callable from any thread.
namespace THDrawing {

// A path of cubic curves through the points of path, bent by factor (0 gives path itself, as
// does an empty path). Only the end point of each segment counts; curve control points are
// ignored. At each inner point P1 (neighbours P0 before, P2 after) the tangent runs through
// the midpoints of its two segments, split in the ratio of the segment lengths, and is
// scaled by factor. A segment that ends where its subpath started, as the last of that
// subpath, closes the subpath with a curve. The last point of an open subpath is reached with
// a curve whose control points both equal the tangent point of the point before; a subpath of
// a single segment is kept as that straight segment.
QPainterPath bezierPathByInterpolatingPath(const QPainterPath &path, float factor);

// Appends the quadratic curve from the current point to end with the control point as the
// equal cubic: controls current + (control - current) * 2/3 and end + (control - end) * 2/3.
void addQuadCurveTo(QPainterPath &path, const QPointF &end, const QPointF &control);

// Adds a rectangle whose corners are quarter ellipses with radii ovalWidth and ovalHeight
// (a plain rectangle when either is 0).
void addRoundedRectToPath(QPainterPath &path, const QRectF &rect, qreal ovalWidth, qreal ovalHeight);

}

#include "util/THColour.h"
#include "util/THDrawing.h"
#include "util/THUtilities+Appearance.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

QPainterPath polyline(const QList<QPointF> &points)
{
    QPainterPath path(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points.at(i));
    return path;
}

// The end points of the path's segments, in order (curve control points left out).
QList<QPointF> endPoints(const QPainterPath &path)
{
    QList<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.type == QPainterPath::CurveToElement) {
            const QPainterPath::Element end = path.elementAt(i + 2);
            out.append(QPointF(end.x, end.y));
            i += 2;
        } else {
            out.append(QPointF(e.x, e.y));
        }
    }
    return out;
}

}

TEST(PathSmoothing, CurvesPassThroughEveryPoint)
{
    const QList<QPointF> zigzag = {{0, 0}, {10, 20}, {20, 5}, {35, 30}, {50, 0}};
    const QPainterPath smooth = THDrawing::bezierPathByInterpolatingPath(polyline(zigzag), 0.6f);
    EXPECT_EQ(endPoints(smooth), zigzag);
    for (int i = 1; i < smooth.elementCount(); ++i)
        if (smooth.elementAt(i).type == QPainterPath::LineToElement)
            ADD_FAILURE() << "straight segment at element " << i;

    // Tangents at inner points are continuous: the control points on both sides of a point lie
    // on one line through it.
    const QPointF p1 = zigzag.at(1);
    const QPointF in(smooth.elementAt(2).x, smooth.elementAt(2).y); // second control of the curve to p1
    const QPointF out(smooth.elementAt(4).x, smooth.elementAt(4).y); // first control of the curve after p1
    const QPointF a = in - p1, b = out - p1;
    EXPECT_NEAR(a.x() * b.y() - a.y() * b.x(), 0.0, 1e-9);
    EXPECT_LT(a.x() * b.x() + a.y() * b.y(), 0.0); // on opposite sides
}

TEST(PathSmoothing, SpecialCases)
{
    const QPainterPath line = polyline({{0, 0}, {1, 0}, {2, 0}});
    // Factor 0 and the empty path come back unchanged.
    EXPECT_EQ(THDrawing::bezierPathByInterpolatingPath(line, 0.0f), line);
    EXPECT_TRUE(THDrawing::bezierPathByInterpolatingPath(QPainterPath(), 0.5f).isEmpty());

    // Collinear, equally spaced points: the curves stay on the line.
    const QPainterPath straight = THDrawing::bezierPathByInterpolatingPath(line, 0.8f);
    EXPECT_EQ(endPoints(straight), QList<QPointF>({{0, 0}, {1, 0}, {2, 0}}));
    for (int i = 0; i <= 20; ++i)
        EXPECT_NEAR(straight.pointAtPercent(i / 20.0).y(), 0.0, 1e-9);

    // A single segment is kept as that segment.
    const QPainterPath segment = THDrawing::bezierPathByInterpolatingPath(polyline({{0, 0}, {5, 5}}), 0.5f);
    EXPECT_EQ(endPoints(segment), QList<QPointF>({{0, 0}, {5, 5}}));

    // The last point of a subpath is drawn also when another subpath follows.
    QPainterPath two = polyline({{0, 0}, {1, 1}, {2, 0}});
    two.moveTo(10, 0);
    two.lineTo(11, 1);
    two.lineTo(12, 0);
    EXPECT_EQ(endPoints(THDrawing::bezierPathByInterpolatingPath(two, 0.5f)),
              QList<QPointF>({{0, 0}, {1, 1}, {2, 0}, {10, 0}, {11, 1}, {12, 0}}));

    // A closed outline closes with a curve back to its start.
    QPainterPath triangle = polyline({{0, 0}, {10, 0}, {5, 8}});
    triangle.closeSubpath();
    const QPainterPath closed = THDrawing::bezierPathByInterpolatingPath(triangle, 0.5f);
    EXPECT_EQ(endPoints(closed), QList<QPointF>({{0, 0}, {10, 0}, {5, 8}, {0, 0}}));
    EXPECT_EQ(closed.elementAt(closed.elementCount() - 3).type, QPainterPath::CurveToElement);
}

TEST(PathSmoothing, QuadraticSegmentsAsCubics)
{
    QPainterPath path(QPointF(0, 0));
    THDrawing::addQuadCurveTo(path, QPointF(3, 0), QPointF(0, 3));
    ASSERT_EQ(path.elementCount(), 4);
    EXPECT_EQ(QPointF(path.elementAt(1).x, path.elementAt(1).y), QPointF(0, 2));
    EXPECT_EQ(QPointF(path.elementAt(2).x, path.elementAt(2).y), QPointF(1, 2));
    EXPECT_EQ(QPointF(path.elementAt(3).x, path.elementAt(3).y), QPointF(3, 0));
}

TEST(PixelLine, OneDevicePixelOnTheChosenRowOrColumn)
{
    const struct {
        const char *name;
        qreal ratio;
        int position, inset;
        bool horizontal, flip;
        int line; // device row (horizontal) or column (vertical) drawn
        int from, to; // device pixels covered along the line, inclusive
    } cases[] = {
        {"top row", 1, 0, 0, true, false, 0, 0, 9},
        {"flipped position 0 is the last row", 1, 0, 0, true, true, 9, 0, 9},
        {"inset from both ends", 1, 3, 2, true, false, 3, 2, 7},
        {"vertical column", 1, 4, 1, false, false, 4, 1, 8},
        {"flipped column", 1, 1, 0, false, true, 8, 0, 9},
        {"double density: last device row", 2, 0, 0, true, true, 19, 0, 19},
        {"double density: device inset", 2, 5, 3, true, false, 5, 3, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int size = int(10 * c.ratio);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        image.setDevicePixelRatio(c.ratio);
        QPainter painter(&image);
        THColour::drawPixelThickLineAtPosition(painter, Qt::black, c.position, c.inset, QRectF(0, 0, 10, 10),
                                               c.horizontal, c.flip);
        painter.end();
        for (int a = 0; a < size; ++a) {
            for (int b = 0; b < size; ++b) {
                const int along = c.horizontal ? a : b;
                const int across = c.horizontal ? b : a;
                const QRgb pixel = image.pixel(a, b);
                const bool expected = across == c.line && along >= c.from && along <= c.to;
                EXPECT_EQ(qAlpha(pixel), expected ? 255 : 0) << "pixel " << a << "," << b;
            }
        }
    }
}

TEST(Palette, DarkVariantsAndTheApplicationAppearance)
{
    EXPECT_EQ(THColour::profileFillColour(true), QColor(119, 151, 192));
    EXPECT_EQ(THColour::profileFillColour(false), THColour::defaultProfileFillColour());
    EXPECT_EQ(THColour::defaultProfileFillColour(), QColor(206, 217, 238));
    EXPECT_EQ(THColour::barGraphFillColourHover(false), THColour::defaultProfileFillColourHover());
    EXPECT_NEAR(THColour::profileDecoColour().alphaF(), 0.5, 1e-3);
    // Without a graphical application the appearance is light.
    EXPECT_FALSE(THUtilities::isDarkMode());
    EXPECT_EQ(THColour::profileStroke(), THColour::profileStroke(false));
    EXPECT_NE(THColour::profileStroke(true), THColour::profileStroke(false));
}

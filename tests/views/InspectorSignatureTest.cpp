/*
 * Checks how a signature is written as text, drawn and captured with the mouse. The text holds
 * four hex digits per point, two for x and two for y, with 0x80 added to y where a stroke begins.
 * Drawing is judged by its pixels: render() paints on a white image and inkBox() finds the extent
 * of the ink, so that sizes, threads and the PDF path can be compared. Capture sends mouse events
 * straight to a THSignatureView and reads the text back after each one.
 */
#include "interchange/THPDFSignature.h"
#include "views/THContentViews.h"
#include "views/inspector/THSignatureView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <thread>

namespace {

using THSignature::Point;

// The box around the pixels that are not the background (white).
QRect inkBox(const QImage &image)
{
    // Starts as a null rectangle, which a union ignores, so an image without ink returns an empty
    // box. The limit of 200 also takes in the grey edges of smoothed lines.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200)
                box |= QRect(x, y, 1, 1);
    return box;
}

QImage render(const QSize &size, const QString &signature)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    THSignature::Style style;
    // A frame would count as ink and hide the extent of the strokes.
    style.frame = false;
    style.stroke = Qt::black;
    THSignature::draw(painter, QRectF(QPointF(0, 0), QSizeF(size)), signature, style);
    return image;
}

// A release reports no button as still held, as Qt does for a real one. Sending the event directly
// also allows positions outside the view.
void signatureMouse(QWidget *view, QEvent::Type type, QPointF at)
{
    QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

}

TEST(InspectorSignature, StringsDecode)
{
    struct Case {
        const char *text;
        std::optional<std::vector<Point>> points;
    };
    // 0x8A is 0x80 + 10, so "0A8A" starts a stroke at (10, 10). A lone point makes no stroke and
    // gives an empty list, and a leftover digit at the end is dropped. A character that isn't hex
    // rejects the whole text with nullopt, which is distinct from empty.
    const Case cases[] = {
        {"0A8A0B0C0C0D", std::vector<Point>{{10, 10, true}, {11, 12, false}, {12, 13, false}}},
        {"0A8A0B0C0C8D0D0E", std::vector<Point>{{10, 10, true}, {11, 12, false}, {12, 13, true}, {13, 14, false}}},
        {"0A8A", std::vector<Point>{}},
        {"", std::vector<Point>{}},
        {"0A8A0B0C0", std::vector<Point>{{10, 10, true}, {11, 12, false}}},
        {"0A8A0BZC0C0D", std::nullopt},
        {"0A8A-B0C", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THSignature::decode(QString::fromLatin1(c.text)), c.points) << c.text;
    EXPECT_EQ(THSignature::encodePoint({10, 10, true}), QStringLiteral("0A8A"));
    // 210 is D2 and 100 is 64 in hex; a point that continues a stroke carries no 0x80.
    EXPECT_EQ(THSignature::encodePoint({210, 100, false}), QStringLiteral("D264"));
}

// The second stroke, "148A1450", runs from (20, 10) down to (20, 80).
TEST(InspectorSignature, SameShapeAtAnySize)
{
    // A stroke from (10, 10) to (200, 90) and a second one.
    const QString signature = QStringLiteral("0A8AC85A") + QStringLiteral("148A1450");
    const QImage small = render({210, 100}, signature);
    const QImage large = render({420, 200}, signature);
    const QRect a = inkBox(small);
    const QRect b = inkBox(large);
    ASSERT_FALSE(a.isEmpty());
    // Grid (10, 10) lands at 5 + 10 × 200/210 in the small view and 5 + 10 × 410/210 in the large.
    EXPECT_NEAR(a.left(), 5 + 10 * 200.0 / 210, 1.5);
    EXPECT_NEAR(b.left(), 5 + 10 * 410.0 / 210, 2.5);
    EXPECT_NEAR(a.right(), 5 + 200 * 200.0 / 210, 1.5);
    EXPECT_NEAR(b.right(), 5 + 200 * 410.0 / 210, 2.5);
    // The margin of 5 on each side leaves 90 of 100 pixels in height, so grid row 90 lands at 5 +
    // 81 = 86.
    EXPECT_NEAR(a.bottom(), 5 + 90 * 90.0 / 100, 1.5);
    EXPECT_NEAR(b.bottom(), 5 + 90 * 190.0 / 100, 2.5);
    // Scaled down, the large drawing covers the same pixels as the small one.
    const QImage down = large.scaled(210, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int inkSmall = 0;
    int matched = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 210; ++x)
            if (qGray(small.pixel(x, y)) < 128) {
                // Each dark pixel of the small image needs ink within two pixels in the reduced
                // one. The limit there is looser, 230 against 128, because smooth scaling pales
                // thin lines.
                ++inkSmall;
                bool near = false;
                for (int dy = -2; dy <= 2 && !near; ++dy)
                    for (int dx = -2; dx <= 2 && !near; ++dx)
                        near =
                            QRect(0, 0, 210, 100).contains(x + dx, y + dy) && qGray(down.pixel(x + dx, y + dy)) < 230;
                matched += near;
            }
    // Without this, two blank images would pass the comparison below.
    EXPECT_GT(inkSmall, 100);
    EXPECT_EQ(matched, inkSmall);

    // Nothing is drawn for a lone point or a broken string.
    EXPECT_TRUE(inkBox(render({210, 100}, QStringLiteral("0A8A"))).isEmpty());
    // The first stroke is valid, but the bad characters after it keep that from being drawn too.
    EXPECT_TRUE(inkBox(render({210, 100}, QStringLiteral("0A8AC85AXX00"))).isEmpty());
}

TEST(InspectorSignature, DrawsOnAWorkerThreadAndForTheReports)
{
    const QString signature = QStringLiteral("0A8AC85A148A1450");
    const QImage here = render({210, 100}, signature);
    QImage there;
    std::thread worker([&] { there = render({210, 100}, signature); });
    // Joining first makes it valid to read the image that the worker wrote.
    worker.join();
    EXPECT_EQ(here, there);

    // The PDF seam draws with the same drawing once the views are registered.
    THContentViews::registerContentViews();
    QImage page(210, 100, QImage::Format_ARGB32);
    page.fill(Qt::white);
    bool drawn = false;
    std::thread pdf([&] {
        QPainter painter(&page);
        drawn = THPDFSignature::paint(painter, QRectF(0, 0, 210, 100), signature);
    });
    pdf.join();
    EXPECT_TRUE(drawn);
    // Holds when the page's ink lies within the other box grown by one pixel on each side. An
    // empty page would pass as well, hence the next check.
    EXPECT_EQ(inkBox(page), inkBox(here).adjusted(-1, -1, 1, 1) & inkBox(page)) << "the same strokes";
    EXPECT_FALSE(inkBox(page).isEmpty());
}

TEST(InspectorSignature, CaptureWithTheMouse)
{
    THSignatureView view;
    view.resize(220, 110); // the area: 210 × 100 from (5, 5)
    // Not editable: presses change nothing.
    signatureMouse(&view, QEvent::MouseButtonPress, {50, 50});
    EXPECT_EQ(view.signature(), QString());

    view.setEditable(true);
    int strokes = 0;
    QObject::connect(&view, &THSignatureView::signatureStrokeCompleted, [&] { ++strokes; });
    signatureMouse(&view, QEvent::MouseButtonPress, {5, 5});
    EXPECT_EQ(view.signature(), QStringLiteral("0080")) << "the area's top left corner";
    // Less the offset of 5 this is (10.7, 20.2). The fractions are cut off, giving 10 and 20, or
    // "0A14".
    signatureMouse(&view, QEvent::MouseMove, {15.7, 25.2});
    // Outside the view: clamped into the grid so every group keeps two digits per axis.
    signatureMouse(&view, QEvent::MouseMove, {400, 300});
    signatureMouse(&view, QEvent::MouseButtonRelease, {400, 300});
    // The release adds no point of its own; it only completes the stroke.
    EXPECT_EQ(view.signature(), QStringLiteral("0080") + QStringLiteral("0A14") + QStringLiteral("D264"));
    EXPECT_EQ(strokes, 1);
    signatureMouse(&view, QEvent::MouseButtonPress, {-20, -4});
    EXPECT_TRUE(view.signature().endsWith(QStringLiteral("0080"))) << "above and left of the area: 0";

    // Setting the same text again does not redraw; null and empty are the same.
    const int before = view.repaintRequests();
    view.setSignature(view.signature());
    EXPECT_EQ(view.repaintRequests(), before);
    view.setSignature(QString());
    const int cleared = view.repaintRequests();
    view.setSignature(QStringLiteral(""));
    EXPECT_EQ(view.repaintRequests(), cleared);
    // The image has the size of the whole view, margins included, even with no signature set.
    EXPECT_EQ(view.signatureImage().size(), QSize(220, 110));
}

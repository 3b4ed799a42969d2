/*
 * Builds test pictures in memory, passes them through the image helpers and compares sizes, single
 * pixels, rectangles and error codes with values worked out by hand. The three coloured bands show
 * which part of a picture was kept, because a wrong crop or offset brings in another colour. The
 * fitting and corner tests work purely in memory, while the last test writes to a temporary
 * folder. There a hand-made PNG stands for a picture far too large to decode.
 */
#include "util/THImageUtils.h"

#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// 400 x 300 with three vertical bands: red before column 51, green from 51 to 350, blue after.
QImage bands()
{
    // A QImage of a given size starts with undefined pixels, so the bands must cover it all: 51 +
    // 300 + 49 = 400 columns.
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(0, 0, 51, 300, Qt::red);
    p.fillRect(51, 0, 300, 300, Qt::green);
    p.fillRect(351, 0, 49, 300, Qt::blue);
    return image;
}

// One PNG chunk: length, type, data and CRC-32 of type and data.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The checksum covers type and data but not the length, hence the joined body.
    const QByteArray body = type + data;
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : body) {
        // The cast keeps a negative char from being sign-extended into the upper 24 bits of the
        // register.
        crc ^= quint8(byte);
        // For a low bit of 1 the mask 0 - 1 has all bits set and the polynomial is applied; for 0
        // the mask is 0 and the step is a plain shift.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The length counts the data alone. An empty IDAT therefore states 0, yet its checksum still
    // covers the four type letters.
    QByteArray length(4, '\0'), check(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), length.data());
    qToBigEndian<quint32>(crc ^ 0xFFFFFFFFu, check.data());
    return length + body + check;
}

// A PNG image that states its size in its header but holds no pixel data.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // Bytes 0-3 hold the width and 4-7 the height, both big-endian. Bytes 10-12 stay zero, the
    // standard compression and filter methods without interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray())
           + pngChunk("IEND", QByteArray());
}

// Compares channel by channel, alpha included, so a half-transparent green does not pass for
// Qt::green. With the default tolerance a green channel of 247 still passes and 246 does not.
bool near(QRgb pixel, QColor colour, int tolerance = 8)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance
           && std::abs(qAlpha(pixel) - colour.alpha()) <= tolerance;
}

}

// The outermost columns are the sensitive ones. An offset of 16 scaled pixels would start the crop
// near source column 48 and show red at x = 0; an offset of 18 would end it near 354 and show blue
// at x = 99.
TEST(ImageFit, CroppingShowsTheMiddleSquareOfAWideImage)
{
    // Scaled width round(100 * 4/3) = 133, offset round(16.5) = 17 scaled pixels: the shown
    // square starts 51 pixels from the left edge and is exactly the green band.
    const QImage out = THImageUtils::imageCroppedToFitSize(bands(), QSize(100, 100));
    ASSERT_EQ(out.size(), QSize(100, 100));
    for (int x : {0, 1, 50, 98, 99})
        for (int y : {0, 50, 99})
            EXPECT_TRUE(near(out.pixel(x, y), Qt::green)) << x << "," << y << " " << std::hex << out.pixel(x, y);
}

// The scale is the smaller of 100/400 and 100/300, so 0.25, which gives 100 x 75 and leaves (100 -
// 75) / 2 = 12.5 rows free at top and bottom.
TEST(ImageFit, ScalingFitsTheWholeImageCentred)
{
    const QImage out = THImageUtils::imageScaledToFitSize(bands(), QSize(100, 100));
    ASSERT_EQ(out.size(), QSize(100, 100));
    // 100 x 75 placed 12.5 from the top: transparent above and below, half covered at the edges.
    for (int y : {0, 11, 88, 99})
        EXPECT_EQ(qAlpha(out.pixel(50, y)), 0) << y;
    for (int y : {13, 50, 86})
        EXPECT_EQ(qAlpha(out.pixel(50, y)), 255) << y;
    // Row 12 is covered from 12.5 to 13, so its alpha should be near 128. The wide range leaves
    // room for the way edges are smoothed.
    EXPECT_GT(qAlpha(out.pixel(50, 12)), 64);
    EXPECT_LT(qAlpha(out.pixel(50, 12)), 192);
    // Output columns 2 and 97 come from about source columns 8 and 388. Finding red and blue there
    // shows that neither end was cut off.
    EXPECT_TRUE(near(out.pixel(2, 50), Qt::red));
    EXPECT_TRUE(near(out.pixel(97, 50), Qt::blue));
}

// The crop offsets are rounded in scaled pixels before they are turned back into source pixels.
// For the wide image, 133 - 100 = 33 spare pixels give 33 * 3 = 99 for the end crop, not 100, and
// round(16.5) * 3 = 51 for the centre, not 50.
TEST(ImageFit, GeometryOfEachMethod)
{
    const QRectF square(0, 0, 100, 100);
    const struct {
        const char *name;
        QSizeF image;
        int method;
        QRectF source;
        QRectF destination;
    } cases[] = {
        {"wide, centre", {400, 300}, THImageUtils::CropCentre, {51, 0, 300, 300}, square},
        {"wide, start keeps the left end", {400, 300}, THImageUtils::CropStart, {0, 0, 300, 300}, square},
        {"wide, end keeps the right end", {400, 300}, THImageUtils::CropEnd, {99, 0, 300, 300}, square},
        {"wide, scale", {400, 300}, THImageUtils::Scale, {0, 0, 400, 300}, {0, 12.5, 100, 75}},
        {"tall, scale", {300, 400}, THImageUtils::Scale, {0, 0, 300, 400}, {12.5, 0, 75, 100}},
        {"square into wide, centre", {200, 200}, THImageUtils::CropCentre, {0, 50, 200, 100}, {0, 0, 200, 100}},
        {"square into wide, start keeps the top",
         {200, 200},
         THImageUtils::CropStart,
         {0, 0, 200, 100},
         {0, 0, 200, 100}},
        {"square into wide, end keeps the bottom",
         {200, 200},
         THImageUtils::CropEnd,
         {0, 100, 200, 100},
         {0, 0, 200, 100}},
        {"same shape", {50, 50}, THImageUtils::CropCentre, {0, 0, 50, 50}, square},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The target is derived from the expected destination: a width of 200 selects the 200 x
        // 100 target, any other the square. A row that needs a third target size needs a field of
        // its own.
        const QRectF target = c.destination.width() == 200 ? QRectF(0, 0, 200, 100) : square;
        const THImageUtils::FitGeometry g = THImageUtils::fitGeometry(c.image, target, c.method);
        EXPECT_NEAR(g.source.x(), c.source.x(), 1e-3);
        EXPECT_NEAR(g.source.y(), c.source.y(), 1e-3);
        EXPECT_NEAR(g.source.width(), c.source.width(), 1e-3);
        EXPECT_NEAR(g.source.height(), c.source.height(), 1e-3);
        EXPECT_EQ(g.destination, c.destination);
    }
    // Degenerate sizes draw nothing.
    EXPECT_TRUE(THImageUtils::fitGeometry({0, 10}, square, 0).destination.isEmpty());
    EXPECT_TRUE(THImageUtils::fitGeometry({10, 10}, QRectF(0, 0, 0, 10), 3).destination.isEmpty());
}

// Radius 0 must leave the corners filled; radius 8 must clear them without touching the middle of
// the edges.
TEST(ImageFit, RoundedCorners)
{
    QImage source(40, 40, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::green);
    const QImage square = THImageUtils::roundCornersImage(source, 0, QSize(20, 20));
    ASSERT_EQ(square.size(), QSize(20, 20));
    for (QPoint p : {QPoint(0, 0), QPoint(19, 0), QPoint(0, 19), QPoint(19, 19), QPoint(10, 10)})
        EXPECT_TRUE(near(square.pixel(p), Qt::green)) << p.x() << "," << p.y();

    const QImage round = THImageUtils::roundCornersImage(source, 8, QSize(20, 20));
    // The point of pixel (0, 0) closest to the arc's centre (8, 8) is (1, 1), about 9.9 away. The
    // pixel lies wholly outside the arc, so its alpha is exactly 0.
    for (QPoint p : {QPoint(0, 0), QPoint(19, 0), QPoint(0, 19), QPoint(19, 19)})
        EXPECT_EQ(qAlpha(round.pixel(p)), 0) << p.x() << "," << p.y();
    // On a 20-pixel side with radius 8 the straight part of the edge runs from 8 to 12, so
    // position 10 is fully covered.
    for (QPoint p : {QPoint(10, 10), QPoint(10, 0), QPoint(0, 10), QPoint(19, 10)})
        EXPECT_TRUE(near(round.pixel(p), Qt::green)) << p.x() << "," << p.y();
}

TEST(ImageFiles, JpegWritingAndBoundedReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("photo.jpg");
    ASSERT_TRUE(THImageUtils::writeJpeg(bands(), path));
    THError error;
    const QImage back = THImageUtils::imageWithContentsOfFile(path, &error);
    ASSERT_FALSE(back.isNull()) << error.toString().toStdString();
    EXPECT_EQ(back.size(), QSize(400, 300));
    // JPEG is lossy, so the colour checks on files use wider tolerances than the default.
    EXPECT_TRUE(near(back.pixel(200, 150), Qt::green, 12));

    const QImage thumb = THImageUtils::thumbnailForFile(path, QSize(40, 40), 6);
    ASSERT_EQ(thumb.size(), QSize(40, 40));
    // JPEG stores no alpha, so a clear corner can only come from making the thumbnail.
    EXPECT_EQ(qAlpha(thumb.pixel(0, 0)), 0);
    EXPECT_TRUE(near(thumb.pixel(20, 20), Qt::green, 16));

    THTest::LogCapture log;
    // A folder that does not exist: reported, nothing left behind.
    THError writeError;
    EXPECT_FALSE(THImageUtils::writeJpeg(bands(), dir.filePath("missing/photo.jpg"), &writeError));
    EXPECT_EQ(writeError.code, THImageUtils::WriteFailedError);
    EXPECT_TRUE(log.contains("[Images] Failed to write"));
    // A null image is refused as well, and no empty file may remain under the requested name.
    EXPECT_FALSE(THImageUtils::writeJpeg(QImage(), dir.filePath("empty.jpg"), &writeError));
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.jpg")));

    // A PNG whose header states 100000 x 100000 pixels is refused before any pixel is read.
    QFile huge(dir.filePath("huge.png"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Decoded at four bytes a pixel this picture would need 40 GB, so the size has to be judged
    // from the header.
    huge.write(pngHeaderOnly(100000, 100000));
    huge.close();
    THError tooLarge;
    EXPECT_TRUE(THImageUtils::imageWithContentsOfFile(huge.fileName(), &tooLarge).isNull());
    // The code matters here: a null image alone could also come from the missing pixel data.
    EXPECT_EQ(tooLarge.code, THImageUtils::TooLargeError) << tooLarge.userInfo.value("detail").toString().toStdString();
    EXPECT_TRUE(THImageUtils::thumbnailForFile(huge.fileName(), QSize(40, 40), 4).isNull())
        << tooLarge.userInfo.value("detail").toString().toStdString();

    THError notImage;
    // This file was never created, so a missing file reports a read failure and not a size error.
    EXPECT_TRUE(THImageUtils::imageWithContentsOfFile(dir.filePath("nothing.png"), &notImage).isNull());
    EXPECT_EQ(notImage.code, THImageUtils::ReadFailedError);
}

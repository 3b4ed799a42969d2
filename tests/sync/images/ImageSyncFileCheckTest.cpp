// The check that a picture copied from the cloud arrived whole.

#include "sync/images/THImageFileCheck.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// A picture in that format; noise makes a large one (which is checked by its ends first).
QByteArray encoded(const char *format, QSize size = {64, 48}, bool noise = false, int quality = -1)
{
    // Format_RGB32 carries no transparency, so the noise values are forced opaque with 0xff000000
    // to match it.
    QImage image(size, QImage::Format_RGB32);
    // The fixed seed gives the same noise on each run, so the sizes checked in the test do not
    // vary between runs.
    QRandomGenerator random(3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           noise ? random.generate() | 0xff000000u : qRgb(x * 4 % 256, y * 5 % 256, (x * y) % 256));
    QByteArray data;
    QBuffer buffer(&data);
    // QImage::save needs a device that is open for writing. The bytes land in data, which the
    // buffer refers to and must not outlive.
    buffer.open(QIODevice::WriteOnly);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // the bytes.
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return data;
}

}

TEST(ImageSyncFileCheckTest, WholePicturesPassAndCutOnesDoNot)
{
    QTemporaryDir dir;
    const QByteArray jpeg = encoded("JPEG");
    const QByteArray png = encoded("PNG");
    const QByteArray bmp = encoded("BMP");
    // Noise hardly compresses: 400 x 400 pixels at three bytes each is about 480000 bytes, well
    // above the 262144 asserted below even at quality 0, the strongest PNG compression.
    const QByteArray largePng = encoded("PNG", {400, 400}, true, 0);
    const QByteArray largeJpeg = encoded("JPEG", {700, 700}, true, 95);
    // Both larger than the first read of a file.
    ASSERT_GT(largePng.size(), 256 << 10);
    ASSERT_GT(largeJpeg.size(), 256 << 10);
    // Application segments ahead of the frame, longer than the first read of a file.
    QByteArray segments;
    // The segment length 0xffff counts its own two bytes, so 0xffff - 2 bytes of filling follow.
    // One segment is 65537 bytes and five are 327685, more than 256 << 10 = 262144.
    for (int i = 0; i < 5; ++i)
        segments += QByteArray("\xff\xef\xff\xff", 4) + QByteArray(0xffff - 2, 'a');
    // The offsets follow the PNG layout: 8 bytes of signature and 25 of header chunk make 33, the
    // next 8 are a chunk's length and type, and the closing chunk is 12 bytes. In a JPEG the start
    // and end markers take 2 bytes each.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool whole;
    } cases[] = {
        {"jpeg", jpeg, true},
        {"jpeg with bytes after its end", jpeg + QByteArray(100, 'z'), true},
        {"jpeg cut in its scan", jpeg.left(jpeg.size() - 30), false},
        {"jpeg cut in its header", jpeg.left(40), false},
        {"png", png, true},
        {"png cut", png.left(png.size() - 12), false},
        {"png with a chunk length past the end", png.left(33) + QByteArray("\x7f\xff\xff\xffIDAT", 8) + png.mid(41),
         false},
        {"large png", largePng, true},
        {"large png cut inside a chunk", largePng.left(largePng.size() / 2), false},
        {"large png without its end chunk", largePng.left(largePng.size() - 12), false},
        {"large png with bytes after its end", largePng + QByteArray(100, 'z'), true},
        {"large jpeg", largeJpeg, true},
        {"large jpeg cut in its scan", largeJpeg.left(largeJpeg.size() - 30), false},
        {"large jpeg with bytes after its end", largeJpeg + QByteArray(100, 'z'), true},
        {"large jpeg with a long header", largeJpeg.left(2) + segments + largeJpeg.mid(2), true},
        {"large jpeg with a long header, cut", largeJpeg.left(2) + segments + largeJpeg.mid(2, 1000), false},
        {"large jpeg of nothing but its ends",
         largeJpeg.left(2) + QByteArray(largeJpeg.size() - 4, '\0') + largeJpeg.right(2), false},
        {"png without its header chunk", png.left(8) + png.mid(33), false},
        {"bmp", bmp, true},
        {"empty", QByteArray(), false},
        {"text", QByteArray("not a picture at all"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("picture"));
        QFile file(path);
        // The cases share one path, so the file is truncated to keep the tail of a longer earlier
        // case out of a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        // Closing flushes what QFile still buffers. Without it the check, which opens the file by
        // its path, could see a whole picture as cut.
        file.close();
        // The path has no extension, so the name gives no hint of the format.
        EXPECT_EQ(THImageFileCheck::isWholeImage(path), c.whole);
    }
}

// The check that a picture copied from the cloud arrived whole.

#include "sync/images/THImageFileCheck.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

QByteArray encoded(const char *format)
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return data;
}

}

TEST(ImageSyncFileCheckTest, WholePicturesPassAndCutOnesDoNot)
{
    QTemporaryDir dir;
    const QByteArray jpeg = encoded("JPEG");
    const QByteArray png = encoded("PNG");
    const QByteArray bmp = encoded("BMP");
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
        {"png with a chunk length past the end", png.left(33) + QByteArray("\x7f\xff\xff\xffIDAT", 8) + png.mid(41), false},
        {"bmp", bmp, true},
        {"empty", QByteArray(), false},
        {"text", QByteArray("not a picture at all"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("picture"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        EXPECT_EQ(THImageFileCheck::isWholeImage(path), c.whole);
    }
}

#include "THImageUtils.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THDrawing.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainterPath>
#include <QSaveFile>
#include <cmath>

namespace {

void report(THError *error, THImageUtils::ErrorCode code, const QString &key, const QString &path,
            const QString &detail)
{
    THSetError(error, THError(THImageUtils::errorDomain, code, THLocalized(key),
                              {{QStringLiteral("path"), path}, {QStringLiteral("detail"), detail}}));
}

bool sizeWithinLimits(const QSize &size)
{
    return size.width() <= THImageUtils::maxImageDimension && size.height() <= THImageUtils::maxImageDimension
           && qint64(size.width()) * size.height() <= THImageUtils::maxImagePixels;
}

// Opens a reader on path and checks the size the file states. False (with *error) when the
// file cannot be read as an image or states a size beyond the limits.
bool openReader(QImageReader &reader, const QString &path, THError *error, QIODevice *device = nullptr)
{
    if (device)
        reader.setDevice(device);
    else
        reader.setFileName(path);
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        report(error, THImageUtils::ReadFailedError, QStringLiteral("ImageReadFailed"), path, reader.errorString());
        return false;
    }
    const QSize stated = reader.size();
    if (stated.isValid() && !sizeWithinLimits(stated)) {
        THLog(QStringLiteral("[Images] %1 states a size of %2 x %3, beyond what is read")
                  .arg(path)
                  .arg(stated.width())
                  .arg(stated.height()));
        report(error, THImageUtils::TooLargeError, QStringLiteral("ImageTooLarge"), path, QString());
        return false;
    }
    return true;
}

QImage readImage(QImageReader &reader, const QString &path, THError *error)
{
    QImage image = reader.read();
    if (image.isNull()) {
        report(error, THImageUtils::ReadFailedError, QStringLiteral("ImageReadFailed"), path, reader.errorString());
        return {};
    }
    if (!sizeWithinLimits(image.size())) {
        report(error, THImageUtils::TooLargeError, QStringLiteral("ImageTooLarge"), path, QString());
        return {};
    }
    return image;
}

}

THImageUtils::FitGeometry THImageUtils::fitGeometry(const QSizeF &imageSize, const QRectF &target, int method)
{
    const float sw = float(imageSize.width()), sh = float(imageSize.height());
    const float tw = float(target.width()), th = float(target.height());
    if (!(sw > 0 && sh > 0 && tw > 0 && th > 0))
        return {QRectF(QPointF(0, 0), imageSize), QRectF()};

    const float sourceRatio = sw / sh;
    const float targetRatio = tw / th;
    const bool byWidth = method == Scale ? !(sourceRatio <= targetRatio) : sourceRatio <= targetRatio;
    const float scaledWidth = byWidth ? tw : std::round(th * sourceRatio);
    const float scaledHeight = byWidth ? std::round(tw / sourceRatio) : th;

    if (method == Scale) {
        const QRectF destination(target.x() + (tw - scaledWidth) / 2.0, target.y() + (th - scaledHeight) / 2.0,
                                 scaledWidth, scaledHeight);
        return {QRectF(QPointF(0, 0), imageSize), destination};
    }

    // The offset of the shown part within the scaled image, in scaled pixels, measured from the
    // lower left corner.
    float x = 0, y = 0;
    switch (method) {
    case CropStart:
        if (byWidth) {
            x = std::round((scaledWidth - tw) / 2);
            y = std::round(scaledHeight - th);
        } else {
            y = std::round((scaledHeight - th) / 2);
        }
        break;
    case CropEnd:
        if (!byWidth) {
            x = std::round(scaledWidth - tw);
            y = std::round((scaledHeight - th) / 2);
        }
        break;
    default: // CropCentre
        x = std::round((scaledWidth - tw) / 2);
        y = std::round((scaledHeight - th) / 2);
        break;
    }
    const float scale = scaledHeight / sh;
    const qreal sourceWidth = tw / scale;
    const qreal sourceHeight = th / scale;
    const qreal sourceBottom = y / scale;
    // Image rows count from the top.
    const QRectF source(x / scale, sh - sourceBottom - sourceHeight, sourceWidth, sourceHeight);
    return {source, target};
}

void THImageUtils::drawInRect(QPainter &painter, const QImage &image, const QRectF &target,
                              QPainter::CompositionMode mode, qreal fraction, int method)
{
    if (image.isNull())
        return;
    const FitGeometry g = fitGeometry(image.size(), target, method);
    if (g.destination.isEmpty())
        return;
    painter.save();
    painter.setCompositionMode(mode);
    painter.setOpacity(painter.opacity() * fraction);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(g.destination, image, g.source);
    painter.restore();
}

QImage THImageUtils::imageToFitSize(const QImage &image, const QSize &size, int method)
{
    if (image.isNull() || size.isEmpty())
        return {};
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, true); // edges on half pixels blend
    drawInRect(painter, image, QRectF(QPointF(0, 0), QSizeF(size)), QPainter::CompositionMode_SourceOver, 1.0, method);
    painter.end();
    return out;
}

QImage THImageUtils::imageCroppedToFitSize(const QImage &image, const QSize &size)
{
    return imageToFitSize(image, size, CropCentre);
}

QImage THImageUtils::imageScaledToFitSize(const QImage &image, const QSize &size)
{
    return imageToFitSize(image, size, Scale);
}

QImage THImageUtils::roundCornersImage(const QImage &image, int cornerRadius, const QSize &size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRectF bounds(QPointF(0, 0), QSizeF(size));
    QPainterPath clip;
    THDrawing::addRoundedRectToPath(clip, bounds, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.drawImage(bounds, image);
    painter.end();
    return out;
}

QImage THImageUtils::imageWithContentsOfFile(const QString &path, THError *error)
{
    QImageReader reader;
    if (!openReader(reader, path, error))
        return {};
    return readImage(reader, path, error);
}

QImage THImageUtils::imageWithData(const QByteArray &data, THError *error)
{
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader;
    const QString source = QStringLiteral("(image data)");
    if (!openReader(reader, source, error, &buffer))
        return {};
    return readImage(reader, source, error);
}

QImage THImageUtils::thumbnailForFile(const QString &path, const QSize &size, int cornerRadius, THError *error)
{
    if (size.isEmpty()) {
        report(error, ReadFailedError, QStringLiteral("ImageReadFailed"), path, QStringLiteral("empty thumbnail size"));
        return {};
    }
    QImageReader reader;
    if (!openReader(reader, path, error))
        return {};
    // Decode no more pixels than the thumbnail needs when the format can scale while reading.
    const QSize stated = reader.size();
    if (stated.isValid() && !stated.isEmpty()) {
        const qreal scale = std::max(qreal(size.width()) / stated.width(), qreal(size.height()) / stated.height());
        if (scale < 1.0 && reader.supportsOption(QImageIOHandler::ScaledSize))
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(stated.width() * scale))),
                                       std::max(1, int(std::ceil(stated.height() * scale)))));
    }
    const QImage image = readImage(reader, path, error);
    if (image.isNull())
        return {};
    return roundCornersImage(imageCroppedToFitSize(image, size), cornerRadius, size);
}

bool THImageUtils::writeJpeg(const QImage &image, const QString &path, THError *error)
{
    QString why;
    if (image.isNull()) {
        why = QStringLiteral("no image");
    } else {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            why = file.errorString();
        } else {
            QImageWriter writer(&file, "jpeg");
            writer.setQuality(100);
            if (!writer.write(image)) {
                why = writer.errorString();
                file.cancelWriting();
            } else if (!file.commit()) {
                why = file.errorString();
            }
        }
    }
    if (why.isEmpty())
        return true;
    THLog(QStringLiteral("[Images] Failed to write %1: %2").arg(path, why));
    report(error, WriteFailedError, QStringLiteral("ImageWriteFailed"), path, why);
    return false;
}

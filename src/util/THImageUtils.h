#pragma once

#include "platform/THError.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

// Image operations of the photo, catalogue and printing views: thumbnails with rounded
// corners, cropping or scaling an image to a size, reading images with bounded sizes, and
// writing JPEG files. Stateless; callable from any thread (each call paints into its own
// image).
namespace THImageUtils {

inline const QString errorDomain = QStringLiteral("THImageUtils");
enum ErrorCode {
    ReadFailedError = 1, // the file is missing or not an image the platform reads
    TooLargeError = 2, // the image's stated size is beyond maxImageDimension / maxImagePixels
    WriteFailedError = 3, // the JPEG could not be encoded or the file not written
};

// The largest images read: sizes a file states are checked before any pixel memory is taken.
inline constexpr int maxImageDimension = 30000;
inline constexpr qint64 maxImagePixels = 150'000'000;

// How an image is fitted into a rectangle of another shape.
enum FitMethod {
    CropCentre = 0, // fill the rectangle, cutting equal parts off both overhanging sides
    CropStart = 1, // fill, keeping the top (tall images) or the left end (wide images)
    CropEnd = 2, // fill, keeping the bottom (tall images) or the right end (wide images)
    Scale = 3, // the whole image, as large as fits, centred; the rest stays untouched
};

// Where the fit method puts an image of imageSize when drawn into target: the part of the
// image that shows (in image pixels, top-left origin) and where it goes. Ratios are taken in
// single precision and halves round away from zero.
struct FitGeometry {
    QRectF source;
    QRectF destination;
};
FitGeometry fitGeometry(const QSizeF &imageSize, const QRectF &target, int method);

// Draws image into target with the fit method, the composition mode and the opacity fraction.
void drawInRect(QPainter &painter, const QImage &image, const QRectF &target, QPainter::CompositionMode mode,
                qreal fraction, int method);

// A new transparent image of size (premultiplied ARGB) with image drawn into it by the fit
// method, smoothly scaled. A null image or an empty size gives a null image.
QImage imageToFitSize(const QImage &image, const QSize &size, int method);
QImage imageCroppedToFitSize(const QImage &image, const QSize &size); // CropCentre
QImage imageScaledToFitSize(const QImage &image, const QSize &size); // Scale

// A new image of size whose content is image scaled to fill it, clipped to a rectangle with
// corners of the given radius (square corners for 0); outside the corners it is transparent.
QImage roundCornersImage(const QImage &image, int cornerRadius, const QSize &size);

// The image in the file, after checking the size it states against the limits above. On
// failure a null image with *error set.
QImage imageWithContentsOfFile(const QString &path, THError *error = nullptr);
// The same for image data held in memory (a picture stored in another program's logbook).
QImage imageWithData(const QByteArray &data, THError *error = nullptr);

// A thumbnail of the image file: read with bounded size (decoded at a reduced size when the
// format allows), cropped about the centre to size and given rounded corners. Null on failure.
QImage thumbnailForFile(const QString &path, const QSize &size, int cornerRadius, THError *error = nullptr);

// Writes image as a JPEG file of the best quality, replacing any file at path only once the
// whole file is written. False with *error set (and a log line) when it fails.
bool writeJpeg(const QImage &image, const QString &path, THError *error = nullptr);

}

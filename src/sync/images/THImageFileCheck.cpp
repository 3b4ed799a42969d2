#include "THImageFileCheck.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Pictures larger than this are not images a logbook keeps.
constexpr qint64 kMaximumFileSize = qint64(512) << 20;
constexpr int kMaximumSide = 65535;
// What is read first: a photo's header (its Exif data and thumbnail included) fits.
constexpr qint64 kHeadSize = qint64(256) << 10;

quint32 bigEndian32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Markers without a length field: SOI, EOI, TEM and the restart markers.
bool standaloneMarker(uchar marker)
{
    return marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// Segment by segment to EOI; with headerOnly, to the start of the first scan.
bool jpegIsWhole(const uchar *data, qint64 size, QSize *dimensions, bool headerOnly = false)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    qint64 pos = 2;
    bool inScan = false;
    while (pos < size) {
        if (inScan) {
            // Entropy-coded data: only FF 00 (a stuffed byte) and the restart markers may appear
            // until the next marker.
            const void *hit = std::memchr(data + pos, 0xFF, size_t(size - pos));
            if (!hit)
                return false;
            pos = static_cast<const uchar *>(hit) - data;
            if (pos + 1 >= size)
                return false;
            const uchar next = data[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                pos += next == 0xFF ? 1 : 2;
                continue;
            }
            inScan = false;
        }
        if (pos + 1 >= size || data[pos] != 0xFF)
            return false;
        uchar marker = data[pos + 1];
        while (marker == 0xFF) { // fill bytes
            if (++pos + 1 >= size)
                return false;
            marker = data[pos + 1];
        }
        pos += 2;
        if (marker == 0xD9)
            return true;
        if (standaloneMarker(marker))
            continue;
        if (pos + 2 > size)
            return false;
        const qint64 length = (qint64(data[pos]) << 8) | data[pos + 1];
        if (length < 2 || pos + length > size)
            return false;
        // A start-of-frame segment: precision, height, width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && length >= 7)
            *dimensions = QSize((int(data[pos + 5]) << 8) | data[pos + 6], (int(data[pos + 3]) << 8) | data[pos + 4]);
        pos += length;
        if (marker == 0xDA) {
            if (headerOnly)
                return true;
            inScan = true;
        }
    }
    return false;
}

// The signature and the header chunk, which comes first: width and height.
bool pngHeaderIsWhole(const uchar *data, qint64 size, QSize *dimensions)
{
    static const uchar signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 8 + 8 + 13 || std::memcmp(data, signature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    const quint32 width = bigEndian32(data + 16);
    const quint32 height = bigEndian32(data + 20);
    *dimensions = QSize(width > INT_MAX ? -1 : int(width), height > INT_MAX ? -1 : int(height));
    return true;
}

// Chunk by chunk to IEND.
bool pngIsWhole(const uchar *data, qint64 size, QSize *dimensions)
{
    if (!pngHeaderIsWhole(data, size, dimensions))
        return false;
    qint64 pos = 8;
    while (pos + 12 <= size) {
        const qint64 length = bigEndian32(data + pos);
        if (length > size - pos - 12)
            return false;
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0)
            return true;
        pos += 12 + length;
    }
    return false;
}

bool refuse(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

bool readAt(QFile &file, qint64 pos, uchar *into, qint64 length)
{
    if (!file.seek(pos))
        return false;
    for (qint64 done = 0; done < length;) {
        const qint64 n = file.read(reinterpret_cast<char *>(into) + done, length - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}

bool THImageFileCheck::isWholeImage(const QString &path, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refuse(reason, QStringLiteral("cannot be read"));
    const qint64 size = file.size();
    if (size <= 0 || size > kMaximumFileSize)
        return refuse(reason, QStringLiteral("has an unlikely size (%1 bytes)").arg(size));
    // A buffer kept by the thread: no allocation per file.
    thread_local std::vector<uchar> buffer;
    const qint64 headSize = std::min(size, kHeadSize);
    if (buffer.size() < size_t(headSize))
        buffer.resize(size_t(headSize));
    if (!readAt(file, 0, buffer.data(), headSize))
        return refuse(reason, QStringLiteral("cannot be read"));
    const bool isJpeg = size >= 2 && buffer[0] == 0xFF && buffer[1] == 0xD8;
    const bool isPng = size >= 8 && buffer[0] == 0x89 && buffer[1] == 'P';
    bool whole = false;
    QSize dimensions;
    if ((isJpeg || isPng) && size > headSize) {
        // A copy cut short does not end in the end marker: a large file whose header is sound
        // and whose last bytes are its end marker is whole without reading what lies between.
        // (A JPEG cannot hold FF D9 in its scan data, and a PNG's end chunk is fixed bytes.)
        static const uchar iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        uchar tail[12];
        if (!readAt(file, size - 12, tail, 12))
            return refuse(reason, QStringLiteral("cannot be read"));
        whole = isJpeg ? jpegIsWhole(buffer.data(), headSize, &dimensions, true) && tail[10] == 0xFF && tail[11] == 0xD9
                       : pngHeaderIsWhole(buffer.data(), headSize, &dimensions) && std::memcmp(tail, iend, 12) == 0;
    }
    if (!whole && (isJpeg || isPng)) {
        // The whole walk: small files, bytes after the end marker, a header longer than the
        // first read, or a file that is indeed cut.
        if (buffer.size() < size_t(size))
            buffer.resize(size_t(size));
        if (size > headSize && !readAt(file, headSize, buffer.data() + headSize, size - headSize))
            return refuse(reason, QStringLiteral("cannot be read"));
        whole = isJpeg ? jpegIsWhole(buffer.data(), size, &dimensions) : pngIsWhole(buffer.data(), size, &dimensions);
    } else if (!isJpeg && !isPng) {
        whole = true; // decoded below
    }
    file.close();
    if (!whole)
        return refuse(reason, QStringLiteral("is cut short"));

    if (isJpeg || isPng) {
        if (dimensions.width() <= 0 || dimensions.height() <= 0 || dimensions.width() > kMaximumSide
            || dimensions.height() > kMaximumSide)
            return refuse(reason, QStringLiteral("is not a picture"));
        return true;
    }
    QImageReader reader(path);
    // Other formats have no end marker to look for: they must decode.
    const QImage image = reader.read();
    if (image.isNull() || image.width() > kMaximumSide || image.height() > kMaximumSide)
        return refuse(reason, QStringLiteral("is not a picture"));
    return true;
}

#include "samples/THSampleBlob.h"

#include <QtEndian>

#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 32;
constexpr qsizetype kHeaderSize = 8; // version word and options word

// The optional fields in record order, with their option bit and place in THSample. Every field
// is four bytes, so a record is copied word by word whatever the field's type.
struct Field {
    THSampleOptions bit;
    std::size_t offset;
};
constexpr Field kOptionalFields[] = {
    {THSampleOptionAir, offsetof(THSample, air)},
    {THSampleOptionAir2, offsetof(THSample, air2)},
    {THSampleOptionBPM, offsetof(THSample, bpm)},
    {THSampleOptionNDT, offsetof(THSample, ndt)},
    {THSampleOptionPPO2, offsetof(THSample, ppo2)},
    {THSampleOptionTemp, offsetof(THSample, temp)},
    {THSampleOptionDeco, offsetof(THSample, nextStopDepth)},
    {THSampleOptionTTS, offsetof(THSample, tts)},
};
static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4);

// The places of a record's words in THSample, in record order, for one options value.
struct Layout {
    std::size_t offsets[2 + std::size(kOptionalFields)];
    int count = 0;

    explicit Layout(THSampleOptions options)
    {
        offsets[count++] = offsetof(THSample, time);
        offsets[count++] = offsetof(THSample, depth);
        for (const Field &f : kOptionalFields)
            if (options & f.bit)
                offsets[count++] = f.offset;
    }
    qsizetype bytes() const { return qsizetype(count) * 4; }
};

std::uint32_t wordAt(const char *p)
{
    return qFromLittleEndian<std::uint32_t>(p);
}
void putWord(char *p, std::uint32_t w)
{
    qToLittleEndian<std::uint32_t>(w, p);
}

std::uint32_t fieldWord(const THSample &s, std::size_t offset)
{
    std::uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char *>(&s) + offset, 4);
    return w;
}

void setFieldWord(THSample &s, std::size_t offset, std::uint32_t w)
{
    std::memcpy(reinterpret_cast<char *>(&s) + offset, &w, 4);
}

void encipherBlockAt(char *p)
{
    std::uint32_t v[2] = {wordAt(p), wordAt(p + 4)};
    THSampleBlob::encipher(v, THSampleBlob::kCipherKey);
    putWord(p, v[0]);
    putWord(p + 4, v[1]);
}

void decipherBlockAt(char *p)
{
    std::uint32_t v[2] = {wordAt(p), wordAt(p + 4)};
    THSampleBlob::decipher(v, THSampleBlob::kCipherKey);
    putWord(p, v[0]);
    putWord(p + 4, v[1]);
}

THSampleBlob::ReadResult failure(THSampleBlob::Status status, std::int32_t version = 0)
{
    THSampleBlob::ReadResult r;
    r.status = status;
    r.version = version;
    return r;
}

} // namespace

namespace THSampleBlob {

void encipher(std::uint32_t block[2], const std::array<std::uint32_t, 4> &key)
{
    std::uint32_t v0 = block[0], v1 = block[1], sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        sum += kDelta;
        v0 += ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
        v1 += ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
    }
    block[0] = v0;
    block[1] = v1;
}

void decipher(std::uint32_t block[2], const std::array<std::uint32_t, 4> &key)
{
    std::uint32_t v0 = block[0], v1 = block[1], sum = kDelta * kCycles; // 0xC6EF3720
    for (int i = 0; i < kCycles; ++i) {
        v1 -= ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
        v0 -= ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
        sum -= kDelta;
    }
    block[0] = v0;
    block[1] = v1;
}

qsizetype recordSize(THSampleOptions options)
{
    return 8 + 4 * std::popcount(options & THSampleOptionFieldMask);
}

ReadResult read(QByteArrayView blob)
{
    if (blob.isEmpty())
        return {};
    if (blob.size() < 4)
        return failure(Status::Truncated);
    const auto version = static_cast<std::int32_t>(wordAt(blob.data()));
    if (version == kPlainVersion)
        return readVersion1(blob);
    if (version >= 2 && version <= 4)
        return readVersion2(blob);
    return failure(Status::UnknownVersion, version);
}

ReadResult readVersion1(QByteArrayView blob)
{
    if (blob.size() > kMaximumSize)
        return failure(Status::TooLarge);
    if (blob.isEmpty())
        return {};
    if (blob.size() < 4)
        return failure(Status::Truncated);

    ReadResult r;
    r.version = static_cast<std::int32_t>(wordAt(blob.data()));
    // Whole records only; a few bytes after the last one are ignored.
    const qsizetype count = (blob.size() - 4) / kVersion1RecordSize;
    r.samples.resize(std::size_t(count));
    const char *p = blob.data() + 4;
    for (THSample &s : r.samples) {
        setFieldWord(s, offsetof(THSample, time), wordAt(p));
        setFieldWord(s, offsetof(THSample, depth), wordAt(p + 4));
        setFieldWord(s, offsetof(THSample, air), wordAt(p + 8));
        setFieldWord(s, offsetof(THSample, ndt), wordAt(p + 12));
        setFieldWord(s, offsetof(THSample, ppo2), wordAt(p + 16));
        setFieldWord(s, offsetof(THSample, temp), wordAt(p + 20));
        p += kVersion1RecordSize;
    }
    return r;
}

ReadResult readVersion2(QByteArrayView blob)
{
    if (blob.size() > kMaximumSize)
        return failure(Status::TooLarge);
    // A header and at least the trailer block.
    if (blob.size() < kHeaderSize + kBlockSize)
        return failure(Status::Truncated);

    const auto version = static_cast<std::int32_t>(wordAt(blob.data()));
    const THSampleOptions opts = wordAt(blob.data() + 4);

    // The trailer is the last whole block; bytes after it are ignored.
    const qsizetype blocks = (blob.size() - kHeaderSize) / kBlockSize;
    const qsizetype dataBytes = (blocks - 1) * kBlockSize;
    std::uint32_t trailer[2] = {wordAt(blob.data() + kHeaderSize + dataBytes),
                                wordAt(blob.data() + kHeaderSize + dataBytes + 4)};
    decipher(trailer, kCipherKey);
    const auto plainLength = static_cast<std::int32_t>(trailer[1]);

    // The plain length must fill exactly the blocks before the trailer, and hold whole records.
    // Anything else is a damaged blob or one written under another key: its length cannot be
    // trusted, so nothing of it is read.
    const qsizetype record = recordSize(opts);
    if (plainLength < 0 || (qsizetype(plainLength) + kBlockSize - 1) / kBlockSize != blocks - 1
        || plainLength % record != 0)
        return failure(Status::Damaged, version);

    ReadResult r;
    r.version = version;
    if (plainLength == 0)
        return r;

    std::unique_ptr<char[]> body(new char[std::size_t(dataBytes)]);
    std::memcpy(body.get(), blob.data() + kHeaderSize, std::size_t(dataBytes));
    for (qsizetype at = 0; at < dataBytes; at += kBlockSize)
        decipherBlockAt(body.get() + at);

    const Layout layout(opts);
    r.samples.resize(std::size_t(plainLength / record));
    const char *p = body.get();
    for (THSample &s : r.samples) {
        for (int i = 0; i < layout.count; ++i, p += 4)
            setFieldWord(s, layout.offsets[i], wordAt(p));
    }
    return r;
}

THSampleOptions options(QByteArrayView blob)
{
    if (blob.size() < kHeaderSize)
        return 0;
    // Every version after the plain one carries the word, later ones included.
    const auto version = static_cast<std::int32_t>(wordAt(blob.data()));
    if (version < 2)
        return 0;
    return wordAt(blob.data() + 4);
}

QByteArray writeVersion1(std::span<const THSample> samples)
{
    const qint64 total = 4 + qint64(samples.size()) * kVersion1RecordSize;
    if (total > kMaximumSize)
        return {};
    QByteArray out(qsizetype(total), Qt::Uninitialized);
    char *p = out.data();
    putWord(p, std::uint32_t(kPlainVersion));
    p += 4;
    for (const THSample &s : samples) {
        putWord(p, fieldWord(s, offsetof(THSample, time)));
        putWord(p + 4, fieldWord(s, offsetof(THSample, depth)));
        putWord(p + 8, fieldWord(s, offsetof(THSample, air)));
        putWord(p + 12, fieldWord(s, offsetof(THSample, ndt)));
        putWord(p + 16, fieldWord(s, offsetof(THSample, ppo2)));
        putWord(p + 20, fieldWord(s, offsetof(THSample, temp)));
        p += kVersion1RecordSize;
    }
    return out;
}

QByteArray writeVersion4(std::span<const THSample> samples, THSampleOptions options)
{
    const Layout layout(options);
    const qint64 plainLength = qint64(samples.size()) * layout.bytes();
    const qint64 dataBytes = (plainLength + kBlockSize - 1) / kBlockSize * kBlockSize;
    const qint64 total = kHeaderSize + dataBytes + kBlockSize;
    if (total > kMaximumSize)
        return {};

    QByteArray out(qsizetype(total), Qt::Uninitialized);
    char *base = out.data();
    putWord(base, std::uint32_t(kCurrentVersion));
    putWord(base + 4, options);

    char *body = base + kHeaderSize;
    char *p = body;
    for (const THSample &s : samples)
        for (int i = 0; i < layout.count; ++i, p += 4)
            putWord(p, fieldWord(s, layout.offsets[i]));
    std::memset(p, 0, std::size_t(dataBytes - plainLength));
    putWord(body + dataBytes, 0);
    putWord(body + dataBytes + 4, std::uint32_t(plainLength));

    for (qint64 at = 0; at <= dataBytes; at += kBlockSize)
        encipherBlockAt(body + at);
    return out;
}

}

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

// The cipher over many blocks at once. TEA's 32 cycles are one long chain of dependent steps
// within a block, but blocks are independent of each other: eight (sixteen) are worked on side by
// side in the lanes of a vector, and two such groups at a time so that the processor always has
// work that does not wait. Where the processor offers AVX-512 the blocks go sixteen to a vector
// through a build of their own; else, where it offers AVX2, a second build of the eight-lane
// functions is chosen when the program starts; elsewhere the vectors are worked in narrower
// halves.
using Lanes = std::uint32_t __attribute__((vector_size(32)));
using WideLanes = std::uint32_t __attribute__((vector_size(64)));

// (Not in sanitizer builds, whose checks must not run before they are set up, as the code that
// chooses a build at start-up would.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)                  \
    && !defined(__SANITIZE_THREAD__)
#define TH_CIPHER_CLONES __attribute__((target_clones("avx2", "default")))
#define TH_CIPHER_WIDE 1
#else
#define TH_CIPHER_CLONES
#define TH_CIPHER_WIDE 0
#endif

// The helpers below are inlined into each build of the functions, so that they are compiled for
// its processor too.
#define TH_CIPHER_INLINE inline __attribute__((always_inline))

#if defined(__clang__)
#define TH_SHUFFLE(Type, a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define TH_SHUFFLE(Type, a, b, ...) __builtin_shuffle(a, b, Type{__VA_ARGS__})
#endif

// Blocks from p, as many as V has lanes: their first words in v0, their second words in v1 (the
// bytes are little-endian words, as the processor's own where this runs; see kVectorised).
TH_CIPHER_INLINE void loadLanes(const char *p, Lanes &v0, Lanes &v1)
{
    Lanes a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + sizeof a, sizeof b);
    v0 = TH_SHUFFLE(Lanes, a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    v1 = TH_SHUFFLE(Lanes, a, b, 1, 3, 5, 7, 9, 11, 13, 15);
}

TH_CIPHER_INLINE void storeLanes(char *p, Lanes v0, Lanes v1)
{
    const Lanes a = TH_SHUFFLE(Lanes, v0, v1, 0, 8, 1, 9, 2, 10, 3, 11);
    const Lanes b = TH_SHUFFLE(Lanes, v0, v1, 4, 12, 5, 13, 6, 14, 7, 15);
    std::memcpy(p, &a, sizeof a);
    std::memcpy(p + sizeof a, &b, sizeof b);
}

TH_CIPHER_INLINE void loadLanes(const char *p, WideLanes &v0, WideLanes &v1)
{
    WideLanes a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + sizeof a, sizeof b);
    v0 = TH_SHUFFLE(WideLanes, a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    v1 = TH_SHUFFLE(WideLanes, a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
}

TH_CIPHER_INLINE void storeLanes(char *p, WideLanes v0, WideLanes v1)
{
    const WideLanes a = TH_SHUFFLE(WideLanes, v0, v1, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const WideLanes b = TH_SHUFFLE(WideLanes, v0, v1, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    std::memcpy(p, &a, sizeof a);
    std::memcpy(p + sizeof a, &b, sizeof b);
}

constexpr bool kVectorised = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

template <typename V> constexpr qsizetype kLanesOf = qsizetype(sizeof(V) / sizeof(std::uint32_t));

// TEA on the blocks of `groups` groups (of as many blocks as V has lanes) at p, the groups
// worked together.
template <bool Encipher, int Groups, typename V> TH_CIPHER_INLINE void cipherGroups(char *p)
{
    constexpr qsizetype kGroupBytes = kLanesOf<V> * THSampleBlob::kBlockSize;
    const std::array<std::uint32_t, 4> &key = THSampleBlob::kCipherKey;
    const V k0 = V{} + key[0], k1 = V{} + key[1], k2 = V{} + key[2], k3 = V{} + key[3];
    V v0[Groups], v1[Groups];
    for (int g = 0; g < Groups; ++g)
        loadLanes(p + g * kGroupBytes, v0[g], v1[g]);
    if constexpr (Encipher) {
        V sum = V{};
        for (int i = 0; i < kCycles; ++i) {
            sum += kDelta;
            for (int g = 0; g < Groups; ++g)
                v0[g] += ((v1[g] << 4) + k0) ^ (v1[g] + sum) ^ ((v1[g] >> 5) + k1);
            for (int g = 0; g < Groups; ++g)
                v1[g] += ((v0[g] << 4) + k2) ^ (v0[g] + sum) ^ ((v0[g] >> 5) + k3);
        }
    } else {
        V sum = V{} + kDelta * kCycles;
        for (int i = 0; i < kCycles; ++i) {
            for (int g = 0; g < Groups; ++g)
                v1[g] -= ((v0[g] << 4) + k2) ^ (v0[g] + sum) ^ ((v0[g] >> 5) + k3);
            for (int g = 0; g < Groups; ++g)
                v0[g] -= ((v1[g] << 4) + k0) ^ (v1[g] + sum) ^ ((v1[g] >> 5) + k1);
            sum -= kDelta;
        }
    }
    for (int g = 0; g < Groups; ++g)
        storeLanes(p + g * kGroupBytes, v0[g], v1[g]);
}

template <bool Encipher> TH_CIPHER_INLINE void cipherOne(char *p)
{
    std::uint32_t v[2] = {wordAt(p), wordAt(p + 4)};
    if constexpr (Encipher)
        THSampleBlob::encipher(v, THSampleBlob::kCipherKey);
    else
        THSampleBlob::decipher(v, THSampleBlob::kCipherKey);
    putWord(p, v[0]);
    putWord(p + 4, v[1]);
}

template <bool Encipher> TH_CIPHER_INLINE void cipherBlocks(char *p, qsizetype count)
{
    constexpr qsizetype kLanes = kLanesOf<Lanes>;
    qsizetype done = 0;
    if constexpr (kVectorised) {
        for (; done + 2 * kLanes <= count; done += 2 * kLanes)
            cipherGroups<Encipher, 2, Lanes>(p + done * THSampleBlob::kBlockSize);
        for (; done + kLanes <= count; done += kLanes)
            cipherGroups<Encipher, 1, Lanes>(p + done * THSampleBlob::kBlockSize);
    }
    for (; done < count; ++done)
        cipherOne<Encipher>(p + done * THSampleBlob::kBlockSize);
}

TH_CIPHER_CLONES void encipherNarrow(char *p, qsizetype count)
{
    cipherBlocks<true>(p, count);
}

TH_CIPHER_CLONES void decipherNarrow(char *p, qsizetype count)
{
    cipherBlocks<false>(p, count);
}

#if TH_CIPHER_WIDE
// The runs of 32 blocks at p, sixteen to a vector; answers how many blocks it did.
template <bool Encipher> __attribute__((target("avx512f"))) qsizetype cipherWide(char *p, qsizetype count)
{
    constexpr qsizetype kRun = 2 * kLanesOf<WideLanes>;
    qsizetype done = 0;
    for (; done + kRun <= count; done += kRun)
        cipherGroups<Encipher, 2, WideLanes>(p + done * THSampleBlob::kBlockSize);
    return done;
}

bool hasWideVectors()
{
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}
#endif

// Enciphers (deciphers) count whole blocks at p in place, each alone.
template <bool Encipher> void cipherAll(char *p, qsizetype count)
{
    qsizetype done = 0;
#if TH_CIPHER_WIDE
    if (kVectorised && hasWideVectors())
        done = cipherWide<Encipher>(p, count);
#endif
    if constexpr (Encipher)
        encipherNarrow(p + done * THSampleBlob::kBlockSize, count - done);
    else
        decipherNarrow(p + done * THSampleBlob::kBlockSize, count - done);
}

void encipherBlocks(char *p, qsizetype count)
{
    cipherAll<true>(p, count);
}

void decipherBlocks(char *p, qsizetype count)
{
    cipherAll<false>(p, count);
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
    decipherBlocks(body.get(), dataBytes / kBlockSize);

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

bool holdsField(QByteArrayView blob, THSampleOption option)
{
    if (blob.size() < 4)
        return false;
    const auto version = static_cast<std::int32_t>(wordAt(blob.data()));
    if (version == kPlainVersion)
        return (option & kVersion1Fields) != 0;
    return (options(blob) & option) != 0;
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

    encipherBlocks(body, qsizetype(dataBytes / kBlockSize) + 1);
    return out;
}

}

// The stored profile format: bytes built here from the layout, independently of the writer.
#include "samples/THSampleBlob.h"
#include "samples/THSampleUtils.h"
#include "samples/THUtilities+Samples.h"

#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Little-endian words appended by hand.
struct Bytes {
    QByteArray data;
    Bytes &u32(std::uint32_t w)
    {
        // Shifting and masking puts the low byte first whatever the byte order of the machine, so
        // 0x00000104 is appended as 04 01 00 00. Each appender returns the object itself, which
        // lets a record be written as one chain.
        for (int i = 0; i < 4; ++i)
            data.append(char((w >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes &i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    // The bit pattern is copied rather than the value converted, so -0.0f goes out as 0x80000000
    // and infinities and denormals survive unchanged.
    Bytes &f32(float f) { return u32(std::bit_cast<std::uint32_t>(f)); }
};

std::uint32_t wordAt(const QByteArray &b, qsizetype at)
{
    std::uint32_t w = 0;
    // Each byte passes through uint8_t before it is widened. Where char is signed, a byte of 0x80
    // or more would otherwise extend its sign and set every higher bit of the word.
    for (int i = 0; i < 4; ++i)
        w |= std::uint32_t(std::uint8_t(b[at + i])) << (8 * i);
    return w;
}

void putWord(QByteArray &b, qsizetype at, std::uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((w >> (8 * i)) & 0xFF);
}

// Enciphers (or deciphers) every whole 8-byte block of bytes from offset on, each alone.
QByteArray blockwise(QByteArray bytes, qsizetype from, bool encipher,
                     const std::array<std::uint32_t, 4> &key = THSampleBlob::kCipherKey)
{
    // The condition stops before a last partial block, so up to seven trailing bytes are returned
    // as they came. The blocks are not chained: changing one affects no other, which the trailer
    // tests rely on.
    for (qsizetype at = from; at + 8 <= bytes.size(); at += 8) {
        std::uint32_t v[2] = {wordAt(bytes, at), wordAt(bytes, at + 4)};
        encipher ? THSampleBlob::encipher(v, key) : THSampleBlob::decipher(v, key);
        putWord(bytes, at, v[0]);
        putWord(bytes, at + 4, v[1]);
    }
    return bytes;
}

THSample sample(float time, float depth, float air, float air2, std::int32_t bpm, std::int32_t ndt, float ppo2,
                float temp, float nextStopDepth, std::int32_t tts)
{
    THSample s;
    s.time = time;
    s.depth = depth;
    s.air = air;
    s.air2 = air2;
    s.bpm = bpm;
    s.ndt = ndt;
    s.ppo2 = ppo2;
    s.temp = temp;
    s.nextStopDepth = nextStopDepth;
    s.tts = tts;
    return s;
}

// Every field set, with values whose bit patterns differ, including awkward floats.
std::vector<THSample> fullSamples()
{
    // Other tests depend on these values. The first sample has time 0 and depth 0, so its first
    // block is eight zero bytes, which matters when a blob is cut short. The second serves as the
    // single-sample case, and the last puts INT_MAX and INT_MIN into the integer fields.
    return {
        sample(0, 0, 3000, 2900, 72, 99, 0.21f, 24.5f, 0, 0),
        sample(10, 12.25f, 2950.5f, 2890, 95, 45, 1.1f, 23.75f, 3, 7),
        sample(20, -0.0f, 2900, 2880, -1, -7, std::numeric_limits<float>::infinity(), -1.5f, 6, 12),
        sample(30.5f, 1e-40f, 1, 2, INT_MAX, INT_MIN, 1.4f, 0, 9, 1),
    };
}

// A profile long enough that its blocks are enciphered many at a time, with a remainder: n
// samples of every field, each value different.
std::vector<THSample> longSamples(int n)
{
    std::vector<THSample> samples;
    for (int i = 0; i < n; ++i)
        samples.push_back(sample(float(i * 2), float(i % 40) + 0.25f, 3000.0f - float(i), 2900.0f - float(i), 60 + i,
                                 99 - i, 1.0f + float(i) / 100, 20.0f + float(i % 7), float(i % 3) * 3, i % 30));
    return samples;
}

// The plain record of a sample in the documented order: time, depth, then the flagged fields.
void appendRecord(Bytes &b, const THSample &s, THSampleOptions o)
{
    // The record order is not the order of the option bits: air2 (0x20) comes straight after air
    // (0x01) and before bpm (0x02). Options 0xA6 therefore give time, depth, air2, bpm, ndt and
    // tts, 24 bytes in all. The masks are literal numbers, so a changed constant in the header
    // would not silently change the expected bytes.
    b.f32(s.time).f32(s.depth);
    if (o & 0x01)
        b.f32(s.air);
    if (o & 0x20)
        b.f32(s.air2);
    if (o & 0x02)
        b.i32(s.bpm);
    if (o & 0x04)
        b.i32(s.ndt);
    if (o & 0x08)
        b.f32(s.ppo2);
    if (o & 0x10)
        b.f32(s.temp);
    if (o & 0x40)
        b.f32(s.nextStopDepth);
    if (o & 0x80)
        b.i32(s.tts);
}

// The plain body of a version 2-4 blob: records, zero padding to whole blocks, trailer (0, n).
QByteArray plainBody(const std::vector<THSample> &samples, THSampleOptions o)
{
    Bytes b;
    for (const THSample &s : samples)
        appendRecord(b, s, o);
    // The length is taken before the padding goes in, because the trailer counts record bytes
    // only. One sample with air gives n = 12, four zero bytes bring the data to 16, and the
    // trailer brings the body to 24.
    const auto n = std::uint32_t(b.data.size());
    while (b.data.size() % 8)
        b.data.append('\0');
    b.u32(0).u32(n);
    return b.data;
}

QByteArray expectedVersion4(const std::vector<THSample> &samples, THSampleOptions o, std::int32_t version = 4)
{
    // The header stays in the clear and is joined on after enciphering, which is why the cipher
    // starts at offset 0 of the body. Passing another version changes the first word alone, so
    // tests can put any version number on the same layout.
    Bytes header;
    header.i32(version).u32(o);
    return header.data + blockwise(plainBody(samples, o), 0, true);
}

// What a reader gives back: the flagged fields, every other field zero.
THSample keptFields(const THSample &s, THSampleOptions o)
{
    THSample k;
    k.time = s.time;
    k.depth = s.depth;
    if (o & 0x01)
        k.air = s.air;
    if (o & 0x20)
        k.air2 = s.air2;
    if (o & 0x02)
        k.bpm = s.bpm;
    if (o & 0x04)
        k.ndt = s.ndt;
    if (o & 0x08)
        k.ppo2 = s.ppo2;
    if (o & 0x10)
        k.temp = s.temp;
    if (o & 0x40)
        k.nextStopDepth = s.nextStopDepth;
    if (o & 0x80)
        k.tts = s.tts;
    return k;
}

// Compares bit patterns, so that -0.0, denormals and infinities count.
bool sameBits(const std::vector<THSample> &a, const std::vector<THSample> &b)
{
    // The comparison covers whole structs, so a field that the options leave out must come back
    // exactly as keptFields has it. The check for empty keeps memcmp away from the null pointers
    // an empty vector may return.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(THSample)) == 0);
}

std::uint32_t hexWord(const char *hex)
{
    return std::uint32_t(std::strtoul(hex, nullptr, 16));
}

// Published TEA test vectors (Needham and Wheeler's reference code, as collected in the
// Catacomb library's test set): 128-bit key, 64-bit plaintext and ciphertext, each written as
// big-endian words: k[0] is the first eight hex digits, v[0] the first eight of the block.
TEST(SampleBlob, CipherMatchesPublishedTestVectors)
{
    struct Vector {
        const char *key, *plain, *cipher;
    };
    const Vector vectors[] = {
        {"00000000000000000000000000000000", "0000000000000000", "41ea3a0a94baa940"},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffff", "319bbefb016abdb2"},
        {"00112233445566778899aabbccddeeff", "0123456789abcdef", "126c6b92c0653a3e"},
        {"00112233445566778899aabbccddeeff", "67452301efcdab89", "d667cc4e10bf6eb0"},
        {"00112233445566778899aabbccddeeff", "b3e551c7d8378a6c", "db21fb2a3118e62d"},
        {"d94576cd1a5f99e4155dc7bec5d33df2", "d51399607f7aa9d7", "7d1eb12827ef2121"},
        {"07ef12bc9d06d7da20131116b665e335", "10b233473624ccd3", "ae694e579daeff54"},
        {"c6462b48afd604b75fcc455506ffd411", "3b905e951e4fafe7", "d9633fcf13c30394"},
        {"be195f703d6fec2232cd0890c981b27d", "15b623d1fa2df9df", "916ffcb1abaf086b"},
        {"5b8410f7a9eb92da120810c56fcaf8c9", "7c1035940696d91d", "460aa2db964b580c"},
    };
    auto words = [](const char *hex, std::uint32_t *out, int count) {
        // Every eight digits are copied into a string of their own, since strtoul would otherwise
        // run on through the rest of the key. The temporary string lives until the call that reads
        // it has returned.
        for (int i = 0; i < count; ++i)
            out[i] = hexWord(std::string(hex + 8 * i, 8).c_str());
    };
    for (const Vector &v : vectors) {
        std::array<std::uint32_t, 4> key{};
        std::uint32_t plain[2], cipher[2], block[2];
        words(v.key, key.data(), 4);
        words(v.plain, plain, 2);
        words(v.cipher, cipher, 2);

        std::memcpy(block, plain, sizeof block);
        // Both functions work in place, so the block now holds the ciphertext, and deciphering
        // that same block has to bring the plaintext back. This checks each direction against the
        // vectors and not only against the other.
        THSampleBlob::encipher(block, key);
        EXPECT_EQ(block[0], cipher[0]) << v.key << " " << v.plain;
        EXPECT_EQ(block[1], cipher[1]) << v.key << " " << v.plain;
        THSampleBlob::decipher(block, key);
        EXPECT_EQ(block[0], plain[0]) << v.key << " " << v.plain;
        EXPECT_EQ(block[1], plain[1]) << v.key << " " << v.plain;
    }
}

TEST(SampleBlob, Version1BytesBothWays)
{
    const std::vector<THSample> samples = fullSamples();
    Bytes expected;
    expected.i32(1);
    // Version 1 has no options word, cipher or trailer: a 4-byte version is followed by 24-byte
    // records with a fixed choice of fields. Here ndt follows air directly, and air2, bpm,
    // nextStopDepth and tts are not stored.
    for (const THSample &s : samples)
        expected.f32(s.time).f32(s.depth).f32(s.air).i32(s.ndt).f32(s.ppo2).f32(s.temp);

    const QByteArray written = THUtilities::sampleDataForArrayOfSamples(samples);
    EXPECT_EQ(written.toHex(' '), expected.data.toHex(' '));

    std::vector<THSample> kept;
    for (const THSample &s : samples) {
        THSample k = keptFields(s, THSampleOptionAir | THSampleOptionNDT | THSampleOptionPPO2 | THSampleOptionTemp);
        kept.push_back(k);
    }
    // The reader is given the hand-built bytes, not the writer's output, so a mistake made alike
    // in both could not cancel out.
    EXPECT_TRUE(sameBits(THSampleUtils::sampleArrayFromData(expected.data), kept));
    EXPECT_EQ(THSampleUtils::optionsFromData(expected.data), 0u);

    EXPECT_EQ(THUtilities::sampleDataForArrayOfSamples({}).toHex(), QByteArray("01000000"));
    EXPECT_TRUE(THSampleUtils::sampleArrayFromData(QByteArray::fromHex("01000000")).empty());
}

TEST(SampleBlob, Version4BytesBothWays)
{
    const std::vector<THSample> full = fullSamples();
    struct Case {
        const char *name;
        std::vector<THSample> samples;
        THSampleOptions options;
        qsizetype size; // of the whole blob
    };
    // Each size is 8 bytes of header, the data padded to whole blocks, and 8 of trailer. A record
    // takes 8 bytes plus 4 for each field chosen by the low eight bits: 0xFF gives 40, while
    // 0x1310 gives only 12 because temp (0x10) is its one effective bit. The block counts in the
    // long cases include the trailer, so 15 samples of 8 bytes make 16 blocks.
    const Case cases[] = {
        {"empty list", {}, 0x1F, 16},
        {"time and depth only", full, 0x00, 8 + 4 * 8 + 8},
        {"every field", full, 0xFF, 8 + 4 * 40 + 8},
        {"one sample, air: 12 bytes padded to 16", {full[1]}, 0x01, 32},
        {"bits above 0x80 are kept but choose nothing", full, 0x1310, 8 + 4 * 12 + 8},
        {"odd selection", full, 0xA6, 8 + 4 * 24 + 8},
        // 185 data blocks and the trailer: runs of thirty-two (on processors with AVX-512),
        // sixteen and eight blocks, and two alone.
        {"a long profile", longSamples(37), 0xFF, 8 + 37 * 40 + 8},
        {"sixteen blocks with the trailer: one run exactly", longSamples(15), 0x00, 8 + 15 * 8 + 8},
        {"thirty-two blocks with the trailer: one wide run exactly", longSamples(31), 0x00, 8 + 31 * 8 + 8},
        {"forty-eight blocks: a wide run, then sixteen", longSamples(47), 0x00, 8 + 47 * 8 + 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray expected = expectedVersion4(c.samples, c.options);
        // This checks the hand-built blob before anything is compared with it. A failed ASSERT
        // leaves the whole test, so later cases would not run.
        ASSERT_EQ(expected.size(), c.size);

        EXPECT_EQ(THSampleUtils::sampleDataForArrayOfSamples(c.samples, c.options).toHex(' '), expected.toHex(' '));

        std::vector<THSample> kept;
        for (const THSample &s : c.samples)
            kept.push_back(keptFields(s, c.options));
        EXPECT_TRUE(sameBits(THSampleUtils::sampleArrayFromData(expected), kept));
        // The options come back in full, including bits such as 0x1300 that select no field.
        EXPECT_EQ(THSampleUtils::optionsFromData(expected), c.options);
    }
}

TEST(SampleBlob, Versions2And3ShareTheLayout)
{
    const std::vector<THSample> full = fullSamples();
    for (std::int32_t version : {2, 3}) {
        // Only the reader is tried here. Apart from the version word, the bytes are those of a
        // version 4 blob with the same samples and options.
        const QByteArray blob = expectedVersion4(full, 0x5D, version);
        std::vector<THSample> kept;
        for (const THSample &s : full)
            kept.push_back(keptFields(s, 0x5D));
        EXPECT_TRUE(sameBits(THSampleUtils::sampleArrayFromData(blob), kept)) << version;
        EXPECT_EQ(THSampleUtils::optionsFromData(blob), 0x5Du) << version;
    }
}

TEST(SampleBlob, EveryOptionSelectionRoundTrips)
{
    const std::vector<THSample> full = fullSamples();
    for (THSampleOptions o = 0; o <= 0xFF; ++o) {
        std::vector<THSample> kept;
        for (const THSample &s : full)
            kept.push_back(keptFields(s, o));
        const QByteArray blob = THSampleUtils::sampleDataForArrayOfSamples(full, o);
        // The expected size rounds the data up to whole blocks. With four samples the rounding
        // changes nothing, as four records of a multiple of 4 bytes always fill whole blocks:
        // options 0x01 give 4 * 12 = 48. Padding is covered by the single-sample case of the
        // version 4 test.
        ASSERT_EQ(blob.size(), 8 + (4 * THSampleBlob::recordSize(o) + 7) / 8 * 8 + 8) << o;
        EXPECT_TRUE(sameBits(THSampleUtils::sampleArrayFromData(blob), kept)) << o;
    }
}

// A blob kept from when the format was fixed. Stored logbooks hold blobs like it, so the writer
// must keep producing it and the reader keep reading it (this pins the cipher key as well).
TEST(SampleBlob, StoredFixtureStillReadsAndIsReproduced)
{
    QFile file(THTest::testFixture(QStringLiteral("samples/version4-options5d.hex")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray hex;
    // Lines starting with # are comments in the fixture and are dropped before decoding, since hex
    // digits among their words would be taken as data. Other characters that are not hex digits
    // are skipped by fromHex.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.startsWith('#'))
            hex += line;
    const QByteArray blob = QByteArray::fromHex(hex);
    // Options 0x5D choose five fields, so a record has 28 bytes. Three records make 84, padded to
    // 88, and header and trailer add 16.
    ASSERT_EQ(blob.size(), 104);

    // The fields outside 0x5D, namely air2, bpm and tts, are 0 here because the reader leaves them
    // so. That lets the same list serve as the expected result and as the writer's input.
    const std::vector<THSample> stored = {
        sample(0, 0, 3000, 0, 0, 99, 0.21f, 24.5f, 0, 0),
        sample(10, 12.25f, 2950.5f, 0, 0, 45, 1.1f, 23.75f, 3, 0),
        sample(20, 6, 2900, 0, 0, -7, 1.4f, -1.5f, 6, 0),
    };
    EXPECT_TRUE(sameBits(THSampleUtils::sampleArrayFromData(blob), stored));
    EXPECT_EQ(THSampleUtils::sampleDataForArrayOfSamples(stored, 0x5D), blob);
}

TEST(SampleBlob, OptionsOfABlob)
{
    const QByteArray v4 = expectedVersion4({}, 0x1FF);
    // An options word needs a whole 8-byte header and a version of 2 or more. Seven bytes are too
    // few, and versions 1 and -4 give 0 although the second word holds 0x22.
    const std::pair<QByteArray, THSampleOptions> cases[] = {
        {QByteArray(), 0},
        {v4.left(7), 0},
        {v4, 0x1FF},
        {expectedVersion4({}, 0x22, 2), 0x22},
        {expectedVersion4({}, 0x22, 5), 0x22}, // a later version still carries the word
        {expectedVersion4({}, 0x22, -4), 0},
        {expectedVersion4({}, 0x22, 1), 0},
    };
    for (const auto &[blob, options] : cases)
        EXPECT_EQ(THSampleUtils::optionsFromData(blob), options) << blob.toHex().constData();
}

TEST(SampleBlob, AFieldIsHeldByEveryVersion1RecordOrByTheOptionsWord)
{
    // None of these blobs holds a sample, so the answer has to come from the header: the fixed
    // field list for version 1, the options word for version 4, and false when there are no bytes.
    const QByteArray v1 = THSampleBlob::writeVersion1({});
    EXPECT_TRUE(THSampleBlob::holdsField(v1, THSampleOptionTemp));
    EXPECT_FALSE(THSampleBlob::holdsField(v1, THSampleOptionBPM));
    EXPECT_TRUE(THSampleBlob::holdsField(expectedVersion4({}, 0x11), THSampleOptionTemp));
    EXPECT_FALSE(THSampleBlob::holdsField(expectedVersion4({}, 0x01), THSampleOptionTemp));
    EXPECT_FALSE(THSampleBlob::holdsField(QByteArray(), THSampleOptionTemp));
}

TEST(SampleBlob, UnknownVersionsAreLoggedAndReadAsNothing)
{
    for (std::int32_t version : {0, 5, -1, INT_MIN}) {
        // A fresh capture for each version means the comparison below demands exactly one line,
        // carrying that version. The rest of the blob is valid version 4 data, so the version word
        // alone causes the refusal.
        THTest::LogCapture log;
        QByteArray blob = expectedVersion4(fullSamples(), 0x01);
        putWord(blob, 0, std::uint32_t(version));
        EXPECT_TRUE(THSampleUtils::sampleArrayFromData(blob).empty());
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[Samples] Invalid Profile Version: %1").arg(version)});
    }
}

TEST(SampleBlob, TruncatedVersion1KeepsWholeRecords)
{
    const std::vector<THSample> full = fullSamples();
    const QByteArray blob = THUtilities::sampleDataForArrayOfSamples(full);
    THTest::LogCapture log;
    for (qsizetype length = 0; length <= blob.size(); ++length) {
        const THSampleBlob::ReadResult r = THSampleBlob::read(blob.left(length));
        // One to three bytes cannot hold the version word and count as truncated. No bytes at all
        // is a valid empty profile.
        if (length > 0 && length < 4) {
            EXPECT_EQ(r.status, THSampleBlob::Status::Truncated) << length;
            EXPECT_TRUE(r.samples.empty()) << length;
            continue;
        }
        EXPECT_EQ(r.status, THSampleBlob::Status::Ok) << length;
        // Integer division drops an incomplete last record: 51 bytes hold one whole record and 52
        // hold two.
        const qsizetype whole = length < 4 ? 0 : (length - 4) / 24;
        ASSERT_EQ(qsizetype(r.samples.size()), whole) << length;
        for (qsizetype i = 0; i < whole; ++i)
            EXPECT_EQ(r.samples[i], keptFields(full[i], 0x1D)) << length;
    }
}

TEST(SampleBlob, TruncatedVersion4ReadsNothing)
{
    const QByteArray blob = THSampleUtils::sampleDataForArrayOfSamples(fullSamples(), 0xFF);
    THTest::LogCapture log;
    for (qsizetype length = 1; length < blob.size(); ++length) {
        const THSampleBlob::ReadResult r = THSampleBlob::read(blob.left(length));
        EXPECT_TRUE(r.samples.empty()) << length;
        // Cut after its first block, a profile that starts at time 0 and depth 0 looks exactly
        // like the blob of an empty list; every longer cut is recognised as damaged.
        if (length >= 24) {
            EXPECT_EQ(r.status, THSampleBlob::Status::Damaged) << length;
        }
        EXPECT_TRUE(THSampleUtils::sampleArrayFromData(blob.left(length)).empty()) << length;
    }
    // A few stray bytes after the last whole block do not matter.
    for (int extra = 1; extra < 8; ++extra)
        EXPECT_EQ(THSampleUtils::sampleArrayFromData(blob + QByteArray(extra, '\x5A')).size(), 4u) << extra;
}

TEST(SampleBlob, TrailersThatDisagreeWithTheDataAreRefused)
{
    // Three records of 12 bytes (options 0x01): 36 plain bytes in 5 blocks, then the trailer.
    std::vector<THSample> three = fullSamples();
    // Dropping the fourth sample leaves 36 record bytes, which need 4 bytes of padding. The
    // trailer then starts at offset 40, with its length word at 44.
    three.pop_back();
    const QByteArray plain = plainBody(three, 0x01);
    ASSERT_EQ(plain.size(), 48);
    struct Case {
        const char *name;
        std::uint32_t first, length;
    };
    // The first word stays 0 throughout, so only the length can cause the refusal. A length of 24
    // fills three blocks where five are stored. A length of 34 does round up to five blocks, but
    // it is not a multiple of the 12-byte record.
    const Case cases[] = {
        {"negative length", 0, std::uint32_t(-12)},
        {"largest length", 0, 0x7FFFFFFF},
        {"length past the data", 0, 48},
        {"length of fewer blocks than stored", 0, 24},
        {"zero length with data behind it", 0, 0},
        {"length that splits a record", 0, 34},
    };
    for (const Case &c : cases) {
        QByteArray body = plain;
        putWord(body, 40, c.first);
        putWord(body, 44, c.length);
        const QByteArray blob = Bytes().i32(4).u32(0x01).data + blockwise(body, 0, true);
        THTest::LogCapture log;
        const THSampleBlob::ReadResult r = THSampleBlob::read(blob);
        EXPECT_EQ(r.status, THSampleBlob::Status::Damaged) << c.name;
        EXPECT_TRUE(THSampleUtils::sampleArrayFromData(blob).empty()) << c.name;
        // The line count covers both calls above, so reading a damaged blob in these two ways must
        // log one line in total, not one for each call.
        EXPECT_EQ(log.lines().size(), 1) << c.name;
    }

    // The same blob enciphered under another key, and with its trailer bytes disturbed.
    const std::array<std::uint32_t, 4> otherKey = {1, 2, 3, 4};
    const QByteArray foreign = Bytes().i32(4).u32(0x01).data + blockwise(plain, 0, true, otherKey);
    EXPECT_EQ(THSampleBlob::read(foreign).status, THSampleBlob::Status::Damaged);
    QByteArray disturbed = expectedVersion4(three, 0x01);
    // The changed byte lies in the last enciphered block. Flipping one bit of ciphertext scrambles
    // both words of that block when it is deciphered, while the record blocks before it still
    // decipher correctly.
    disturbed[disturbed.size() - 3] = char(disturbed[disturbed.size() - 3] ^ 0x10);
    EXPECT_EQ(THSampleBlob::read(disturbed).status, THSampleBlob::Status::Damaged);
}

TEST(SampleBlob, OversizedBlobsAreRefused)
{
    THTest::LogCapture log;
    for (std::int32_t version : {1, 4}) {
        QByteArray blob(THSampleBlob::kMaximumSize + 8, '\0');
        putWord(blob, 0, std::uint32_t(version));
        const THSampleBlob::ReadResult r = THSampleBlob::read(blob);
        EXPECT_EQ(r.status, THSampleBlob::Status::TooLarge) << version;
        EXPECT_TRUE(r.samples.empty());
    }
    // The largest accepted size still reads.
    QByteArray largest(THSampleBlob::kMaximumSize, '\0');
    // Version 1 is used because zero bytes are valid plain records there, whereas version 4 would
    // need an enciphered trailer. The division drops any bytes left over after the last whole
    // record.
    putWord(largest, 0, 1);
    EXPECT_EQ(THSampleBlob::read(largest).samples.size(), std::size_t((THSampleBlob::kMaximumSize - 4) / 24));
}

}

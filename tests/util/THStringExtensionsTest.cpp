/*
 * Checks the text helpers and the saved record of a split view, largely through tables of inputs
 * with expected results. Each table loop prints the failing input and goes on, so one run shows
 * every bad row. The entity, comparison and number tests work on strings alone. The path test
 * needs a real folder, and the split view test writes one key to the shared settings and removes
 * it again.
 */
#include "util/THSplitViewAutosave.h"
#include "util/THStringExtensions.h"

#include "platform/THSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

// The rows fix what must happen at the edges of decoding. 1114112 is 0x110000, one past the last
// code point U+10FFFF, and D800 is half of a surrogate pair, so both stay as text. An ampersand
// that starts no reference is kept without hiding the next one: "&&amp;&" gives "&&&".
TEST(StringEntities, DecodeTable)
{
    const struct {
        const char *in; // UTF-8
        const char *out; // UTF-8
    } cases[] = {
        {"no references at all", "no references at all"},
        {"a & b", "a & b"},
        {"&eacute;t&eacute;", "\u00e9t\u00e9"},
        {"&Eacute;&eacute;", "\u00c9\u00e9"},
        {"&nbsp;|&yuml;|&frac34;|&THORN;", "\u00a0|\u00ff|\u00be|\u00de"},
        {"&EACUTE;", "&EACUTE;"}, // names match exactly
        {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
        {"&#65;&#x41;&#X41;&#0065;", "AAAA"},
        {"&#233;t&#xE9;", "\u00e9t\u00e9"},
        // Characters beyond U+FFFF decode whole (both halves of the pair).
        {"&#128032;", "\U0001F420"},
        {"&#x1F420; fish", "\U0001F420 fish"},
        // Each reference is decoded once.
        {"&amp;lt;", "&lt;"},
        {"&amp;#65;", "&#65;"},
        {"&amp;amp;", "&amp;"},
        // References that name no character stay as they are.
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#1114112;", "&#1114112;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&#12a;", "&#12a;"},
        {"&#65", "&#65"},
        {"&unknown;", "&unknown;"},
        {"&;", "&;"},
        {"&&amp;&", "&&&"},
        {"fish &amp chips;", "fish &amp chips;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(THStringExtensions::decodeHTMLCharacterEntities(QString::fromUtf8(c.in)), QString::fromUtf8(c.out))
            << c.in;
}

TEST(StringEntities, EncodeEscapesEachMarkupCharacterOnce)
{
    EXPECT_EQ(THStringExtensions::encodeHTMLCharacterEntities("Fish & <Chips>"), "Fish &amp; &lt;Chips&gt;");
    // The ampersands that escaping itself inserts must not be escaped again. If "<" were replaced
    // first and "&" afterwards, this would give "&amp;&amp;lt;".
    EXPECT_EQ(THStringExtensions::encodeHTMLCharacterEntities("&<"), "&amp;&lt;");
    // Text that already looks escaped is escaped once more. Without that, decoding would turn it
    // into "<" instead of giving back the original "&lt;".
    EXPECT_EQ(THStringExtensions::encodeHTMLCharacterEntities("&lt;"), "&amp;lt;");
    for (const char *text : {"Fish & <Chips> \"quoted\"", "&amp;", "\u00e9 & \U0001F420"})
        EXPECT_EQ(THStringExtensions::decodeHTMLCharacterEntities(
                      THStringExtensions::encodeHTMLCharacterEntities(QString::fromUtf8(text))),
                  QString::fromUtf8(text));
}

// Equal numbers do not end the comparison: "10 apples" comes before "10 Bananas" by the text,
// ignoring case. If only one side has a number, the texts decide, so "5 apples" precedes "apples"
// because the digit sorts before the letter. The two numbers of twenty nines and nearly so exceed
// 64 bits and would round to the same double, so their digits have to be compared.
TEST(StringCompare, LeadingNumbersByValue)
{
    const struct {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"2 m", "10 m", -1},
        {"10 m", "9 m", 1},
        {"9-12 m", "10-15 m", -1},
        {"10 m", "10 M", 0},
        {"10 apples", "10 Bananas", -1},
        {"  7x", "7y", -1},
        {"+7", "7", 0},
        {"-5 C", "3 C", -1},
        {"-5", "-12", 1},
        {"-0", "0", 0},
        {"007", "7", 0},
        {"12345678901234567890", "9", 1},
        {"99999999999999999998", "99999999999999999999", -1},
        // Without a leading number on either side: the whole texts, ignoring case.
        {"abc", "ABD", -1},
        {"Wreck", "wreck", 0},
        {"5 apples", "apples", -1},
        {"x1", "1", 1},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(THStringExtensions::psuedoNumericCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which a sort relies on for a consistent
        // order. The results are exactly -1, 0 or 1, so negating the expected value is enough.
        EXPECT_EQ(THStringExtensions::psuedoNumericCompare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// Leading numbers of typed fields: signs, blanks and trailing text, and long digit runs held to
// the limit (also the largest one) rather than overflowing.
TEST(StringNumbers, LeadingWholeNumberIsHeldToItsLimit)
{
    // With this limit even a test such as "value * 10 + digit > limit" would overflow, so the
    // bound has to be checked before the arithmetic. Its negative is still representable, as the
    // minimum of the type lies one lower.
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    // A blank after the sign ends the number, so "- 3" gives 0. The row with 2147483648 is one
    // above the largest 32-bit int and would expose a narrower type on the way.
    const struct {
        const char *text;
        qint64 limit;
        qint64 expected;
    } cases[] = {
        {"", 1000, 0},
        {"abc", 1000, 0},
        {"  \t42 m", 1000, 42},
        {"+7", 1000, 7},
        {"-15:30", 1000, -15},
        {"- 3", 1000, 0},
        {"1000", 1000, 1000},
        {"1001", 1000, 1000},
        {"-99999", 1000, -1000},
        {"2147483648", 2147483648LL, 2147483648LL},
        {"9223372036854775807", most, most},
        {"123456789012345678901234567890", most, most},
        {"-123456789012345678901234567890", most, -most},
    };
    for (const auto &c : cases)
        EXPECT_EQ(THStringExtensions::leadingWholeNumber(QString::fromUtf8(c.text), c.limit), c.expected) << c.text;
}

TEST(StringPaths, DirectoryOfAPath)
{
    // The folder and file must really exist, because an existing folder is returned as it is while
    // other paths lose their last component.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("Photos");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(dir.filePath("Photos/reef.jpg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_EQ(THStringExtensions::directory(folder), folder);
    EXPECT_EQ(THStringExtensions::directory(file.fileName()), folder);
    EXPECT_EQ(THStringExtensions::directory("/no/such/folder/file.txt"), "/no/such/folder");
    // A trailing slash does not make a missing path a folder: "folder" is still dropped as the
    // last component.
    EXPECT_EQ(THStringExtensions::directory("/no/such/folder/"), "/no/such");
    EXPECT_EQ(THStringExtensions::directory("/nothing-here"), "/");
    EXPECT_EQ(THStringExtensions::directory("reef.jpg"), "");
}

TEST(StringLinks, HyperlinkMarkup)
{
    const QString html =
        THStringExtensions::hyperlinkFromString("Terms & <conditions>", QUrl("https://example.org/a?b=1&c=\"2\""));
    // The ampersand is escaped for HTML and the quotes arrive percent-encoded as %22, so nothing
    // in the address can end the attribute early.
    EXPECT_TRUE(html.startsWith("<a href=\"https://example.org/a?b=1&amp;c=%222%22\""));
    EXPECT_TRUE(html.contains("text-decoration: underline"));
    EXPECT_TRUE(html.endsWith(">Terms &amp; &lt;conditions&gt;</a>"));
}

TEST(SplitViewAutosave, RecordOfTwoPanes)
{
    // Each pane is stored as x, y, width and height, in pane order. These values survive six
    // decimals exactly, so the frames read back can be compared for equality.
    const THSplitViewAutosave::Frames frames{QRectF(0, 0, 250.5, 600), QRectF(251.5, 0, 700, 600)};
    const QString record = THSplitViewAutosave::recordForFrames(frames);
    EXPECT_EQ(record, "0.000000 0.000000 250.500000 600.000000 251.500000 0.000000 700.000000 600.000000");
    EXPECT_EQ(THSplitViewAutosave::framesForRecord(record), frames);
    // An empty frame is written as four zeros rather than left out, which keeps the record at
    // eight numbers.
    EXPECT_EQ(THSplitViewAutosave::recordForFrames({QRectF(1, 2, 3, 4), QRectF()}),
              "1.000000 2.000000 3.000000 4.000000 0.000000 0.000000 0.000000 0.000000");

    // Eight finite numbers are the minimum, further ones are accepted, and tabs or line breaks
    // separate as well as blanks. "nan" needs its own refusal because Qt's number parser accepts
    // it.
    const struct {
        const char *record;
        bool readable;
    } cases[] = {
        {"1 2 3 4 5 6 7", false},       {"1 2 3 4 5 6 7 x", false},  {"1 2 3 4 5 6 7 nan", false}, {"", false},
        {"1 2 3 4 5 6 7 8 9 10", true}, {"1\t2 3 4\n5 6 7 8", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(THSplitViewAutosave::framesForRecord(c.record).has_value(), c.readable) << c.record;

    THSplitViewAutosave::saveDefault("THDivesTableSplitView", frames);
    EXPECT_EQ(THSettings::shared().stringValue("THDivesTableSplitView"), record);
    EXPECT_EQ(THSplitViewAutosave::restoreDefault("THDivesTableSplitView"), frames);
    // Seven numbers are one too few, so a damaged stored record gives no value, just like a
    // missing key.
    THSettings::shared().setValue("THDivesTableSplitView", "1 2 3 4 5 6 7");
    EXPECT_FALSE(THSplitViewAutosave::restoreDefault("THDivesTableSplitView").has_value());
    // The settings are shared by the whole process, so the key must not be left for other tests.
    THSettings::shared().remove("THDivesTableSplitView");
    EXPECT_FALSE(THSplitViewAutosave::restoreDefault("THDivesTableSplitView").has_value());
}

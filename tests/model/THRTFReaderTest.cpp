// The rich-text reader that turns old logbooks' notes into plain text.
#include <gtest/gtest.h>

#include "model/THRTFReader.h"

namespace {

struct Case {
    const char *name;
    QByteArray rtf;
    QString text;
};

TEST(THRTFReader, TextOfDocuments)
{
    const Case cases[] = {
        {"plain UTF-8 when not RTF", "Wreck dive, 30 m \xc3\xa9t\xc3\xa9", QStringLiteral("Wreck dive, 30 m été")},
        {"empty document", "{\\rtf1\\ansi}", QString()},
        {"tables skipped, paragraphs and tabs",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}"
         "\\f0\\fs24 Turtle\\tab at 18 m\\par Second\\line line}",
         QStringLiteral("Turtle\tat 18 m\nSecond\nline")},
        {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", QStringLiteral("a{b}c\\d")},
        {"code page bytes", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", QStringLiteral("caf\u00e9 \u20ac")},
        {"other code page", "{\\rtf1\\ansi\\ansicpg1251 \\'c4\\'e0}", QStringLiteral("\u0414\u0430")},
        {"unicode with fallback", "{\\rtf1\\uc1 Gr\\u252?n \\uc2\\u8364??x}", QStringLiteral("Grün €x")},
        {"negative unicode", "{\\rtf1 \\u-3913?}", QString(QChar(char16_t(61623)))},
        {"ignorable destination", "{\\rtf1 a{\\*\\generator Writer;}b}", QStringLiteral("ab")},
        {"nested groups keep text", "{\\rtf1 {\\b bold} and {\\i {\\ul deep}}}", QStringLiteral("bold and deep")},
        {"cut in an escape gives the text so far", "{\\rtf1 kept\\'4", QStringLiteral("kept")},
        {"unbalanced close ends the text", "{\\rtf1 one}} two", QStringLiteral("one")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THRTFReader::plainText(c.rtf), c.text) << c.name;
}

TEST(THRTFReader, HostileInputIsBounded)
{
    // Nesting far beyond the limit: the text before the limit comes back.
    QByteArray deep = "{\\rtf1 top";
    deep += QByteArray(100000, '{');
    deep += "hidden";
    EXPECT_EQ(THRTFReader::plainText(deep), QStringLiteral("top"));

    // Text beyond the size limit is cut at it.
    QByteArray big = "{\\rtf1 ";
    big += QByteArray(THRTFReader::kMaxCharacters + 100, 'x');
    big += "}";
    EXPECT_EQ(THRTFReader::plainText(big).size(), THRTFReader::kMaxCharacters);

    // A control word with a huge number neither overflows nor hangs: one character, its
    // fallback skipped.
    EXPECT_EQ(THRTFReader::plainText("{\\rtf1 \\u99999999999999999999 a}").size(), 1);
}

}

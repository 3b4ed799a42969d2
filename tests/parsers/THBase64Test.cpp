// Lenient Base64 reading: noise is passed over, the first "=" ends the text, incomplete groups
// give nothing.

#include "parsers/THBase64.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

struct Base64Case {
    const char *name;
    QByteArray text;
    QByteArray expected;
};

TEST(THBase64, DecodesGroupsPaddingAndNoise)
{
    const Base64Case cases[] = {
        {"one group", "TWFu", "Man"},
        {"blanks and line breaks between the letters", "T W\r\nF\tu\n", "Man"},
        {"other bytes are noise too", "T*W-F.u\x01\xff", "Man"},
        {"three letters and padding give two bytes", "TWE=", "Ma"},
        {"two letters and padding give one byte", "TQ==", "M"},
        {"three letters at the end without padding give nothing", "TWFuTWE", "Man"},
        {"one letter at the end gives nothing", "TWFuT", "Man"},
        {"padding after one letter gives nothing for that group", "TWFuT=", "Man"},
        {"groups after the first padding are ignored", "TWE=TWFu", "Ma"},
        {"padding right after a whole group ends the text", "TWFu=TWFu", "Man"},
        {"the whole alphabet", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v",
         QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526"
                             "2728292a2b2c2d2e2f")},
        {"plus and slash", "+/+/", QByteArray::fromHex("fbffbf")},
        {"only line breaks", "\n\r\n\n", ""},
        {"empty", "", ""},
        {"padding alone", "====", ""},
    };
    for (const Base64Case &c : cases)
        EXPECT_EQ(THBase64::base64Decoded(c.text).toHex(), c.expected.toHex()) << c.name;
}

TEST(THBase64, ReadsWhatTheStandardWriterWroteThroughAnyNoise)
{
    QRandomGenerator random(20240611);
    const QByteArray noise = " \r\n\t*-.:;\"";
    for (int round = 0; round < 200; ++round) {
        QByteArray bytes(int(random.bounded(0, 64)), '\0');
        for (char &b : bytes)
            b = char(random.bounded(256));
        const QByteArray clean = bytes.toBase64();
        QByteArray noisy;
        for (const char c : clean) {
            while (random.bounded(4) == 0)
                noisy.append(noise.at(int(random.bounded(noise.size()))));
            noisy.append(c);
        }
        ASSERT_EQ(THBase64::base64Decoded(noisy).toHex(), bytes.toHex()) << noisy.constData();
        // Without padding only whole groups count.
        QByteArray unpadded = clean;
        unpadded.replace("=", "");
        const qsizetype whole = unpadded.size() / 4 * 3;
        ASSERT_EQ(THBase64::base64Decoded(unpadded).toHex(), bytes.left(whole).toHex());
    }
}

}

// SDM dive documents read as text: the real file from an SDE archive, declared encodings, and
// hostile or broken documents.

#include "THDownloadTestSupport.h"

#include "download/THSDMDocument.h"
#include "download/THSmallXMLDocument.h"
#include "platform/THZipArchive.h"
#include "support/THTestSupport.h"

// The expected values are the file's own text, unconverted: the depth keeps its decimal comma and
// the date its dots. Turning them into numbers and times is left to the decoder that takes the
// document.
TEST(SDMDocumentTest, TheRealDocumentOfAnArchive)
{
    const QString archive = THTest::sharedFixture(QStringLiteral("sde/TestDiveDM3.SDE"));
    // An empty path means the fixture is not there. GTEST_SKIP returns from the test, so the reads
    // below never run on an empty path.
    if (archive.isEmpty())
        GTEST_SKIP() << "the shared fixture sde/TestDiveDM3.SDE is not available";
    const QByteArray bytes = THZipArchive::entryData(archive, QStringLiteral("0.xml"));
    THSDMDocument document;
    QString error;
    ASSERT_TRUE(THSDMDocument::read(bytes, document, &error)) << error.toStdString();
    EXPECT_EQ(document.value(QStringLiteral("WRISTOPID")), QStringLiteral("835562"));
    EXPECT_EQ(document.value(QStringLiteral("DATE")), QStringLiteral("17.05.2011"));
    EXPECT_EQ(document.value(QStringLiteral("TIME")), QStringLiteral("11:01:00"));
    EXPECT_EQ(document.value(QStringLiteral("MAXDEPTH")), QStringLiteral("24,69"));
    // The line break in front of the text must survive, so notes keep their paragraphs.
    EXPECT_TRUE(document.value(QStringLiteral("LOGNOTES")).contains(QStringLiteral("\nLinus and I planned")));
    // Present without text, and absent.
    EXPECT_TRUE(document.has(QStringLiteral("BOATNAME")));
    // A null value does not prove that an element is missing: BOATNAME is present and still gives
    // null. Code that needs to know about presence has to ask has().
    EXPECT_TRUE(document.value(QStringLiteral("BOATNAME")).isNull());
    EXPECT_FALSE(document.has(QStringLiteral("COUNTRY")));
    // The MSG element's own SACRATE, not a sample's.
    EXPECT_EQ(document.value(QStringLiteral("SACRATE")), QStringLiteral("0"));
    // Fatal on a wrong count, because the lines below index into the list.
    ASSERT_EQ(document.samples.size(), 65);
    EXPECT_EQ(document.samples[0].value(QStringLiteral("PRESSURE")), QStringLiteral("165480"));
    EXPECT_EQ(document.samples[0].value(QStringLiteral("SAMPLETIME")), QStringLiteral("0"));
    EXPECT_TRUE(document.samples[0].value(QStringLiteral("BOOKMARK")).isNull());
}

TEST(SDMDocumentTest, TextIsReadInItsDeclaredEncoding)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString site;
    };
    // The same bytes serve two declarations. 0xE9 is é in both character sets, but 0xA4 is the
    // euro sign in ISO-8859-15 and the general currency sign in Latin-1, so the last character
    // shows which table was used.
    const QByteArray body = "<SUUNTO><MSG><SITE>Caf\xE9 \xA4</SITE></MSG></SUUNTO>";
    const Case cases[] = {
        {"ISO-8859-15", "<?xml version=\"1.0\" encoding=\"ISO-8859-15\" ?>" + body, QStringLiteral("Caf\u00e9 \u20ac")},
        {"Latin-1", "<?xml version='1.0' encoding='iso-8859-1'?>" + body, QStringLiteral("Caf\u00e9 \u00a4")},
        {"UTF-8 with a mark", "\xEF\xBB\xBF<SUUNTO><MSG><SITE>Caf\xC3\xA9</SITE></MSG></SUUNTO>",
         QStringLiteral("Caf\u00e9")},
        {"no declaration", "<SUUNTO><MSG><SITE>Plain</SITE></MSG></SUUNTO>", QStringLiteral("Plain")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THSDMDocument document;
        QString error;
        ASSERT_TRUE(THSDMDocument::read(c.bytes, document, &error)) << error.toStdString();
        EXPECT_EQ(document.value(QStringLiteral("SITE")), c.site);
    }
    const QString utf16 =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><SUUNTO><MSG><SITE>\u00c5</SITE></MSG></SUUNTO>");
    // The bytes FF FE are the little-endian byte order mark.
    QByteArray wide("\xFF\xFE", 2);
    // utf16() hands out code units in the host's byte order, which agrees with that mark on a
    // little-endian machine. Each unit takes two bytes, hence size() * 2.
    wide.append(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2);
    THSDMDocument document;
    ASSERT_TRUE(THSDMDocument::read(wide, document, nullptr));
    EXPECT_EQ(document.value(QStringLiteral("SITE")), QStringLiteral("\u00c5"));
}

TEST(SDMDocumentTest, HostileAndBrokenDocuments)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool ok;
        QString site;
    };
    // Fully expanded, &b; would be four times ten letters, 40 in all; the expected text is the
    // bare reference. The document "not in its encoding" is 63 single-byte characters, an odd
    // length that cannot be whole UTF-16 units.
    const Case cases[] = {
        // Declared entities are never expanded, and nothing is fetched.
        {"internal entity",
         "<?xml version=\"1.0\"?><!DOCTYPE SUUNTO [<!ENTITY a \"AAAAAAAAAA\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<SUUNTO><MSG><SITE>&b;</SITE></MSG></SUUNTO>",
         true, QStringLiteral("&b;")},
        {"external entity",
         "<!DOCTYPE SUUNTO [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><SUUNTO><MSG><SITE>&x;</SITE></MSG></SUUNTO>",
         true, QStringLiteral("&x;")},
        {"predefined entities", "<SUUNTO><MSG><SITE>A &amp; B &#x20AC;</SITE></MSG></SUUNTO>", true,
         QStringLiteral("A & B \u20ac")},
        {"no MSG", "<SUUNTO><HEADER/></SUUNTO>", false, {}},
        {"broken markup", "<SUUNTO><MSG><SITE>x</MSG>", false, {}},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"X-NOTHING\"?><SUUNTO><MSG/></SUUNTO>", false, {}},
        {"not in its encoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><SUUNTO><MSG/></SUUNTO>\x01", false, {}},
        {"empty", "", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THSDMDocument document;
        QString error;
        EXPECT_EQ(THSDMDocument::read(c.bytes, document, &error), c.ok) << error.toStdString();
        // The error text is part of the contract: filled on failure, left empty on success.
        EXPECT_EQ(error.isEmpty(), c.ok);
        if (c.ok) {
            EXPECT_EQ(document.value(QStringLiteral("SITE")), c.site);
        }
    }
    // Caps on size and samples.
    QByteArray many = "<SUUNTO><MSG>";
    // Eleven samples meet a limit of 10 and then of 11, so the limit itself is still allowed. The
    // text is 13 + 11 × 33 + 15 = 391 bytes long, well over the 100 that the last check permits.
    for (int i = 0; i < 11; ++i)
        many += "<SAMPLE><DEPTH>1</DEPTH></SAMPLE>";
    many += "</MSG></SUUNTO>";
    THSDMDocument document;
    QString error;
    EXPECT_FALSE(THSDMDocument::read(many, document, &error, 10));
    EXPECT_TRUE(THSDMDocument::read(many, document, &error, 11));
    pugi::xml_document xml;
    EXPECT_FALSE(THSmallXMLDocument::load(many, xml, &error, 100));
}

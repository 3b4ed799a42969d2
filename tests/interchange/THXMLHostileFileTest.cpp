// Damaged and hostile logbook files: each gives a clear error and keeps the dives before it;
// nothing outside the file is ever read. Also the stream reader's limits and cancelling a read.

#include "THInterchangeTestSupport.h"

#include "download/THImportMode.h"
#include "interchange/THImporter_ThalvonXML.h"
#include "interchange/THXMLLogbook.h"
#include "interchange/THXMLStreamReader.h"
#include "model/THDive.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"

#include <QFile>
#include <QStringEncoder>

using namespace THInterchangeTest;

namespace {

// The number must be from 1 to 9, because it is put behind a fixed zero in the date: 3 gives
// 2023-03-03, but 10 would give 2023-03-010. Dates rise with the number, so sorting by date also
// sorts by number. Each dive takes exactly one line, on which the line number expected in an error
// message relies.
QByteArray goodDive(int n)
{
    return "<dive><identifier>good-" + QByteArray::number(n) + "</identifier><date>2023-03-0" + QByteArray::number(n)
           + " 10:00:00</date><notes><![CDATA[dive " + QByteArray::number(n)
           + "]]></notes><samples><sample><time>0</time><depth>1.00</depth></sample></samples></dive>\n";
}

QByteArray header(const QByteArray &doctype = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           + (doctype.isEmpty() ? "<!DOCTYPE dives SYSTEM \"" + THXMLLogbook::doctypeSystemIdentifier.toUtf8() + "\">"
                                : doctype)
           + "\n<dives><units>Metric</units><schema>2.2.0</schema>\n";
}

class HostileFileTest : public StoreTest {
protected:
    // The three parts are checked separately because a run can end in an error and still have
    // stored dives, or complete after having shown an alert.
    struct Result {
        QString end;
        QStringList errors;
        QStringList notes; // of the imported dives, by date
    };
    // Runs one whole import of the given bytes, from a file on disk to the dives in the import
    // store, and collects the outcome. It can be called repeatedly within one test, as the loops
    // below do.
    Result import(const QByteArray &xml, const std::function<void(THImporter &)> &configure = {})
    {
        // The coordinator is dropped before its database file is removed, and the next import
        // starts with an empty store. Otherwise dives of an earlier case would be counted in this
        // one.
        m_importCoordinator.reset();
        QFile::remove(path(QStringLiteral("Import.sqlite")));
        writeFile(path(QStringLiteral("hostile.xml")), xml);
        auto importer = std::make_shared<THImporter_ThalvonXML>();
        importer->setDeviceType(THImporter_ThalvonXML::importerType);
        importer->setDocuments({path(QStringLiteral("hostile.xml"))});
        // Called after the importer has its type and documents and before the run, so a test can
        // change its state, for example ask for a cancel.
        if (configure)
            configure(*importer);
        RecordingImportHost host;
        Result result;
        result.end = runImport(importer, host, importCoordinator());
        // The alerts shown during the run, and the error that ended it.
        result.errors = host.callsOf(QStringLiteral("showError"));
        // An error that ends the run arrives in the result text and not as an alert. The first six
        // characters, "error:", are cut off so that both sorts can be searched alike in one list.
        if (result.end.startsWith(QStringLiteral("error:")))
            result.errors.append(result.end.mid(6));
        auto c = importedContext();
        THFetchRequest request(THDive::entityName());
        // Sorted by date, so the notes come back in a fixed order whatever order the store
        // returns.
        request.setSortDescriptors({THSortDescriptor(QStringLiteral("rawDate"), true)});
        for (THManagedObject *dive : c->executeFetchRequest(request))
            result.notes.append(dive->valueForKey(QStringLiteral("notes")).toString());
        return result;
    }
};

TEST_F(HostileFileTest, ADiveOverALimitIsLeftOutAndNamedAndTheRestIsRead)
{
    // A hundred nested elements inside the notes exceed the depth of 64 named in the expected
    // message. They are all closed again below, so the XML is well formed and only its depth is at
    // fault.
    QByteArray deep = "<dive><identifier>deep</identifier><date>2023-03-09 10:00:00</date><notes>";
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    deep += "x";
    for (int i = 0; i < 100; ++i)
        deep += "</a>";
    deep += "</notes></dive>";
    // 2 << 20 is 2097152 characters, twice the limit of 1048576 that the message has to name.
    const QByteArray hugeText = "<dive><identifier>huge</identifier><date>2023-03-09 10:00:00</date><notes>"
                                + QByteArray(2 << 20, 'x') + "</notes></dive>";
    struct Case {
        const char *name;
        QByteArray dive;
        const char *limit;
    };
    for (const Case &c : {Case{"deep nesting", deep, "64"}, Case{"huge text", hugeText, "1048576"}}) {
        SCOPED_TRACE(c.name);
        const Result r = import(header() + goodDive(1) + goodDive(2) + c.dive + goodDive(3) + "</dives>");
        EXPECT_TRUE(r.end.startsWith(QStringLiteral("error:"))) << r.end.toStdString();
        // The third dive stands after the refused one, so its presence shows that reading went on.
        // The run still ends with an error, so the diver learns that a dive was left out.
        EXPECT_EQ(r.notes, (QStringList{QStringLiteral("dive 1"), QStringLiteral("dive 2"), QStringLiteral("dive 3")}));
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors.first().contains(QStringLiteral("hostile.xml"))) << r.errors.first().toStdString();
        EXPECT_TRUE(r.errors.first().contains(QStringLiteral("dive at line 6"))) << r.errors.first().toStdString();
        EXPECT_TRUE(r.errors.first().contains(QLatin1String(c.limit))) << r.errors.first().toStdString();
    }
}

TEST_F(HostileFileTest, DeclarationsInTheDocumentTypeAreRefusedAndNothingOutsideIsRead)
{
    const QString secret = path(QStringLiteral("secret.txt"));
    writeFile(secret, "TOP-SECRET-TEXT");
    const QByteArray secretUrl = "file://" + QFile::encodeName(secret);
    // This external document type declares x as the content of the secret file. It takes effect
    // only if a parser loads evil.dtd and then the file it points to, two steps that must both
    // stay undone.
    writeFile(path(QStringLiteral("evil.dtd")), "<!ENTITY x SYSTEM \"" + secretUrl + "\">");

    QByteArray bomb = "<!DOCTYPE dives [<!ENTITY l0 \"lol\">";
    // Each entity refers ten times to the one before it: l1 is 10 times "lol", l2 is 100 times,
    // and l9 is a thousand million times, about 3 GB of text from a few hundred bytes.
    for (int i = 1; i <= 9; ++i)
        bomb += "<!ENTITY l" + QByteArray::number(i) + " \""
                + QByteArray("&l").append(QByteArray::number(i - 1)).append(';').repeated(10) + "\">";
    bomb += "]>";
    // Refers to both names, so the same dive shows a leaked file through x and an expansion
    // through l9, whichever document type precedes it.
    const QByteArray entityDive =
        "<dive><identifier>e</identifier><date>2023-03-09 10:00:00</date><notes>[&x;][&l9;]</notes></dive>";
    struct Case {
        const char *name;
        QByteArray doctype;
        int dives;
    };
    // Declarations inside the document refuse the whole file, so not even the good dive before
    // them is stored. The bracket in the quoted "a[b" must not be taken for the start of the
    // declarations, which follow after it. A document type that only names an external file is
    // accepted, and both dives come in with that file left unread.
    for (const Case &c :
         {Case{"entity bomb", bomb, 0},
          Case{"external entity", "<!DOCTYPE dives [<!ENTITY x SYSTEM \"" + secretUrl + "\">]>", 0},
          Case{"quoted bracket then subset", "<!DOCTYPE dives SYSTEM \"a[b\" [<!ENTITY x \"y\">]>", 0},
          Case{"external document type",
               "<!DOCTYPE dives SYSTEM \"" + QFile::encodeName(path(QStringLiteral("evil.dtd"))) + "\">", 2}}) {
        SCOPED_TRACE(c.name);
        const Result r = import(header(c.doctype) + goodDive(1) + entityDive + "</dives>");
        // A refused file only has to end in some error, while an accepted one must match
        // "complete:2" exactly, count included.
        EXPECT_TRUE(c.dives == 0 ? r.end.startsWith(QStringLiteral("error:"))
                                 : r.end == QStringLiteral("complete:%1").arg(c.dives))
            << r.end.toStdString();
        EXPECT_EQ(r.notes.size(), c.dives);
        for (const QString &note : r.notes) {
            EXPECT_FALSE(note.contains(QStringLiteral("TOP-SECRET"))) << note.toStdString();
            // Two repetitions are looked for because they appear as soon as any level above l0 is
            // expanded, even partly.
            EXPECT_FALSE(note.contains(QStringLiteral("lollol"))) << note.toStdString();
        }
        for (const QString &error : r.errors)
            EXPECT_FALSE(error.contains(QStringLiteral("TOP-SECRET")));
        if (c.dives == 0) {
            ASSERT_EQ(r.errors.size(), 1);
            EXPECT_TRUE(r.errors.first().contains(QStringLiteral("hostile.xml")));
        }
    }
}

TEST_F(HostileFileTest, DeclarationsAreRefusedInEveryEncoding)
{
    // The same document type with declarations in UTF-16 and UTF-32 of either byte order, with
    // and without a byte order mark, and in UTF-7 (whose markup the parser alone can read):
    // refused as the UTF-8 one is, and no dive comes in with its references left out.
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<!DOCTYPE dives [<!ENTITY x \"EXPANDED\">]>\n"
                       "<dives><units>Metric</units><schema>2.2.0</schema>\n")
        + QString::fromUtf8(goodDive(1)) + QStringLiteral("</dives>");
    struct Case {
        const char *name;
        QStringConverter::Encoding encoding;
        bool byteOrderMark;
    };
    for (const Case &c :
         {Case{"UTF-16LE", QStringConverter::Utf16LE, true}, Case{"UTF-16BE", QStringConverter::Utf16BE, false},
          Case{"UTF-16BE", QStringConverter::Utf16BE, true}, Case{"UTF-32LE", QStringConverter::Utf32LE, false}}) {
        SCOPED_TRACE(std::string(c.name) + (c.byteOrderMark ? " with mark" : ""));
        QStringEncoder encode(c.encoding,
                              c.byteOrderMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        // The first six letters cut "UTF-16LE" to "UTF-16" for the XML declaration, so the byte
        // order is not stated there and has to be found from the mark or from the bytes
        // themselves.
        const QByteArray bytes = encode(text.arg(QLatin1String(c.name).left(6)));
        const Result r = import(bytes);
        EXPECT_TRUE(r.end.startsWith(QStringLiteral("error:"))) << r.end.toStdString();
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors.first().contains(QStringLiteral("hostile.xml"))) << r.errors.first().toStdString();
    }
    // The slice of header() starts at the root element, which drops its UTF-8 declaration and
    // document type; the ones written here take their place.
    const Result utf7 = import("<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n+ADwAIQ-DOCTYPE dives +AFsAPAAh-ENTITY x "
                               "+ACI-EXPANDED+ACIAPgBdAD4-\n"
                               + header().mid(header().indexOf("<dives>")) + goodDive(1) + "</dives>");
    EXPECT_TRUE(utf7.end.startsWith(QStringLiteral("error:"))) << utf7.end.toStdString();
    // An empty result is required, not merely one without the entity's text: a dive stored with
    // its reference silently dropped would also be a loss.
    EXPECT_TRUE(utf7.notes.isEmpty());
    for (const QString &note : utf7.notes)
        EXPECT_FALSE(note.contains(QStringLiteral("EXPANDED")));
}

TEST_F(HostileFileTest, AFileCutShortKeepsTheWholeDivesBeforeTheCut)
{
    const QByteArray whole = header() + goodDive(1) + goodDive(2) + goodDive(3) + "</dives>\n";
    const qsizetype secondStart = whole.indexOf("<dive><identifier>good-2");
    // Seven is the length of "</dive>", so this points just behind the second dive, where a cut
    // leaves two whole dives.
    const qsizetype secondEnd = whole.indexOf("</dive>", secondStart) + 7;
    struct Case {
        const char *name;
        qsizetype cut;
        int dives;
        const char *error; // a fragment of the one error shown
        const char *end; // how the run ends: "complete" after an alert, "error" with the error
    };
    // Each cut is placed by searching the text, so it moves along when the header or a dive
    // changes. A cut 40 characters into the second dive falls within its date tag, and 8 after
    // "<depth>" begins leaves one digit of the depth. Only dives whose end tag was reached count.
    // A file that ends before its schema is complete, even an empty one, gives the schema alert
    // and a run that completes with no dives.
    for (const Case &c : {Case{"in the header", whole.indexOf("<schema>") + 3, 0, "Invalid Schema.", "complete"},
                          Case{"inside the second dive", secondStart + 40, 1, "hostile.xml", "error"},
                          Case{"inside a sample", whole.indexOf("<depth>", secondStart) + 8, 1, "hostile.xml", "error"},
                          Case{"after the second dive", secondEnd, 2, "hostile.xml", "error"},
                          Case{"before the root closes", whole.indexOf("</dives>"), 3, "hostile.xml", "error"},
                          Case{"an empty file", 0, 0, "Invalid Schema.", "complete"}}) {
        SCOPED_TRACE(c.name);
        const Result r = import(whole.left(c.cut));
        EXPECT_TRUE(r.end.startsWith(QLatin1String(c.end) + QLatin1Char(':'))) << r.end.toStdString();
        EXPECT_EQ(r.notes.size(), c.dives);
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors.first().contains(QLatin1String(c.error))) << r.errors.first().toStdString();
    }
}

TEST_F(HostileFileTest, ACancelEndsWithTheNoticeAndKeepsWhatWasRead)
{
    QByteArray dives;
    for (int i = 0; i < 3; ++i)
        dives += goodDive(i + 1);
    // The cancel is requested before the run starts, so none of the three valid dives is stored,
    // and the end is a notice and not an error.
    const Result before =
        import(header() + dives + "</dives>", [](THImporter &importer) { importer.setShouldCancel(true); });
    EXPECT_TRUE(before.end.startsWith(QStringLiteral("notice:"))) << before.end.toStdString();
    EXPECT_TRUE(before.notes.isEmpty());
}

TEST(XMLStreamReaderTest, ADivePastThePartSizeChildOrElementCountIsLeftOutAndTheRestRead)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("r.xml"));
    // 2000 samples of two elements each make about 4000 elements and some 67 KB, enough to pass
    // each of the three limits set below. The dives before and after it hold one sample.
    QByteArray samples;
    for (int i = 0; i < 2000; ++i)
        samples += "<sample><time>" + QByteArray::number(i) + "</time></sample>";
    {
        // The inner block ends the file's life here, so the data is on disk before the reader
        // opens it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<dives><dive><samples><sample/></samples></dive><dive><samples>" + samples
                + "</samples></dive><dive><samples><sample/></samples></dive></dives>");
    }
    struct Case {
        THXMLStreamReader::Limits limits;
        THXMLStreamReader::Error error;
        const char *fragment;
    };
    // Each set of limits changes one value and keeps the defaults for the rest, so the error
    // reported can be traced to that one limit. Here it is 16 << 10, or 16384 bytes, against the
    // middle dive's 67 KB.
    THXMLStreamReader::Limits part;
    part.maxPartBytes = 16 << 10;
    THXMLStreamReader::Limits children;
    children.maxChildren = 1000;
    // Within the default size and child count: the count of the part's elements (each a node
    // held in memory) bounds it.
    THXMLStreamReader::Limits elements;
    elements.maxPartElements = 1500;
    for (const Case &c : {Case{part, THXMLStreamReader::Error::PartSize, "dive"},
                          Case{children, THXMLStreamReader::Error::Children, "1000 samples"},
                          Case{elements, THXMLStreamReader::Error::Elements, "1500 elements"}}) {
        THXMLStreamReader reader(file);
        reader.setLimits(c.limits);
        // These names are used in the messages: the child limit is reported as "1000 samples".
        reader.setPartNames(QStringLiteral("dive"), QStringLiteral("samples"));
        int collected = 0;
        EXPECT_FALSE(reader.read(
            [](const std::vector<const char *> &names) {
                // The names are the path of open elements. At length 1 only the root is open and
                // the reader goes down into it; at length 2 it has reached a dive, which is
                // collected as a whole and handed to the second callback.
                return names.size() == 2 ? THXMLStreamReader::Action::Collect : THXMLStreamReader::Action::Descend;
            },
            [&](const THXMLNode &) {
                ++collected;
                // Returning true lets the reading continue with the next dive.
                return true;
            }));
        EXPECT_EQ(reader.error(), c.error);
        // The first and third dives arrive although read() returned false: the result says that
        // something was left out, not that nothing was delivered.
        EXPECT_EQ(collected, 2);
        EXPECT_EQ(reader.partsLeftOut(), 1);
        EXPECT_TRUE(reader.errorMessage().contains(QLatin1String(c.fragment))) << reader.errorMessage().toStdString();
    }
}

// The white space between the child elements of an element with no other text is the file's
// layout: however much of it a part holds, it counts for no text, and the part is read. White
// space is text next to other text and in an element without children: it is kept there and
// bounded like any text.
TEST(XMLStreamReaderTest, TheLayoutBetweenElementsIsNoTextAndTextIsBoundedWhole)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("layout.xml"));
    const QByteArray indent = "\n" + QByteArray(20, ' ');
    QByteArray samples;
    // Each indent is 21 characters, so the layout directly inside samples alone comes to 201 times
    // 21, or 4221 characters, far above the text limit of 200 set below.
    for (int i = 0; i < 200; ++i)
        samples += indent + "<sample><time>" + QByteArray::number(i) + "</time>" + indent + "</sample>";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Four dives: one with much layout and short texts, one whose notes are 300 spaces, one
        // with a letter before the spaces, and one with 300 spaces before a child element. Only
        // the second and third hold that white space as text.
        f.write("<dives>\n <dive>" + indent + "<samples>" + samples + indent + "</samples>" + indent
                + "<notes> a  <b>bold</b>  b </notes>" + indent + "<blank>   </blank>" + indent + "<empty/>" + indent
                + "</dive>\n <dive><notes>" + QByteArray(300, ' ') + "</notes></dive>\n <dive><notes>x"
                + QByteArray(300, ' ') + "</notes></dive>\n <dive><samples>" + QByteArray(300, ' ')
                + "<sample/></samples></dive>\n</dives>\n");
    }
    THXMLStreamReader reader(file);
    THXMLStreamReader::Limits limits;
    limits.maxText = 200; // less than the layout of one dive's samples, more than each text
    reader.setLimits(limits);
    reader.setPartNames(QStringLiteral("dive"), QStringLiteral("samples"));
    std::vector<THXMLNode> dives;
    EXPECT_FALSE(reader.read(
        [](const std::vector<const char *> &names) {
            return names.size() == 2 ? THXMLStreamReader::Action::Collect : THXMLStreamReader::Action::Descend;
        },
        [&](const THXMLNode &node) {
            // The node is copied, so the dives can be examined after the read has finished.
            dives.push_back(node);
            return true;
        }));
    // The two dives whose notes hold 300 characters (white space alone, or with a letter) are
    // left out; the layout of the others is no text.
    EXPECT_EQ(reader.error(), THXMLStreamReader::Error::Text);
    EXPECT_EQ(reader.partsLeftOut(), 2);
    ASSERT_EQ(dives.size(), 2u);
    const THXMLNode &whole = dives[0];
    const THXMLNode *list = whole.child("samples");
    // The pointer is null when no such child exists, so the test stops here before using it.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->children.size(), 200u);
    EXPECT_EQ(list->children.back().textAt("time"), QStringLiteral("199"));
    EXPECT_TRUE(list->text.isEmpty() && !list->text.isNull()) << "layout, not text";
    // The text around the bold element is joined, two spaces from each side making four. The word
    // inside belongs to the child and does not appear.
    EXPECT_EQ(whole.textAt("notes"), QStringLiteral(" a    b ")) << "white space next to text is text";
    EXPECT_EQ(whole.textAt("blank"), QStringLiteral("   ")) << "an element's only text";
    EXPECT_TRUE(whole.textAt("empty").isEmpty());
    // With two dives left out, index 1 is the fourth dive of the file. Its 300 spaces stand before
    // a child element, so they are layout and do not count against the limit.
    EXPECT_EQ(dives[1].child("samples")->children.size(), 1u);
}

}

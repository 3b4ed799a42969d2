// The kind of an XML file is told from its head: every kind is still recognised in files far
// larger than the head, a dive log past the head names no kind, a comment before the root as
// long as the reader of the files takes still lets the kind be told, and no file is read further
// than the head, however large (sparse files of gigabytes included).

#include "interchange/THCatalogueLists.h"
#include "interchange/THXMLFileKind.h"
#include "interchange/THXMLLogbook.h"
#include "platform/THLocalization.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace XMLKindHeadTest {

QByteArray headDoctype(const char *root, const QString &systemId)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE " + QByteArray(root) + " SYSTEM \"" + systemId.toUtf8() + "\">\n";
}

// Child elements of about bytes in all, each with a text of a kilobyte.
QByteArray headChildren(qint64 bytes)
{
    const QByteArray one = "<note>" + QByteArray(1024, 'n') + "</note>\n";
    return one.repeated(qsizetype(bytes / one.size() + 1));
}

// The bytes, then a hole of zero bytes to the size when it is larger.
QString writeHeadFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes, qint64 size = 0)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    if (size > bytes.size()) {
        EXPECT_TRUE(file.resize(size));
    }
    return path;
}

int headKind(THXMLFileKind kind)
{
    return int(kind);
}

TEST(XMLFileKindHead, EachKindIsToldFromTheHeadOfALargeFile)
{
    QTemporaryDir dir;
    const qint64 head = THXMLFileKinds::headBytes;
    const QByteArray suunto = "http://schemas.datacontract.org/2004/07/Suunto.Diving.Dal";
    struct Case {
        const char *name;
        QByteArray start; // the file goes on with child elements and a hole to 3 heads
        THXMLFileKind kind;
    };
    const THXMLStreamReader::Limits reader;
    const QList<Case> cases = {
        {"suunto", "<Dives xmlns=\"" + suunto + "\">", THXMLFileKind::SuuntoDM},
        {"older logbook", headDoctype("DiveLog", THXMLFileKinds::olderLogbookSystemIdentifier) + "<DiveLog>",
         THXMLFileKind::OlderLogbook},
        {"uddf", "<?xml version=\"1.0\"?><uddf version=\"3.2.0\">", THXMLFileKind::UDDF},
        {"own logbook", headDoctype("dives", THXMLLogbook::doctypeSystemIdentifier) + "<dives>",
         THXMLFileKind::ThalvonLogbook},
        {"sites list", headDoctype("sites", THSitesList::doctypeSystemIdentifier) + "<sites>",
         THXMLFileKind::SitesList},
        {"critters list", headDoctype("critters", THCrittersList::doctypeSystemIdentifier) + "<critters>",
         THXMLFileKind::CrittersList},
        {"vms", "<Dive UID=\"4711\">", THXMLFileKind::VMS},
        {"shearwater, log first", "<dive version=\"3\"><diveLog/>", THXMLFileKind::Shearwater},
        // The last dive log the head can show: it ends a few bytes before the head does.
        {"shearwater, log at the end of the head",
         "<dive version=\"3\"><diveInfo>" + QByteArray(head - 64, 'i') + "</diveInfo><diveLog/>",
         THXMLFileKind::Shearwater},
        {"shearwater, log past the head",
         "<dive version=\"3\"><diveInfo>" + QByteArray(head, 'i') + "</diveInfo><diveLog/>",
         THXMLFileKind::Unrecognised},
        {"no kind", "<logbook>", THXMLFileKind::Unrecognised},
        // The longest comment the files' reader takes before the root.
        {"own logbook after a long comment",
         "<?xml version=\"1.0\"?>\n<!--" + QByteArray(reader.maxMarkupBytes - 8, 'c') + "-->\n"
             + headDoctype("dives", THXMLLogbook::doctypeSystemIdentifier).mid(22) + "<dives>",
         THXMLFileKind::ThalvonLogbook},
    };
    const QByteArray body = headChildren(64 << 10);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeHeadFile(dir, QStringLiteral("k%1.xml").arg(n++), c.start + body, 3 * head);
        const THXMLFileSignature signature = THXMLFileKinds::signatureOfFile(path);
        EXPECT_EQ(headKind(THXMLFileKinds::kindOfSignature(signature)), headKind(c.kind));
        EXPECT_LE(signature.bytesRead, head);
    }
    // A file past the head that names no kind is named with its root, as a small one is.
    const QString past = dir.filePath(QStringLiteral("k9.xml"));
    // A comment before the root longer than the reader takes is named as what ends the reading.
    const QString longer = writeHeadFile(dir, QStringLiteral("long.xml"),
                                         "<?xml version=\"1.0\"?>\n<!--" + QByteArray(head, 'c') + "--><dives/>");
    EXPECT_EQ(THXMLFileKinds::kindOfFile(longer), THXMLFileKind::Unrecognised);
    EXPECT_TRUE(THXMLFileKinds::reasonUnrecognised(THXMLFileKinds::signatureOfFile(longer)).contains("MiB"));
    EXPECT_EQ(THXMLFileKinds::reasonUnrecognised(THXMLFileKinds::signatureOfFile(past)),
              THLocalized(QStringLiteral("XMLKindUnknown"))
                  .arg(QStringLiteral("dive"), THLocalized(QStringLiteral("XMLKindNoDocumentType"))));
}

// Files of two gigabytes, almost all of them a hole that reads as zero bytes: whatever follows
// the start, only the head is read.
TEST(XMLFileKindHead, AFileOfGigabytesIsReadNoFurtherThanItsHead)
{
    QTemporaryDir dir;
    const qint64 size = qint64(2) << 30;
    struct Case {
        const char *name;
        QByteArray start;
        QString reason;
    };
    const QList<Case> cases = {
        {"unknown root", "<?xml version=\"1.0\"?>\n<logbook>\n",
         THLocalized(QStringLiteral("XMLKindUnknown"))
             .arg(QStringLiteral("logbook"), THLocalized(QStringLiteral("XMLKindNoDocumentType")))},
        {"unknown root with children", "<?xml version=\"1.0\"?>\n<dive>" + headChildren(2 << 20),
         THLocalized(QStringLiteral("XMLKindUnknown"))
             .arg(QStringLiteral("dive"), THLocalized(QStringLiteral("XMLKindNoDocumentType")))},
        {"no xml", QByteArray(), THLocalized(QStringLiteral("XMLKindNotXML"))},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("huge%1.xml").arg(n++));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.start);
            ASSERT_TRUE(file.resize(size));
        }
        const THXMLFileSignature signature = THXMLFileKinds::signatureOfFile(path);
        EXPECT_EQ(headKind(THXMLFileKinds::kindOfSignature(signature)), headKind(THXMLFileKind::Unrecognised));
        EXPECT_LE(signature.bytesRead, THXMLFileKinds::headBytes);
        EXPECT_EQ(THXMLFileKinds::reasonUnrecognised(signature), c.reason);
    }
}

}

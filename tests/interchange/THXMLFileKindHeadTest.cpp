// The kind of an XML file is told from its head: every kind is still recognised in files far
// larger than the head, a dive log past the head names no kind, and no file is read further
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

QString writeHeadFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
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
        QByteArray start; // the file goes on with 3 heads of child elements, then end
        QByteArray end;
        THXMLFileKind kind;
    };
    const QList<Case> cases = {
        {"suunto", "<Dives xmlns=\"" + suunto + "\">", "</Dives>", THXMLFileKind::SuuntoDM},
        {"older logbook", headDoctype("DiveLog", THXMLFileKinds::olderLogbookSystemIdentifier) + "<DiveLog>",
         "</DiveLog>", THXMLFileKind::OlderLogbook},
        {"uddf", "<?xml version=\"1.0\"?><uddf version=\"3.2.0\">", "</uddf>", THXMLFileKind::UDDF},
        {"own logbook", headDoctype("dives", THXMLLogbook::doctypeSystemIdentifier) + "<dives>", "</dives>",
         THXMLFileKind::ThalvonLogbook},
        {"sites list", headDoctype("sites", THSitesList::doctypeSystemIdentifier) + "<sites>", "</sites>",
         THXMLFileKind::SitesList},
        {"critters list", headDoctype("critters", THCrittersList::doctypeSystemIdentifier) + "<critters>",
         "</critters>", THXMLFileKind::CrittersList},
        {"vms", "<Dive UID=\"4711\">", "</Dive>", THXMLFileKind::VMS},
        {"shearwater, log first", "<dive version=\"3\"><diveLog/>", "</dive>", THXMLFileKind::Shearwater},
        // The last dive log the head can show: it ends a few bytes before the head does.
        {"shearwater, log at the end of the head",
         "<dive version=\"3\"><diveInfo>" + QByteArray(head - 64, 'i') + "</diveInfo><diveLog/>", "</dive>",
         THXMLFileKind::Shearwater},
        {"shearwater, log past the head",
         "<dive version=\"3\"><diveInfo>" + QByteArray(head, 'i') + "</diveInfo><diveLog/>", "</dive>",
         THXMLFileKind::Unrecognised},
        {"no kind", "<logbook>", "</logbook>", THXMLFileKind::Unrecognised},
    };
    const QByteArray body = headChildren(3 * head);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeHeadFile(dir, QStringLiteral("k%1.xml").arg(n++), c.start + body + c.end);
        const THXMLFileSignature signature = THXMLFileKinds::signatureOfFile(path);
        EXPECT_EQ(headKind(THXMLFileKinds::kindOfSignature(signature)), headKind(c.kind));
        EXPECT_LE(signature.bytesRead, head);
    }
    // A file past the head that names no kind is named with its root, as a small one is.
    const QString past = dir.filePath(QStringLiteral("k9.xml"));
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

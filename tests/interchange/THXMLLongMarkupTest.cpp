// Comments, texts and CDATA sections longer than the XML parser's own 10 MB bound: the parts after
// them still arrive, and only one longer than the reader's own limit ends the reading, with that
// limit as the reason.

#include "interchange/THXMLStreamReader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

TEST(XMLLongMarkupTest, PiecesPastTheParsersBoundAreReadAndOnlyTheReadersLimitEndsTheFile)
{
    const qsizetype eleven = 11 << 20; // past the parser's 10,000,000 bytes
    const QByteArray filler(eleven, 'x');
    THXMLStreamReader::Limits small;
    small.maxMarkupBytes = 4 << 20;
    struct Case {
        const char *name;
        QByteArray between; // what stands between the first and the second dive
        THXMLStreamReader::Limits limits;
        THXMLStreamReader::Error error;
        int dives;
    };
    const QList<Case> cases{
        {"a comment", "<!--" + filler + "-->", {}, THXMLStreamReader::Error::None, 2},
        {"a text passed over", "<extra>" + filler + "</extra>", {}, THXMLStreamReader::Error::None, 2},
        {"a CDATA section passed over",
         "<extra><![CDATA[" + filler + "]]></extra>",
         {},
         THXMLStreamReader::Error::None,
         2},
        {"an attribute passed over", "<extra a=\"" + filler + "\"/>", {}, THXMLStreamReader::Error::None, 2},
        {"a comment past the reader's limit", "<!--" + filler + "-->", small, THXMLStreamReader::Error::Markup, 1},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("long.xml"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("<?xml version=\"1.0\"?>\n<dives><dive><n>1</n></dive>" + c.between
                    + "<dive><n>2</n></dive></dives>");
        }
        THXMLStreamReader reader(file);
        reader.setLimits(c.limits);
        reader.setPartNames(QStringLiteral("dive"), QStringLiteral("samples"));
        QStringList seen;
        const bool read = reader.read(
            [](const std::vector<const char *> &names) {
                if (names.size() == 1)
                    return THXMLStreamReader::Action::Descend;
                return std::strcmp(names.back(), "dive") == 0 ? THXMLStreamReader::Action::Collect
                                                              : THXMLStreamReader::Action::Skip;
            },
            [&](const THXMLNode &node) {
                seen.append(node.textAt("n"));
                return true;
            });
        EXPECT_EQ(read, c.error == THXMLStreamReader::Error::None);
        EXPECT_EQ(reader.error(), c.error) << reader.errorMessage().toStdString();
        EXPECT_EQ(seen.size(), c.dives);
        EXPECT_EQ(seen.value(0), QStringLiteral("1"));
        if (c.error != THXMLStreamReader::Error::None) {
            EXPECT_TRUE(reader.errorMessage().contains(QStringLiteral("long.xml")));
            EXPECT_TRUE(reader.errorMessage().contains(QStringLiteral(" 4 MiB")))
                << reader.errorMessage().toStdString();
        } else {
            EXPECT_EQ(seen.value(1), QStringLiteral("2"));
        }
    }
}

}

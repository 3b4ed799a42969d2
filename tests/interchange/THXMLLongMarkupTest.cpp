// Comments, texts and CDATA sections longer than the XML parser's own 10 MB bound: the parts after
// them still arrive. Past the reader's own limit, a comment or instruction is passed over, a
// section's text leaves its dive out, and only a tag (whose end a quoted value may hide) ends the
// reading, with that limit as the reason.

#include "interchange/THXMLStreamReader.h"
#include "platform/THWorker.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

TEST(XMLLongMarkupTest, PiecesPastTheParsersBoundAreReadAndOnlyATagPastTheReadersLimitEndsTheFile)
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
        QStringList dives;
    };
    const QStringList both{QStringLiteral("1"), QStringLiteral("2")};
    const QList<Case> cases{
        {"a comment", "<!--" + filler + "-->", {}, THXMLStreamReader::Error::None, both},
        {"a text passed over", "<extra>" + filler + "</extra>", {}, THXMLStreamReader::Error::None, both},
        {"a CDATA section passed over",
         "<extra><![CDATA[" + filler + "]]></extra>",
         {},
         THXMLStreamReader::Error::None,
         both},
        {"an attribute passed over", "<extra a=\"" + filler + "\"/>", {}, THXMLStreamReader::Error::None, both},
        {"a comment past the reader's limit", "<!--" + filler + "-->", small, THXMLStreamReader::Error::None, both},
        {"an instruction past the reader's limit", "<?pi " + filler + "?>", small, THXMLStreamReader::Error::None,
         both},
        {"a section past the reader's limit in a dive", "<dive><n>x</n><![CDATA[" + filler + "]]></dive>", small,
         THXMLStreamReader::Error::Text, both},
        {"an attribute past the reader's limit",
         "<extra a=\"" + filler + "\"/>",
         small,
         THXMLStreamReader::Error::Markup,
         {QStringLiteral("1")}},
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
        EXPECT_EQ(seen, c.dives);
        if (c.error == THXMLStreamReader::Error::Markup) {
            EXPECT_TRUE(reader.errorMessage().contains(QStringLiteral("long.xml")));
            EXPECT_TRUE(reader.errorMessage().contains(QStringLiteral(" 4 MiB")))
                << reader.errorMessage().toStdString();
        } else if (c.error == THXMLStreamReader::Error::Text) {
            // The dive left out, named by its line.
            EXPECT_EQ(reader.partsLeftOut(), 1);
            EXPECT_TRUE(reader.errorMessage().contains(QStringLiteral("long.xml")));
            EXPECT_TRUE(reader.errorMessage().contains(QStringLiteral("dive at line 2")))
                << reader.errorMessage().toStdString();
        }
    }
}

// A piece passed over ends wherever the file's chunks fall: its end split between the bytes the
// parser holds and the file, or between two chunks read while passing over.
TEST(XMLLongMarkupTest, APieceIsPassedOverWhereverTheChunksSplitItsEnd)
{
    THXMLStreamReader::Limits tiny;
    tiny.maxMarkupBytes = 256;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("split.xml"));
    for (const char *open : {"<!--", "<?pi "}) {
        const QByteArray close = open[1] == '!' ? "-->" : "?>";
        for (int length = 250; length < 800; ++length) {
            SCOPED_TRACE(std::string(open) + " " + std::to_string(length));
            {
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(QByteArray("<dives><dive><n>1</n></dive>") + open + QByteArray(length, 'x') + close
                        + "<dive><n>2</n></dive></dives>");
            }
            THXMLStreamReader reader(file);
            reader.setLimits(tiny);
            reader.setChunkSize(64);
            QStringList seen;
            EXPECT_TRUE(reader.read(
                [](const std::vector<const char *> &names) {
                    return names.size() == 1 ? THXMLStreamReader::Action::Descend : THXMLStreamReader::Action::Collect;
                },
                [&](const THXMLNode &node) {
                    seen.append(node.textAt("n"));
                    return true;
                }))
                << reader.errorMessage().toStdString();
            EXPECT_EQ(seen, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        }
    }
}

// A stop asked of the work the reading is part of ends the reading inside a long piece, where no
// part comes to hand for the caller to see the request.
TEST(XMLLongMarkupTest, AStopEndsTheReadingInsideALongPiece)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("stop.xml"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<dives><dive><n>1</n></dive><!--" + QByteArray(8 << 20, 'x') + "--><dive><n>2</n></dive></dives>");
    }
    QStringList seen;
    // Asked as soon as the first dive was handed over.
    const THWorker::StopCheck stop([&seen] { return !seen.isEmpty(); });
    THXMLStreamReader reader(file);
    EXPECT_FALSE(reader.read(
        [](const std::vector<const char *> &names) {
            return names.size() == 1 ? THXMLStreamReader::Action::Descend : THXMLStreamReader::Action::Collect;
        },
        [&](const THXMLNode &node) {
            seen.append(node.textAt("n"));
            return true;
        }));
    EXPECT_EQ(reader.error(), THXMLStreamReader::Error::Cancelled);
    EXPECT_EQ(seen, QStringList{QStringLiteral("1")});
    EXPECT_LT(reader.bytesRead(), qint64(8) << 20);
}

}

// The stream reader parsing on a worker thread hands over exactly what the plain read does, in
// the same order, stops when asked and keeps the parts before an error.

#include "interchange/THXMLStreamReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A part as text, so two reads compare whole.
QString dump(const THXMLNode &node)
{
    QString out = QString::fromUtf8(node.name) + u'[';
    for (const auto &[key, value] : node.attributes)
        out += QString::fromUtf8(key) + u'=' + value + u';';
    out += (node.text.isNull() ? QStringLiteral("<null>") : node.text) + u'|';
    for (const THXMLNode &child : node.children)
        out += dump(child);
    return out + u']';
}

QByteArray dives(int count)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<logbook>\n";
    for (int i = 0; i < count; ++i) {
        xml += "  <dive id=\"d" + QByteArray::number(i) + "\">\n    <notes><![CDATA[Tauchgang " + QByteArray::number(i)
               + " — Köln 🐠]]> &amp; more</notes>\n    <samples>\n";
        for (int s = 0; s < 30; ++s)
            xml += "      <waypoint><depth>" + QByteArray::number(s * 0.5) + "</depth><divetime>"
                   + QByteArray::number(s * 10) + "</divetime><switchmix ref=\"mix-" + QByteArray::number(s % 3)
                   + "\"/></waypoint>\n";
        xml += "    </samples>\n    <empty></empty>\n  </dive>\n";
    }
    return xml;
}

struct Outcome {
    QStringList parts;
    bool ok = false;
    THXMLStreamReader::Error error = THXMLStreamReader::Error::None;
};

Outcome readFile(const QString &file, bool concurrently, int stopAfter = -1)
{
    THXMLStreamReader reader(file);
    reader.setChunkSize(97); // texts, names and multi-byte characters cut between chunks
    Outcome outcome;
    const auto decide = [](const std::vector<const char *> &names) {
        return names.size() == 2 ? THXMLStreamReader::Action::Collect : THXMLStreamReader::Action::Descend;
    };
    const auto collected = [&](const THXMLNode &node) {
        outcome.parts.append(dump(node));
        return outcome.parts.size() != stopAfter;
    };
    outcome.ok = concurrently ? reader.readConcurrently(decide, collected, 2) : reader.read(decide, collected);
    outcome.error = reader.error();
    return outcome;
}

TEST(XMLStreamReaderTest, ConcurrentReadMatchesThePlainRead)
{
    QTemporaryDir dir;
    const QString whole = dir.filePath(QStringLiteral("whole.xml"));
    const QString cut = dir.filePath(QStringLiteral("cut.xml"));
    const QByteArray xml = dives(40);
    for (const auto &[path, bytes] :
         {std::pair{whole, xml + "</logbook>\n"}, std::pair{cut, xml.left(xml.size() - 200)}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    const Outcome plain = readFile(whole, false);
    ASSERT_TRUE(plain.ok);
    ASSERT_EQ(plain.parts.size(), 40);
    EXPECT_TRUE(plain.parts.first().contains(QStringLiteral("Tauchgang 0 — Köln 🐠 & more|")))
        << plain.parts.first().toStdString();
    EXPECT_TRUE(plain.parts.first().contains(QStringLiteral("empty[<null>|]")));
    const Outcome concurrent = readFile(whole, true);
    EXPECT_TRUE(concurrent.ok);
    EXPECT_EQ(concurrent.parts, plain.parts);

    // Stopped by the caller: no error, nothing handed over after the answer.
    const Outcome stopped = readFile(whole, true, 3);
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.error, THXMLStreamReader::Error::None);
    EXPECT_EQ(stopped.parts, plain.parts.mid(0, 3));

    // A file that ends early: the same parts before the error, and the error.
    const Outcome cutPlain = readFile(cut, false);
    const Outcome cutConcurrent = readFile(cut, true);
    EXPECT_FALSE(cutConcurrent.ok);
    EXPECT_EQ(cutConcurrent.error, THXMLStreamReader::Error::Truncated);
    EXPECT_EQ(cutConcurrent.error, cutPlain.error);
    EXPECT_EQ(cutConcurrent.parts, cutPlain.parts);
    EXPECT_EQ(cutConcurrent.parts.size(), 39);
}

}

TEST(XMLStreamReaderTest, EachPartHoldsOnlyItsOwnElementsTextsAndAttributes)
{
    // Parts of different shapes one after the other: fewer or more children, attributes and
    // levels than the part before, values that turn empty or go, text where there was none.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shapes.xml"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<log><a x=\"1\" y=\"two words\">text<b>one</b><b>two</b><c k=\"v\"/></a>"
                "<a x=\"\"><b/></a>"
                "<z><b>three, longer than before</b><b><d>deep</d></b><b/></z>"
                "<a/><a y=\"Köln 🐠\">é</a></log>");
    }
    const QStringList expected{
        QStringLiteral("a[x=1;y=two words;text|b[one|]b[two|]c[k=v;<null>|]]"),
        QStringLiteral("a[x=;<null>|b[<null>|]]"),
        QStringLiteral("z[<null>|b[three, longer than before|]b[<null>|d[deep|]]b[<null>|]]"),
        QStringLiteral("a[<null>|]"),
        QStringLiteral("a[y=Köln 🐠;é|]"),
    };
    const Outcome concurrent = readFile(path, true);
    EXPECT_EQ(concurrent.parts, expected);

    // What a caller keeps of a part stays as it was when later parts are read.
    THXMLStreamReader reader(path);
    QStringList parts;
    QString keptText, keptValue;
    const bool ok = reader.read(
        [](const std::vector<const char *> &names) {
            return names.size() == 2 ? THXMLStreamReader::Action::Collect : THXMLStreamReader::Action::Descend;
        },
        [&](const THXMLNode &node) {
            if (parts.isEmpty()) {
                keptText = node.children.front().text;
                keptValue = node.attribute("y");
            }
            parts.append(dump(node));
            return true;
        });
    EXPECT_TRUE(ok);
    EXPECT_EQ(parts, expected);
    EXPECT_EQ(keptText, QStringLiteral("one"));
    EXPECT_EQ(keptValue, QStringLiteral("two words"));
}

TEST(XMLStreamReaderTest, LaterPartsAreReadIntoTheStringsOfTheFirst)
{
    // Parts of one shape whose values keep their length, grow by a digit or shrink, as the
    // samples of a long logbook do; then a value far longer than any before, and a short one in
    // its place again.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("samples.xml"));
    const QByteArray huge(4000, 'x');
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<log><s n=\"8\" d=\"12.5\"><t>90</t><t>Köln</t></s><s n=\"9\" d=\"13.5\"><t>95</t><t>Bonn</t></s>"
                "<s n=\"10\" d=\"7\"><t>100</t><t>Genf</t></s><s n=\"11\" d=\""
                + huge + "\"><t>105</t><t>Wien</t></s><s n=\"12\" d=\"1\"><t>110</t><t>Rom</t></s></log>");
    }
    struct Seen {
        QString dump;
        std::vector<const QChar *> buffers; // of the attribute values and texts, in order
        qsizetype dCapacity = 0;
    };
    std::vector<Seen> parts;
    THXMLStreamReader reader(path);
    reader.setChunkSize(64);
    const bool ok = reader.read(
        [](const std::vector<const char *> &names) {
            return names.size() == 2 ? THXMLStreamReader::Action::Collect : THXMLStreamReader::Action::Descend;
        },
        [&](const THXMLNode &node) {
            Seen seen{dump(node), {}, node.attributes.at(1).second.capacity()};
            for (const auto &attribute : node.attributes)
                seen.buffers.push_back(attribute.second.constData());
            for (const THXMLNode &child : node.children)
                seen.buffers.push_back(child.text.constData());
            parts.push_back(std::move(seen));
            return true;
        });
    ASSERT_TRUE(ok);
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].dump, QStringLiteral("s[n=8;d=12.5;<null>|t[90|]t[Köln|]]"));
    EXPECT_EQ(parts[2].dump, QStringLiteral("s[n=10;d=7;<null>|t[100|]t[Genf|]]"));
    EXPECT_EQ(parts[3].dump,
              QStringLiteral("s[n=11;d=") + QString::fromLatin1(huge) + QStringLiteral(";<null>|t[105|]t[Wien|]]"));
    EXPECT_EQ(parts[4].dump, QStringLiteral("s[n=12;d=1;<null>|t[110|]t[Rom|]]"));
    // Equal, a digit longer or shorter: the same buffers.
    for (size_t p = 1; p < 3; ++p)
        EXPECT_EQ(parts[p].buffers, parts[0].buffers) << "part " << p;
    // Only the value too long for its buffer got a new one (of n, d and the two texts) ...
    ASSERT_EQ(parts[3].buffers.size(), 4u);
    ASSERT_EQ(parts[0].buffers.size(), 4u);
    EXPECT_NE(parts[3].buffers[1], parts[0].buffers[1]);
    for (size_t i : {0u, 2u, 3u})
        EXPECT_EQ(parts[3].buffers[i], parts[0].buffers[i]) << "value " << i;
    // ... which the short value after it does not keep.
    EXPECT_GE(parts[3].dCapacity, huge.size());
    EXPECT_LT(parts[4].dCapacity, 100);
}

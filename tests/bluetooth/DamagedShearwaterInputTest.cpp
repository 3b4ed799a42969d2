// Damaged Shearwater input of every kind: records, memory images, manifest pages and XML files,
// cut short and with flipped bytes. Each gives an error or valid dives; nothing reads past its
// input (the sanitizer build checks that part).

#include "BluetoothTestSupport.h"
#include "PredatorRecords.h"

#include "bluetooth/THImporter_Shearwater.h"
#include "bluetooth/THShearwaterManifest.h"
#include "parsers/THParserShearwaterPredator.h"
#include "platform/store/THFetchRequest.h"
#include "model/THDive.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cmath>
#include <random>

using namespace PredatorTest;

namespace {

// Builds well-formed Shearwater input, damages copies of it and hands them to the record decoder,
// the manifest reader, the memory image reader and the whole importer. mutated makes damaged
// copies, and expectSoundDive judges what the decoder makes of a record. The generators have fixed
// seeds, so a failing round comes back on the next run; adding or dropping a random draw changes
// the rounds after it. The last two tests run the importer on files against a store and check how
// the run ends and what is stored.
QByteArray mutated(const QByteArray &bytes, std::mt19937 &random, int flips)
{
    QByteArray out = bytes;
    // An empty array has no position to pick, and the modulo by its size would divide by zero.
    // Positions can repeat and a drawn byte can equal the old one, so flips is the most bytes that
    // change, not the exact number.
    for (int i = 0; i < flips && !out.isEmpty(); ++i)
        out[qsizetype(random() % quint32(out.size()))] = char(random() % 256);
    return out;
}

// A refusal passes, since damaged input may be turned down; what counts as decoded must hold
// finite numbers and at least one tank.
void expectSoundDive(const THDecodedDive &d)
{
    if (!d.succeeded())
        return;
    for (const THSample &s : d.samples) {
        EXPECT_TRUE(std::isfinite(s.depth) && std::isfinite(s.temp) && std::isfinite(s.ppo2));
    }
    EXPECT_TRUE(std::isfinite(d.averageDepth.valueOr(0)));
    EXPECT_FALSE(d.tanks.empty());
}

TEST(DamagedShearwaterInputTest, RecordsAndManifestPages)
{
    Record r;
    r.samples = {Sample{100}, Sample{200, 120, 32}, Sample{0}};
    r.zeroGroupsBefore = {2};
    THDecodeContext context;
    context.serial = QStringLiteral("1");
    context.preferBottomTime = true;
    // recordSize follows the model, 16 for the Predator and 32 for the Petrel, so it has to change
    // together with the device in the context.
    for (const QString &model : {QStringLiteral("Petrel"), QStringLiteral("Predator")}) {
        context.device = model;
        Record record = r;
        record.recordSize = model == QLatin1String("Predator") ? 16 : 32;
        const QByteArray bytes = recordBytes(record, 3);
        for (qsizetype n = 0; n <= bytes.size(); ++n)
            expectSoundDive(THParserShearwaterPredator::decode(bytes.left(n), context));
        std::mt19937 random(35);
        for (int round = 0; round < 2000; ++round)
            expectSoundDive(THParserShearwaterPredator::decode(mutated(bytes, random, 1 + round % 8), context));
    }

    QByteArray page;
    for (int i = 0; i < 48; ++i)
        page += ShearwaterSim::SimulatedShearwater::manifestRecord(quint16(i), 1600000000, 60, 300, 0x80000000,
                                                                   0x80001000, i % 2);
    std::mt19937 random(36);
    for (int round = 0; round < 300; ++round) {
        // The length drawn is 0 to 1599; left returns the whole page when the page is no longer
        // than that.
        const QByteArray damaged = mutated(page, random, 1 + round % 20).left(qsizetype(random() % 1600));
        // Steps of 8 can also land inside a record, and the last offset can be the very end of the
        // page, where no byte is left.
        for (qsizetype offset = 0; offset <= damaged.size(); offset += 8) {
            if (const auto m = THShearwaterManifest::recordAt(damaged, offset, QStringLiteral("X"))) {
                EXPECT_TRUE(std::isfinite(m->maxDepth));
            }
        }
    }
}

TEST(DamagedShearwaterInputTest, MemoryImages)
{
    const QByteArray image = memoryImage(divesFrom(990, 1, 30));
    std::mt19937 random(37);
    QList<QByteArray> records;
    for (int round = 0; round < 200; ++round) {
        // After up to 50 flips anywhere, 20 more bytes go into the first 0x1F600, about half of
        // them as 0xFF. The image has to be at least that long, or the writes would miss it.
        QByteArray damaged = mutated(image, random, 1 + round % 50);
        // Damage where the dives are, too.
        for (int i = 0; i < 20; ++i)
            damaged[qsizetype(random() % 0x1F600)] = char(random() % 2 ? 0xFF : random() % 256);
        if (!THImporter_Shearwater::extractDives(damaged, records))
            continue;
        for (const QByteArray &record : records) {
            EXPECT_GE(record.size(), 2 * kBlock);
            EXPECT_LE(record.size(), 0x1F680);
            THDecodeContext context;
            // The model is read from the damaged image, so damage there can also change how the
            // records are decoded.
            context.device = THImporter_Shearwater::dumpModel(damaged);
            expectSoundDive(THParserShearwaterPredator::decode(record, context));
        }
    }
}

class DamagedShearwaterFilesTest : public THDownloadTest::DownloadStoreTest {};

TEST_F(DamagedShearwaterFilesTest, XmlFiles)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?><dive version=\"2\">");
    for (int d = 0; d < 3; ++d) {
        // One arg call fills every %1: log 1 gets number 1, start time 10:21:30 and serial S1.
        xml += QStringLiteral("<diveLog><logVersion>5</logVersion><number>%1</number><startDate>1/2/2015 10:2%1:30"
                              "</startDate><computerSerial>S%1</computerSerial><diveLogRecords>")
                   .arg(d);
        for (int r = 0; r < 6; ++r)
            xml += QStringLiteral("<diveLogRecord><currentTime>%1</currentTime><fractionO2>0.%2</fractionO2>"
                                  "<currentDepth>%3</currentDepth><waterTemp>2%4</waterTemp></diveLogRecord>")
                       .arg(r * 10000)
                       .arg(21 + r % 2 * 11)
                       .arg(r * 3)
                       .arg(r);
        xml += QStringLiteral("</diveLogRecords></diveLog>");
    }
    xml += QStringLiteral("</dive>");
    const QByteArray bytes = xml.toUtf8();

    std::mt19937 random(38);
    QStringList paths;
    for (int round = 0; round < 60; ++round) {
        // Every third round cuts the file, always short of its full length and possibly to
        // nothing; the others flip 2 to 12 bytes.
        QByteArray damaged = round % 3 == 0 ? bytes.left(qsizetype(random() % quint32(bytes.size())))
                                            : mutated(bytes, random, 1 + round % 12);
        const QString path = m_dir.filePath(QStringLiteral("damaged-%1.xml").arg(round));
        // Leaving the loop body closes the file, so its bytes are written out before the importer
        // opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        paths.append(path);
    }
    THDownloadTest::RecordingHost host(nullptr);
    auto importer = std::make_shared<THImporter_Shearwater>();
    importer->setPsc(m_coordinator);
    importer->setDocuments(paths);
    ASSERT_TRUE(runToEnd(importer, host));
    ASSERT_EQ(host.ends().size(), 1);
    // Damaged content alone does not fail the run, in contrast to a file that cannot be opened, as
    // the next test shows.
    EXPECT_TRUE(host.ends().first().startsWith(QStringLiteral("complete:")));
    for (THManagedObject *object : context().executeFetchRequest(THFetchRequest(THDive::entityName()))) {
        auto *d = static_cast<THDive *>(object);
        EXPECT_TRUE(d->date().isValid());
        EXPECT_TRUE(std::isfinite(d->valueForKey(QStringLiteral("averageDepth")).toDouble()));
    }
}

}

namespace {

class UnreadableShearwaterFilesTest : public THDownloadTest::DownloadStoreTest {};

}

// Files the reader cannot read are named and the run ends as failed, not as one that found no
// new dives or brought all there was. One readable file among them is still imported.
TEST_F(UnreadableShearwaterFilesTest, AnUnreadableFileFailsTheRunAndTheRestIsImported)
{
    const QString missing = m_dir.filePath(QStringLiteral("gone.xml"));
    const QString readable = m_dir.filePath(QStringLiteral("log.xml"));
    QFile file(readable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<dive version=\"3\"><diveLog><number>7</number><startDate>1/2/2015 10:20:30</startDate>"
               "<computerSerial>A1</computerSerial><diveLogRecords><r><currentTime>0</currentTime>"
               "<currentDepth>0</currentDepth></r><r><currentTime>60</currentTime><currentDepth>10</currentDepth>"
               "</r></diveLogRecords></diveLog></dive>");
    // This QFile lives until the test ends, so without the close its buffered bytes might not be
    // there for the importer.
    file.close();
    struct Case {
        const char *name;
        QStringList paths;
        QString end;
        bool named; // the missing file is named in an error
    };
    // Both cases use the same store, so the one that must leave no dive comes first; after the
    // other, one dive remains.
    const QList<Case> cases = {
        {"none readable", {missing}, QStringLiteral("error"), true},
        {"one readable", {missing, readable}, QStringLiteral("error"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THDownloadTest::RecordingHost host(nullptr);
        auto importer = std::make_shared<THImporter_Shearwater>();
        importer->setPsc(m_coordinator);
        importer->setDocuments(c.paths);
        ASSERT_TRUE(runToEnd(importer, host));
        ASSERT_EQ(host.ends().size(), 1);
        EXPECT_TRUE(host.ends().first().startsWith(c.end)) << host.ends().first().toStdString();
        EXPECT_EQ(host.calls.join(QLatin1Char('\n')).contains(QStringLiteral("gone.xml")), c.named);
        EXPECT_EQ(countOf(QStringLiteral("Dive")), c.paths.contains(readable) ? 1 : 0);
    }
}

// Oceanic text exports: blocks, header fields, the three date orders, metric and imperial
// profiles, short rows, and the import of whole files in the three import modes.

#include "THDownloadTestSupport.h"

#include "download/THImportMode.h"
#include "download/THImporter_Pelagic.h"
#include "download/THOceanicText.h"
#include "download/THPelagicModels.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/store/THFetchRequest.h"
#include "platform/THLocalization.h"
#include "platform/THWorker.h"
#include "samples/THSampleTemperatures.h"
#include "samples/THSampleUtils.h"
#include "util/THUnitConstants.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <random>

using namespace THOceanicText;
using namespace THDownloadTest;

namespace {

constexpr double kOceanicPsi = THUnitConstants::kPsiPerBar;

const QString kColumns = QStringLiteral("Elapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading");

QString metricBlock()
{
    return QStringLiteral(
               "Dive Log Export\nPDC Model: ATMOS 2\nPDC Serial #: 123456\nLife Time Dive #: 42\n"
               "PDC Dive #: 3\nDive Date: 25/12/2015\nDive Time: 10:30\nDive Time: 11:45\nDive Mode: Normal\n"
               "Surface Interval: 1:30\nMax. Depth: 18.5\nDive Sample Rate: 20\nFO2: 32\n"
               "Start Pressure: 200\nEnd Pressure: 50\nCylinder Size: 12\nWorking Pressure: 232\n"
               "Min. Temperature: 14\n")
           + kColumns
           + QStringLiteral("\n00:00:15;5,0;0;0;0;0;0;0;0;15;190\n00:00:30;10,0;0;0;0;0;0;0;0;14;180\n"
                            "00:00:45;6,0;0;0;0;0;0;0;0;16;170\n")
           + QString(61, QLatin1Char('-')) + QLatin1Char('\n');
}

QString imperialBlock()
{
    return QStringLiteral("Dive Date: 12/25/2015\r\nDive Time: 14:05\r\nMax. Depth: 98 FT\r\nMin. Temperature: 57 F\r\n"
                          "Start Pressure: 3000\r\n")
           + kColumns
           + QStringLiteral("\r\n00:00:30;33,0;0;0;0;0;0;0;0;59;N/A\r\n00:01:00;66,0;0;0;0;0;0;0;0;55;N/A\r\n\r\n");
}

QString yearFirstBlock()
{
    return QStringLiteral("PDC Model: WISDOM\nDive Date: 2015/12/26\nDive Time: 09:00\nMax. Depth: 40 FT\nFO2: Air\n")
           + kColumns + QStringLiteral("\n00:01:30;12,5\n00:02:00;20;0;0;0;0;0;0;0;60;N/A");
}

QList<Dive> decodeAll(const QString &text)
{
    Carry carry;
    QList<Dive> dives;
    for (const QStringList &block : blocksOfFile(text.toLatin1()))
        dives.append(decodeBlock(block, carry));
    return dives;
}

}

TEST(OceanicTextTest, BlocksFieldsDatesAndProfiles)
{
    EXPECT_EQ(secondsFromString(QStringLiteral("01:02:03")), 3723);
    EXPECT_EQ(secondsFromString(QStringLiteral("02:03")), 0);
    EXPECT_EQ(secondsFromString(QStringLiteral("999999999:00:00")), 0); // no dive lasts that long
    EXPECT_EQ(secondsFromString(QStringLiteral("99999999999999999999:00:00")), 0);

    const QList<Dive> dives = decodeAll(metricBlock() + imperialBlock() + yearFirstBlock());
    ASSERT_EQ(dives.size(), 3); // the last one has no line break after its last row

    const Dive &m = dives[0];
    ASSERT_TRUE(m.dive.succeeded());
    EXPECT_EQ(m.dive.identifier, QStringLiteral("ot-201512 251030--123456"));
    EXPECT_EQ(m.dive.start.date, QDate(2015, 12, 25));
    EXPECT_EQ(m.dive.start.time, QTime(10, 30)); // the first time line counts
    EXPECT_EQ(m.brand, QStringLiteral("Aeris"));
    EXPECT_EQ(m.model, QStringLiteral("Atmos 2"));
    EXPECT_EQ(m.dive.computer.valueOr(QString()), QStringLiteral("Aeris Atmos 2"));
    EXPECT_EQ(m.diveNumber, 42);
    EXPECT_EQ(m.dive.repetitiveDiveNumber.valueOr(0), 3);
    EXPECT_EQ(m.dive.surfaceInterval.valueOr(0), 90.0);
    EXPECT_EQ(m.dive.maxDepth.valueOr(0), 18.5);
    EXPECT_EQ(m.dive.gasModel.valueOr(QString()), QStringLiteral("Nitrox"));
    ASSERT_EQ(m.dive.samples.size(), 3u);
    EXPECT_EQ(m.dive.samples[2].time, 45.f);
    EXPECT_FLOAT_EQ(m.dive.samples[1].depth, 10.f);
    EXPECT_FLOAT_EQ(m.dive.samples[0].air, float(190 * kOceanicPsi));
    EXPECT_EQ(m.dive.tempLow.valueOr(0), 14.0);
    EXPECT_EQ(m.dive.tempHigh.valueOr(0), 16.0);
    EXPECT_DOUBLE_EQ(m.dive.averageDepth.valueOr(0), 7.0);
    EXPECT_EQ(m.dive.sampleInterval.valueOr(0), 15.0); // the rows' spacing
    EXPECT_EQ(m.dive.totalDuration.valueOr(0), 45);
    ASSERT_EQ(m.dive.tanks.size(), 1u);
    EXPECT_EQ(m.dive.tanks[0].oxygen, 32);
    EXPECT_DOUBLE_EQ(*m.dive.tanks[0].airStart, 190 * kOceanicPsi); // the first row's reading
    EXPECT_DOUBLE_EQ(*m.dive.tanks[0].airEnd, 170 * kOceanicPsi);
    EXPECT_EQ(m.dive.tanks[0].tank->size, 12.0);
    EXPECT_DOUBLE_EQ(*m.dive.tanks[0].tank->workingPressure, 232 * kOceanicPsi);
    EXPECT_TRUE(m.dive.hasAir.valueOr(false));

    const Dive &i = dives[1];
    ASSERT_TRUE(i.dive.succeeded());
    EXPECT_EQ(i.dive.start.date, QDate(2015, 12, 25));
    EXPECT_EQ(i.model, QStringLiteral("Atmos 2")); // carried from the block before
    EXPECT_EQ(i.serial, QStringLiteral("123456"));
    EXPECT_NEAR(i.dive.maxDepth.valueOr(0), 29.8704, 1e-9);
    EXPECT_NEAR(i.dive.samples[1].depth, 66 * 0.3048, 1e-4);
    EXPECT_NEAR(i.dive.tempLow.valueOr(0), (55 - 32) / 1.8, 1e-6);
    EXPECT_NEAR(i.dive.tempHigh.valueOr(0), (59 - 32) / 1.8, 1e-6);
    EXPECT_FALSE(i.dive.hasAir.valueOr(true)); // "N/A" readings
    EXPECT_EQ(i.dive.tanks[0].airStart.value_or(0), 3000.0); // psi once the depth was in feet
    EXPECT_FALSE(i.dive.gasModel.isGiven());

    const Dive &y = dives[2];
    ASSERT_TRUE(y.dive.succeeded());
    EXPECT_EQ(y.dive.start.date, QDate(2015, 12, 26));
    EXPECT_EQ(y.brand, QStringLiteral("Sherwood"));
    ASSERT_EQ(y.dive.samples.size(), 2u);
    EXPECT_EQ(y.dive.samples[0].time, 90.f);
    EXPECT_NEAR(y.dive.samples[0].depth, 12.5 * 0.3048, 1e-5);
    EXPECT_FALSE(THSampleTemperatures::isReading(y.dive.samples[0].temp)); // a short row holds none
    EXPECT_TRUE(y.dive.tanks.empty()); // a short row: no tank row

    // A metric date beginning with the year; a block without a date is passed over.
    Carry carry;
    const Dive year = decodeBlock({QStringLiteral("Dive Date: 2016/01/02"), QStringLiteral("Dive Time: 08:00"),
                                   QStringLiteral("Dive Profile"), QStringLiteral("00:00:10;1;0;0;0;0;0;0;0;20")},
                                  carry);
    EXPECT_EQ(year.dive.start.date, QDate(2016, 1, 2));
    EXPECT_FALSE(decodeBlock({QStringLiteral("Dive Profile"), QStringLiteral("00:00:10;1")}, carry).dive.succeeded());
}

TEST(OceanicTextTest, TheFileIsReadAsAStreamInPiecesOfOneDive)
{
    // Text without a profile before a dive: only the lines nearest the profile are its header.
    QByteArray junk;
    for (int i = 0; i < 3 * int(BlockReader::maxHeaderLines); ++i)
        junk += "Dive Date: 01/01/2001 line " + QByteArray::number(i) + "\n";
    // A line that never ends is kept to its first bytes.
    const QByteArray endless(3 * BlockReader::maxLineBytes, 'z');
    const QByteArray text = junk + metricBlock().toLatin1() + endless + "\n" + imperialBlock().toLatin1();
    QBuffer device;
    device.setData(text);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    QList<QStringList> blocks;
    for (const QStringList &block : blocksOfFile(device))
        blocks.append(block);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].size(), BlockReader::maxHeaderLines + 3); // the header to the columns, and the rows
    EXPECT_EQ(blocks[0].last(), QStringLiteral("00:00:45;6,0;0;0;0;0;0;0;0;16;170"));
    EXPECT_EQ(blocks[1].first(), QString(BlockReader::maxLineBytes, QLatin1Char('z')));
    Carry carry;
    const Dive first = decodeBlock(blocks[0], carry);
    ASSERT_TRUE(first.dive.succeeded());
    EXPECT_EQ(first.dive.start.date, QDate(2015, 12, 25)); // its own date, after the junk's
    EXPECT_TRUE(decodeBlock(blocks[1], carry).dive.succeeded());
    // The same blocks from the bytes, and from no more than the bytes of the first block.
    QList<QStringList> again;
    for (const QStringList &block : blocksOfFile(text))
        again.append(block);
    EXPECT_EQ(again, blocks);
    device.seek(0);
    QList<QStringList> cut;
    for (const QStringList &block : blocksOfFile(device, junk.size() + metricBlock().size()))
        cut.append(block);
    EXPECT_EQ(cut, blocks.mid(0, 1));

    // A stop asked of the work the reading is part of ends it.
    device.seek(0);
    int read = 0;
    const THWorker::StopCheck stop([&read] { return read > 0; });
    for (const QStringList &block : blocksOfFile(device)) {
        (void)block;
        ++read;
    }
    EXPECT_EQ(read, 1);
}

namespace {

// A dive of that many rows of the profile, after its three header lines.
QByteArray diveOfRows(int rows, int day = 1)
{
    QByteArray text =
        QStringLiteral("Dive Date: %1/02/2015\nDive Time: 10:00\n").arg(day).toLatin1() + kColumns.toLatin1() + '\n';
    for (int row = 0; row < rows; ++row)
        text += "00:00:" + QByteArray::number(row % 60) + ";5,0;0;0;0;0;0;0;0;15;190\n";
    return text + QByteArray(61, '-') + '\n';
}

// The blocks of the text, and how many were passed over for their size.
std::pair<QList<QStringList>, qsizetype> blocksOf(const QByteArray &text)
{
    QBuffer device;
    device.setData(text);
    device.open(QIODevice::ReadOnly);
    Blocks blocks = blocksOfFile(device);
    QList<QStringList> read;
    for (const QStringList &block : blocks)
        read.append(block);
    return {read, blocks.reader().oversizedBlocks()};
}

}

TEST(OceanicTextTest, ADiveLargerThanADiveHoldsIsPassedOver)
{
    // The bound counts the profile from its column line; the two header lines before it are not
    // the dive's rows.
    const int headerLines = 2, columnLines = 1;
    const QByteArray longRow = QByteArray(60 * 1024, '1') + '\n';
    QByteArray wide = diveOfRows(0, 3);
    wide.insert(wide.indexOf("\n-"), longRow.repeated(int(BlockReader::maxBlockBytes / longRow.size()) + 1).chopped(1));
    struct Case {
        const char *name;
        QByteArray dive;
        bool kept;
    } cases[] = {
        {"as many lines as a dive may hold", diveOfRows(int(BlockReader::maxBlockLines) - columnLines, 3), true},
        {"one line more", diveOfRows(int(BlockReader::maxBlockLines) - columnLines + 1, 3), false},
        {"more bytes than a dive may hold", wide, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The dives around it are read whatever it is.
        const auto [blocks, oversized] = blocksOf(diveOfRows(2, 1) + c.dive + diveOfRows(2, 5));
        EXPECT_EQ(oversized, c.kept ? 0 : 1);
        ASSERT_EQ(blocks.size(), c.kept ? 3 : 2);
        EXPECT_EQ(blocks.first().value(0), QStringLiteral("Dive Date: 1/02/2015"));
        EXPECT_EQ(blocks.last().value(0), QStringLiteral("Dive Date: 5/02/2015"));
        if (c.kept)
            EXPECT_EQ(blocks[1].size(), headerLines + BlockReader::maxBlockLines);
    }
}

// The lines kept before a profile (up to maxHeaderLines of them, each up to maxLineBytes) are
// no part of the dive's bound: a dive of 100 rows after long lines of other text is read.
TEST(OceanicTextTest, ADiveAfterLongLinesOfOtherTextIsRead)
{
    const QByteArray junk = QByteArray(20 * 1024, 'x') + '\n';
    const QByteArray text = junk.repeated(int(BlockReader::maxHeaderLines)) + diveOfRows(100, 3);
    ASSERT_GT(junk.size() * BlockReader::maxHeaderLines, BlockReader::maxBlockBytes);
    const auto [blocks, oversized] = blocksOf(text);
    EXPECT_EQ(oversized, 0);
    ASSERT_EQ(blocks.size(), 1);
    Carry carry;
    const Dive dive = decodeBlock(blocks.first(), carry);
    ASSERT_TRUE(dive.dive.succeeded());
    EXPECT_EQ(dive.dive.samples.size(), 100u);
}

TEST(OceanicTextTest, ACancelInsideALongDiveStopsItsReading)
{
    const QByteArray text = diveOfRows(50000);
    QBuffer device;
    device.setData(text);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // Asked once the reading is well inside the dive's rows.
    const THWorker::StopCheck stop([&device, &text] { return device.pos() > text.size() / 4; });
    int blocks = 0;
    for (const QStringList &block : blocksOfFile(device)) {
        (void)block;
        ++blocks;
    }
    EXPECT_EQ(blocks, 0);
    EXPECT_LT(device.pos(), text.size() / 2);
}

TEST(OceanicTextTest, DamagedText)
{
    // Whole numbers that do not fit an int are missing values.
    QString huge = metricBlock();
    huge.replace(QStringLiteral("Life Time Dive #: 42"), QStringLiteral("Life Time Dive #: 99999999999999999999999"));
    huge.replace(QStringLiteral("FO2: 32"), QStringLiteral("FO2: 1") + QString(400, QLatin1Char('9')));
    const QList<Dive> read = decodeAll(huge);
    ASSERT_EQ(read.size(), 1);
    EXPECT_FALSE(read[0].diveNumber.has_value());

    const QByteArray original = (metricBlock() + imperialBlock() + yearFirstBlock()).toLatin1();
    std::mt19937 random(204);
    for (int round = 0; round < 600; ++round) {
        QByteArray changed = round < original.size() ? original.left(round) : original;
        for (int f = 0; round % 2 && f < 1 + int(random() % 8); ++f)
            changed[qsizetype(random() % changed.size())] = "0:;,/\n\r -FTN"[random() % 13];
        Carry carry;
        for (const QStringList &block : blocksOfFile(changed))
            EXPECT_LE(decodeBlock(block, carry).dive.samples.size(), size_t(block.size()));
    }
}

TEST_F(DownloadStoreTest, OceanicTextExportsImportedTwiceInEachMode)
{
    const QString path = m_dir.filePath(QStringLiteral("export.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((metricBlock() + imperialBlock() + yearFirstBlock()).toLatin1());
    file.close();
    struct Mode {
        THImportMode mode;
        int again;
    };
    for (const Mode &m :
         {Mode{THImportMode::OnlyNewDives, 0}, Mode{THImportMode::CheckAll, 0}, Mode{THImportMode::AllDives, 3}}) {
        TearDown();
        SetUp();
        THImportModes::setCurrentMode(m.mode);
        for (int run = 0; run < 2; ++run) {
            auto importer = std::make_shared<THImporter_Pelagic>();
            importer->setPsc(m_coordinator);
            importer->setDeviceType(THPelagic::kOceanicTextType);
            importer->setFilenames({path, m_dir.filePath(QStringLiteral("missing.txt"))});
            RecordingHost host(m_context.get());
            ASSERT_TRUE(runToEnd(importer, host));
            EXPECT_EQ(host.ends(), QStringList{QStringLiteral("complete:%1").arg(run == 0 ? 3 : m.again)});
            if (run == 0) {
                EXPECT_EQ(host.callsOf(QStringLiteral("status")).first(), THLocalized(QStringLiteral("ImportedOne")));
            }
            EXPECT_TRUE(host.postProcessed.isEmpty());
        }
        EXPECT_EQ(countOf(THDive::entityName()), 3 + m.again);
    }
    const QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
    ASSERT_FALSE(dives.isEmpty());
    for (THManagedObject *dive : dives)
        EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("Oceanic CSV"));
}

// Exports that cannot be read are each named with the reader's reason in one alert; the exports
// that can be read are imported.
TEST_F(DownloadStoreTest, OceanicTextExportsThatCannotBeReadAreNamedWithTheirReasons)
{
    const QString good = m_dir.filePath(QStringLiteral("good.txt"));
    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
    const QString huge = m_dir.filePath(QStringLiteral("huge.txt"));
    {
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PDC Model: ATMOS 2\nPDC Serial #: 123456\nDive Date: 25/12/2015\nDive Time: 10:30\n"
                   "Max. Depth: 18.5\nElapsed Dive Time (hr:min);Depth;a;b;c;d;e;f;g;Temperature;Pressure Reading\n"
                   "00:00:15;5,0;0;0;0;0;0;0;0;15;190\n00:00:30;10,0;0;0;0;0;0;0;0;14;180\n");
    }
    // One byte more than an export may hold, without its bytes on the disk.
    constexpr qint64 kLimit = qint64(256) << 20;
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kLimit + 1));
    }
    QFile absent(missing);
    ASSERT_FALSE(absent.open(QIODevice::ReadOnly));

    auto importer = std::make_shared<THImporter_Pelagic>();
    importer->setPsc(m_coordinator);
    importer->setDeviceType(THPelagic::kOceanicTextType);
    importer->setFilenames({missing, huge, good});
    RecordingHost host(m_context.get());
    ASSERT_TRUE(runToEnd(importer, host));
    EXPECT_EQ(host.ends(), QStringList{QStringLiteral("complete:1")});
    const QString refused = THLocalized(QStringLiteral("FileRefusedBecause"));
    EXPECT_EQ(host.callsOf(QStringLiteral("showError")),
              QStringList{THLocalized(QStringLiteral("ForeignFilesRefused"))
                              .arg(refused.arg(QStringLiteral("missing.txt"), absent.errorString()) + QLatin1Char('\n')
                                   + refused.arg(QStringLiteral("huge.txt"),
                                                 THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(kLimit)))});
    EXPECT_EQ(countOf(THDive::entityName()), 1);
}

// A temperature the export does not give (no column, "N/A", a short row) is no reading: the
// dive has no lowest or highest temperature and no temperature flag, and a sample without a
// reading takes its neighbours' instead of 0.
TEST_F(DownloadStoreTest, OceanicTextTemperaturesThatAreNotGivenAreNoReadings)
{
    struct Case {
        const char *name;
        QString minimum; // the header line, or none
        QStringList temperatures; // the temperature field of each row; null: a short row
        std::optional<double> low, high;
        std::vector<float> stored; // the samples' stored temperatures
    };
    const QList<Case> cases = {
        {"no reading anywhere", {}, {QStringLiteral("N/A"), QStringLiteral("--")}, {}, {}, {0, 0}},
        {"none in the header either",
         QStringLiteral("Min. Temperature: N/A"),
         {QStringLiteral("N/A"), QString()},
         {},
         {},
         {0, 0}},
        {"one reading among none",
         {},
         {QStringLiteral("N/A"), QStringLiteral("18"), QString()},
         18.0,
         18.0,
         {18, 18, 18}},
        {"a reading of 0", {}, {QStringLiteral("0"), QStringLiteral("N/A")}, 0.0, 0.0, {0, 0}},
        // Values water cannot have are no readings, in the rows as in the header; 1e308 is no 1.
        {"values water cannot have among readings",
         QStringLiteral("Min. Temperature: -300"),
         {QStringLiteral("1e308"), QStringLiteral("18"), QStringLiteral("999"), QStringLiteral("-300"),
          QStringLiteral("16")},
         16.0,
         18.0,
         {18, 18, 18, 18, 16}},
        {"a header of 1e308", QStringLiteral("Min. Temperature: 1e308"), {QStringLiteral("18")}, 18.0, 18.0, {18}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        QString text = QStringLiteral("PDC Model: ATMOS 2\nPDC Serial #: 1\nDive Date: 25/12/2015\nDive Time: 10:30\n"
                                      "Max. Depth: 18.5\n");
        if (!c.minimum.isEmpty())
            text += c.minimum + QLatin1Char('\n');
        text += kColumns + QLatin1Char('\n');
        for (qsizetype i = 0; i < c.temperatures.size(); ++i) {
            const QString time = QStringLiteral("00:00:%1").arg(15 * (i + 1), 2, 10, QLatin1Char('0'));
            text += c.temperatures[i].isNull()
                        ? time + QStringLiteral(";5,0\n")
                        : time + QStringLiteral(";5,0;0;0;0;0;0;0;0;%1;190\n").arg(c.temperatures[i]);
        }
        const QString path = m_dir.filePath(QStringLiteral("export.txt"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toLatin1());
        file.close();
        auto importer = std::make_shared<THImporter_Pelagic>();
        importer->setPsc(m_coordinator);
        importer->setDeviceType(THPelagic::kOceanicTextType);
        importer->setFilenames({path});
        RecordingHost host(m_context.get());
        ASSERT_TRUE(runToEnd(importer, host));
        ASSERT_EQ(host.ends(), QStringList{QStringLiteral("complete:1")});
        const QList<THManagedObject *> dives = m_context->executeFetchRequest(THFetchRequest(THDive::entityName()));
        ASSERT_EQ(dives.size(), 1);
        auto *dive = static_cast<THDive *>(dives.first());
        auto optional = [&](const QString &key) -> std::optional<double> {
            const QVariant value = dive->valueForKey(key);
            return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
        };
        EXPECT_EQ(optional(THDiveKeys::tempLow), c.low);
        EXPECT_EQ(optional(THDiveKeys::tempHigh), c.high);
        EXPECT_EQ(dive->valueForKey(THDiveKeys::hasTemp).toBool(), c.low.has_value());
        std::vector<float> stored;
        for (const THSample &sample : THSampleUtils::sampleArrayFromData(dive->samples()))
            stored.push_back(sample.temp);
        EXPECT_EQ(stored, c.stored);
    }
}

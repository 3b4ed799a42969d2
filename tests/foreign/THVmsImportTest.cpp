// VMS rebreather documents written by the test.

#include "THForeignTestSupport.h"

#include "foreign/vms/THImporter_VMS.h"
#include "foreign/vms/THVmsDecoder.h"
#include "model/THDive.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "samples/THSampleUtils.h"

using namespace THForeignTest;

namespace {

// A document: the root with its UID, the summary with gases, and rows of (duration, depth, temp,
// po2, setpoint, hp-dil, filter, gas-no).
QByteArray document(const QString &uid, const QStringList &rows,
                    const QString &gases = QStringLiteral("<gas he='0' n2='79'/><gas he='35' n2='45'/>"))
{
    // The default gases carry only helium and nitrogen, so a reader has to take oxygen as the
    // rest: 100 - 0 - 79 = 21 for gas 0, 100 - 35 - 45 = 20 for gas 1.
    QString xml = QStringLiteral("<?xml version='1.0'?>\n<dive UID='%1' record-interval='10' serial-number='V-77'>"
                                 "<summary max-depth='42.5'><tissues cns='17' alg='ZHL-16 GF 30/85'/>"
                                 "<calculated start-date='2022-03-04 05:06:07' average-depth='20.25'/>"
                                 "<gasses>%2</gasses></summary><data>")
                      .arg(uid, gases);
    for (const QString &row : rows) {
        // A row is eight values with exactly one space between them. With fewer, v[7] below would
        // read past the end of the list; a doubled space would shift every later value by one.
        const QStringList v = row.split(QLatin1Char(' '));
        xml += QStringLiteral("<row duration='%1' depth='%2' temp='%3' po2-av='%4' setpoint='%5' hp-dil='%6' "
                              "filter='%7' gas-no='%8'/>")
                   .arg(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }
    return (xml + QStringLiteral("</data></dive>")).toUtf8();
}

class VmsImportTest : public ForeignStoreTest {
protected:
    QString import(const QList<QByteArray> &documents, RecordingHost *host = nullptr)
    {
        return importBytes<THImporter_VMS>(QStringLiteral("THImporterVMS"), documents, host);
    }
};

}

TEST_F(VmsImportTest, RowsGasesAndTanks)
{
    // The summary disagrees with these rows on purpose: the deepest row is 30.0 and the mean of
    // the depths is 13.2, so 42.5 and 20.25 below can only come from the summary.
    const QStringList rows = {"0:00:00 1.0 -2.0 0.70 0.7 200 97 0", "0:00:10 10.0 -1.0 1.20 1.3 199 96 0",
                              "0:00:20 20.0 -3.5 1.30 1.3 198 95 1", "0:00:30 30.0 -2.5 1.30 1.2 197 95 1",
                              "1:02:03 5.0 -1.5 0.90 0.7 150 80 1"};
    EXPECT_EQ(import({document(QStringLiteral("U1"), rows)}), QStringLiteral("complete:1"));
    THDive *dive = diveWithIdentifier(QStringLiteral("U1"));
    ASSERT_TRUE(dive);
    EXPECT_EQ(dive->date(), QDateTime(QDate(2022, 3, 4), QTime(5, 6, 7)));
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("maxDepth")).toDouble(), 42.5);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("averageDepth")).toDouble(), 20.25);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("cns")).toDouble(), 17);
    EXPECT_EQ(dive->valueForKey(QStringLiteral("decoModel")).toString(), QStringLiteral("ZHL-16 GF 30/85"));
    // The time of the last row, 1:02:03, is 3600 + 120 + 3 seconds.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("totalDuration")).toInt(), 3723);
    // A maximum that started from 0 instead of from the first row would give 0 here.
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempHigh")).toDouble(), -1.0) << "all below 0";
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("tempLow")).toDouble(), -3.5);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("setPointLow")).toDouble(), 0.7);
    EXPECT_DOUBLE_EQ(dive->valueForKey(QStringLiteral("setPointHigh")).toDouble(), 1.3);
    // The filter values of the first and the last row, stored as text with a percent sign.
    EXPECT_EQ(dive->valueForKey(QStringLiteral("scrubberTimeBefore")).toString(), QStringLiteral("97%"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("scrubberTimeAfter")).toString(), QStringLiteral("80%"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computer")).toString(), QStringLiteral("VMS VMS"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("computerSerial")).toString(), QStringLiteral("V-77"));
    EXPECT_EQ(dive->valueForKey(QStringLiteral("dataSource")).toString(), QStringLiteral("VMS - XML"));
    EXPECT_EQ(THSampleUtils::optionsFromData(dive->samples()), 25u);
    const std::vector<THSample> samples = dive->actualSamples();
    ASSERT_EQ(samples.size(), 5u);
    // The hp-dil of the first row in psi: 200 bar x 14.5037738.
    EXPECT_NEAR(samples[0].air, 2900.75476, 1e-2);
    EXPECT_FLOAT_EQ(samples[2].ppo2, 1.3f);

    // Gas 0 for two rows (20 s), then gas 1 for three (the last run: 2 x 10 s); gas 1 is 20/35.
    const QList<THTankAndGas *> rows2 = dive->tanksAndGases();
    ASSERT_EQ(rows2.size(), 2);
    auto gasOf = [](THTankAndGas *row) {
        const THManagedObject *gas = row->objectForKey(QStringLiteral("relationshipGas"));
        return QStringLiteral("%1/%2")
            .arg(gas->valueForKey(QStringLiteral("oxygen")).toInt())
            .arg(gas->valueForKey(QStringLiteral("helium")).toInt());
    };
    EXPECT_EQ(gasOf(rows2[0]), QStringLiteral("21/0"));
    EXPECT_DOUBLE_EQ(rows2[0]->valueForKey(QStringLiteral("duration")).toDouble(), 20);
    EXPECT_NEAR(rows2[0]->valueForKey(QStringLiteral("airStart")).toDouble(), 200 * 14.5037738, 1e-3);
    // A tank ends with the last row of its own run (199), not with the first row of the next gas
    // (198).
    EXPECT_NEAR(rows2[0]->valueForKey(QStringLiteral("airEnd")).toDouble(), 199 * 14.5037738, 1e-3);
    EXPECT_EQ(gasOf(rows2[1]), QStringLiteral("20/35"));
    // Time on a gas is counted in record intervals, not from the row times: from 0:00:20 to
    // 1:02:03 would be 3703 s.
    EXPECT_DOUBLE_EQ(rows2[1]->valueForKey(QStringLiteral("duration")).toDouble(), 20);
    EXPECT_EQ(rows2[1]->valueForKey(QStringLiteral("supplyType")).toString(),
              THLocalized(QStringLiteral("SupplyTypeClosed")));
}

TEST_F(VmsImportTest, KnownDivesEmptyDocumentsAndUnreadableFiles)
{
    EXPECT_EQ(import({document(QStringLiteral("U2"), {})}), QStringLiteral("complete:1"));
    THDive *empty = diveWithIdentifier(QStringLiteral("U2"));
    ASSERT_TRUE(empty);
    // Without rows these values stay unset; a stored 0 would pass for a measurement.
    for (const char *key :
         {"tempLow", "tempHigh", "setPointLow", "setPointHigh", "scrubberTimeBefore", "scrubberTimeAfter"})
        EXPECT_FALSE(empty->valueForKey(QLatin1String(key)).isValid()) << key;
    // The summary still lists two gases, but a tank comes only from rows that breathe one.
    EXPECT_TRUE(empty->tanksAndGases().isEmpty());

    THTest::LogCapture log;
    RecordingHost host(&context());
    // Expanded, b would be five times the ten letters of a, the 50-letter identifier looked up
    // below.
    const QByteArray entities = "<!DOCTYPE dive [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;'>]>"
                                "<dive UID='&b;' record-interval='1'><data/></dive>";
    // 5000 elements opened and never closed: a reader that recursed without a bound would go one
    // call deeper for each.
    QByteArray deep = "<dive UID='D'>";
    for (int i = 0; i < 5000; ++i)
        deep += "<x>";
    // U2 is already stored by the import above, so it is skipped. The documents that can't be read
    // don't stop the ones after them: U3, the last, still arrives, and the whole run shows a
    // single error.
    EXPECT_EQ(import({document(QStringLiteral("U2"), {}), QByteArray("<dive>not closed"), QByteArray("<other/>"),
                      entities, deep, document(QStringLiteral("U3"), {"0:00:00 1 2 0.7 0.7 100 50 9"})},
                     &host),
              QStringLiteral("complete:2"));
    EXPECT_TRUE(log.contains(QStringLiteral("[VMS] Skipping existing dive: U2")));
    EXPECT_TRUE(log.contains(QStringLiteral("[VMS] Importing new dive: U3")));
    // The entity text was never expanded: the dive is named by the raw text.
    EXPECT_FALSE(diveWithIdentifier(QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")));
    EXPECT_TRUE(diveWithIdentifier(QStringLiteral("U3"))->tanksAndGases().isEmpty()) << "gas 9 is not in the list";
    EXPECT_EQ(host.callsOf(QStringLiteral("showError")).size(), 1);

    // A document over the size limit is refused before it is parsed.
    QByteArray huge = document(QStringLiteral("BIG"), {});
    // Spaces after the root element are valid XML, so size alone is the reason to refuse this
    // document.
    huge.append(QByteArray(THVmsDecoder::kMaximumSize, ' '));
    QString error;
    EXPECT_FALSE(THVmsDecoder::decode(huge, &error));
    EXPECT_TRUE(error.contains(QLatin1String("larger"))) << error.toStdString();
}

TEST(THVmsDecoderTest, DurationsAndDamagedDocuments)
{
    EXPECT_DOUBLE_EQ(THVmsDecoder::secondsFromTimeString("1:02:03"), 3723);
    // Only the three-part form is read; two parts give 0, not 123.
    EXPECT_DOUBLE_EQ(THVmsDecoder::secondsFromTimeString("02:03"), 0);
    const QByteArray doc =
        document(QStringLiteral("F"), {"0:00:00 1 2 0.7 0.7 100 50 0", "0:00:10 2 2 0.7 0.7 99 50 1"});
    // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
    SeededRandom random(113);
    // Every cut, from the empty document to the whole one. The results are ignored: the decoder
    // only has to return.
    for (qsizetype length = 0; length <= doc.size(); ++length)
        THVmsDecoder::decode(doc.left(length));
    for (int i = 0; i < 300; ++i) {
        QByteArray flipped = doc;
        // The bound is drawn again on each pass, but stays between 1 and 4, so one to four bytes
        // are overwritten.
        for (int k = 0; k < 1 + int(random.below(4)); ++k)
            flipped[random.below(quint32(flipped.size()))] = char(random.below(256));
        // Damage may leave a document that still decodes. Its tanks must then index the gas list,
        // even where the damage hit a gas-no or removed a gas.
        if (const auto dive = THVmsDecoder::decode(flipped)) {
            for (const THVmsDive::Tank &tank : dive->tanks)
                EXPECT_LT(size_t(tank.gas), dive->gases.size());
        }
    }
}

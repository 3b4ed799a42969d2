/*
 * Checks the XML export of dive sites: their order, the exact text of the file, reading it back
 * through the catalogue reader, and what a failed write leaves behind. The sites are built in the
 * fixture's context and handed to the exporter as objects, so neither test saves the store. The
 * first test sorts, writes and reads back, and the order from the sort is what its later lookups
 * by index rest on. The second covers the finer sorting rules and the failure.
 */
#include "THInterchangeTestSupport.h"

#include "interchange/THCatalogueListReader.h"
#include "interchange/THSitesXMLExporter.h"
#include "model/THDiveSite.h"
#include "platform/THLocalization.h"

#include <QFile>

using THInterchangeTest::StoreTest;

namespace {

class SitesXML : public StoreTest {
protected:
    // The keys are the site's property names. A property missing from the map stays unset, which
    // is how the tests make sites without a country, location or position.
    THDiveSite *site(const QVariantMap &values)
    {
        auto *s = static_cast<THDiveSite *>(context().insertNewObjectForEntityForName(THDiveSite::entityName()));
        for (auto it = values.begin(); it != values.end(); ++it)
            s->setValueForKey(it.key(), it.value());
        return s;
    }
};

}

TEST_F(SitesXML, WritesTheSitesSortedEscapedAndReadableBack)
{
    // The name holds an ampersand and angle brackets, which must be escaped in the file and come
    // back unchanged when it is read.
    THDiveSite *sydney = site({{"country", "Australia"},
                               {"location", "Sydney"},
                               {"name", "Fish & <Chips>"},
                               {"bodyOfWater", "Tasman Sea"},
                               {"waterType", "Salt"},
                               {"difficulty", "Easy"},
                               {"gpsLat", -33.8568},
                               {"gpsLon", 151.2153}});
    // No country at all: before every other site. No position: "Unknown". No body of water.
    THDiveSite *nowhere = site({{"name", "Nameless reef"}, {"waterType", "Fresh\x01 \xEF\xBF\xBE"}});
    THDiveSite *bonaire = site({{"country", "Bonaire"},
                                {"location", "Kralendijk"},
                                {"name", "1000 Steps"},
                                {"bodyOfWater", "Caribbean"},
                                {"gpsLat", 12.2},
                                {"gpsLon", -68.3}});
    // The sites go in reversed, so the expected order can only come from sorting: no country, then
    // Australia, then Bonaire.
    const QList<THDiveSite *> order = THSitesXMLExporter::sortedSites({bonaire, sydney, nowhere});
    EXPECT_EQ(order, (QList<THDiveSite *>{nowhere, sydney, bonaire}));

    const QString file = path("sites.xml");
    QString error;
    ASSERT_TRUE(THSitesXMLExporter::writeSites(order, file, &error)) << error.toStdString();
    const QString unknown = THLocalized(QStringLiteral("Unknown"));
    // Properties a site lacks are written as empty elements, not left out, and coordinates have
    // five decimals, so 12.2 becomes 12.20000. The water type of the first site loses its two
    // characters that XML 1.0 does not allow and keeps the space between them. One arg call fills
    // both %1 places, since it replaces every occurrence of the marker.
    const QString expected = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<!DOCTYPE sites SYSTEM \"https://thalvon.org/dtd/thalvon_sites.dtd\">\n"
                                            "<sites>\n"
                                            "  <schema>1.0.0</schema>\n"
                                            "  <site>\n"
                                            "    <country></country>\n"
                                            "    <location></location>\n"
                                            "    <name>Nameless reef</name>\n"
                                            "    <bodyOfWater></bodyOfWater>\n"
                                            "    <waterType>Fresh </waterType>\n"
                                            "    <difficulty></difficulty>\n"
                                            "    <latitude>%1</latitude>\n"
                                            "    <longitude>%1</longitude>\n"
                                            "  </site>\n"
                                            "  <site>\n"
                                            "    <country>Australia</country>\n"
                                            "    <location>Sydney</location>\n"
                                            "    <name>Fish &amp; &lt;Chips&gt;</name>\n"
                                            "    <bodyOfWater>Tasman Sea</bodyOfWater>\n"
                                            "    <waterType>Salt</waterType>\n"
                                            "    <difficulty>Easy</difficulty>\n"
                                            "    <latitude>-33.85680</latitude>\n"
                                            "    <longitude>151.21530</longitude>\n"
                                            "  </site>\n"
                                            "  <site>\n"
                                            "    <country>Bonaire</country>\n"
                                            "    <location>Kralendijk</location>\n"
                                            "    <name>1000 Steps</name>\n"
                                            "    <bodyOfWater>Caribbean</bodyOfWater>\n"
                                            "    <waterType></waterType>\n"
                                            "    <difficulty></difficulty>\n"
                                            "    <latitude>12.20000</latitude>\n"
                                            "    <longitude>-68.30000</longitude>\n"
                                            "  </site>\n"
                                            "</sites>\n")
                                 .arg(unknown);
    EXPECT_EQ(QString::fromUtf8(readFile(file)), expected);
    // The comparison above pins the text; this checks separately that the file is well-formed XML.
    expectWellFormed(file);

    QList<THSitesListEntry> read;
    ASSERT_EQ(THCatalogueListReader::readSitesList(file, &read).status, THCatalogueListReader::Status::Read);
    // Stops the test here if a site was lost, because the lookups below index into the list.
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read.at(1).name, QStringLiteral("Fish & <Chips>"));
    EXPECT_EQ(read.at(1).bodyOfWater, QStringLiteral("Tasman Sea"));
    // The file keeps five decimals, so the value read back is compared within that precision.
    EXPECT_NEAR(read.at(1).latitude, -33.8568, 1e-5);
    // The word written for a missing position is not a number, and the reader turns it into 0.
    EXPECT_EQ(read.at(0).latitude, 0.0);
    EXPECT_TRUE(read.at(0).bodyOfWater.isEmpty());
    EXPECT_EQ(read.at(2).country, QStringLiteral("Bonaire"));
}

TEST_F(SitesXML, SortsAbsentFirstThenByCodeUnitsAndKeepsTheOldFileOnFailure)
{
    // Country is compared first, by character code: B (0x42) comes before a (0x61), and an empty
    // country before both. Of the two sites in B, the one without a location precedes the one at L
    // although its name x sorts after a, so location counts before name.
    THDiveSite *lower = site({{"country", "a"}, {"name", "x"}});
    THDiveSite *upper = site({{"country", "B"}, {"name", "x"}});
    THDiveSite *emptyCountry = site({{"country", ""}, {"name", "x"}});
    THDiveSite *noLocation = site({{"country", "B"}, {"location", "L"}, {"name", "a"}});
    EXPECT_EQ(THSitesXMLExporter::sortedSites({lower, noLocation, upper, emptyCountry}),
              (QList<THDiveSite *>{emptyCountry, upper, noLocation, lower}));

    // A write that fails (the temporary file beside a target of 250 characters cannot be named,
    // even for the superuser): false with the reason, and the old file untouched.
    const QString file = path(QString(246, QLatin1Char('s')) + QStringLiteral(".xml"));
    // The name has 246 + 4 = 250 characters, which still fits the usual limit of 255 for a file
    // name, so the old file itself can be created.
    writeFile(file, "old contents");
    QString error;
    EXPECT_FALSE(THSitesXMLExporter::writeSites({lower}, file, &error));
    EXPECT_FALSE(error.isEmpty());
    // The target must not be opened for writing before the new contents are complete, or the old
    // text would be lost here.
    EXPECT_EQ(readFile(file), QByteArray("old contents"));
}

// Telling XML files apart by their start, and reading the sites lists, critters lists and KML
// placemarks the site and critter imports use. Every file is written by the test.

#include "interchange/THCatalogueListReader.h"
#include "interchange/THCatalogueLists.h"
#include "interchange/THXMLFileKind.h"
#include "interchange/THXMLLogbook.h"
#include "platform/THLocalization.h"

#include "THInterchangeTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// QFile's destructor flushes and closes the file when this returns, so the reader under test sees
// all the bytes. WriteOnly truncates, so a second call with the same name replaces the first file.
// The open is checked with EXPECT, not ASSERT, because ASSERT needs a function returning void.
QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray doctype(const char *root, const QString &systemId)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE " + QByteArray(root) + " SYSTEM \"" + systemId.toUtf8() + "\">\n";
}

// Turns a kind into text so that a failed comparison prints "VMS" rather than a bare number. The
// switch has no default, which lets the compiler warn when an enumerator is added without a name
// here; the "?" after it only serves a value outside the enumeration.
const char *kindName(THXMLFileKind kind)
{
    switch (kind) {
    case THXMLFileKind::SuuntoDM:
        return "SuuntoDM";
    case THXMLFileKind::OlderLogbook:
        return "OlderLogbook";
    case THXMLFileKind::UDDF:
        return "UDDF";
    case THXMLFileKind::ThalvonLogbook:
        return "ThalvonLogbook";
    case THXMLFileKind::SitesList:
        return "SitesList";
    case THXMLFileKind::CrittersList:
        return "CrittersList";
    case THXMLFileKind::VMS:
        return "VMS";
    case THXMLFileKind::Shearwater:
        return "Shearwater";
    case THXMLFileKind::Unrecognised:
        return "Unrecognised";
    }
    return "?";
}

}

// Several cases satisfy two rules at once, and the expected kind shows which rule wins. Together
// they fix this order: the Suunto namespace, the older logbook's identifier, the uddf root, the
// own logbook's identifier, then the UID attribute. Swapping two neighbouring checks in the
// detection should break one of these cases.
TEST(XMLFileKind, EachRuleAndItsOrder)
{
    QTemporaryDir dir;
    // Shared by the cases that declare it as the default namespace and the one that binds it to a
    // prefix, since both must count. The case "another namespace" differs from it only in the last
    // path segment, which shows that the common beginning is not enough.
    const QByteArray suunto = "http://schemas.datacontract.org/2004/07/Suunto.Diving.Dal";
    struct Case {
        const char *name;
        QByteArray bytes;
        THXMLFileKind kind;
    };
    // Near misses stand beside the matches: an identifier with one character added or in capitals
    // is refused, while the root name uddf is accepted in either case. For Shearwater, diveLog
    // must be a direct child of dive; it is still found behind more than 9000 bytes of other
    // content, but not one level deeper inside logs.
    const QList<Case> cases = {
        {"suunto default namespace",
         "<Dive xmlns=\"" + suunto + "\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"/>",
         THXMLFileKind::SuuntoDM},
        {"suunto prefixed namespace", "<a:Dives xmlns:a=\"" + suunto + "\"><a:Dive/></a:Dives>",
         THXMLFileKind::SuuntoDM},
        {"suunto before the older logbook",
         doctype("Dives", THXMLFileKinds::olderLogbookSystemIdentifier) + "<Dives xmlns=\"" + suunto + "\"/>",
         THXMLFileKind::SuuntoDM},
        {"another namespace", "<Dive xmlns=\"http://schemas.datacontract.org/2004/07/Other\"/>",
         THXMLFileKind::Unrecognised},
        {"older logbook", doctype("DiveLog", THXMLFileKinds::olderLogbookSystemIdentifier) + "<DiveLog/>",
         THXMLFileKind::OlderLogbook},
        {"older logbook before uddf", doctype("uddf", THXMLFileKinds::olderLogbookSystemIdentifier) + "<uddf/>",
         THXMLFileKind::OlderLogbook},
        {"uddf", "<?xml version=\"1.0\"?><uddf version=\"3.2.0\"><generator/></uddf>", THXMLFileKind::UDDF},
        {"UDDF in capitals", "<UDDF version=\"3.2.0\"/>", THXMLFileKind::UDDF},
        {"uddf before the own logbook", doctype("uddf", THXMLLogbook::doctypeSystemIdentifier) + "<uddf/>",
         THXMLFileKind::UDDF},
        {"own logbook",
         doctype("dives", THXMLLogbook::doctypeSystemIdentifier) + "<dives><units>Metric</units></dives>",
         THXMLFileKind::ThalvonLogbook},
        {"sites list", doctype("sites", THSitesList::doctypeSystemIdentifier) + "<sites/>", THXMLFileKind::SitesList},
        {"critters list", doctype("critters", THCrittersList::doctypeSystemIdentifier) + "<critters/>",
         THXMLFileKind::CrittersList},
        {"identifier compared whole",
         doctype("dives", THXMLLogbook::doctypeSystemIdentifier + QStringLiteral("x")) + "<dives/>",
         THXMLFileKind::Unrecognised},
        {"identifier in another case", doctype("dives", THXMLLogbook::doctypeSystemIdentifier.toUpper()) + "<dives/>",
         THXMLFileKind::Unrecognised},
        {"own logbook before UID", doctype("dives", THXMLLogbook::doctypeSystemIdentifier) + "<dives UID=\"7\"/>",
         THXMLFileKind::ThalvonLogbook},
        {"vms", "<?xml version=\"1.0\"?><Dive UID=\"4711\" Version=\"2\"><Profile/></Dive>", THXMLFileKind::VMS},
        {"uid in lower case is not vms", "<Dive uid=\"4711\"/>", THXMLFileKind::Unrecognised},
        {"shearwater", "<?xml version=\"1.0\"?><dive><diveLog/></dive>", THXMLFileKind::Shearwater},
        {"shearwater log after other elements",
         "<dive version=\"3\"><diveInfo><a>" + QByteArray(9000, 'x') + "</a></diveInfo><diveLog/></dive>",
         THXMLFileKind::Shearwater},
        {"a dive log deeper down is not one", "<dive><logs><diveLog/></logs></dive>", THXMLFileKind::Unrecognised},
        {"own logbook without its document type", "<?xml version=\"1.0\"?><dives><dive/></dives>",
         THXMLFileKind::Unrecognised},
        {"not xml", "Date,Time,Depth\n1,2,3\n", THXMLFileKind::Unrecognised},
        {"empty", "", THXMLFileKind::Unrecognised},
        {"entities declared",
         doctype("dives", THXMLLogbook::doctypeSystemIdentifier).replace(">\n", " [<!ENTITY a 'b'>]>\n")
             + "<dives>&a;</dives>",
         THXMLFileKind::Unrecognised},
        // Damage after the root's start tag is not looked at.
        {"cut after the root", doctype("dives", THXMLLogbook::doctypeSystemIdentifier) + "<dives><dive><date>2",
         THXMLFileKind::ThalvonLogbook},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The counter gives f0.xml, f1.xml and so on, so each case has its own file in the shared
        // directory.
        const QString path = write(dir, QStringLiteral("f%1.xml").arg(n++), c.bytes);
        // EXPECT_STREQ compares the characters, not the pointers, and c.name tells which row of
        // the table failed.
        EXPECT_STREQ(kindName(THXMLFileKinds::kindOfFile(path)), kindName(c.kind)) << c.name;
    }
    // A path with no file behind it is not an error for the caller: the signature comes back with
    // parsed false, and the kind is the ordinary Unrecognised. What sets it apart from a file of
    // unknown content is the reason text, checked in the next test.
    EXPECT_FALSE(THXMLFileKinds::signatureOfFile(dir.filePath(QStringLiteral("missing.xml"))).parsed);
    EXPECT_STREQ(kindName(THXMLFileKinds::kindOfFile(dir.filePath(QStringLiteral("missing.xml")))), "Unrecognised");
}

// A file of no kind is named with why: what the diver can act on.
TEST(XMLFileKind, TheReasonAFileIsOfNoKind)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        QByteArray bytes;
        QString reason;
    };
    // The expected texts are built from the same localization keys the code uses, so the test does
    // not depend on the wording. A root of dives without a document type gets its own message;
    // another root gets the general one, filled with the root name first and then the system
    // identifier, or a phrase saying there is none.
    const QList<Case> cases = {
        {"own logbook without its document type", "<dives><dive/></dives>",
         THLocalized(QStringLiteral("XMLKindNoDoctype")).arg(QStringLiteral("dives"))},
        {"other root", "<logbook/>",
         THLocalized(QStringLiteral("XMLKindUnknown"))
             .arg(QStringLiteral("logbook"), THLocalized(QStringLiteral("XMLKindNoDocumentType")))},
        {"other document type", "<!DOCTYPE log SYSTEM \"http://example.com/log.dtd\"><log/>",
         THLocalized(QStringLiteral("XMLKindUnknown"))
             .arg(QStringLiteral("log"), QStringLiteral("http://example.com/log.dtd"))},
        {"no xml", "SQLite format 3\0\x10", THLocalized(QStringLiteral("XMLKindNotXML"))},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The reason is worked out from the signature alone, without the path being passed again,
        // so the signature has to carry whatever the message needs.
        const THXMLFileSignature signature =
            THXMLFileKinds::signatureOfFile(write(dir, QStringLiteral("r%1.xml").arg(n++), c.bytes));
        EXPECT_EQ(THXMLFileKinds::reasonUnrecognised(signature), c.reason) << c.name;
    }
    // A file that cannot be read says so, naming it.
    const QString missing = dir.filePath(QStringLiteral("missing.xml"));
    // The file name must already be in the signature, even though nothing could be read, because
    // reasonUnrecognised receives nothing else.
    const QString unread = THXMLFileKinds::reasonUnrecognised(THXMLFileKinds::signatureOfFile(missing));
    EXPECT_TRUE(unread.contains(QStringLiteral("missing.xml"))) << unread.toStdString();
    // A file that cannot be opened must not be reported as one with the wrong content, as the
    // diver would then look for the fault in the wrong place.
    EXPECT_NE(unread, THLocalized(QStringLiteral("XMLKindNotXML")));
}

TEST(XMLFileKind, ALargeFileIsReadOnlyFromItsStart)
{
    QTemporaryDir dir;
    QByteArray bytes = doctype("dives", THXMLLogbook::doctypeSystemIdentifier) + "<dives><units>Metric</units>";
    const QByteArray dive =
        "<dive><date>2024-01-01 10:00:00</date><notes>" + QByteArray(4000, 'x') + "</notes></dive>\n";
    // The shift binds tighter than the comparison, so this reads as size < (8 << 20), or 8388608
    // bytes. Each dive adds a little over 4000 bytes, which makes about two thousand dives.
    while (bytes.size() < 8 << 20)
        bytes += dive;
    bytes += "</dives>";
    const QString path = write(dir, QStringLiteral("big.xml"), bytes);
    const THXMLFileSignature signature = THXMLFileKinds::signatureOfFile(path);
    EXPECT_TRUE(signature.parsed);
    EXPECT_EQ(signature.rootName, QStringLiteral("dives"));
    // At most 16384 bytes of a file of more than 8 MiB may be read, so the cost of telling the
    // kind does not grow with the logbook. Detection that loaded the whole file would still pass
    // the two checks above and fail only here.
    EXPECT_LE(signature.bytesRead, 16 * 1024);
}

TEST(CatalogueLists, SitesListValuesAsTheyStand)
{
    QTemporaryDir dir;
    // Each site after the first tests one departure: the second has escaped characters, an empty
    // country and coordinates that are not numbers; the third sits in a sites element below
    // another element; the fourth repeats its name and has no longitude.
    const QString path =
        write(dir, QStringLiteral("sites.xml"), doctype("sites", THSitesList::doctypeSystemIdentifier) + R"(<sites>
  <site><country>Egypt</country><location>Dahab</location><name>The Blue Hole</name>
        <bodyOfWater>Red Sea</bodyOfWater><waterType>Salt</waterType><difficulty>Advanced</difficulty>
        <latitude>28.5722</latitude><longitude>34.5369</longitude></site>
  <site><name>Nameless &amp; &lt;odd&gt;</name><country></country><latitude>north</latitude><longitude>nan</longitude></site>
  <other><sites><site><name>Nested</name></site></sites></other>
  <site><name>Second</name><name>Ignored</name><latitude>-0.5</latitude></site>
</sites>)");
    QList<THSitesListEntry> sites;
    EXPECT_EQ(THCatalogueListReader::readSitesList(path, &sites).status, THCatalogueListReader::Status::Read);
    // ASSERT rather than EXPECT, because the lines below index the list and a shorter one would be
    // read past its end.
    ASSERT_EQ(sites.size(), 4);
    EXPECT_EQ(sites[0].country, QStringLiteral("Egypt"));
    EXPECT_EQ(sites[0].location, QStringLiteral("Dahab"));
    EXPECT_EQ(sites[0].name, QStringLiteral("The Blue Hole"));
    EXPECT_EQ(sites[0].bodyOfWater, QStringLiteral("Red Sea"));
    EXPECT_EQ(sites[0].waterType, QStringLiteral("Salt"));
    EXPECT_EQ(sites[0].difficulty, QStringLiteral("Advanced"));
    EXPECT_DOUBLE_EQ(sites[0].latitude, 28.5722);
    EXPECT_DOUBLE_EQ(sites[0].longitude, 34.5369);
    // Missing elements give no value, an empty one an empty text; numbers that are not numbers
    // read as 0.
    EXPECT_EQ(sites[1].name, QStringLiteral("Nameless & <odd>"));
    EXPECT_TRUE(sites[1].location.isNull());
    EXPECT_FALSE(sites[1].country.isNull());
    EXPECT_TRUE(sites[1].country.isEmpty());
    EXPECT_EQ(sites[1].latitude, 0);
    // The text "nan" must come out as 0 and not as a floating-point NaN. A NaN would fail here,
    // since it compares unequal to every number.
    EXPECT_EQ(sites[1].longitude, 0);
    // The nested site is taken although it is not directly below the root, and it keeps its place
    // in document order between the second and the last site.
    EXPECT_EQ(sites[2].name, QStringLiteral("Nested"));
    // Of two name elements in one site the first counts; "Ignored" must not overwrite it.
    EXPECT_EQ(sites[3].name, QStringLiteral("Second"));
    EXPECT_DOUBLE_EQ(sites[3].latitude, -0.5);
}

TEST(CatalogueLists, CrittersListValues)
{
    QTemporaryDir dir;
    // The second critter has only a species, and the third has an empty name element, a size that
    // is not a number and no species. Neither is dropped: a critter without a name is still an
    // entry, so three are expected.
    const QString path = write(dir, QStringLiteral("critters.xml"),
                               doctype("critters", THCrittersList::doctypeSystemIdentifier) + R"(<critters>
  <critter><name>Clownfish</name><species>Amphiprion ocellaris</species><size>0.11</size><category>Fish</category></critter>
  <critter><species>Unnamed</species></critter>
  <critter><name/><size>x</size></critter>
</critters>)");
    QList<THCrittersListEntry> critters;
    EXPECT_EQ(THCatalogueListReader::readCrittersList(path, &critters).status, THCatalogueListReader::Status::Read);
    ASSERT_EQ(critters.size(), 3);
    EXPECT_EQ(critters[0].name, QStringLiteral("Clownfish"));
    EXPECT_EQ(critters[0].species, QStringLiteral("Amphiprion ocellaris"));
    EXPECT_DOUBLE_EQ(critters[0].size, 0.11);
    EXPECT_EQ(critters[0].category, QStringLiteral("Fish"));
    // Missing and empty names and species are both the empty text.
    for (int i : {1, 2}) {
        EXPECT_FALSE(critters[i].name.isNull()) << i;
        EXPECT_FALSE(critters[i].species.isNull()) << i;
    }
    EXPECT_TRUE(critters[1].name.isEmpty());
    EXPECT_TRUE(critters[2].species.isEmpty());
    EXPECT_EQ(critters[2].size, 0);
    // Category follows a different rule from name and species: when the element is absent the text
    // stays null, as with a site's location above.
    EXPECT_TRUE(critters[2].category.isNull());
}

TEST(CatalogueLists, KMLPlacemarksOfTheDocumentAndItsFolders)
{
    QTemporaryDir dir;
    // Placemarks are placed at each level to mark the limits of the search: directly under the
    // root, in the document, in its folders, in a folder within a folder, and in a second
    // document.
    const QString path = write(dir, QStringLiteral("places.kml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2">
  <Placemark><name>Under the root</name></Placemark>
  <Document>
    <Placemark><name>Own</name><Point><coordinates> 145.1,-16.5,0
    </coordinates></Point></Placemark>
    <Folder>
      <Placemark><name>In folder</name><Point><coordinates>-80.25,25.5</coordinates></Point></Placemark>
      <Folder><Placemark><name>Nested folder</name></Placemark></Folder>
      <Placemark><name>One number</name><Point><coordinates>12.5</coordinates></Point></Placemark>
    </Folder>
    <Folder><Placemark><name>Second folder</name><Point><coordinates>a,b</coordinates></Point></Placemark></Folder>
    <Placemark><name>No point</name></Placemark>
  </Document>
  <Document><Placemark><name>Second document</name></Placemark></Document>
</kml>)");
    QList<THKMLPlacemark> placemarks;
    EXPECT_EQ(THCatalogueListReader::readKMLPlacemarks(path, &placemarks).status, THCatalogueListReader::Status::Read);
    QStringList names;
    for (const THKMLPlacemark &p : placemarks)
        names << p.name;
    // Placemarks of the folders come first, in file order, and the document's own follow, although
    // "Own" stands before the first folder. Those under the root, in the nested folder and in the
    // second document are not read.
    EXPECT_EQ(names, QStringList({QStringLiteral("In folder"), QStringLiteral("One number"),
                                  QStringLiteral("Second folder"), QStringLiteral("Own"), QStringLiteral("No point")}));
    ASSERT_EQ(placemarks.size(), 5);
    EXPECT_TRUE(placemarks[0].hasPosition);
    // KML writes longitude before latitude, so "-80.25,25.5" gives longitude -80.25. Exchanging
    // the two would still give plausible numbers, which is why both are checked.
    EXPECT_DOUBLE_EQ(placemarks[0].longitude, -80.25);
    EXPECT_DOUBLE_EQ(placemarks[0].latitude, 25.5);
    // A placemark without a usable position stays in the list with hasPosition false. That covers
    // a single number, two texts that are not numbers and, further down, no Point at all.
    EXPECT_FALSE(placemarks[1].hasPosition);
    EXPECT_FALSE(placemarks[2].hasPosition);
    EXPECT_TRUE(placemarks[3].hasPosition);
    // The coordinates "145.1,-16.5,0" are surrounded by a space and a line break and end in an
    // altitude; none of these may disturb the first two values.
    EXPECT_DOUBLE_EQ(placemarks[3].longitude, 145.1);
    EXPECT_DOUBLE_EQ(placemarks[3].latitude, -16.5);
    EXPECT_FALSE(placemarks[4].hasPosition);
}

TEST(CatalogueLists, HostileUnreadableAndDamagedFiles)
{
    QTemporaryDir dir;
    using Status = THCatalogueListReader::Status;
    struct Case {
        const char *name;
        QByteArray bytes; // empty: no file
        Status status;
    };
    // Expanded, b would be only four times ten characters, so the refusal expected below cannot
    // depend on the result being large.
    const QByteArray entities = "<!DOCTYPE sites [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]>";
    // The cut file contains one complete site before the break, yet the status is Invalid and not
    // Read: a list that is only partly readable is not reported as a success.
    const QList<Case> cases = {
        {"entities", entities + "<sites><site><name>&b;</name></site></sites>", Status::Invalid},
        {"external entity",
         "<!DOCTYPE sites [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><sites><site><name>&x;</name></site></sites>",
         Status::Invalid},
        {"cut", "<sites><site><name>A</name></site><site><na", Status::Invalid},
        {"not xml", "name,country\nA,B\n", Status::Invalid},
        {"deep", QByteArray("<sites>") + QByteArray("<a>").repeated(100) + "</sites>", Status::Invalid},
        {"missing", QByteArray(), Status::Unreadable},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Empty bytes stand for a path that is never created, which gives Unreadable, while
        // content that can be opened but not accepted gives Invalid.
        const QString path = c.bytes.isEmpty() ? dir.filePath(QStringLiteral("none.xml"))
                                               : write(dir, QStringLiteral("h%1.xml").arg(n++), c.bytes);
        QList<THSitesListEntry> sites;
        QList<THCrittersListEntry> critters;
        QList<THKMLPlacemark> placemarks;
        const THCatalogueListReader::Result result = THCatalogueListReader::readSitesList(path, &sites);
        EXPECT_EQ(int(result.status), int(c.status)) << c.name;
        EXPECT_FALSE(result.message.isEmpty()) << c.name;
        // The same file goes through all three readers although it is at most a sites list. The
        // status must come from the damage itself, before it matters which elements a reader is
        // looking for.
        EXPECT_EQ(int(THCatalogueListReader::readCrittersList(path, &critters).status), int(c.status)) << c.name;
        EXPECT_EQ(int(THCatalogueListReader::readKMLPlacemarks(path, &placemarks).status), int(c.status)) << c.name;
    }
}

#pragma once

#include <QList>
#include <QString>

// Reading the sites and critters lists (THCatalogueLists.h) and the placemarks of KML files, for
// the site and critter imports of the main window. The files come from outside: they are read
// through THXMLStreamReader, so no DTD is loaded, no entity substituted, nothing fetched, a
// document type with an internal subset is refused and the reader's size limits hold.
//
// A value is the text of the first child element of that name; a missing element gives a null
// text. Numbers that are missing, not numbers, or not finite read as 0.

struct THSitesListEntry {
    QString country;
    QString location;
    QString name;
    QString bodyOfWater;
    QString waterType;
    QString difficulty;
    double latitude = 0;
    double longitude = 0;
};

struct THCrittersListEntry {
    // Missing names and species read as empty texts.
    QString name;
    QString species;
    double size = 0;
    QString category;
};

struct THKMLPlacemark {
    QString name;
    bool hasPosition = false;
    double latitude = 0;
    double longitude = 0;
};

namespace THCatalogueListReader {

enum class Status {
    Read,
    Unreadable, // the file could not be opened
    Invalid, // not a well-formed document, or refused by a guard; message says why
};
struct Result {
    Status status = Status::Read;
    QString message;
};

// Every "site" element whose parent is a "sites" element, in document order.
Result readSitesList(const QString &path, QList<THSitesListEntry> *sites);
// Every "critter" element whose parent is a "critters" element, in document order.
Result readCrittersList(const QString &path, QList<THCrittersListEntry> *critters);
// The placemarks of the root's first "Document": first those of its "Folder" children (one level
// of folders, in document order), then its own. Placemarks anywhere else are not read. The
// position comes from the "coordinates" of a "Point" child: "longitude,latitude[,altitude]".
Result readKMLPlacemarks(const QString &path, QList<THKMLPlacemark> *placemarks);

// A decimal number as the lists write it ("12.5", "-0.25"); 0 for anything else.
double numberFromText(const QString &text);

}

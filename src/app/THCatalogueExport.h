#pragma once

#include <QByteArray>
#include <QList>

class THDiveSite;
class THGearItem;

// The two catalogue lists the main window writes in one step: the gear list as comma-separated
// text and the dive sites as a KML document that map programs (and the site import) read.
namespace THCatalogueExport {

// The gear CSV: a header of ten columns, then one line per item in the given order. Texts are
// quoted (a quote inside is doubled, so the file parses), numbers "%.2f" (missing: 0.00), dates
// year-month-day in the system time zone (missing: empty); the last column is the date of the
// item's latest service record.
QByteArray gearCSV(const QList<THGearItem *> &items);

// The sites sorted by country, location and name, ascending (missing values first).
QList<THDiveSite *> sortedSites(QList<THDiveSite *> sites);

// The KML document of the sites, in the given order: one folder "All Sites" of placemarks with
// the name (with &, < and > escaped), the notes in CDATA sections (split where the notes hold
// "]]>") and "longitude,latitude" with six decimals (missing: 0.000000). Characters XML 1.0
// cannot carry are left out of names and notes.
QByteArray sitesKML(const QList<THDiveSite *> &sites);

}

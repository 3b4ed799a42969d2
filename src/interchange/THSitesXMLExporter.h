#pragma once

#include <QList>
#include <QString>

class THDiveSite;

// Writes dive sites as the sites list (THCatalogueLists.h), the file the site import reads back:
// the document type with the list's system identifier, the root "sites", a "schema" of "1.0.0"
// and one "site" per site with its eight text children, pretty-printed UTF-8.
//
// The sites are written sorted by country, location and name (case-sensitive; a site without a
// value first). Coordinates are "%.5f" of the single-precision value, or the localised "Unknown"
// when the site has none. Characters XML 1.0 cannot carry (most control characters, lone
// surrogates) are left out, so the file always reads back. The file is written into a temporary
// file that replaces the target only once it is whole: a failed write leaves an old file as it was.
namespace THSitesXMLExporter {

inline constexpr char schemaVersion[] = "1.0.0";

// The sites in the order the file lists them.
QList<THDiveSite *> sortedSites(QList<THDiveSite *> sites);
// The text without the characters XML 1.0 cannot carry.
QString xmlSafeText(const QString &text);
// The whole document for the sites, in file order.
QByteArray documentForSites(const QList<THDiveSite *> &sites);
// Writes the sites to path; false with *error when the file could not be written.
bool writeSites(const QList<THDiveSite *> &sites, const QString &path, QString *error = nullptr);

}

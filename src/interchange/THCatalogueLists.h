#pragma once

#include <QString>

// The two small XML documents the catalogue views write and the file import reads back: the
// sites list and the critters list. Their document type declarations carry a system identifier
// that is the files' signature; the writers and the file dispatch use these constants, so a
// written list is always recognised. No DTD is shipped or fetched.
//
// Sites list: root "sites", one "site" per site with the text children "country", "location",
// "name", "bodyOfWater", "waterType", "difficulty", "latitude", "longitude" (decimal degrees).
// Critters list: root "critters", one "critter" per critter with the text children "name",
// "species", "size" (decimal) and "category" (the category's name).
namespace THSitesList {
inline const QString doctypeSystemIdentifier = QStringLiteral("https://thalvon.org/dtd/thalvon_sites.dtd");
inline constexpr char rootElement[] = "sites";
inline constexpr char siteElement[] = "site";
}

namespace THCrittersList {
inline const QString doctypeSystemIdentifier = QStringLiteral("https://thalvon.org/dtd/thalvon_critters.dtd");
inline constexpr char rootElement[] = "critters";
inline constexpr char critterElement[] = "critter";
}

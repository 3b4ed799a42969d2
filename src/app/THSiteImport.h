#pragma once

#include "interchange/THCatalogueListReader.h"

#include <QList>
#include <QString>
#include <functional>

class THDiveSite;
class THManagedObjectContext;

// What the site review does with one site read from a file.
enum THSiteImportAction : unsigned {
    THSiteImportActionCreate = 0, // insert a new DiveSite from the proxy's fields
    THSiteImportActionUpdateGPS = 1, // give the matched site the proxy's position
    THSiteImportActionSkip = 2, // nothing
};

// One site read from a sites list or a KML file, with the existing site it was matched to.
struct THDiveSiteProxy {
    QString country;
    QString location;
    QString name;
    QString bodyOfWater;
    QString waterType;
    QString difficulty;
    double gpsLat = 0;
    double gpsLon = 0;
    unsigned action = THSiteImportActionCreate;
    // The match scores against site (0 when nothing matched).
    double scoreName = 0;
    double scoreLocation = 0;
    // The matched site of the main context, or null. Valid while the review is open (the review
    // is window-modal, so the logbook's sites cannot be deleted meanwhile).
    THDiveSite *site = nullptr;
    // Read from a KML file (the review reports how many of these it created).
    bool fromKML = false;
};

// Matching sites read from files against the logbook's sites, and applying the review's choices.
namespace THSiteImport {

// The score of a text against another with a fuzziness; THStringScore::score unless a test gives
// another.
using Scorer = std::function<double(const QString &text, const QString &other, double fuzziness)>;
const Scorer &defaultScorer();

inline constexpr double nameFuzziness = 0.6;
inline constexpr double locationFuzziness = 0.4;

// The best existing site for a site of a file: among the sites of exactly the same country (a
// site or a file site without a country matches none), the one whose name (both names without a
// leading "The ") and location score the highest total; a candidate is rejected when its
// location score is above 0.9 while its name score is below 0.3, when its name score is below
// 0.05, or when the total is below 0.5; of equal totals the first stays. The winner's scores are
// written into proxy. Null when no site qualifies.
THDiveSite *guessSite(const QString &country, const QString &location, const QString &name,
                      const QList<THDiveSite *> &sites, THDiveSiteProxy &proxy, const Scorer &scorer = defaultScorer());

// The proxies of a sites list worth reviewing: a site of the file that matches an existing site
// is listed (to give that site its position) only when the existing site has no position and
// the file gives one; a site that matches none is listed to be created. Then each existing site
// is left to the one proxy that scores it best (settleContest).
QList<THDiveSiteProxy> proxiesForSites(const QList<THSitesListEntry> &entries, const QList<THDiveSite *> &sites,
                                       const Scorer &scorer = defaultScorer());

// The proxies of KML placemarks: a placemark is matched to an existing site of exactly the same
// name; it is listed (to give that site its position) only when that site has no position and
// the placemark gives one. A placemark of a new name is listed to be created, once per name.
QList<THDiveSiteProxy> proxiesForPlacemarks(const QList<THKMLPlacemark> &placemarks, const QList<THDiveSite *> &sites);

// Of proxies matched to the same site, the one with the higher total (scoreName +
// scoreLocation) keeps it; comparing in list order, a proxy loses on an equal total to another.
// A proxy that loses its site is to be created instead.
void settleContest(QList<THDiveSiteProxy> &proxies);

// The proxies shown and applied: all of them, or with createMissing off only those matched to
// a site, in their order.
QList<int> visibleRows(const QList<THDiveSiteProxy> &proxies, bool createMissing);

// Applies the actions of the proxies to the context (the caller makes it one undo step and
// saves). The number of sites created.
int apply(const QList<THDiveSiteProxy> &proxies, THManagedObjectContext *context);

}

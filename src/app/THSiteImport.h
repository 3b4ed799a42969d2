#pragma once

#include "interchange/THCatalogueListReader.h"
#include "platform/THWorker.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QObject;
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

// A logbook site as the matching reads it: copied from the store on the main thread, so that the
// matching itself can run on another.
struct THSiteRecord {
    QString country; // null when the site has none
    QString location;
    QString name;
    bool hasGPS = false;
};

// One entry of a sites list matched against the records: its proxy (fields, scores, action; site
// left null) and the position of the matched record, -1 for none.
struct THSiteMatch {
    THDiveSiteProxy proxy;
    int siteIndex = -1;
};

// Matching sites read from files against the logbook's sites, and applying the review's choices.
//
// The matching compares a file's site only with the logbook's sites of the same country, each
// text folded once and scored on its first kMaximumScoredLength characters, so its work is
// bounded by the entries times the sites of their countries; it runs off the window's thread
// (matchInBackground) with progress and cancel.
namespace THSiteImport {

// Names and locations are scored on this many characters at most.
inline constexpr qsizetype kMaximumScoredLength = 128;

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

// The records of the sites, in their order.
QList<THSiteRecord> siteRecords(const QList<THDiveSite *> &sites);

// The entries worth reviewing (the rules of proxiesForSites, before the contest), in their
// order, each with the record it matched. scorer null: the built-in scorer. progress is called
// now and then with the number of entries done; answering false cancels, and nothing comes back.
// Touches no store object: callable from any thread.
std::optional<QList<THSiteMatch>> matchEntries(const QList<THSitesListEntry> &entries, const QList<THSiteRecord> &sites,
                                               const Scorer *scorer = nullptr,
                                               const std::function<bool(qsizetype done)> &progress = {});

// matchEntries on a thread that the returned THWorker owns (letting it go cancels the matching
// and waits for it). progress (entries done, of all) and done run on the main thread, and only
// while receiver (an object of the main thread) is there. A cancelled matching gives done nothing
// (no matches).
[[nodiscard]] THWorker matchInBackground(const QList<THSitesListEntry> &entries, const QList<THSiteRecord> &sites,
                                         QObject *receiver,
                                         std::function<void(qsizetype done, qsizetype total)> progress,
                                         std::function<void(std::optional<QList<THSiteMatch>>)> done);

// The proxies of the matches, each with its site (sites[siteIndex]), the contest settled.
QList<THDiveSiteProxy> proxiesForMatches(const QList<THSiteMatch> &matches, const QList<THDiveSite *> &sites);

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
// A proxy that loses its site is to be created instead. Linear in the proxies.
void settleContest(QList<THDiveSiteProxy> &proxies);

// The proxies shown and applied: all of them, or with createMissing off only those matched to
// a site, in their order.
QList<int> visibleRows(const QList<THDiveSiteProxy> &proxies, bool createMissing);

// Applies the actions of the proxies to the context (the caller makes it one undo step and
// saves). The number of sites created.
int apply(const QList<THDiveSiteProxy> &proxies, THManagedObjectContext *context);

}

#pragma once

#include "util/THLocationCoordinate.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class QWidget;
class THManagedObject;
class THManagedObjectContext;

// The menu of the logbook's sites: country, then location, then site name, and on top, for the
// dive in hand, the known site nearest to where the diver was ("Is this %@?"). Built as a plain
// tree first (so it can be checked without a menu), then shown as a QMenu.
namespace THSiteMenu {

struct Site {
    QString title;
    THManagedObject *site = nullptr;
};
struct Location {
    QString title;
    QList<Site> sites;
};
struct Country {
    QString title;
    QString flag; // flag image file of the title
    QList<Location> locations;
};
struct Suggestion {
    QString title; // "Is this <name>?"
    QString flag;
    THManagedObject *site = nullptr;
};
struct Tree {
    std::optional<Suggestion> suggestion;
    QList<Country> countries;
    bool isEmpty() const { return !suggestion && countries.isEmpty(); }
};

// Where the diver was during a dive (invalid: not known) and the site with a position nearest
// to a place within 100 m (or none). The defaults read the stored location fixes and the
// context's sites.
struct LocationSource {
    std::function<THLocationCoordinate2D(const THManagedObject *dive)> locationForDive;
    std::function<THManagedObject *(const THLocationCoordinate2D &)> existingSiteForLocation;
};
LocationSource defaultLocationSource(THManagedObjectContext *context);
// Replaces what defaultLocationSource gives (tests inject positions); nullopt restores it.
void setLocationSourceOverride(std::optional<LocationSource> source);

// Every DiveSite of the context sorted by country, then location, then name.
QList<THManagedObject *> sortedSites(THManagedObjectContext *context);

// The tree for the sites (in their order) and a dive (may be null): sites without a name are
// left out; a site without a country stands under "UnknownCountry", without a location under
// "UnknownLocation". The suggestion is made only when the dive's position is known, a named site
// lies within 100 m of it and it is not the dive's site already. No sites: an empty tree.
Tree build(const QList<THManagedObject *> &sites, const THManagedObject *dive, const LocationSource &source);

// The tree as a menu (owned by parent, or by the caller without one). Picking a site or the
// suggestion calls picked with it. With a cache, every site's item is entered under the site's
// uuid. Null for an empty tree.
QMenu *makeMenu(const Tree &tree, const std::function<void(THManagedObject *)> &picked,
                QHash<QString, QAction *> *cache = nullptr, QWidget *parent = nullptr);

}

/*
 * Arranges dive sites into a tree of countries, locations and names, and turns that tree into a
 * menu. A caller fetches the sites with sortedSites, passes them to build with a dive and a
 * location source, and hands the result to makeMenu. The source is a pair of functions, so the
 * position lookup can be replaced without touching the tree code. Tree and menu hold plain
 * pointers to the sites, which must stay alive as long as either is used.
 */
#include "THSiteMenu.h"

#include "model/THEntityKeys.h"
#include "model/THLocationManager+Store.h"
#include "platform/THLocalization.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Countries.h"

#include <QIcon>
#include <QMenu>

namespace THSiteMenu {

namespace {

QString text(const THManagedObject *object, const QString &key)
{
    return object->valueForKey(key).toString();
}

}

namespace {
// The one override shared by the whole process; it stays in force until it is set to nullopt.
std::optional<LocationSource> &overrideSource()
{
    static std::optional<LocationSource> source;
    return source;
}
}

void setLocationSourceOverride(std::optional<LocationSource> source)
{
    overrideSource() = std::move(source);
}

LocationSource defaultLocationSource(THManagedObjectContext *context)
{
    // With an override the context is not used at all.
    if (overrideSource())
        return *overrideSource();
    LocationSource source;
    source.locationForDive = [](const THManagedObject *dive) { return THLocationManager::locationForDive(dive); };
    // The function keeps the bare context pointer, so the context must outlive the returned
    // source.
    source.existingSiteForLocation = [context](const THLocationCoordinate2D &location) -> THManagedObject * {
        return dynamic_cast<THManagedObject *>(THLocationManager::existingSiteForLocation(context, location));
    };
    return source;
}

QList<THManagedObject *> sortedSites(THManagedObjectContext *context)
{
    if (!context)
        return {};
    // Sorting by country first, then location, sets the order of the submenus, because build keeps
    // the order in which it meets them.
    THFetchRequest request(QStringLiteral("DiveSite"));
    request.setSortDescriptors({THSortDescriptor(THDiveSiteKeys::country), THSortDescriptor(THDiveSiteKeys::location),
                                THSortDescriptor(THDiveSiteKeys::name)});
    return context->executeFetchRequest(request);
}

Tree build(const QList<THManagedObject *> &sites, const THManagedObject *dive, const LocationSource &source)
{
    Tree tree;
    if (sites.isEmpty())
        return tree;
    // Both functions are checked first, since calling an empty std::function throws.
    if (dive && source.locationForDive && source.existingSiteForLocation) {
        const THLocationCoordinate2D location = source.locationForDive(dive);
        if (location.isValid()) {
            THManagedObject *nearest = source.existingSiteForLocation(location);
            // The nearest site is compared by object, not by name, so a different site with the
            // same name is still suggested.
            if (nearest && nearest != dive->objectForKey(THDiveKeys::relationshipDiveSite)
                && !text(nearest, THDiveSiteKeys::name).isEmpty()) {
                Suggestion s;
                s.title = QStringLiteral("Is this %1?").arg(text(nearest, THDiveSiteKeys::name));
                s.flag = THUtilities::flagImageFilenameForCountry(text(nearest, THDiveSiteKeys::country));
                s.site = nearest;
                tree.suggestion = s;
            }
        }
    }
    const QString unknownCountry = THLocalized(QStringLiteral("UnknownCountry"));
    const QString unknownLocation = THLocalized(QStringLiteral("UnknownLocation"));
    for (THManagedObject *site : sites) {
        const QString name = text(site, THDiveSiteKeys::name);
        // Skipped before any country or location is added, so an unnamed site cannot leave an
        // empty submenu behind.
        if (name.isEmpty())
            continue;
        QString country = text(site, THDiveSiteKeys::country);
        if (country.isEmpty())
            country = unknownCountry;
        QString location = text(site, THDiveSiteKeys::location);
        if (location.isEmpty())
            location = unknownLocation;
        // Groups are matched by title, so sites that are not next to each other in the list still
        // share one entry. Two sites in Egypt, one at Dahab and one without a location, give one
        // country with two locations.
        auto c = std::find_if(tree.countries.begin(), tree.countries.end(),
                              [&](const Country &entry) { return entry.title == country; });
        if (c == tree.countries.end()) {
            tree.countries.append(Country{country, THUtilities::flagImageFilenameForCountry(country), {}});
            // Appending may move the list's storage and invalidate c, so it is taken again from
            // the end; the same goes for l below.
            c = tree.countries.end() - 1;
        }
        auto l = std::find_if(c->locations.begin(), c->locations.end(),
                              [&](const Location &entry) { return entry.title == location; });
        if (l == c->locations.end()) {
            c->locations.append(Location{location, {}});
            l = c->locations.end() - 1;
        }
        l->sites.append(Site{name, site});
    }
    return tree;
}

QMenu *makeMenu(const Tree &tree, const std::function<void(THManagedObject *)> &picked,
                QHash<QString, QAction *> *cache, QWidget *parent)
{
    if (tree.isEmpty())
        return nullptr;
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("siteMenu"));
    // Keeps the separator under the suggestion visible even when no country follows it.
    menu->setSeparatorsCollapsible(false);
    if (tree.suggestion) {
        QAction *item = menu->addAction(QIcon(tree.suggestion->flag), tree.suggestion->title);
        item->setObjectName(QStringLiteral("siteSuggestion"));
        THManagedObject *site = tree.suggestion->site;
        // The menu is the connection's context, so the link ends with the menu. The lambda holds
        // its own copy of picked.
        QObject::connect(item, &QAction::triggered, menu, [picked, site] { picked(site); });
        menu->addSeparator();
    }
    for (const Country &country : tree.countries) {
        QMenu *countryMenu = menu->addMenu(QIcon(country.flag), country.title);
        for (const Location &location : country.locations) {
            QMenu *locationMenu = countryMenu->addMenu(location.title);
            for (const Site &entry : location.sites) {
                QAction *item = locationMenu->addAction(entry.title);
                THManagedObject *site = entry.site;
                QObject::connect(item, &QAction::triggered, menu, [picked, site] { picked(site); });
                // The cached actions belong to the menus, so the entries are valid only while the
                // menu lives. Earlier entries are not cleared, and a repeated uuid replaces the
                // one before. The suggestion is not entered.
                if (cache)
                    cache->insert(site->valueForKey(THDiveSiteKeys::uuid).toString(), item);
            }
        }
    }
    return menu;
}

}

#include "THSiteImport.h"

#include "app/THStringScore.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/store/THManagedObjectContext.h"

#include <QSet>

namespace THSiteImport {

namespace {

QString withoutArticle(const QString &name)
{
    return name.startsWith(QLatin1String("The ")) ? name.mid(4) : name;
}

QString text(const THDiveSite *site, const QString &key)
{
    return site->valueForKey(key).toString();
}

}

const Scorer &defaultScorer()
{
    static const Scorer scorer = &THStringScore::score;
    return scorer;
}

THDiveSite *guessSite(const QString &country, const QString &location, const QString &name,
                      const QList<THDiveSite *> &sites, THDiveSiteProxy &proxy, const Scorer &scorer)
{
    const QString given = withoutArticle(name);
    double best = 0;
    THDiveSite *answer = nullptr;
    if (country.isNull())
        return nullptr;
    for (THDiveSite *site : sites) {
        const QVariant siteCountry = site->valueForKey(THDiveSiteKeys::country);
        if (siteCountry.isNull() || siteCountry.toString() != country)
            continue;
        const QString candidate = withoutArticle(text(site, THDiveSiteKeys::name));
        const double n = given.isEmpty() ? 0 : scorer(given, candidate, nameFuzziness);
        const double l =
            location.isEmpty() ? 0 : scorer(location, text(site, THDiveSiteKeys::location), locationFuzziness);
        if ((l > 0.9 && n < 0.3) || n < 0.05 || n + l < 0.5)
            continue;
        if (n + l > best) {
            best = n + l;
            answer = site;
            proxy.scoreName = n;
            proxy.scoreLocation = l;
        }
    }
    return answer;
}

QList<THDiveSiteProxy> proxiesForSites(const QList<THSitesListEntry> &entries, const QList<THDiveSite *> &sites,
                                       const Scorer &scorer)
{
    QList<THDiveSiteProxy> proxies;
    for (const THSitesListEntry &entry : entries) {
        THDiveSiteProxy proxy;
        proxy.site = guessSite(entry.country, entry.location, entry.name, sites, proxy, scorer);
        proxy.country = entry.country;
        proxy.location = entry.location;
        proxy.name = entry.name;
        proxy.gpsLat = entry.latitude;
        proxy.gpsLon = entry.longitude;
        proxy.bodyOfWater = entry.bodyOfWater;
        proxy.waterType = entry.waterType;
        proxy.difficulty = entry.difficulty;
        const bool filePosition = entry.latitude != 0 && entry.longitude != 0;
        if (proxy.site) {
            if (proxy.site->hasGPS() || !filePosition)
                continue;
            proxy.action = THSiteImportActionUpdateGPS;
        } else {
            proxy.action = THSiteImportActionCreate;
        }
        proxies.append(proxy);
    }
    settleContest(proxies);
    return proxies;
}

QList<THDiveSiteProxy> proxiesForPlacemarks(const QList<THKMLPlacemark> &placemarks, const QList<THDiveSite *> &sites)
{
    QList<THDiveSiteProxy> proxies;
    QSet<QString> seen;
    for (const THKMLPlacemark &placemark : placemarks) {
        if (seen.contains(placemark.name))
            continue;
        seen.insert(placemark.name);
        THDiveSiteProxy proxy;
        proxy.fromKML = true;
        proxy.name = placemark.name;
        if (placemark.hasPosition) {
            proxy.gpsLat = placemark.latitude;
            proxy.gpsLon = placemark.longitude;
        }
        for (THDiveSite *site : sites) {
            const QVariant siteName = site->valueForKey(THDiveSiteKeys::name);
            if (!siteName.isNull() && siteName.toString() == placemark.name) {
                proxy.site = site;
                proxy.scoreName = 1;
                break;
            }
        }
        if (proxy.site) {
            if (proxy.site->hasGPS() || !placemark.hasPosition || (placemark.latitude == 0 && placemark.longitude == 0))
                continue;
            proxy.action = THSiteImportActionUpdateGPS;
        } else {
            proxy.action = THSiteImportActionCreate;
        }
        proxies.append(proxy);
    }
    return proxies;
}

void settleContest(QList<THDiveSiteProxy> &proxies)
{
    for (qsizetype i = 0; i < proxies.size(); ++i) {
        THDiveSiteProxy &p = proxies[i];
        for (qsizetype j = 0; j < proxies.size() && p.site; ++j) {
            THDiveSiteProxy &q = proxies[j];
            if (j == i || !q.site || q.site != p.site)
                continue;
            if (p.scoreName + p.scoreLocation > q.scoreName + q.scoreLocation) {
                q.site = nullptr;
                q.action = THSiteImportActionCreate;
            } else {
                p.site = nullptr;
                p.action = THSiteImportActionCreate;
            }
        }
    }
}

QList<int> visibleRows(const QList<THDiveSiteProxy> &proxies, bool createMissing)
{
    QList<int> rows;
    for (int i = 0; i < proxies.size(); ++i)
        if (createMissing || proxies.at(i).site)
            rows.append(i);
    return rows;
}

int apply(const QList<THDiveSiteProxy> &proxies, THManagedObjectContext *context)
{
    int created = 0;
    for (const THDiveSiteProxy &proxy : proxies) {
        switch (proxy.action) {
        case THSiteImportActionUpdateGPS:
            if (proxy.site) {
                proxy.site->setValueForKey(THDiveSiteKeys::gpsLat, proxy.gpsLat);
                proxy.site->setValueForKey(THDiveSiteKeys::gpsLon, proxy.gpsLon);
            }
            break;
        case THSiteImportActionCreate: {
            auto *site = context->insertNewObject<THDiveSite>(THDiveSite::entityName());
            if (!site)
                break;
            const std::pair<const QString &, const QString &> texts[] = {
                {THDiveSiteKeys::country, proxy.country},     {THDiveSiteKeys::location, proxy.location},
                {THDiveSiteKeys::name, proxy.name},           {THDiveSiteKeys::bodyOfWater, proxy.bodyOfWater},
                {THDiveSiteKeys::waterType, proxy.waterType}, {THDiveSiteKeys::difficulty, proxy.difficulty}};
            for (const auto &[key, value] : texts)
                if (!value.isNull())
                    site->setValueForKey(key, value);
            site->setValueForKey(THDiveSiteKeys::gpsLat, proxy.gpsLat);
            site->setValueForKey(THDiveSiteKeys::gpsLon, proxy.gpsLon);
            ++created;
            break;
        }
        default:
            break;
        }
    }
    return created;
}

}

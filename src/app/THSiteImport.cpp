#include "THSiteImport.h"

#include "app/THStringScore.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/THThreadHandOver.h"
#include "platform/store/THManagedObjectContext.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

namespace {

// A site that may be matched, its texts as they are scored.
struct Candidate {
    int index = -1;
    QString name; // without a leading "The "
    QString location;
    QString foldedName;
    QString foldedLocation;
    quint64 nameCharacters = 0; // characterMask of foldedName
    int locationId = 0; // the same for every candidate of its list with this foldedLocation
};

// The candidates of one country, with how many different locations they have.
struct Candidates {
    QList<Candidate> list;
    int locations = 0;
};

// Numbers each candidate's folded location, so that a location is scored once per file site
// without hashing its text again for every candidate.
void numberLocations(Candidates &candidates)
{
    QHash<QString, int> ids;
    for (Candidate &c : candidates.list) {
        auto id = ids.constFind(c.foldedLocation);
        if (id == ids.constEnd())
            id = ids.insert(c.foldedLocation, int(ids.size()));
        c.locationId = *id;
    }
    candidates.locations = int(ids.size());
}

// nameFuzziness to the power of n, looked up for the lengths a scored name can have.
double nameFuzzinessPower(int n)
{
    static const std::array<double, 2 *kMaximumScoredLength + 1> powers = [] {
        std::array<double, 2 * kMaximumScoredLength + 1> table{};
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = std::pow(nameFuzziness, double(i));
        return table;
    }();
    return size_t(n) < powers.size() ? powers[size_t(n)] : std::pow(nameFuzziness, double(n));
}

// A bit for each character a text holds (characters sharing their low six bits share a bit): a
// character whose bit a text lacks is certainly not in it.
quint64 characterMask(QStringView text)
{
    quint64 mask = 0;
    for (const QChar c : text)
        mask |= quint64(1) << (c.unicode() & 63);
    return mask;
}

QString scored(const QString &text)
{
    return text.left(kMaximumScoredLength);
}

Candidate candidateFor(int index, const THSiteRecord &record)
{
    Candidate c;
    c.index = index;
    c.name = scored(withoutArticle(record.name));
    c.location = scored(record.location);
    c.foldedName = c.name.toCaseFolded();
    c.foldedLocation = c.location.toCaseFolded();
    c.nameCharacters = characterMask(c.foldedName);
    return c;
}

// The best candidate for a file's site by the rules of guessSite; -1 for none. The winner's
// scores go into proxy.
int bestCandidate(const QString &location, const QString &name, const Candidates &candidates, THDiveSiteProxy &proxy,
                  const Scorer *scorer)
{
    const QString given = scored(withoutArticle(name));
    const QString place = scored(location);
    const QString foldedGiven = given.toCaseFolded();
    const QString foldedPlace = place.toCaseFolded();
    double best = 0;
    int answer = -1;
    // Sites of one country share few locations: each is scored once (below 0: not yet).
    std::vector<double> locationScores(size_t(candidates.locations), -1.0);
    for (const Candidate &c : candidates.list) {
        double l = 0;
        if (!place.isEmpty()) {
            if (scorer) {
                l = (*scorer)(place, c.location, locationFuzziness);
            } else {
                double &known = locationScores[size_t(c.locationId)];
                if (known < 0)
                    known = THStringScore::scoreFolded(foldedPlace, c.foldedLocation, locationFuzziness);
                l = known;
                // No name scores above 1: a candidate that cannot beat the best is not scored.
                if (l + 1.0 <= best)
                    continue;
            }
        }
        if (!scorer && !given.isEmpty()) {
            // A name scores at most the fuzziness to the power of the characters it misses, and
            // those the candidate lacks entirely are missed for certain: a name that cannot reach
            // what the rules ask of it is not scored.
            int misses = 0;
            for (const QChar ch : foldedGiven)
                misses += (c.nameCharacters >> (ch.unicode() & 63) & 1) == 0;
            const double needed = std::max({0.05, 0.5 - l, best - l, l > 0.9 ? 0.3 : 0.0});
            if (nameFuzzinessPower(misses) < needed)
                continue;
        }
        const double n = given.isEmpty() ? 0
                         : scorer        ? (*scorer)(given, c.name, nameFuzziness)
                                         : THStringScore::scoreFolded(foldedGiven, c.foldedName, nameFuzziness);
        if ((l > 0.9 && n < 0.3) || n < 0.05 || n + l < 0.5)
            continue;
        if (n + l > best) {
            best = n + l;
            answer = c.index;
            proxy.scoreName = n;
            proxy.scoreLocation = l;
            // Nothing scores above two equal texts.
            if (!scorer && best >= 2.0)
                break;
        }
    }
    return answer;
}

// The candidates of each country (sites without a country are never matched).
QHash<QString, Candidates> candidatesByCountry(const QList<THSiteRecord> &sites)
{
    QHash<QString, Candidates> byCountry;
    for (int i = 0; i < sites.size(); ++i) {
        if (!sites[i].country.isNull())
            byCountry[sites[i].country].list.append(candidateFor(i, sites[i]));
    }
    for (Candidates &candidates : byCountry)
        numberLocations(candidates);
    return byCountry;
}

}

THDiveSite *guessSite(const QString &country, const QString &location, const QString &name,
                      const QList<THDiveSite *> &sites, THDiveSiteProxy &proxy, const Scorer &scorer)
{
    if (country.isNull())
        return nullptr;
    const QList<THSiteRecord> records = siteRecords(sites);
    Candidates candidates;
    for (int i = 0; i < records.size(); ++i) {
        if (!records[i].country.isNull() && records[i].country == country)
            candidates.list.append(candidateFor(i, records[i]));
    }
    numberLocations(candidates);
    const int found = bestCandidate(location, name, candidates, proxy, &scorer == &defaultScorer() ? nullptr : &scorer);
    return found < 0 ? nullptr : sites[found];
}

QList<THSiteRecord> siteRecords(const QList<THDiveSite *> &sites)
{
    QList<THSiteRecord> records;
    records.reserve(sites.size());
    for (THDiveSite *site : sites) {
        THSiteRecord record;
        const QVariant country = site->valueForKey(THDiveSiteKeys::country);
        if (country.isValid() && !country.isNull())
            record.country = country.toString();
        record.location = text(site, THDiveSiteKeys::location);
        record.name = text(site, THDiveSiteKeys::name);
        record.hasGPS = site->hasGPS();
        records.append(record);
    }
    return records;
}

std::optional<QList<THSiteMatch>> matchEntries(const QList<THSitesListEntry> &entries, const QList<THSiteRecord> &sites,
                                               const Scorer *scorer,
                                               const std::function<bool(qsizetype done)> &progress)
{
    const QHash<QString, Candidates> byCountry = candidatesByCountry(sites);
    const Candidates none;
    QList<THSiteMatch> matches;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (progress && i % 64 == 0 && !progress(i))
            return std::nullopt;
        const THSitesListEntry &entry = entries[i];
        THSiteMatch match;
        THDiveSiteProxy &proxy = match.proxy;
        if (!entry.country.isNull())
            match.siteIndex =
                bestCandidate(entry.location, entry.name, byCountry.value(entry.country, none), proxy, scorer);
        proxy.country = entry.country;
        proxy.location = entry.location;
        proxy.name = entry.name;
        proxy.gpsLat = entry.latitude;
        proxy.gpsLon = entry.longitude;
        proxy.bodyOfWater = entry.bodyOfWater;
        proxy.waterType = entry.waterType;
        proxy.difficulty = entry.difficulty;
        const bool filePosition = entry.latitude != 0 && entry.longitude != 0;
        if (match.siteIndex >= 0) {
            if (sites[match.siteIndex].hasGPS || !filePosition)
                continue;
            proxy.action = THSiteImportActionUpdateGPS;
        } else {
            proxy.action = THSiteImportActionCreate;
        }
        matches.append(match);
    }
    if (progress && !progress(entries.size()))
        return std::nullopt;
    return matches;
}

THWorker matchInBackground(const QList<THSitesListEntry> &entries, const QList<THSiteRecord> &sites, QObject *receiver,
                           std::function<void(qsizetype done, qsizetype total)> progress,
                           std::function<void(std::optional<QList<THSiteMatch>>)> done)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    QPointer<QObject> target(receiver);
    // Runs f on the main thread while the receiver is there (it is destroyed on that thread).
    auto post = [target](auto f) {
        if (QCoreApplication *app = QCoreApplication::instance())
            THThreadHandOver::invoke(app, [target, f = std::move(f)]() mutable {
                if (target)
                    f();
            });
    };
    auto body = [entries, sites, cancel, post, progress = std::move(progress), done = std::move(done)]() mutable {
        const qsizetype total = entries.size();
        qsizetype shown = -1;
        std::optional<QList<THSiteMatch>> matches = matchEntries(entries, sites, nullptr, [&](qsizetype count) {
            // About a hundred reports at most, whatever the size of the list.
            if (progress && (count == total || count * 100 / qMax<qsizetype>(total, 1) != shown)) {
                shown = count * 100 / qMax<qsizetype>(total, 1);
                post([progress, count, total] { progress(count, total); });
            }
            return !cancel->load();
        });
        post([done = std::move(done), matches = std::move(matches)]() mutable { done(std::move(matches)); });
    };
    return THWorker::start(QStringLiteral("WorkSiteMatching"), std::move(body), [cancel] { cancel->store(true); });
}

QList<THDiveSiteProxy> proxiesForMatches(const QList<THSiteMatch> &matches, const QList<THDiveSite *> &sites)
{
    QList<THDiveSiteProxy> proxies;
    proxies.reserve(matches.size());
    for (const THSiteMatch &match : matches) {
        THDiveSiteProxy proxy = match.proxy;
        proxy.site = match.siteIndex >= 0 && match.siteIndex < sites.size() ? sites[match.siteIndex] : nullptr;
        if (!proxy.site && proxy.action == THSiteImportActionUpdateGPS) {
            proxy.action = THSiteImportActionCreate;
            proxy.scoreName = proxy.scoreLocation = 0;
        }
        proxies.append(proxy);
    }
    settleContest(proxies);
    return proxies;
}

QList<THDiveSiteProxy> proxiesForSites(const QList<THSitesListEntry> &entries, const QList<THDiveSite *> &sites,
                                       const Scorer &scorer)
{
    const std::optional<QList<THSiteMatch>> matches =
        matchEntries(entries, siteRecords(sites), &scorer == &defaultScorer() ? nullptr : &scorer);
    return proxiesForMatches(matches.value_or(QList<THSiteMatch>()), sites);
}

QList<THDiveSiteProxy> proxiesForPlacemarks(const QList<THKMLPlacemark> &placemarks, const QList<THDiveSite *> &sites)
{
    // The first site of each name.
    QHash<QString, THDiveSite *> byName;
    for (THDiveSite *site : sites) {
        const QVariant siteName = site->valueForKey(THDiveSiteKeys::name);
        if (!siteName.isNull() && !byName.contains(siteName.toString()))
            byName.insert(siteName.toString(), site);
    }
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
        proxy.site = byName.value(placemark.name);
        if (proxy.site)
            proxy.scoreName = 1;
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
    // Proxies compete only with those of the same site, so each site's contest is run alone, in
    // list order. A proxy either beats the one it is compared with (which then drops out) or
    // drops out itself; one still in when its turn comes has outlived every proxy before it. So
    // each contest is a walk along the proxies still in: every comparison takes one out.
    QHash<THDiveSite *, QList<qsizetype>> bySite;
    QList<THDiveSite *> order;
    for (qsizetype i = 0; i < proxies.size(); ++i) {
        if (THDiveSite *site = proxies[i].site) {
            auto &group = bySite[site];
            if (group.isEmpty())
                order.append(site);
            group.append(i);
        }
    }
    auto total = [&](qsizetype i) { return proxies[i].scoreName + proxies[i].scoreLocation; };
    auto drop = [&](qsizetype i) {
        proxies[i].site = nullptr;
        proxies[i].action = THSiteImportActionCreate;
    };
    for (THDiveSite *site : std::as_const(order)) {
        const QList<qsizetype> &group = bySite[site];
        qsizetype holder = 0; // the proxy whose turn it is; every one before it is out
        qsizetype next = 1;
        while (next < group.size()) {
            if (total(group[holder]) > total(group[next])) {
                drop(group[next]);
                ++next;
            } else {
                drop(group[holder]);
                holder = next;
                ++next;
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

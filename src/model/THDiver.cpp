/*
 * Turns the objects related to a diver into the counts, totals and display texts that other code
 * reads by key. A read by key goes through a static table in derivedValueForKey to the matching
 * getter, which fetches the related dives, gear or certifications afresh and folds them into one
 * value. Durations are added in whole seconds and depths in stored units; conversion to display
 * text comes last. The lifecycle hooks at the end call the base class first, then handle the uuid,
 * the modified stamp and the photo file.
 */
#include "THDiver.h"

#include "THCertification.h"
#include "THDive.h"
#include "THDiveSite.h"
#include "THEntitySupport.h"
#include "THGearItem.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using THEntitySupport::number;
using THEntitySupport::text;

namespace {

// References, not copies: they bind to the key constants themselves, so these names hold no string
// of their own.
const QString &kDiverDives = THDiverKeys::relationshipDives;
const QString &kPreviousDiveTime = THDiverKeys::previousDiveTime;

// Whole seconds, truncated toward zero, held within a range where the sums cannot overflow.
double wholeSeconds(double seconds)
{
    // This test must come before the clamp: NaN compares false with both bounds and would pass
    // through it. Infinity also becomes 0 here, not the bound.
    if (!std::isfinite(seconds))
        return 0;
    // 59.9 becomes 59 and -59.9 becomes -59. The bound of 1e15 lies below 2^53, so a double still
    // holds each whole second exactly.
    return std::trunc(std::clamp(seconds, -1e15, 1e15));
}

// The dive with the largest value of key above 0, the first met on a tie.
THDive *largest(const QList<THDive *> &dives, const QString &key)
{
    THDive *best = nullptr;
    double bestValue = 0;
    for (THDive *dive : dives) {
        const double value = number(dive, key);
        // The strict comparison keeps the first dive on a tie and passes over zero, negative and
        // NaN values. For 18, 30, 30 the second dive wins.
        if (value > bestValue) {
            best = dive;
            bestValue = value;
        }
    }
    return best;
}

// Takes the base pointer so that the dive and certification getters can share it.
QVariant objectOrAbsent(THManagedObject *object)
{
    return THEntitySupport::objectValue(object);
}

}

QList<THDive *> THDiver::dives() const
{
    return THEntitySupport::related<THDive>(this, kDiverDives);
}

QList<THGearItem *> THDiver::gearItems() const
{
    return THEntitySupport::related<THGearItem>(this, THDiverKeys::relationshipGearItems);
}

QString THDiver::displayName() const
{
    const QString first = text(this, THDiverKeys::firstName);
    const QString last = text(this, THDiverKeys::lastName);
    // A last name alone is returned as it stands. The two-argument arg() fills both places in one
    // pass, so a "%2" inside a first name is not replaced.
    if (!last.isEmpty())
        return first.isEmpty() ? last : QStringLiteral("%1 %2").arg(first, last);
    if (!first.isEmpty())
        return first;
    return THLocalized(QStringLiteral("UnnamedDiver"));
}

bool THDiver::hasImage() const
{
    // Tests the stored name, not the disk, so this can be true while photoFullPath() is empty or
    // the file is gone.
    return !text(this, THDiverKeys::photo).isEmpty();
}

QString THDiver::photoFullPath() const
{
    return THEntitySupport::pictureFullPath(&THUtilities::personalImageFolder,
                                            valueForKey(THDiverKeys::photo).toString());
}

QList<THCertification *> THDiver::certifications() const
{
    return THEntitySupport::related<THCertification>(this, THDiverKeys::relationshipCertifications);
}

THCertification *THDiver::defaultCertification() const
{
    // When several certifications are marked, the first in relationship order wins.
    for (THCertification *certification : certifications())
        if (certification->isDefault())
            return certification;
    return nullptr;
}

qint64 THDiver::highestDiveNumber() const
{
    // Starting at 0 means that no dives, or dives without a number, give 0.
    qint64 highest = 0;
    for (const THDive *dive : dives())
        highest = std::max(highest, dive->valueForKey(THDiveKeys::diveNumber).toLongLong());
    return highest;
}

qint64 THDiver::diveCount() const
{
    // Five dives whose highest number is 105 give 105; five dives numbered no higher than 2 give
    // 5.
    return std::max<qint64>(countForKey(kDiverDives), highestDiveNumber());
}

QString THDiver::cumulativeDepth() const
{
    // Adds up in stored units and converts the sum once, so the rounding to two decimals happens a
    // single time.
    double sum = 0;
    for (const THDive *dive : dives())
        sum += number(dive, THDiveKeys::maxDepth);
    return QString::asprintf("%.2f ", THConversionFunctions::convertedDistance(sum))
           + THEntitySupport::unitLabel("DepthMetric", "DepthImperial");
}

namespace {

double totalTime(const QList<THDive *> &dives, double start)
{
    // Both the start and each partial sum are cut to whole seconds: a start of 90.7 becomes 90,
    // and adding 60.5 gives 150.
    double total = wholeSeconds(start);
    for (const THDive *dive : dives)
        total = wholeSeconds(total + number(dive, THDiveKeys::totalDuration));
    return total;
}

}

QString THDiver::totalBottomTime() const
{
    return THEntitySupport::timeTextFollowingPreference(totalTime(dives(), 0));
}

QString THDiver::totalBottomTimeIncludingPrevious() const
{
    return THEntitySupport::timeTextFollowingPreference(totalTime(dives(), number(this, kPreviousDiveTime)));
}

QString THDiver::previousDiveTimeDisplay() const
{
    return THConversionFunctions::formattedShortTimeStringFromSeconds(
        number(this, kPreviousDiveTime), THTimeComponentDays | THTimeComponentHours | THTimeComponentMinutes);
}

void THDiver::setPreviousDiveTimeDisplay(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    // The index is not checked here; the tests of parts.size() below keep it in range.
    auto part = [&parts](int i) { return THEntitySupport::leadingInteger(parts.at(i)); };
    qint64 seconds = 0;
    // "1:2:30" gives 86400 + 7200 + 1800 = 95400 seconds, "2:30" gives 9000 and "45" gives 2700.
    // Four or more parts also reach the last branch, which reads the whole text as minutes.
    if (parts.size() == 3)
        seconds = part(0) * 86400 + part(1) * 3600 + part(2) * 60;
    else if (parts.size() == 2)
        seconds = part(0) * 3600 + part(1) * 60;
    else
        seconds = THEntitySupport::leadingInteger(text) * 60;
    setValueForKey(kPreviousDiveTime, seconds);
}

QString THDiver::timeSinceLastDive() const
{
    QList<THDive *> all = dives();
    if (all.isEmpty())
        return QStringLiteral("None");
    // Absent start times sort first.
    std::stable_sort(all.begin(), all.end(), [](const THDive *a, const THDive *b) {
        // An invalid time ranks below a valid one and equal to another invalid one, which keeps
        // this a strict ordering, as the sort requires.
        const QDateTime x = a->rawDate();
        const QDateTime y = b->rawDate();
        return !x.isValid() ? y.isValid() : (y.isValid() && x < y);
    });
    // Sorting uses rawDate(), the text uses date(). Undated dives are at the front, so the last
    // one lacks a start time only if no dive has one.
    const QDateTime last = all.last()->date();
    if (!last.isValid())
        return QString(QLatin1String(""));
    // Counts calendar days, negative for the past: a dive at 23:00 read at 01:00 the next morning
    // gives -1.
    const qint64 days = QDate::currentDate().daysTo(last.date());
    if (days == 0)
        return THLocalized(QStringLiteral("RelativeDateToday"));
    if (days == -1)
        return THLocalized(QStringLiteral("RelativeDateYesterday"));
    if (days == 1)
        return THLocalized(QStringLiteral("RelativeDateTomorrow"));
    return THUtilities::mediumDateFormatter().stringFromDate(last);
}

QString THDiver::uniqueDiveSites() const
{
    // Sites are told apart by object, so two site records with the same name count twice;
    // countries are told apart by their exact text.
    QSet<const THManagedObject *> sites;
    QSet<QString> countries;
    for (const THDive *dive : dives()) {
        const THManagedObject *site = dive->objectForKey(THDiveKeys::relationshipDiveSite);
        if (!site)
            continue;
        sites.insert(site);
        const QString country = text(site, THDiveSiteKeys::country);
        // A site without a country still counts as a site.
        if (!country.isEmpty())
            countries.insert(country);
    }
    if (sites.size() == 1)
        return THLocalized(QStringLiteral("UniqueSite"));
    if (sites.isEmpty())
        return THLocalized(QStringLiteral("UniqueSitesNone"));
    // Each arg() fills the lowest-numbered place left, so the order matters: sites, countries,
    // then the word ending. Three sites in one country pass 3, 1 and "y".
    return THLocalized(QStringLiteral("UniqueSites"))
        .arg(sites.size())
        .arg(countries.size())
        .arg(countries.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies"));
}

THDive *THDiver::deepestDive() const
{
    return largest(dives(), THDiveKeys::maxDepth);
}

THDive *THDiver::longestDive() const
{
    return largest(dives(), THDiveKeys::totalDuration);
}

QString THDiver::deepestDiveDisplay() const
{
    const THDive *dive = deepestDive();
    return dive ? THConversionFunctions::formattedDistanceStringWithDistance(number(dive, THDiveKeys::maxDepth))
                : QStringLiteral("None");
}

QString THDiver::longestDiveDisplay() const
{
    const THDive *dive = longestDive();
    return dive ? THEntitySupport::timeTextFollowingPreference(number(dive, THDiveKeys::totalDuration))
                : QStringLiteral("None");
}

QString THDiver::displayStringForGear(const QList<THGearItem *> &items, bool onlyActive)
{
    double worth = 0;
    qsizetype count = 0;
    for (const THGearItem *item : items) {
        // A skipped item adds neither to the count nor to the worth, so both describe the same
        // items.
        if (onlyActive && item->valueForKey(THGearItemKeys::disabled).toBool())
            continue;
        worth += number(item, THGearItemKeys::price);
        ++count;
    }
    const QString price = THUtilities::currencyFormatter().stringFromNumber(worth);
    // The text for one piece takes the price alone, without a count.
    if (count == 1)
        return THLocalized(QStringLiteral("PiecesGearOne")).arg(price);
    return THLocalized(QStringLiteral("PiecesGear")).arg(count).arg(price);
}

QString THDiver::piecesOfGearDisplay() const
{
    return displayStringForGear(gearItems(), false);
}

QString THDiver::piecesOfGearDisplayActive() const
{
    return displayStringForGear(gearItems(), true);
}

void THDiver::refreshTotalDiveCount()
{
    // The value is computed on each read, so nothing is assigned between the two calls; the pair
    // itself is the notification.
    willChangeValueForKey(THDiverKeys::diveCount);
    didChangeValueForKey(THDiverKeys::diveCount);
}

QVariant THDiver::derivedValueForKey(const QString &key) const
{
    using Getter = QVariant (*)(const THDiver *);
    // Built once, on the first call. The lambdas capture nothing, which lets them convert to plain
    // function pointers; the diver is passed in.
    static const QHash<QString, Getter> getters{
        {THDiverKeys::displayName, [](const THDiver *diver) { return QVariant(diver->displayName()); }},
        {THDiverKeys::hasImage, [](const THDiver *diver) { return QVariant(diver->hasImage()); }},
        {THDiverKeys::photoFullPath,
         [](const THDiver *diver) {
             // An empty path is handed out as an invalid QVariant, so readers by key see no value
             // instead of an empty string.
             const QString p = diver->photoFullPath();
             return p.isEmpty() ? QVariant() : QVariant(p);
         }},
        {THDiverKeys::certifications,
         [](const THDiver *diver) { return THEntitySupport::objectsValue(diver->certifications()); }},
        {THDiverKeys::defaultCertification,
         [](const THDiver *diver) { return objectOrAbsent(diver->defaultCertification()); }},
        {THDiverKeys::highestDiveNumber, [](const THDiver *diver) { return QVariant(diver->highestDiveNumber()); }},
        {THDiverKeys::diveCount, [](const THDiver *diver) { return QVariant(diver->diveCount()); }},
        {THDiverKeys::cumulativeDepth, [](const THDiver *diver) { return QVariant(diver->cumulativeDepth()); }},
        {THDiverKeys::totalBottomTime, [](const THDiver *diver) { return QVariant(diver->totalBottomTime()); }},
        {THDiverKeys::totalBottomTimeIncludingPrevious,
         [](const THDiver *diver) { return QVariant(diver->totalBottomTimeIncludingPrevious()); }},
        {THDiverKeys::previousDiveTimeDisplay,
         [](const THDiver *diver) { return QVariant(diver->previousDiveTimeDisplay()); }},
        {THDiverKeys::timeSinceLastDive, [](const THDiver *diver) { return QVariant(diver->timeSinceLastDive()); }},
        {THDiverKeys::uniqueDiveSites, [](const THDiver *diver) { return QVariant(diver->uniqueDiveSites()); }},
        {THDiverKeys::deepestDive, [](const THDiver *diver) { return objectOrAbsent(diver->deepestDive()); }},
        {THDiverKeys::deepestDiveDisplay, [](const THDiver *diver) { return QVariant(diver->deepestDiveDisplay()); }},
        {THDiverKeys::longestDive, [](const THDiver *diver) { return objectOrAbsent(diver->longestDive()); }},
        {THDiverKeys::longestDiveDisplay, [](const THDiver *diver) { return QVariant(diver->longestDiveDisplay()); }},
        {THDiverKeys::piecesOfGearDisplay, [](const THDiver *diver) { return QVariant(diver->piecesOfGearDisplay()); }},
        {THDiverKeys::piecesOfGearDisplayActive,
         [](const THDiver *diver) { return QVariant(diver->piecesOfGearDisplayActive()); }},
    };
    // An unknown key yields a null pointer from value() and goes on to the base class.
    if (const Getter getter = getters.value(key))
        return getter(this);
    return THManagedObject::derivedValueForKey(key);
}

void THDiver::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THDiver::willSave()
{
    THManagedObject::willSave();
    THEntitySupport::stampNow(this, THDiverKeys::modified);
}

void THDiver::prepareForDeletion()
{
    THManagedObject::prepareForDeletion();
    // The path is worked out now, while the photo name can still be read from the object. A
    // failure is logged and does not stop the deletion.
    const auto removal = THEntitySupport::removePictureAfterSave(this, THDiverKeys::photo, photoFullPath());
    if (removal.kind == THEntitySupport::PictureRemoval::Failed)
        THLog(QStringLiteral("[Core] Failed to delete image"));
}

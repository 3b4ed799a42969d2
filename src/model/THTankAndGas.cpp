#include "THTankAndGas.h"

#include "THDive.h"
#include "THEntitySupport.h"
#include "THGas.h"
#include "THSampleUtils+Dive.h"
#include "THTank.h"

#include "platform/THLocalization.h"
#include "util/THConversionFunctions.h"
#include "util/THUnitConstants.h"
#include "util/THUtilities+Gas.h"
#include "model/THEntityKeys.h"

#include <cmath>

namespace {

const QString &kOrder = THTankAndGasKeys::order;
const QString &kDuration = THTankAndGasKeys::duration;
const QString &kAirStart = THTankAndGasKeys::airStart;
const QString &kAirEnd = THTankAndGasKeys::airEnd;
const QString &kIsDouble = THTankAndGasKeys::isDouble;
const QString &kTank = THTankAndGasKeys::relationshipTank;
const QString &kGas = THTankAndGasKeys::relationshipGas;
const QString &kDive = THTankAndGasKeys::relationshipDive;

// A sample this deep or deeper counts as time at depth. Sample depths are single precision and
// are compared as such, so that a sample recorded at 0.9 m counts.
constexpr float kMinimumDepth = 0.9f;

double toNumber(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? number : 0;
}

std::optional<double> present(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return toNumber(value);
}

QVariant optionalValue(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// The depth, in units of one atmosphere of water, of the surface pressure plus the depth.
double depthFactor(bool metric, double depth)
{
    const double k = metric ? 10.0 : 33.0;
    return (depth + k) / k;
}

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0;
}

}

// ---- Plain values ---------------------------------------------------------------------------

QVariantMap THTankAndGas::Consumption::toMap(const QString &rateKey) const
{
    return {{rateKey, rate},
            {QStringLiteral("averageDepth"), averageDepth},
            {QStringLiteral("start"), start},
            {QStringLiteral("duration"), minutes},
            {QStringLiteral("units"), units}};
}

bool THTankAndGas::Inputs::operator==(const Inputs &other) const
{
    return units == other.units && duration == other.duration && airStart == other.airStart && airEnd == other.airEnd
           && isDouble == other.isDouble && tank == other.tank && tankSize == other.tankSize
           && workingPressure == other.workingPressure && dive == other.dive && start == other.start
           && diveAverageDepth == other.diveAverageDepth && samples == other.samples;
}

int THTankAndGas::order() const
{
    return valueForKey(kOrder).toInt();
}

THDive *THTankAndGas::dive() const
{
    return dynamic_cast<THDive *>(objectForKey(kDive));
}

THTank *THTankAndGas::tank() const
{
    return dynamic_cast<THTank *>(objectForKey(kTank));
}

THGas *THTankAndGas::gas() const
{
    return dynamic_cast<THGas *>(objectForKey(kGas));
}

// ---- Setters --------------------------------------------------------------------------------

void THTankAndGas::clearCache()
{
    m_rmvCache.reset();
    m_sacCache.reset();
}

void THTankAndGas::setAndClear(const QString &key, const QVariant &value)
{
    clearCache();
    setValueForKey(key, value);
    clearCache();
}

void THTankAndGas::setRelationshipTank(THTank *tank)
{
    clearCache();
    setObjectForKey(kTank, tank);
    clearCache();
}

void THTankAndGas::setAirStart(const QVariant &psi)
{
    setAndClear(kAirStart, psi);
}

void THTankAndGas::setAirEnd(const QVariant &psi)
{
    setAndClear(kAirEnd, psi);
}

void THTankAndGas::setDuration(const QVariant &seconds)
{
    setAndClear(kDuration, seconds);
}

void THTankAndGas::setIsDouble(bool isDouble)
{
    setAndClear(kIsDouble, isDouble);
}

// ---- Derived values -------------------------------------------------------------------------

QString THTankAndGas::gasModel() const
{
    const THGas *g = gas();
    if (!g)
        return QString();
    const double oxygen = std::trunc(g->oxygen());
    const double helium = std::trunc(g->helium());
    if (oxygen == 21 && helium == 0)
        return THLocalized(QStringLiteral("Air"));
    if (helium == 0)
        return THLocalized(QStringLiteral("Nitrox"));
    return THLocalized(QStringLiteral("Trimix"));
}

double THTankAndGas::tankSize() const
{
    const THTank *t = tank();
    if (!t)
        return 0;
    return valueForKey(kIsDouble).toBool() ? t->size() * 2 : t->size();
}

std::optional<double> THTankAndGas::airUsed() const
{
    const auto start = present(valueForKey(kAirStart));
    const auto end = present(valueForKey(kAirEnd));
    if (!start || !end)
        return std::nullopt;
    return *start - *end;
}

std::optional<double> THTankAndGas::displayAirStart() const
{
    const auto psi = present(valueForKey(kAirStart));
    return psi ? std::optional(THConversionFunctions::convertedPressure(*psi)) : std::nullopt;
}

std::optional<double> THTankAndGas::displayAirEnd() const
{
    const auto psi = present(valueForKey(kAirEnd));
    return psi ? std::optional(THConversionFunctions::convertedPressure(*psi)) : std::nullopt;
}

std::optional<double> THTankAndGas::displayAirUsed() const
{
    const auto psi = airUsed();
    return psi ? std::optional(THConversionFunctions::convertedPressure(*psi)) : std::nullopt;
}

void THTankAndGas::setDisplayAirStart(const QVariant &value)
{
    const auto display = present(value);
    setAirStart(display ? QVariant(THConversionFunctions::convertedPressureForSaveWithDisplayValue(*display))
                        : QVariant());
}

void THTankAndGas::setDisplayAirEnd(const QVariant &value)
{
    const auto display = present(value);
    setAirEnd(display ? QVariant(THConversionFunctions::convertedPressureForSaveWithDisplayValue(*display))
                      : QVariant());
}

QString THTankAndGas::displayDuration() const
{
    return THConversionFunctions::formattedShortTimeStringWithTimeInSeconds(toNumber(valueForKey(kDuration)));
}

void THTankAndGas::setDisplayDuration(const QString &text)
{
    qint64 entered = 0;
    if (text.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        entered = THEntitySupport::leadingInteger(QStringView(text).left(colon)) * 60
                  + THEntitySupport::leadingInteger(QStringView(text).mid(colon + 1));
    } else {
        entered = THEntitySupport::leadingInteger(text);
    }

    if (THDive *owner = dive()) {
        const QList<THTankAndGas *> rows = owner->tanksAndGases();
        double sum = 0;
        qsizetype index = -1;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == this) {
                index = i;
                sum += double(entered);
            } else {
                sum += toNumber(rows[i]->valueForKey(kDuration));
                rows[i]->clearCache();
            }
        }
        // A dive whose time is not recorded gives its rows no limit to fit into.
        const QVariant total = owner->valueForKey(THDiveKeys::totalDuration);
        const double excess = sum - toNumber(total);
        if (index >= 0 && total.isValid() && excess > 0 && rows.size() > 1) {
            THTankAndGas *neighbour = index + 1 < rows.size() ? rows[index + 1] : rows[index - 1];
            const double neighbourDuration = toNumber(neighbour->valueForKey(kDuration));
            if (excess < neighbourDuration)
                neighbour->setDuration(neighbourDuration - excess);
            else
                entered -= qint64(std::ceil(excess));
        }
    }
    setDuration(entered < 1 ? 0 : entered);
    didChangeValueForKey(THTankAndGasKeys::displayDuration);
}

QString THTankAndGas::gasDisplayName() const
{
    const THGas *g = gas();
    const QString gasName = g ? g->displayName() : THLocalized(QStringLiteral("GasNoneSet"));
    const QString supply = valueForKey(THTankAndGasKeys::supplyType).toString();
    return supply.isEmpty() ? gasName : QStringLiteral("%1, %2").arg(gasName, supply);
}

QString THTankAndGas::tankDisplayName() const
{
    const THTank *t = tank();
    return QStringLiteral("#%1. %2").arg(order()).arg(t ? t->displayName()
                                                        : THLocalized(QStringLiteral("TankNoneSet")));
}

QImage THTankAndGas::displayGasImage() const
{
    return THUtilities::displayIconForGas(gas());
}

// ---- Air consumption ------------------------------------------------------------------------

double THTankAndGas::calculateRMV(bool metric, double depth, double minutes, double used, double tankSize,
                                  double workingPressure)
{
    if (depth <= 0 || used <= 0)
        return 0;
    const double volume = used * tankSize / (metric ? 1.0 : workingPressure);
    return finiteOrZero(volume / minutes / depthFactor(metric, depth));
}

double THTankAndGas::calculateSAC(bool metric, double depth, double minutes, double used)
{
    if (used <= 0)
        return 0;
    return finiteOrZero(used / minutes / depthFactor(metric, depth));
}

THTankAndGas::Inputs THTankAndGas::currentInputs(int units) const
{
    Inputs in;
    in.units = units;
    in.duration = valueForKey(kDuration);
    in.airStart = valueForKey(kAirStart);
    in.airEnd = valueForKey(kAirEnd);
    in.isDouble = valueForKey(kIsDouble).toBool();
    if (const THTank *t = tank()) {
        in.tank = t;
        in.tankSize = t->valueForKey(THTankKeys::size);
        in.workingPressure = t->valueForKey(THTankKeys::workingPressure);
    }
    if (const THDive *owner = dive()) {
        in.dive = owner;
        for (const THTankAndGas *row : owner->tanksAndGases()) {
            if (row == this)
                break;
            in.start += toNumber(row->valueForKey(kDuration));
        }
        in.diveAverageDepth = owner->valueForKey(THDiveKeys::averageDepth);
        in.samples = THSampleUtils::samplesForDive(owner);
    }
    return in;
}

THTankAndGas::Consumption THTankAndGas::window(const Inputs &in) const
{
    const double duration = toNumber(in.duration);
    const double end = in.start + duration;
    double previous = 0;
    double timeAtDepth = 0;
    double depthSum = 0;
    qint64 count = 0;
    if (in.samples) {
        for (const THSample &sample : *in.samples) {
            const double t = sample.time;
            if (t < in.start) {
                previous = t;
                continue;
            }
            if (t > end)
                break;
            if (sample.depth >= kMinimumDepth) {
                depthSum += sample.depth;
                ++count;
                timeAtDepth += t - previous;
            }
            previous = t;
        }
    }
    const double averageDepth = count > 0 ? depthSum / double(count) : toNumber(in.diveAverageDepth);
    if (timeAtDepth == 0)
        timeAtDepth = duration;

    Consumption c;
    c.units = in.units;
    c.start = in.start;
    c.minutes = timeAtDepth > 0 ? timeAtDepth / 60.0 : timeAtDepth;
    c.averageDepth = in.units == THUnitSystemMetric ? averageDepth : averageDepth * THUnitConstants::kFeetPerMetre;
    // The rate stays 0 while the metres are not above 0; the callers test the display depth,
    // which has the same sign.
    return c;
}

THTankAndGas::Consumption THTankAndGas::rmv() const
{
    return rmv(THConversionFunctions::currentUnits());
}

THTankAndGas::Consumption THTankAndGas::sac() const
{
    return sac(THConversionFunctions::currentUnits());
}

namespace {

// The pressure a row used, in bar for the metric system and psi otherwise.
double usedIn(int units, std::optional<double> psi)
{
    if (!psi)
        return 0;
    return units == THUnitSystemMetric ? *psi * THUnitConstants::kBarPerPsi : *psi;
}

}

THTankAndGas::Consumption THTankAndGas::rmv(int units) const
{
    const Inputs in = currentInputs(units);
    if (m_rmvCache && m_rmvCache->inputs == in)
        return m_rmvCache->result;
    Consumption c = window(in);
    const bool metric = in.units == 0;
    const double size = in.tank ? (in.isDouble ? 2 : 1) * toNumber(in.tankSize) : 0;
    const double workingPressure = toNumber(in.workingPressure);
    if (in.tank && c.minutes != 0 && c.averageDepth > 0 && size != 0 && (metric || workingPressure != 0)) {
        const std::optional<double> psi = airUsed();
        c.rate = calculateRMV(metric, c.averageDepth, c.minutes, usedIn(units, psi), size, workingPressure);
        c.known = psi.has_value();
    }
    m_rmvCache = Cached{in, c};
    return c;
}

THTankAndGas::Consumption THTankAndGas::sac(int units) const
{
    const Inputs in = currentInputs(units);
    if (m_sacCache && m_sacCache->inputs == in)
        return m_sacCache->result;
    Consumption c = window(in);
    if (in.tank && c.minutes != 0 && c.averageDepth > 0) {
        const std::optional<double> psi = airUsed();
        c.rate = calculateSAC(in.units == 0, c.averageDepth, c.minutes, usedIn(units, psi));
        c.known = psi.has_value();
    }
    m_sacCache = Cached{in, c};
    return c;
}

QString THTankAndGas::displayRMVRateWithUnits() const
{
    return QString::asprintf("%.2f ", rmv().rate) + THEntitySupport::unitLabel("RMVMetric", "RMVImperial");
}

QString THTankAndGas::displaySacRateWithUnits() const
{
    return QString::asprintf("%.2f ", sac().rate) + THEntitySupport::unitLabel("SACMetric", "SACImperial");
}

double THTankAndGas::displayAverageDepth() const
{
    return sac().averageDepth;
}

QString THTankAndGas::displayAverageDepthWithUnits() const
{
    return QString::asprintf("%.2f ", displayAverageDepth())
           + THEntitySupport::unitLabel("DepthMetric", "DepthImperial");
}

QString THTankAndGas::displayProfileStart() const
{
    return THConversionFunctions::formattedShortTimeStringWithTimeInSeconds(sac().start);
}

// ---- Key-value access and life cycle --------------------------------------------------------

QVariant THTankAndGas::derivedValueForKey(const QString &key) const
{
    using Getter = QVariant (*)(const THTankAndGas *);
    static const QHash<QString, Getter> getters{
        {THTankAndGasKeys::gasModel,
         [](const THTankAndGas *r) {
             const QString m = r->gasModel();
             return m.isNull() ? QVariant() : QVariant(m);
         }},
        {THTankAndGasKeys::tankSize, [](const THTankAndGas *r) { return QVariant(r->tankSize()); }},
        {THTankAndGasKeys::airUsed, [](const THTankAndGas *r) { return optionalValue(r->airUsed()); }},
        {THTankAndGasKeys::displayAirStart, [](const THTankAndGas *r) { return optionalValue(r->displayAirStart()); }},
        {THTankAndGasKeys::displayAirEnd, [](const THTankAndGas *r) { return optionalValue(r->displayAirEnd()); }},
        {THTankAndGasKeys::displayAirUsed, [](const THTankAndGas *r) { return optionalValue(r->displayAirUsed()); }},
        {THTankAndGasKeys::displayDuration, [](const THTankAndGas *r) { return QVariant(r->displayDuration()); }},
        {THTankAndGasKeys::gasDisplayName, [](const THTankAndGas *r) { return QVariant(r->gasDisplayName()); }},
        {THTankAndGasKeys::tankDisplayName, [](const THTankAndGas *r) { return QVariant(r->tankDisplayName()); }},
        {THTankAndGasKeys::displayGasImage, [](const THTankAndGas *r) { return QVariant(r->displayGasImage()); }},
        {THTankAndGasKeys::rmvRate, [](const THTankAndGas *r) { return QVariant(r->rmvRate()); }},
        {THTankAndGasKeys::sacRate, [](const THTankAndGas *r) { return QVariant(r->sacRate()); }},
        {THTankAndGasKeys::displayRMVRateWithUnits,
         [](const THTankAndGas *r) { return QVariant(r->displayRMVRateWithUnits()); }},
        {THTankAndGasKeys::displaySacRateWithUnits,
         [](const THTankAndGas *r) { return QVariant(r->displaySacRateWithUnits()); }},
        {THTankAndGasKeys::displayAverageDepth,
         [](const THTankAndGas *r) { return QVariant(r->displayAverageDepth()); }},
        {THTankAndGasKeys::displayAverageDepthWithUnits,
         [](const THTankAndGas *r) { return QVariant(r->displayAverageDepthWithUnits()); }},
        {THTankAndGasKeys::displayProfileStart,
         [](const THTankAndGas *r) { return QVariant(r->displayProfileStart()); }},
    };
    if (const Getter getter = getters.value(key))
        return getter(this);
    return THManagedObject::derivedValueForKey(key);
}

void THTankAndGas::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

void THTankAndGas::didTurnIntoFault()
{
    THManagedObject::didTurnIntoFault();
    clearCache();
}

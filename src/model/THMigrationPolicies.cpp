#include "THMigrationPolicies.h"

#include "model/THDiveDataType.h"
#include "model/THEventType.h"
#include "model/THMigrationFiles.h"
#include "model/THRTFReader.h"
#include "platform/THCheckedNumbers.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THMigrationManager.h"
#include "platform/store/THPredicate.h"
#include "platform/store/THSortDescriptor.h"
#include "platform/store/THKeyValueCoding.h"
#include "platform/store/THStoreError.h"
#include "util/THStringExtensions.h"
#include "util/THUtilities.h"

#include <QBuffer>
#include <QDir>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QTimeZone>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// The parts of a comma list, trimmed; empty parts are skipped (no object gets an empty name).
QStringList commaList(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

// Profile points of a source dive, by sampleTime, read with one query.
QList<THManagedObject *> sortedPoints(THManagedObject *dive)
{
    THFetchRequest request(key("DivePoint"));
    request.setPredicate(THPredicate::predicateWithFormat(key("relationshipDive == %@"), {THKVC::fromObject(dive)}));
    request.setSortDescriptors({THSortDescriptor(key("sampleTime"))});
    return dive->managedObjectContext()->executeFetchRequest(request);
}

// The name a look-up is remembered under for the step: entity, condition and arguments (absent
// told apart from empty).
QString lookupKey(const QString &entity, const QString &format, const QVariantList &arguments)
{
    QString out = entity + QLatin1Char('\n') + format;
    for (const QVariant &argument : arguments) {
        out += QLatin1Char('\n');
        if (argument.isValid() && !argument.isNull())
            out += QString::number(argument.typeId()) + QLatin1Char(':') + argument.toString();
    }
    return out;
}

// The first destination object of entity matching the condition, remembered for the step.
THManagedObject *findFirst(THMigrationManager &manager, const QString &entity, const QString &format,
                           const QVariantList &arguments)
{
    const QString name = lookupKey(entity, format, arguments);
    bool known = false;
    if (THManagedObject *object = manager.rememberedLookup(name, &known); known)
        return object;
    THFetchRequest request(entity);
    request.setPredicate(THPredicate::predicateWithFormat(format, arguments));
    request.setFetchLimit(1);
    THManagedObject *found = manager.destinationContext()->executeFetchRequest(request).value(0);
    manager.rememberLookup(name, found);
    return found;
}

// Image bytes of any format QImage reads as JPEG at the highest quality; empty when they do not
// decode or the picture is larger than a photo can honestly be.
QByteArray jpegOf(const QByteArray &data)
{
    constexpr qint64 kMaxPixels = 200LL * 1000 * 1000;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels)
        return {};
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    if (!image.save(&target, "JPEG", 100))
        return {};
    return out;
}

// The rating a version-4 text holds: its leading whole number, as the step reads it ("4.0" is 4,
// "2 stars" 2); a text that begins with no number (the empty text included) holds no rating. An
// absent rating becomes 0.
QVariant ratingOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    const QString text = value.toString().trimmed();
    qsizetype digits = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (digits >= text.size() || !text[digits].isDigit())
        return QVariant();
    return int(THStringExtensions::leadingWholeNumber(text, 1'000'000));
}

// A number of the old store read as a whole number, cut toward zero ("as an integer"); 0 when it
// is absent or out of range.
int wholeNumber(const QVariant &value)
{
    return THCheckedNumbers::truncated<int>(value.toDouble()).value_or(0);
}

// A stored number, 0 for none or one that is not finite.
double finiteNumber(const QVariant &value)
{
    const double number = value.toDouble();
    return std::isfinite(number) ? number : 0;
}

QVariant textOf(const QVariant &value)
{
    return value.isValid() && !value.isNull() ? QVariant(value.toString()) : QVariant();
}

QVariant now()
{
    return QDateTime::currentDateTimeUtc();
}

QString newUUID()
{
    return THUtilities::generateUniqueID();
}

}

// ---------------------------------------------------------------------------------------------
// Helpers

THManagedObject *THVersionPolicy::createDefault(THManagedObject *source, const THEntityMapping &mapping,
                                                THMigrationManager &manager, THError *error, bool *ok)
{
    *ok = THEntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
    if (!*ok)
        return nullptr;
    return manager.destinationInstancesForEntityMappingNamed(mapping.name(), {source}).value(0);
}

THManagedObject *THVersionPolicy::sourceOf(THManagedObject *destination, const QString &mappingName,
                                           THMigrationManager &manager)
{
    return manager.sourceInstancesForEntityMappingNamed(mappingName, {destination}).value(0);
}

THManagedObject *THVersionPolicy::findOrCreate(THMigrationManager &manager, const QString &entity,
                                               const QString &format, const QVariantList &arguments,
                                               const QVariantMap &values)
{
    // The step's policies never change what they looked an object up by, so a remembered answer
    // stays right for the rest of the step.
    if (THManagedObject *found = findFirst(manager, entity, format, arguments))
        return found;
    THManagedObject *object = manager.destinationContext()->insertNewObjectForEntityForName(entity);
    if (object)
        for (auto it = values.begin(); it != values.end(); ++it)
            object->setValueForKey(it.key(), it.value());
    manager.rememberLookup(lookupKey(entity, format, arguments), object);
    return object;
}

THManagedObject *THVersionPolicy::diverNamed(THMigrationManager &manager, const QString &fullName)
{
    const QString name = fullName.isEmpty() ? THLocalized(QStringLiteral("DefaultDiver")) : fullName;
    const QVariantMap parts = THUtilities::diverNameFromString(name);
    const QVariant first = parts.value(key("firstName")), last = parts.value(key("lastName"));
    if (last.isValid() && !last.isNull())
        return findOrCreate(manager, key("Diver"), key("(firstName = %@ AND lastName = %@)"), {first, last},
                            {{key("firstName"), first}, {key("lastName"), last}});
    return findOrCreate(manager, key("Diver"), key("(firstName = %@)"), {first}, {{key("firstName"), first}});
}

namespace {

// The shape most policies take: the default stage runs first and then, in a step the policy acts
// in, the policy changes what it made. `created` changes each new object (false, with *error,
// fails the step); `related` changes each object once every object of the step exists, with the
// object it was made from through the policy's source mapping; a policy that names one acts only
// where that object is found.
class THStepPolicy : public THVersionPolicy {
public:
    enum Stages { Created = 1, Related = 2 };
    THStepPolicy(int version, int stages, const char *sourceMapping = nullptr)
        : m_version(version), m_stages(stages), m_sourceMapping(sourceMapping ? key(sourceMapping) : QString())
    {
    }

    bool createDestinationInstancesForSourceInstance(THManagedObject *source, const THEntityMapping &mapping,
                                                     THMigrationManager &manager, THError *error) override
    {
        if (!(m_stages & Created) || !actsIn(mapping))
            return THEntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager,
                                                                                        error);
        bool ok = false;
        THManagedObject *destination = createDefault(source, mapping, manager, error, &ok);
        return ok && destination ? created(source, destination, mapping, manager, error) : ok;
    }

    bool createRelationshipsForDestinationInstance(THManagedObject *destination, const THEntityMapping &mapping,
                                                   THMigrationManager &manager, THError *error) override
    {
        const bool ok =
            THEntityMigrationPolicy::createRelationshipsForDestinationInstance(destination, mapping, manager, error);
        if (!(m_stages & Related) || !actsIn(mapping))
            return ok;
        const QString named = sourceMapping(mapping);
        THManagedObject *source = named.isEmpty() ? nullptr : sourceOf(destination, named, manager);
        if (named.isEmpty() || source)
            related(destination, source, mapping, manager);
        return ok;
    }

protected:
    virtual bool actsIn(const THEntityMapping &mapping) const { return acts(mapping, m_version); }
    virtual QString sourceMapping(const THEntityMapping &) const { return m_sourceMapping; }
    virtual bool created(THManagedObject *, THManagedObject *, const THEntityMapping &, THMigrationManager &, THError *)
    {
        return true;
    }
    virtual void related(THManagedObject *, THManagedObject *, const THEntityMapping &, THMigrationManager &) {}

private:
    int m_version;
    int m_stages;
    QString m_sourceMapping;
};

// ---------------------------------------------------------------------------------------------
// Version 4

class THDiveMappingPolicy : public THStepPolicy {
public:
    THDiveMappingPolicy() : THStepPolicy(4, Created | Related, "DiveToDive") {}

protected:
    bool created(THManagedObject *source, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *) override
    {
        destination->setValueForKey(key("rating"), ratingOf(source->valueForKey(key("rating"))));
        destination->setValueForKey(key("visibility"), textOf(source->valueForKey(key("visibility"))));
        return true;
    }

    void related(THManagedObject *destination, THManagedObject *source, const THEntityMapping &,
                 THMigrationManager &manager) override
    {
        const QVariant country = source->valueForKey(key("country")), name = source->valueForKey(key("site")),
                       location = source->valueForKey(key("location"));
        THManagedObject *site =
            findOrCreate(manager, key("DiveSite"), key("(country = %@) AND (name = %@) AND (location = %@)"),
                         {country, name, location},
                         {{key("country"), country},
                          {key("name"), name},
                          {key("location"), location},
                          // Coordinates are texts at this version.
                          {key("gpsLat"), textOf(source->valueForKey(key("gpsLat")))},
                          {key("gpsLon"), textOf(source->valueForKey(key("gpsLon")))}});
        destination->setObjectForKey(key("relationshipDiveSite"), site);

        for (const QString &buddy : commaList(source->valueForKey(key("buddy")).toString()))
            destination->addObjectForKey(
                key("relationshipBuddies"),
                findOrCreate(manager, key("Buddy"), key("(name = %@)"), {buddy}, {{key("name"), buddy}}));

        const QVariant size = source->valueForKey(key("tankSize")),
                       pressure = source->valueForKey(key("tankWorkingPressure"));
        if (size.isValid() || pressure.isValid()) {
            THManagedObject *tank = findOrCreate(manager, key("GearItem"),
                                                 key("(tankSize = %@ AND workingPressure = %@)"), {size, pressure},
                                                 {{key("tankSize"), size},
                                                  {key("workingPressure"), pressure},
                                                  {key("type"), key("Tank")},
                                                  {key("manufacturer"), key("Generic")},
                                                  {key("name"), key("Tank")}});
            destination->addObjectForKey(key("relationshipGearItems"), tank);
        }
    }
};

class THGearMappingPolicy : public THStepPolicy {
public:
    THGearMappingPolicy() : THStepPolicy(4, Related, "GearItemToGearItem") {}

protected:
    void related(THManagedObject *destination, THManagedObject *source, const THEntityMapping &,
                 THMigrationManager &manager) override
    {
        const QVariant date = source->valueForKey(key("dateLastService"));
        if (date.isValid()) {
            THManagedObject *record =
                manager.destinationContext()->insertNewObjectForEntityForName(key("ServiceRecord"));
            if (!record)
                return; // refused: the context keeps the refusal and the step's save fails with it
            record->setValueForKey(key("serviceDate"), date);
            destination->addObjectForKey(key("relationshipServiceRecords"), record);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Version 5

class THDiveMappingPolicy_V6 : public THStepPolicy {
public:
    THDiveMappingPolicy_V6() : THStepPolicy(5, Created) {}

protected:
    bool created(THManagedObject *source, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *) override
    {
        // Only the last point counts: it is read alone.
        THFetchRequest request(key("DivePoint"));
        request.setPredicate(
            THPredicate::predicateWithFormat(key("relationshipDive == %@"), {THKVC::fromObject(source)}));
        request.setSortDescriptors({THSortDescriptor(key("sampleTime"), false)});
        request.setFetchLimit(1);
        THManagedObject *last = source->managedObjectContext()->executeFetchRequest(request).value(0);
        const qint64 minutes = wholeNumber(source->valueForKey(key("totalDuration")));
        destination->setValueForKey(key("totalDuration"),
                                    last ? wholeNumber(last->valueForKey(key("sampleTime")))
                                         : THCheckedNumbers::narrowed<int>(minutes * 60).value_or(0));
        return true;
    }
};

class THSiteMappingPolicy_V6 : public THStepPolicy {
public:
    THSiteMappingPolicy_V6() : THStepPolicy(5, Created) {}

protected:
    bool created(THManagedObject *source, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *) override
    {
        for (const char *name : {"gpsLat", "gpsLon"})
            destination->setValueForKey(key(name), source->valueForKey(key(name)).toDouble());
        return true;
    }
};

class THDiveImageMappingPolicy_V6 : public THVersionPolicy {
public:
    bool createDestinationInstancesForSourceInstance(THManagedObject *source, const THEntityMapping &mapping,
                                                     THMigrationManager &manager, THError *error) override
    {
        if (acts(mapping, 5)) {
            if (!source->objectForKey(key("relationshipDive")))
                return true; // an image without a dive is not carried forward
            const QByteArray data = source->valueForKey(key("image")).toByteArray();
            if (!data.isEmpty()) {
                const QByteArray jpeg = jpegOf(data);
                bool ok = false;
                THManagedObject *destination = createDefault(source, mapping, manager, error, &ok);
                if (ok && destination) {
                    destination->setValueForKey(key("image"), jpeg.isEmpty() ? QVariant() : QVariant(jpeg));
                    destination->setValueForKey(key("hasImage"), !jpeg.isEmpty());
                }
                return ok;
            }
        }
        return THEntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager, error);
    }
};

// ---------------------------------------------------------------------------------------------
// Version 7

class THDiveMappingPolicy_V8 : public THStepPolicy {
public:
    THDiveMappingPolicy_V8() : THStepPolicy(7, Related, "DiveToDive") {}

protected:
    void related(THManagedObject *destination, THManagedObject *source, const THEntityMapping &,
                 THMigrationManager &manager) override
    {
        destination->setValueForKey(key("modified"), now());
        for (const QString &type : commaList(source->valueForKey(key("type")).toString()))
            destination->addObjectForKey(
                key("relationshipDiveTypes"),
                findOrCreate(manager, key("DiveType"), key("(name = %@)"), {type}, {{key("name"), type}}));
    }
};

class THGearMappingPolicy_V8 : public THStepPolicy {
public:
    THGearMappingPolicy_V8() : THStepPolicy(7, Related) {}

protected:
    void related(THManagedObject *destination, THManagedObject *, const THEntityMapping &,
                 THMigrationManager &) override
    {
        destination->setValueForKey(key("modified"), now());
    }
};

// ---------------------------------------------------------------------------------------------
// Version 8

class THDiveMappingPolicy_V9 : public THStepPolicy {
public:
    THDiveMappingPolicy_V9() : THStepPolicy(8, Related, "DiveToDive") {}

protected:
    void related(THManagedObject *destination, THManagedObject *source, const THEntityMapping &,
                 THMigrationManager &manager) override
    {
        destination->setValueForKey(key("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
        destination->setObjectForKey(key("relationshipDiver"),
                                     diverNamed(manager, source->valueForKey(key("diver")).toString()));
        static const QSet<QString> withoutTemperature = {
            key("Suunto Cobra"), key("Suunto Vyper"),   key("Suunto Gekko"), key("Suunto Mosquito"),
            key("Suunto Vytec"), key("Suunto Stinger"), key("Suunto D3"),    key("Mares Nemo Wide")};
        if (withoutTemperature.contains(destination->valueForKey(key("computer")).toString()))
            destination->setValueForKey(key("hasTemp"), false);
    }
};

// Relationship stage of version 8 that links a diver named by a source text, stamps and
// identifies the object.
template <const char *MappingName, const char *NameKey, const char *DiverKey, bool Stamp, bool Identify>
class THVersion8Policy : public THStepPolicy {
public:
    THVersion8Policy() : THStepPolicy(8, Related) {}

protected:
    void related(THManagedObject *destination, THManagedObject *, const THEntityMapping &,
                 THMigrationManager &manager) override
    {
        if (NameKey[0]) {
            THManagedObject *source = sourceOf(destination, key(MappingName), manager);
            if (source)
                destination->setObjectForKey(key(DiverKey),
                                             diverNamed(manager, source->valueForKey(key(NameKey)).toString()));
        }
        if (Stamp)
            destination->setValueForKey(key("modified"), now());
        if (Identify)
            destination->setValueForKey(key("uuidInternal"), newUUID());
    }
};

constexpr char kCertificationMapping[] = "CertificationToCertification";
constexpr char kGearMapping[] = "GearItemToGearItem";
constexpr char kNone[] = "";
constexpr char kDiverName[] = "diverName";
constexpr char kOwnerName[] = "ownerName";
constexpr char kRelationshipDiver[] = "relationshipDiver";
constexpr char kRelationshipOwner[] = "relationshipOwner";

using THCertificationMappingPolicy_V9 =
    THVersion8Policy<kCertificationMapping, kDiverName, kRelationshipDiver, true, true>;
using THGearMappingPolicy_V9 = THVersion8Policy<kGearMapping, kOwnerName, kRelationshipOwner, false, true>;
using THGroupMappingPolicy_V9 = THVersion8Policy<kNone, kNone, kNone, false, true>;
using THSiteMappingPolicy_V9 = THVersion8Policy<kNone, kNone, kNone, true, true>;

class THLogMappingPolicy_V9 : public THStepPolicy {
public:
    THLogMappingPolicy_V9() : THStepPolicy(8, Related) {}

protected:
    void related(THManagedObject *destination, THManagedObject *, const THEntityMapping &,
                 THMigrationManager &) override
    {
        const QString format = destination->valueForKey(key("predicate")).toString();
        if (format.isEmpty())
            return;
        const THPredicatePtr predicate = THPredicate::predicateWithFormat(format);
        if (!predicate) {
            THLog(QStringLiteral("[Core] A smart logbook's search could not be read and stays as it was: %1")
                      .arg(format));
            return;
        }
        const QHash<QString, QString> paths = {{key("diver"), key("relationshipDiver.displayName")},
                                               {key("type"), key("types")}};
        if (const THPredicatePtr rewritten = predicate->predicateByReplacingLeftKeyPathsFromMapping(paths))
            destination->setValueForKey(key("predicate"), rewritten->predicateFormat());
    }
};

// ---------------------------------------------------------------------------------------------
// Version 9

class THDiveMappingPolicy_V10 : public THStepPolicy {
public:
    THDiveMappingPolicy_V10() : THStepPolicy(9, Related, "DiveToDive") {}

protected:
    void related(THManagedObject *destination, THManagedObject *source, const THEntityMapping &,
                 THMigrationManager &manager) override
    {
        int enrichment = source->valueForKey(key("nitroxEnrichment")).toInt();
        const QString gasModel = source->valueForKey(key("gasModel")).toString();
        if (enrichment == 0 && (gasModel == QLatin1String("Gauge") || gasModel == QLatin1String("Free Dive")))
            return;
        // No enrichment on a dive breathing a gas is air, not a gas without oxygen.
        if (enrichment <= 0)
            enrichment = 21;
        THManagedObject *gas = findOrCreate(manager, key("Gas"), key("(oxygen = %@ AND helium = 0)"), {enrichment},
                                            {{key("oxygen"), enrichment}});
        THManagedObject *gearTank = nullptr;
        for (THManagedObject *item : source->objectsForKey(key("relationshipGearItems")))
            if (item->valueForKey(key("type")).toString().toLower() == QLatin1String("tank")) {
                gearTank = item;
                break;
            }
        // Sizes and working pressures with their fractions (11.1 l, 232.5 bar): a tank stands
        // for the gear item's own tank, not one of the nearest whole size.
        const double size = gearTank ? finiteNumber(gearTank->valueForKey(key("tankSize"))) : 0;
        const double pressure = gearTank ? finiteNumber(gearTank->valueForKey(key("workingPressure"))) : 0;
        const QString name = gearTank
                                 ? QStringLiteral("%1 %2").arg(gearTank->valueForKey(key("manufacturer")).toString(),
                                                               gearTank->valueForKey(key("name")).toString())
                                 : THLocalized(QStringLiteral("TankNew"));
        THManagedObject *tank =
            findOrCreate(manager, key("Tank"), key("(size = %@ AND workingPressure = %@)"), {size, pressure},
                         {{key("name"), name}, {key("size"), size}, {key("workingPressure"), pressure}});
        THManagedObject *row = manager.destinationContext()->insertNewObjectForEntityForName(key("TankAndGas"));
        if (!row)
            return; // refused: the context keeps the refusal and the step's save fails with it
        row->setObjectForKey(key("relationshipTank"), tank);
        row->setObjectForKey(key("relationshipGas"), gas);
        row->setValueForKey(key("airStart"), source->valueForKey(key("airStart")));
        row->setValueForKey(key("airEnd"), source->valueForKey(key("airEnd")));
        row->setValueForKey(key("duration"), source->valueForKey(key("totalDuration")));
        destination->addObjectForKey(key("relationshipTanksAndGases"), row);
    }
};

// ---------------------------------------------------------------------------------------------
// Versions 11 to 21

// Rich-text notes to plain text in the create stage. keepEmpty: an empty text is stored (else
// the notes stay absent).
template <int Version, bool KeepEmpty> class THNotesPolicy : public THStepPolicy {
public:
    THNotesPolicy() : THStepPolicy(Version, Created) {}

protected:
    bool created(THManagedObject *source, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *) override
    {
        const QVariant data = source->valueForKey(key("notes"));
        if (data.isValid()) {
            const QString text = THRTFReader::plainText(data.toByteArray());
            if (KeepEmpty || !text.isEmpty())
                destination->setValueForKey(key("notes"), text);
        }
        return true;
    }
};
using THSiteMappingPolicy_V14 = THNotesPolicy<11, true>;
using THDiveMappingPolicy_V15 = THNotesPolicy<12, true>;
using THGeneralMappingPolicyGearItem = THNotesPolicy<17, false>;

// A new uuid on each object: in the create stage (versions 12, 13) or after the relationship
// stage (version 14).
template <int Version> class THNewUUIDOnCreate : public THStepPolicy {
public:
    THNewUUIDOnCreate() : THStepPolicy(Version, Created) {}

protected:
    bool created(THManagedObject *, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *) override
    {
        destination->setValueForKey(key("uuid"), newUUID());
        return true;
    }
};
using THTagMappingPolicy_V15 = THNewUUIDOnCreate<12>;
using THDiveImageMappingPolicy_V16 = THNewUUIDOnCreate<13>;

class THGeneralMappingPolicy : public THStepPolicy {
public:
    THGeneralMappingPolicy() : THStepPolicy(14, Related) {}

protected:
    void related(THManagedObject *destination, THManagedObject *, const THEntityMapping &,
                 THMigrationManager &) override
    {
        destination->setValueForKey(key("uuid"), newUUID());
    }
};
using THGeneralMappingPolicyGas = THGeneralMappingPolicy;
using THGeneralMappingPolicyBuddy = THGeneralMappingPolicy;
using THGeneralMappingPolicyTankAndGas = THGeneralMappingPolicy;
using THGeneralMappingPolicyTank = THGeneralMappingPolicy;
using THGeneralMappingPolicyDiveType = THGeneralMappingPolicy;
using THGeneralMappingPolicyServiceRecord = THGeneralMappingPolicy;

// Dives: a uuid at version 14, the data type from the data source at version 18.
class THGeneralMappingPolicyDive : public THStepPolicy {
public:
    THGeneralMappingPolicyDive() : THStepPolicy(14, Related) {}

protected:
    bool actsIn(const THEntityMapping &mapping) const override { return acts(mapping, 14) || acts(mapping, 18); }
    void related(THManagedObject *destination, THManagedObject *, const THEntityMapping &mapping,
                 THMigrationManager &) override
    {
        if (acts(mapping, 14))
            destination->setValueForKey(key("uuid"), newUUID());
        else
            destination->setValueForKey(key("dataType"),
                                        static_cast<int>(dataType(destination->valueForKey(key("dataSource")))));
    }

public:
    static THDiveDataType dataType(const QVariant &source)
    {
        if (!source.isValid() || source.isNull())
            return THDiveDataTypeNone;
        const QString text = source.toString();
        static const QSet<QString> files = {key("Thalvon XML"), key("SDE"),           key("UDCF"),
                                            key("UDDF"),        key("LVD"),           key("DiveLog"),
                                            key("Oceanic CSV"), key("Shearwater XML")};
        if (files.contains(text) || text.contains(QLatin1String("SQL")) || text.startsWith(QLatin1String("DM4")))
            return THDiveDataTypeImported;
        if (text == QLatin1String("Manual"))
            return THDiveDataTypeManual;
        return THDiveDataTypeDownloaded;
    }
};

// Points get identities and "p02" is spelled "po2". The step copies points as rows; the
// create stage does the same for a step that makes them as objects.
class THGeneralMappingPolicyDivePoint : public THStepPolicy {
public:
    THGeneralMappingPolicyDivePoint() : THStepPolicy(16, Created) {}

    bool created(THManagedObject *source, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *) override
    {
        destination->setValueForKey(key("uuid"), newUUID());
        destination->setValueForKey(key("alarm"), alarmOf(source->valueForKey(key("alarm"))));
        return true;
    }

    bool adjustsCopiedRowsOnly(const THEntityMapping &) const override { return true; }
    bool leavesCopiedRowsUnchanged(const THEntityMapping &mapping) const override { return !acts(mapping, 16); }

    bool adjustCopiedRow(THCopiedRow &row, const THEntityMapping &mapping, THError *) override
    {
        if (acts(mapping, 16)) {
            (void)row.setValue(key("uuid"), newUUID());
            (void)row.setValue(key("alarm"), alarmOf(row.sourceValue(key("alarm"))));
        }
        return true;
    }

private:
    static QVariant alarmOf(const QVariant &alarm)
    {
        return alarm.toString() == QLatin1String("p02") ? QVariant(key("po2")) : alarm;
    }
};

class THMappingPolicyDive : public THStepPolicy {
public:
    THMappingPolicyDive() : THStepPolicy(21, Related) {}

protected:
    // The source dive comes through the step's own dive mapping.
    QString sourceMapping(const THEntityMapping &mapping) const override { return mapping.name(); }

    void related(THManagedObject *destination, THManagedObject *source, const THEntityMapping &,
                 THMigrationManager &manager) override
    {
        const QList<THManagedObject *> points = sortedPoints(source);
        QByteArray blob;
        blob.reserve(4 + 24 * points.size());
        auto append32 = [&blob](quint32 v) {
            char bytes[4];
            qToLittleEndian(v, bytes);
            blob.append(bytes, 4);
        };
        auto appendFloat = [&append32](const QVariant &v) {
            const float f = float(v.toDouble());
            quint32 bits;
            memcpy(&bits, &f, 4);
            append32(bits);
        };
        append32(1);
        const QString diveUUID = destination->valueForKey(key("uuid")).toString();
        QSet<QString> usedIds;
        for (THManagedObject *point : points) {
            const QVariant time = point->valueForKey(key("sampleTime"));
            appendFloat(time);
            appendFloat(point->valueForKey(key("depth")));
            appendFloat(point->valueForKey(key("air")));
            append32(quint32(qint32(point->valueForKey(key("ndt")).toInt())));
            appendFloat(point->valueForKey(key("ppo2")));
            appendFloat(point->valueForKey(key("temperature")));

            const QVariant alarm = point->valueForKey(key("alarm"));
            if (!alarm.isValid() || alarm.isNull())
                continue;
            const QString name = alarm.toString();
            const int type = THMigrationPolicies::typeForAlarm(name);
            THManagedObject *image = point->objectForKey(key("relationshipDiveImage"));
            if (type == THEventTypeImage && !image)
                continue;
            if (type == THEventTypeOther) {
                if (name != QLatin1String("surface"))
                    THLog(QStringLiteral("Unknown Alarm: %1").arg(name));
                continue;
            }
            const float seconds = float(time.toDouble());
            const double whole = std::trunc(double(seconds));
            const int wholeSeconds =
                std::isfinite(whole) && std::abs(whole) < double(std::numeric_limits<int>::max()) ? int(whole) : 0;
            // Events of one dive sharing a type and a whole second get distinct identities.
            const QString base = QStringLiteral("%1-%2-%3").arg(diveUUID).arg(type).arg(wholeSeconds);
            QString uuid = base;
            for (int n = 2; usedIds.contains(uuid); ++n)
                uuid = QStringLiteral("%1-%2").arg(base).arg(n);
            usedIds.insert(uuid);
            THManagedObject *event = manager.destinationContext()->insertNewObjectForEntityForName(key("Event"));
            if (!event)
                return; // refused: the context keeps the refusal and the step's save fails with it
            event->setValueForKey(key("time"), double(seconds));
            event->setValueForKey(key("detail"), point->valueForKey(key("extra_data")));
            event->setValueForKey(key("type"), type);
            event->setValueForKey(key("uuid"), uuid);
            if (type == THEventTypeImage) {
                if (THManagedObject *photo =
                        findFirst(manager, key("DiveImage"), key("uuid = %@"), {image->valueForKey(key("uuid"))}))
                    event->setObjectForKey(key("relationshipEventToDiveImage"), photo);
            }
            destination->addObjectForKey(key("relationshipDiveToEvents"), event);
        }
        destination->setValueForKey(key("samples"), blob);
    }
};

// ---------------------------------------------------------------------------------------------
// Files (versions 6, 10 and 15). A step copies; the originals it replaces go only after the
// migrated store is in place (THMigrationFiles).

// The extension of a path's last component ("" when none).
QString extensionOf(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Image data written as a new JPEG file in folder; the file's full path, or absent when the data
// does not decode. False with *error set when the file cannot be written.
bool imageToFile(const QVariant &data, const QString &folder, QVariant *path, THError *error)
{
    *path = QVariant();
    const QByteArray jpeg = data.isValid() ? jpegOf(data.toByteArray()) : QByteArray();
    if (jpeg.isEmpty())
        return true;
    if (folder.isEmpty()) {
        THSetError(error, THError(THStoreErrorDomain, THMigrationErrorMappingFailed,
                                  QStringLiteral("No folder for the logbook's images")));
        return false;
    }
    const QString target = QDir(folder).filePath(newUUID() + QStringLiteral(".jpg"));
    if (!THMigrationFiles::write(target, jpeg, error))
        return false;
    *path = target;
    return true;
}

// Version 6: an image attribute's data becomes a JPEG file in the folder.
template <int Which> class THImageToFilePolicy : public THStepPolicy {
public:
    THImageToFilePolicy() : THStepPolicy(6, Created) {}

protected:
    bool created(THManagedObject *source, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *error) override
    {
        const QString attribute = Which == 2 ? key("cardFront") : key("image");
        const QString folder = Which == 0   ? THUtilities::siteImageFolder()
                               : Which == 1 ? THUtilities::gearImageFolder()
                                            : THUtilities::certificationImageFolder();
        QVariant path;
        if (!imageToFile(source->valueForKey(attribute), folder, &path, error))
            return false;
        destination->setValueForKey(attribute, path);
        return true;
    }
};
using THDiveSiteMappingPolicy_V7 = THImageToFilePolicy<0>;
using THGearItemMappingPolicy = THImageToFilePolicy<1>;
using THCertificationMappingPolicy = THImageToFilePolicy<2>;

class THDiveImageMigrationPolicy_V7 : public THStepPolicy {
public:
    THDiveImageMigrationPolicy_V7() : THStepPolicy(6, Related, "DiveImageToDiveImage") {}

    // Writes the photo before the default copies the object, so that its new path and the
    // marker point that names it are what get copied.
    bool createDestinationInstancesForSourceInstance(THManagedObject *source, const THEntityMapping &mapping,
                                                     THMigrationManager &manager, THError *error) override
    {
        QString newPath = source->valueForKey(key("path")).toString();
        THManagedObject *dive = source->objectForKey(key("relationshipDive"));
        if (acts(mapping, 6) && source->valueForKey(key("hasImage")).toBool() && dive) {
            const QString oldPath = newPath;
            THError folderError;
            const QString folder = THUtilities::folderAtPath(
                THUtilities::pathForDiveImagesFromDate(dive->valueForKey(key("date")).toDateTime(), &folderError),
                &folderError);
            if (folder.isEmpty()) {
                THSetError(error, folderError);
                return false;
            }
            newPath = QDir(folder).filePath(newUUID() + QStringLiteral(".jpg"));
            if (!THMigrationFiles::write(newPath, source->valueForKey(key("image")).toByteArray(), error))
                return false;
            // The first image marker of the profile that names the photo follows it (the points
            // are mapped after the images).
            for (THManagedObject *point : sortedPoints(dive))
                if (point->valueForKey(key("alarm")).toString() == QLatin1String("image")
                    && point->valueForKey(key("extra_data")).toString() == oldPath) {
                    point->setValueForKey(key("extra_data"), newPath);
                    break;
                }
        }
        bool ok = false;
        THManagedObject *destination = createDefault(source, mapping, manager, error, &ok);
        if (ok && destination && acts(mapping, 6))
            destination->setValueForKey(key("path"), newPath.isEmpty() ? QVariant() : QVariant(newPath));
        return ok;
    }

protected:
    void related(THManagedObject *destination, THManagedObject *source, const THEntityMapping &,
                 THMigrationManager &) override
    {
        destination->setValueForKey(key("originalPath"), source->valueForKey(key("path")));
    }
};

// Version 10: a file named by a full path is copied to "<identity><suffix>.<extension>" in the
// folder; the attribute keeps the file name. Absent when there was no path or the file is gone;
// false when a file that exists cannot be copied.
bool renameFile(const QVariant &path, const QString &folder, const QString &identity, const QString &suffix,
                QVariant *name, THError *error)
{
    *name = QVariant();
    const QString current = path.toString();
    if (current.isEmpty())
        return true;
    const QString fileName = QStringLiteral("%1%2.%3").arg(identity, suffix, extensionOf(current));
    if (!THUtilities::isSafePathComponent(identity) || !THUtilities::isSafePathComponent(fileName)) {
        THLog(QStringLiteral("[Core] A stored identity cannot name a file; %1 is left where it is").arg(current));
        return true;
    }
    if (folder.isEmpty()) {
        THSetError(error, THError(THStoreErrorDomain, THMigrationErrorMappingFailed,
                                  QStringLiteral("No folder for the logbook's images")));
        return false;
    }
    switch (THMigrationFiles::copy(current, QDir(folder).filePath(fileName), error)) {
    case THMigrationFiles::Outcome::Failed:
        return false;
    case THMigrationFiles::Outcome::Missing:
        return true;
    case THMigrationFiles::Outcome::Copied:
        THMigrationFiles::replaceOriginal(current);
        *name = fileName;
        return true;
    }
    return true;
}

template <int Which> class THRenameFilesPolicy : public THStepPolicy {
public:
    THRenameFilesPolicy() : THStepPolicy(10, Created) {}

protected:
    bool created(THManagedObject *source, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *error) override
    {
        QVariant name;
        switch (Which) {
        case 0: { // Diver
            const QString identity = newUUID();
            destination->setValueForKey(key("uuidInternal"), identity);
            if (!renameFile(source->valueForKey(key("photo")), THUtilities::personalImageFolder(), identity, {}, &name,
                            error))
                return false;
            destination->setValueForKey(key("photo"), name);
            break;
        }
        case 1: { // Certification
            const QString identity = source->valueForKey(key("uuidInternal")).toString();
            const QString folder = THUtilities::certificationImageFolder();
            if (!renameFile(source->valueForKey(key("cardFront")), folder, identity, key("_front"), &name, error))
                return false;
            destination->setValueForKey(key("cardFront"), name);
            if (!renameFile(source->valueForKey(key("cardBack")), folder, identity, key("_back"), &name, error))
                return false;
            destination->setValueForKey(key("cardBack"), name);
            break;
        }
        default: { // GearItem (2), DiveSite (3)
            const QString folder = Which == 2 ? THUtilities::gearImageFolder() : THUtilities::siteImageFolder();
            if (!renameFile(source->valueForKey(key("image")), folder,
                            source->valueForKey(key("uuidInternal")).toString(), {}, &name, error))
                return false;
            destination->setValueForKey(key("image"), name);
            break;
        }
        }
        return true;
    }
};
using THDiverMappingPolicy_V13 = THRenameFilesPolicy<0>;
using THCertificationMappingPolicy_V13 = THRenameFilesPolicy<1>;
using THGearItemMappingPolicy_V13 = THRenameFilesPolicy<2>;
using THSiteMappingPolicy_V13 = THRenameFilesPolicy<3>;

// Version 15: each photo moves into its dive's folder, named by its own identity.
class THGeneralMappingPolicyDiveImage : public THStepPolicy {
public:
    THGeneralMappingPolicyDiveImage() : THStepPolicy(15, Created) {}

protected:
    bool created(THManagedObject *source, THManagedObject *destination, const THEntityMapping &, THMigrationManager &,
                 THError *error) override
    {
        const QString current = source->valueForKey(key("path")).toString();
        const QString imageId = source->valueForKey(key("uuid")).toString();
        THManagedObject *dive = source->objectForKey(key("relationshipDive"));
        const QString diveId = dive ? dive->valueForKey(key("uuid")).toString() : QString();
        const QString name =
            QStringLiteral("%1.%2").arg(imageId, extensionOf(source->valueForKey(key("originalPath")).toString()));
        destination->setValueForKey(key("path"), QVariant());
        if (current.isEmpty())
            return true;
        if (!THUtilities::isSafePathComponent(diveId) || !THUtilities::isSafePathComponent(imageId)
            || !THUtilities::isSafePathComponent(name)) {
            THLog(QStringLiteral("[Core] A stored identity cannot name a photo's file; %1 is not copied").arg(current));
            return true;
        }
        THError folderError;
        const QString folder =
            THUtilities::folderAtPath(QDir(THUtilities::diveImageFolder()).filePath(diveId), &folderError);
        if (folder.isEmpty()) {
            THSetError(error, folderError);
            return false;
        }
        const QString newPath = QDir(folder).filePath(name);
        const bool inside = THMigrationFiles::isInside(current, THUtilities::applicationSupportFolder());
        THLog(QStringLiteral("\tCurrent Path: %1    New Path: %2").arg(current, newPath));
        THLog(inside ? QStringLiteral("   Operation: Move") : QStringLiteral("   Operation: Copy"));
        switch (THMigrationFiles::copy(current, newPath, error)) {
        case THMigrationFiles::Outcome::Failed:
            THLog(QStringLiteral("Failed: %1").arg(error ? error->message : QString()));
            return false;
        case THMigrationFiles::Outcome::Missing:
            return true;
        case THMigrationFiles::Outcome::Copied:
            THMigrationFiles::replaceOriginal(current, true);
            destination->setValueForKey(key("path"), name);
            return true;
        }
        return true;
    }
};

}

// ---------------------------------------------------------------------------------------------

int THMigrationPolicies::typeForAlarm(const QString &name)
{
    return THEventTypes::typeForAlarmName(name);
}

void THMigrationPolicies::configureStep(int version, THMappingModel &mapping)
{
    auto set = [&mapping](const char *entity, auto policy) {
        using Policy = decltype(policy);
        if (THEntityMapping *m = mapping.entityMappingForDestinationEntity(QString::fromLatin1(entity)))
            m->setPolicyClass<Policy>();
    };
    switch (version) {
    case 4:
        set("Dive", THDiveMappingPolicy());
        set("GearItem", THGearMappingPolicy());
        break;
    case 5:
        set("Dive", THDiveMappingPolicy_V6());
        set("DiveSite", THSiteMappingPolicy_V6());
        set("DiveImage", THDiveImageMappingPolicy_V6());
        break;
    case 6: {
        set("DiveImage", THDiveImageMigrationPolicy_V7());
        set("DiveSite", THDiveSiteMappingPolicy_V7());
        set("GearItem", THGearItemMappingPolicy());
        set("Certification", THCertificationMappingPolicy());
        // Points after images: an image repoints its marker point before the point is copied.
        if (const THEntityMapping *points = mapping.entityMappingForSourceEntity(key("DivePoint"))) {
            const THEntityMapping copy = *points;
            mapping.removeEntityMapping(copy.name());
            mapping.addEntityMapping(copy);
        }
        break;
    }
    case 10:
        set("Diver", THDiverMappingPolicy_V13());
        set("Certification", THCertificationMappingPolicy_V13());
        set("GearItem", THGearItemMappingPolicy_V13());
        set("DiveSite", THSiteMappingPolicy_V13());
        break;
    case 15:
        set("DiveImage", THGeneralMappingPolicyDiveImage());
        break;
    case 7:
        set("Dive", THDiveMappingPolicy_V8());
        set("GearItem", THGearMappingPolicy_V8());
        break;
    case 8:
        set("Dive", THDiveMappingPolicy_V9());
        set("Certification", THCertificationMappingPolicy_V9());
        set("GearItem", THGearMappingPolicy_V9());
        set("GearGroup", THGroupMappingPolicy_V9());
        set("DiveSite", THSiteMappingPolicy_V9());
        set("DiveLog", THLogMappingPolicy_V9());
        break;
    case 9:
        set("Dive", THDiveMappingPolicy_V10());
        break;
    case 11:
        set("DiveSite", THSiteMappingPolicy_V14());
        break;
    case 12:
        set("Dive", THDiveMappingPolicy_V15());
        set("Tag", THTagMappingPolicy_V15());
        break;
    case 13:
        set("DiveImage", THDiveImageMappingPolicy_V16());
        break;
    case 14:
        set("Dive", THGeneralMappingPolicyDive());
        for (const char *entity : {"Gas", "Buddy", "TankAndGas", "Tank", "DiveType", "ServiceRecord"})
            if (THEntityMapping *m = mapping.entityMappingForDestinationEntity(QString::fromLatin1(entity)))
                m->setPolicyClass<THGeneralMappingPolicy>();
        break;
    case 16:
        set("DivePoint", THGeneralMappingPolicyDivePoint());
        break;
    case 17:
        set("GearItem", THGeneralMappingPolicyGearItem());
        break;
    case 18:
        set("Dive", THGeneralMappingPolicyDive());
        break;
    case 21:
        set("Dive", THMappingPolicyDive());
        break;
    default:
        break;
    }
}

#include "THEvent.h"

#include "THDive.h"
#include "THDiveImage.h"
#include "THEntitySupport.h"

#include "platform/THLocalization.h"
#include "model/THEntityKeys.h"

namespace {

const QString kUnknownAlarm = QStringLiteral("Unknown Alarm");

// The label of each type that shows a fixed text: a localisation key, or a literal text.
struct Label {
    const char *text;
    bool localised;
};

Label fixedLabel(int type)
{
    switch (type) {
    case THEventTypeUnknown:
    case THEventTypeOther:
        return {"Unknown Alarm", false};
    case THEventTypeAirTime:
        return {"AirTime", true};
    case THEventTypeAscentRate:
        return {"AscentRateWarning", true};
    case THEventTypeAttention:
        return {"Attention", true};
    case THEventTypeBelowFloor:
        return {"Below Floor", false};
    case THEventTypeBetterMixAvailable:
        return {"Better Mix Available", false};
    case THEventTypeCNS:
        return {"CNS", true};
    case THEventTypeDeepStop:
        return {"DeepStop", true};
    case THEventTypeDeco:
        return {"Deco", true};
    case THEventTypeDiveTime:
        return {"DiveTime", true};
    case THEventTypeLowBattery:
        return {"LowBattery", true};
    case THEventTypeMandatorySafetyStopViolation:
        return {"MandatorySafetyStop", true};
    case THEventTypeOLF80:
        return {"OLF80", true};
    case THEventTypeOLF100:
        return {"OLF100", true};
    case THEventTypePO2:
        return {"P02", true};
    case THEventTypePO2High:
        return {"PPO2High", true};
    case THEventTypeRGBMWarning:
        return {"RGBMWarning", true};
    case THEventTypeSafetyStopCeilingBroken:
        return {"SafetyStopCeilingBroken", true};
    case THEventTypeSafetyStopCeilingError:
        return {"SafetyStopCeilingError", true};
    case THEventTypeSetPoint:
        return {"Set Point", false};
    case THEventTypeSetPointLow:
        return {"Set Point (Low)", false};
    case THEventTypeSetPointHigh:
        return {"Set Point (High)", false};
    case THEventTypeTissueWarning:
        return {"TissueWarning", true};
    case THEventTypeUserDepthAlarm:
        return {"UserDepthAlarm", true};
    case THEventTypeDecoStart:
        return {"DecoStart", true};
    case THEventTypeDecoEnd:
        return {"DecoEnd", true};
    default:
        return {nullptr, false};
    }
}

}

int THEvent::type() const
{
    return valueForKey(THEventKeys::type).toInt();
}

double THEvent::time() const
{
    return THEntitySupport::number(this, THEventKeys::time);
}

QString THEvent::detail() const
{
    return valueForKey(THEventKeys::detail).toString();
}

THDive *THEvent::dive() const
{
    return dynamic_cast<THDive *>(objectForKey(THEventKeys::relationshipEventToDive));
}

THDiveImage *THEvent::diveImage() const
{
    return dynamic_cast<THDiveImage *>(objectForKey(THEventKeys::relationshipEventToDiveImage));
}

QString THEvent::displayTypeFor(int type, const QString &detail)
{
    switch (type) {
    case THEventTypeGasChange:
        return detail;
    case THEventTypeGeneralAlarm:
        return detail.isEmpty() ? kUnknownAlarm : detail;
    case THEventTypeGeneralWarning:
        return detail.isEmpty() ? QStringLiteral("Unknown Warning") : detail;
    case THEventTypeHeading:
        // The degree mark is the ring above (U+02DA).
        return QStringLiteral("%1: %2\u02DA").arg(THLocalized(QStringLiteral("Heading")), detail);
    case THEventTypeImage:
        return QString();
    case THEventTypeBookmark:
        return detail.isEmpty() ? THLocalized(QStringLiteral("UserBookmark"))
                                : QStringLiteral("Bookmark: %1").arg(detail);
    default:
        break;
    }
    const Label label = fixedLabel(type);
    if (!label.text)
        return QString();
    const QString text = QString::fromLatin1(label.text);
    return label.localised ? THLocalized(text) : text;
}

QString THEvent::displayType() const
{
    return displayTypeFor(type(), detail());
}

QVariant THEvent::derivedValueForKey(const QString &key) const
{
    if (key == THEventKeys::displayType) {
        const QString text = displayType();
        return text.isNull() ? QVariant() : QVariant(text);
    }
    return THManagedObject::derivedValueForKey(key);
}

void THEvent::awakeFromInsert()
{
    THManagedObject::awakeFromInsert();
    THEntitySupport::assignNewUUID(this);
}

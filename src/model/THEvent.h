#pragma once

#include "THEventType.h"

#include "platform/store/THManagedObject.h"

class THDive;
class THDiveImage;

// An event during a dive (entity "Event"): its `type` (THEventType), `time` in seconds from the
// start and `detail`. It belongs to one dive; an image event (type 14) marks when a photo was
// taken and points to that photo.
class THEvent : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Event"); }

    // `type`, absent reading as 0.
    int type() const;
    double time() const;
    QString detail() const;
    THDive *dive() const;
    THDiveImage *diveImage() const;

    // The text shown for the event (key "displayType"): a label per type, the detail for the
    // kinds that carry their own text (gas change; general alarm and warning when the detail is
    // not empty), the labelled heading, the named bookmark. Empty (absent) for image events and
    // for numbers outside the known types.
    QString displayType() const;
    // The same for any type and detail.
    static QString displayTypeFor(int type, const QString &detail);

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
};

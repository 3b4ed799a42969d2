#pragma once

#include "platform/store/THManagedObject.h"

// An event during a dive (entity "Event"): its `type`, `time` in seconds from the start and
// `detail`. It belongs to one dive; an image event (type 14) marks when a photo was taken.
class THEvent : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Event"); }

protected:
    void awakeFromInsert() override;
};

#pragma once

#include "platform/store/THManagedObject.h"

// The one object per store that carries the installation identifier and the metadata image
// (entity "Metadata"). Its identity is the same constant in every store of the user, so that the
// objects of several stores match; it gets no new identity on insert.
class THMetadata : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Metadata"); }
    static QString constantUUID() { return QStringLiteral("metadata"); }

    QString uuid() const { return constantUUID(); }
};

#pragma once

#include "platform/store/THManagedObject.h"

// The one object per store that carries the installation identifier and the metadata image
// (entity "Metadata"). Its identity is the same constant in every store of the user, so that the
// objects of several stores match; it gets no new identity on insert. Its user fetches the first
// one and inserts one when there is none.
class THMetadata : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("Metadata"); }
    static QString constantUUID() { return QStringLiteral("metadata"); }

    QString uuid() const { return constantUUID(); }

    // The installation identifier (key "installationId"): `identifier` when it is not empty;
    // otherwise the setting "installation_id", or a new unique id when that is not set, which is
    // stored in `identifier` (the caller saves) and returned.
    QString installationId();
    // The metadata image's file in the metadata image folder (key "allFullPath"); empty without
    // an image or for a name that would leave the folder.
    QString allFullPath() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
};

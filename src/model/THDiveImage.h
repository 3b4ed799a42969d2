#pragma once

#include "platform/store/THManagedObject.h"

// A photo of a dive (entity "DiveImage"). Its file lies in the dive's photo folder, "Photos"
// and the dive's `uuid`, under the name in `path`; `originalPath` is where it was copied from.
// A photo belongs to one dive.
class THDiveImage : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("DiveImage"); }

    // The photo's file; empty when the photo has no dive, the dive has no usable `uuid`, or
    // `path` is absent or would leave the dive's folder.
    QString fullPath() const;

protected:
    void awakeFromInsert() override;
    // Removes the photo's file once the deletion is saved, when it is a file and no other photo
    // of the same dive names it.
    void prepareForDeletion() override;
};

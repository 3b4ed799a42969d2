#pragma once

#include "platform/store/THManagedObject.h"

#include <QList>
#include <QUrl>

class THCritter;
class THDive;
class THEvent;

// A photo of a dive (entity "DiveImage"). Its file lies in the dive's photo folder, "Photos"
// and the dive's `uuid`, under the name in `path`; `originalPath` is where it was copied from.
// A photo belongs to one dive; its image event (type 14) marks when it was taken.
//
// Photo grids and the preview show a photo directly through the keys "imageUID" (the stored
// `path`), "imageRepresentationType" ("path": the file is read from disk),
// "imageRepresentation" (fullPath), "imageTitle", "previewItemURL" and "previewItemTitle".
class THDiveImage : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("DiveImage"); }

    THDive *dive() const;
    THEvent *event() const;
    QList<THCritter *> critters() const;

    // The photo's file; empty when the photo has no dive, the dive has no usable `uuid`, or
    // `path` is absent or would leave the dive's folder.
    QString fullPath() const;
    // The display names of the photo's critters joined with ", "; empty (absent) without any.
    QString imageTitle() const;
    // The file as a URL for the preview; empty without a full path.
    QUrl previewItemURL() const;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    // Removes the photo's file once the deletion is saved and can no longer be undone, when it is
    // a file and no other photo of the same dive names it.
    void prepareForDeletion() override;
};

#pragma once

#include "THImageFlowView.h"

#include <QString>

// The picture the dive list's photo strip shows for a dive without photos: the bundled
// "no_image_available" drawing, titled "DiveHasNoPhotos".
class THImageFlowPlaceholder {
public:
    QString imageUID() const { return QStringLiteral("no_image_available"); }
    // The picture is read from a file path.
    QString imageRepresentationType() const { return QStringLiteral("path"); }
    QString imageTitle() const;
    QString imageRepresentation() const { return QStringLiteral(":/icons/no_image_available.svg"); }

    // The placeholder as an item of the strip.
    THImageFlowItem item() const { return {imageUID(), imageRepresentation(), imageTitle()}; }
};

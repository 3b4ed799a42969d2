/*
 * Looks up the placeholder's title through THLocalized on each call.
 */
#include "THImageFlowPlaceholder.h"

#include "platform/THLocalization.h"

QString THImageFlowPlaceholder::imageTitle() const
{
    return THLocalized(QStringLiteral("DiveHasNoPhotos"));
}

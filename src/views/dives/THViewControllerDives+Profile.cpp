// The depth scale of the profile graph.

#include "THViewControllerDives.h"

#include "app/THArrayController.h"
#include "model/THEntityKeys.h"
#include "platform/store/THManagedObject.h"
#include "platform/THSettings.h"
#include "views/profile/THGraphView.h"
#include "views/profile/THProfileFeed.h"

// Feeds the profile graph the depth its scale runs to, and does nothing until there is a graph
// view. With the normalising setting on, that depth is the maximum THProfileFeed finds over the
// listed dives; otherwise it is the first selected dive's own maximum. Without a dives controller
// the second path hands over an invalid QVariant.
void THViewControllerDives::updateProfileMaxDepth()
{
    if (!m_graphView)
        return;
    QVariant depth;
    if (THSettings::shared().boolValue(QStringLiteral("THPreferenceNormaliseProfileDepths"))) {
        depth = maximumDepthFromCurrentDives();
    } else if (THArrayController *dives = divesController()) {
        const QList<THManagedObject *> selected = dives->selectedObjects();
        // With nothing selected (an empty list) the scale does not matter; it is 0.
        depth = selected.isEmpty() ? QVariant(0.0) : selected.first()->valueForKey(THDiveKeys::maxDepth);
    }
    m_graphView->setMaxDepth(depth);
}

QVariant THViewControllerDives::maximumDepthFromCurrentDives() const
{
    THArrayController *dives = divesController();
    // Without a controller the feed gets an empty list.
    return THProfileFeed::maximumDepth(dives ? dives->arrangedObjects() : QList<THManagedObject *>());
}

// Where the parts of the dive list that are built separately plug in: the profile graph and its
// feed, the photo views and the statistics pane (the inspector and the site menu are in
// THViewControllerDives+Inspector.cpp). Each hook does what the dive list
// itself needs and leaves a clear place for its part.

#include "THViewControllerDives.h"

#include "app/THArrayController.h"
#include "model/THDive.h"
#include "model/THSampleUtilsDive.h"

#include <QTimer>

// The profile feed: the first listed dive is selected when none is, and the selected dive's
// samples are what the graph draws. The graph itself comes with the profile; the photos of the
// selection are refreshed on the next turn of the event loop, after the graph.
void THViewControllerDives::loadProfile()
{
    THArrayController *dives = divesController();
    if (!dives)
        return;
    if (dives->selectionIndexes().isEmpty() && dives->count() > 0)
        dives->setSelectionIndex(0);
    const QList<THManagedObject *> selected = dives->selectedObjects();
    const auto *dive = selected.size() == 1 ? dynamic_cast<const THDive *>(selected.first()) : nullptr;
    m_profileSamples = dive ? THSampleUtils::samplesForDive(dive) : THSampleList();
    QTimer::singleShot(0, this, [this] { updateDatasource(); });
}

// The photo views of the selection (the cover flow comes with the photos of the dive list).
void THViewControllerDives::updateDatasource()
{
    refreshImages();
}

// The profile graph places its event icons again after a tank row changed.
void THViewControllerDives::checkEvents() {}

// The windows attached to the profile graph close when another content view is shown.
void THViewControllerDives::removeWindows() {}


/*
 * Connects the inspector's selected photos to the identification pop-up. The inspector calls the
 * function made by identifyPanelFor(), which opens the panel with a picker as its delegate; the
 * panel then reports changed photos and new names to that picker. Each report ends in
 * refreshInspector() while the inspector lives, and the guarded pointer turns late reports into
 * no-ops.
 */
#include "THInspectorCritterPicker.h"

#include "model/THCritter.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "views/inspector/THInspectorPhotosTab.h"
#include "app/THEditStep.h"

THInspectorCritterPicker::THInspectorCritterPicker(THViewControllerInspector *inspector, QObject *parent)
    : QObject(parent), m_inspector(inspector)
{
}

THViewControllerInspector::IdentifyPanel THInspectorCritterPicker::identifyPanelFor(
    THViewControllerInspector *inspector)
{
    // The returned function can outlive the inspector, so it holds a guarded pointer and does
    // nothing once the inspector is gone.
    QPointer<THViewControllerInspector> guard(inspector);
    return [guard](const QList<THDiveImage *> &images) {
        if (!guard || images.isEmpty())
            return;
        // The picker goes with the panel, the panel with its pop-up.
        auto *picker = new THInspectorCritterPicker(guard);
        THViewControllerIdentifyCritters *panel = THViewControllerIdentifyCritters::showPopup(
            images, guard->managedObjectContext(), picker, guard->inspector(), QSize(350, 400));
        // The panel needs its delegate when it is made, so the picker starts without a parent and
        // is handed to the panel afterwards.
        picker->setParent(panel);
    };
}

void THInspectorCritterPicker::refreshInspector()
{
    if (!m_inspector)
        return;
    // The grid is refreshed only if the Photos tab is of the expected type and has a browser; the
    // critters are refreshed either way.
    if (auto *photos = dynamic_cast<THInspectorPhotosTab *>(m_inspector->tab(THViewControllerInspector::Photos)))
        if (photos->photoBrowser())
            photos->photoBrowser()->refreshSelectedImages();
    m_inspector->refreshCritters();
}

bool THInspectorCritterPicker::critterPickerDidUpdateImage(THViewControllerIdentifyCritters *, THDiveImage *)
{
    if (!m_inspector)
        return true;
    if (THViewControllerInspectorDelegate *delegate = m_inspector->delegate())
        delegate->inspectorDidIdentifyCritter(m_inspector);
    refreshInspector();
    return true;
}

bool THInspectorCritterPicker::critterPickerShouldCreateCritter(THViewControllerIdentifyCritters *picker,
                                                                const QString &name)
{
    THManagedObjectContext *context = picker->moc();
    if (!context || name.trimmed().isEmpty())
        return true;
    // Making the critter and putting it on the photos share one step, so a refusal at any photo
    // also takes back the photos done before it.
    THEditStep step(context, THLocalized(QStringLiteral("New Critter")));
    THError error;
    THCritter *critter = THUtilities::critterWithName(name, context, &error);
    if (critter)
        for (THDiveImage *image : picker->diveImages()) {
            image->addObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter);
            if (step.abandonIfRefused())
                break;
        }
    // A critter the store refused (or an identification it could not make) is taken back whole,
    // and the diver is told why.
    if (!step.end()) {
        refreshInspector();
        return true;
    }
    context->processPendingChanges();
    if (!critter)
        THLog(QStringLiteral("[Critters] The critter %1 could not be made: %2").arg(name, error.toString()));
    refreshInspector();
    return true;
}

#pragma once

#include "THViewControllerIdentifyCritters.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QObject>
#include <QPointer>

// The identification panel as the dive inspector's Photos tab uses it: the tab's selected photos
// in a 350 x 400 pop-up at the pointer. A critter put on or taken off a photo refreshes the grid's
// selected photos and the Critters tab and tells the inspector's delegate; a new critter typed in
// the search is found or made by name and put on every photo of the panel (one undo step).
class THInspectorCritterPicker : public QObject, public THViewControllerIdentifyCrittersDelegate {
    Q_OBJECT
public:
    THInspectorCritterPicker(THViewControllerInspector *inspector, QObject *parent = nullptr);

    // What the inspector calls to identify critters on photos.
    static THViewControllerInspector::IdentifyPanel identifyPanelFor(THViewControllerInspector *inspector);

    bool critterPickerDidUpdateImage(THViewControllerIdentifyCritters *picker, THDiveImage *image) override;
    bool critterPickerShouldCreateCritter(THViewControllerIdentifyCritters *picker, const QString &name) override;

private:
    void refreshInspector();

    QPointer<THViewControllerInspector> m_inspector;
};

#include "util/THUtilities+Edits.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THStoreError.h"
#include "util/THUtilities+Interface.h"

namespace THUtilities {

void abandonEdit(THManagedObjectContext *context, bool groupOpen)
{
    if (!context)
        return;
    takeBackEdit(context, groupOpen);
    reportRefusedInsert(context);
}

void takeBackEdit(THManagedObjectContext *context, bool groupOpen)
{
    if (!context)
        return;
    THUndoManager *undo = context->undoManager();
    if (groupOpen && undo && undo->groupingLevel() > 0) {
        if (!undo->isUndoRegistrationEnabled()) {
            undo->endUndoGrouping();
            context->rollback();
        } else {
            // Never an empty group: undoing it must not undo the step before it.
            undo->registerUndo([] {});
            if (undo->groupingLevel() >= 2) {
                undo->undoNestedGroup();
            } else {
                undo->endUndoGrouping();
                undo->undo();
                // Drop the redo step of the abandoned edit: a step that records nothing (its
                // undo leaves no redo) clears the redo list.
                undo->beginUndoGrouping();
                undo->registerUndo([] {});
                undo->endUndoGrouping();
                undo->undo();
            }
        }
    } else if (groupOpen) {
        context->rollback();
    }
}

void reportRefusedInsert(THManagedObjectContext *context)
{
    THError refusal = context ? context->insertRefusal() : THError();
    if (refusal.isNull())
        refusal = THMakeStoreError(THStoreErrorNoKeyLeft);
    if (context)
        context->clearInsertRefusal();
    THLog(QStringLiteral("[Core] An edit was given up: %1").arg(refusal.toString()));
    showModalAlertWithTitle(THLocalized(QStringLiteral("Error")), refusal.localizedDescription());
}

}

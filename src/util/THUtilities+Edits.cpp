#include "util/THUtilities+Edits.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THUndoManager.h"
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
    if (!context || !groupOpen)
        return;
    THUndoManager *undo = context->undoManager();
    if (undo && undo->groupingLevel() > 0 && undo->isUndoRegistrationEnabled()) {
        // The edit's own group is taken back, recording nothing: whatever else is unsaved (the
        // parts of a long command running, other edits) stays.
        undo->takeBackGroup();
        return;
    }
    if (undo && undo->groupingLevel() > 0)
        undo->endUndoGrouping();
    // Nothing recorded what the edit changed: every unsaved change goes.
    context->rollback();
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

/*
 * Wraps a change in one undo group. The constructor opens the group, and end, abandonIfRefused or
 * takeBack closes the step, whichever comes first. From then on m_ended turns further calls into
 * no-ops, so the destructor can call end every time, and m_abandoned keeps the outcome for them to
 * report.
 */
#include "THEditStep.h"

#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THStoreError.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities+Edits.h"

THEditStep::THEditStep(THManagedObjectContext *context, const QString &name)
    : m_context(context),
      m_undo(context ? context->undoManager() : nullptr),
      m_refusedBefore(context && !context->insertRefusal().isNull())
{
    if (!m_undo)
        return;
    // Earlier edits stay a step of their own.
    context->processPendingChanges();
    m_undo->beginUndoGrouping();
    m_undo->setActionName(name);
}

THEditStep::~THEditStep()
{
    end();
}

bool THEditStep::abandonIfRefused()
{
    // Only a refusal that appeared after construction gives the step up; a step already closed
    // just repeats its outcome.
    if (m_abandoned || m_ended || !m_context || m_refusedBefore || m_context->insertRefusal().isNull())
        return m_abandoned;
    m_abandoned = m_ended = true;
    THUtilities::abandonEdit(m_context, m_undo != nullptr);
    return true;
}

void THEditStep::takeBack()
{
    if (m_ended)
        return;
    m_abandoned = m_ended = true;
    THUtilities::takeBackEdit(m_context, m_undo != nullptr);
}

bool THEditStep::end()
{
    if (abandonIfRefused() || m_ended)
        return !m_abandoned;
    m_ended = true;
    if (m_undo)
        m_undo->endUndoGrouping();
    return true;
}

THError THEditStep::refusalForFailedRead(const THError &readFailure)
{
    // Carries over the read failure's detail text, which is an empty string when it has none.
    return THMakeStoreError(THStoreErrorChangeRefused, readFailure.userInfo.value(QStringLiteral("detail")).toString());
}

bool THEditStep::run(THManagedObjectContext *context, const QString &name, const std::function<void()> &change)
{
    THEditStep step(context, name);
    change();
    return step.end();
}

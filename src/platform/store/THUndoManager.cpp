#include "THUndoManager.h"

#include "platform/THLog.h"

#include <utility>

THUndoManager::THUndoManager() = default;
THUndoManager::~THUndoManager() = default;

void THUndoManager::beginUndoGrouping()
{
    m_open.push_back(Open{});
}

void THUndoManager::endUndoGrouping()
{
    if (m_open.empty() || m_open.back().implicit) {
        THLog(QStringLiteral("[Store] endUndoGrouping without an open group"));
        return;
    }
    Open finished = std::move(m_open.back());
    m_open.pop_back();
    if (!m_open.empty()) {
        // A nested group joins its parent; a name given inside names the parent.
        Group &parent = m_open.back().group;
        for (auto &action : finished.group.actions)
            parent.actions.push_back(std::move(action));
        if (!finished.group.name.isEmpty())
            parent.name = finished.group.name;
        return;
    }
    finishGroup(std::move(finished.group));
}

void THUndoManager::undoNestedGroup()
{
    if (m_undoing || m_redoing || m_open.size() < 2 || m_open.back().implicit) {
        THLog(QStringLiteral("[Store] undoNestedGroup without a nested group"));
        return;
    }
    Group group = std::move(m_open.back().group);
    m_open.pop_back();
    // The inverse of the reverted changes is dropped: there is nothing to redo.
    Group dropped;
    m_target = &dropped;
    m_undoing = true;
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it)
        (*it)();
    m_undoing = false;
    m_target = nullptr;
    if (m_after)
        m_after();
}

void THUndoManager::closeImplicitGroup()
{
    if (m_open.size() == 1 && m_open.back().implicit) {
        Group g = std::move(m_open.back().group);
        m_open.pop_back();
        finishGroup(std::move(g));
    }
}

void THUndoManager::finishGroup(Group &&group)
{
    if (group.actions.empty())
        return;
    m_undo.append(std::move(group));
    const QList<Group> dropped = dropOldest();
    changed();
}

QList<THUndoManager::Group> THUndoManager::dropOldest()
{
    QList<Group> dropped;
    if (m_levels > 0)
        while (m_undo.size() > m_levels)
            dropped.append(m_undo.takeFirst());
    return dropped;
}

void THUndoManager::setActionName(const QString &name)
{
    if (!m_open.empty())
        m_open.back().group.name = name;
    else if (!m_undo.isEmpty())
        m_undo.last().name = name;
    changed();
}

QString THUndoManager::undoActionName() const
{
    if (!m_open.empty() && !m_open.front().group.actions.empty())
        return m_open.front().group.name;
    return m_undo.isEmpty() ? QString() : m_undo.last().name;
}

QString THUndoManager::redoActionName() const
{
    return m_redo.isEmpty() ? QString() : m_redo.last().name;
}

bool THUndoManager::canUndo() const
{
    if (m_undoing || m_redoing)
        return false;
    if (m_open.size() == 1 && m_open.back().implicit && !m_open.back().group.actions.empty())
        return true;
    return m_open.empty() && !m_undo.isEmpty();
}

bool THUndoManager::canRedo() const
{
    return !m_undoing && !m_redoing && m_open.empty() && !m_redo.isEmpty();
}

void THUndoManager::undo()
{
    if (m_undoing || m_redoing)
        return;
    if (m_before)
        m_before();
    closeImplicitGroup();
    if (!m_open.empty()) {
        THLog(QStringLiteral("[Store] Cannot undo while an undo group is open"));
        return;
    }
    if (m_undo.isEmpty())
        return;
    Group g = m_undo.takeLast();
    runGroup(std::move(g), true);
}

void THUndoManager::redo()
{
    if (m_undoing || m_redoing)
        return;
    if (m_before)
        m_before();
    closeImplicitGroup();
    if (!m_open.empty() || m_redo.isEmpty())
        return;
    Group g = m_redo.takeLast();
    runGroup(std::move(g), false);
}

void THUndoManager::runGroup(Group group, bool undoing)
{
    Group inverse;
    inverse.name = group.name;
    m_target = &inverse;
    (undoing ? m_undoing : m_redoing) = true;
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it)
        (*it)();
    (undoing ? m_undoing : m_redoing) = false;
    m_target = nullptr;
    if (m_after)
        m_after();
    if (!inverse.actions.empty()) {
        if (undoing)
            m_redo.append(std::move(inverse));
        else
            m_undo.append(std::move(inverse));
    }
    changed();
}

void THUndoManager::removeAllActions()
{
    // The steps are let go of once the lists are empty: what their actions hold may act on
    // being dropped, and sees a consistent manager.
    const std::vector<Open> open = std::exchange(m_open, {});
    const QList<Group> undo = std::exchange(m_undo, {});
    const QList<Group> redo = std::exchange(m_redo, {});
    changed();
}

void THUndoManager::setLevelsOfUndo(int levels)
{
    m_levels = levels < 0 ? 0 : levels;
    const QList<Group> dropped = dropOldest();
}

void THUndoManager::registerUndo(std::function<void()> action)
{
    if (m_disabled > 0 || !action)
        return;
    if (m_target) {
        m_target->actions.push_back(std::move(action));
        return;
    }
    if (m_open.empty()) {
        Open implicit;
        implicit.implicit = true;
        m_open.push_back(std::move(implicit));
    }
    m_open.back().group.actions.push_back(std::move(action));
    if (!m_redo.isEmpty()) {
        const QList<Group> dropped = std::exchange(m_redo, {});
        changed();
    }
}

void THUndoManager::setHooks(std::function<void()> before, std::function<void()> after)
{
    m_before = std::move(before);
    m_after = std::move(after);
}

int THUndoManager::addChangeObserver(std::function<void()> callback)
{
    const int id = m_nextObserver++;
    m_observers.append({id, std::move(callback)});
    return id;
}

void THUndoManager::removeChangeObserver(int id)
{
    for (qsizetype i = 0; i < m_observers.size(); ++i)
        if (m_observers[i].first == id) {
            m_observers.removeAt(i);
            return;
        }
}

void THUndoManager::changed()
{
    const auto observers = m_observers;
    for (const auto &o : observers)
        if (o.second)
            o.second();
}

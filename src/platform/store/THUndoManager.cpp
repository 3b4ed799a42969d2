#include "THUndoManager.h"

#include "platform/THLog.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Actions (and read-ahead entries) of dropped steps let go of per turn of the event loop. A
// deletion's step holds some 24 actions per dive, some with the dive's values: 2,048 of them took
// up to 5.5 ms on a loaded machine, so half that stays near 3 ms.
constexpr int kReleasedPerTurn = 1024;

}

THUndoManager::THUndoManager() = default;

THUndoManager::~THUndoManager()
{
    // The queued call goes first; whatever was dropped goes now, as at a quit before.
    m_releaser.reset();
    releaseAll();
}

void THUndoManager::release(Group &&group)
{
    if (group.actions.empty() && group.reads.empty())
        return;
    m_released.push_back(std::move(group));
    postRelease();
}

void THUndoManager::release(QList<Group> &&groups)
{
    for (Group &group : groups)
        if (!group.actions.empty() || !group.reads.empty())
            m_released.push_back(std::move(group));
    groups.clear();
    postRelease();
}

void THUndoManager::postRelease()
{
    if (m_releasePosted || m_released.empty())
        return;
    if (!QCoreApplication::instance()) {
        releaseAll(); // no event loop will turn
        return;
    }
    if (!m_releaser)
        m_releaser = std::make_unique<QObject>();
    m_releasePosted = true;
    QMetaObject::invokeMethod(
        m_releaser.get(), [this] { releaseSome(); }, Qt::QueuedConnection);
}

void THUndoManager::releaseSome()
{
    m_releasePosted = false;
    for (int n = 0; n < kReleasedPerTurn && !m_released.empty(); ++n) {
        // Each piece is taken off the queue before it is destroyed: what it holds may act on
        // being dropped and finds the queue settled.
        Group &group = m_released.front();
        std::function<void()> action;
        std::optional<THManagedObjectID> read;
        std::optional<Group> emptied;
        if (!group.actions.empty()) {
            action = std::move(group.actions.back());
            group.actions.pop_back();
        } else if (!group.reads.empty()) {
            read = std::move(group.reads.back().second);
            group.reads.pop_back();
        } else {
            emptied = std::move(group);
            m_released.pop_front();
        }
    }
    postRelease();
}

void THUndoManager::releaseAll()
{
    const std::deque<Group> released = std::exchange(m_released, {});
}

void THUndoManager::beginUndoGrouping()
{
    // A group begun while a step runs in parts is a step of its own (or a part of a run's step,
    // while it records); the parts go on in their turns.
    m_open.push_back(Open{});
}

void THUndoManager::Group::append(Group &&other)
{
    const size_t offset = actions.size();
    if (!other.actions.empty())
        markPart();
    for (size_t part : other.parts)
        parts.push_back(offset + part);
    for (auto &read : other.reads)
        reads.emplace_back(offset + read.first, std::move(read.second));
    for (auto &action : other.actions)
        actions.push_back(std::move(action));
}

void THUndoManager::Group::truncate(size_t size)
{
    actions.resize(std::min(size, actions.size()));
    while (!reads.empty() && reads.back().first >= size)
        reads.pop_back();
}

void THUndoManager::joinGroup(Group &parent, Group &&child)
{
    // A nested group joins its parent; a name given inside names the parent. Its parts stay
    // parts, and it begins one of its own.
    if (!child.name.isEmpty())
        parent.name = child.name;
    parent.append(std::move(child));
}

void THUndoManager::endUndoGrouping()
{
    // While a run records, its step is the outermost group: only its run's end closes it.
    if (m_open.empty() || m_open.back().implicit || (m_recording && m_open.size() == 1)) {
        THLog(QStringLiteral("[Store] endUndoGrouping without an open group"));
        return;
    }
    Open finished = std::move(m_open.back());
    m_open.pop_back();
    if (!m_open.empty()) {
        joinGroup(m_open.back().group, std::move(finished.group));
        return;
    }
    fileGroup(std::move(finished));
}

void THUndoManager::undoNestedGroup()
{
    if (m_undoing || m_redoing || m_open.size() < 2 || m_open.back().implicit) {
        THLog(QStringLiteral("[Store] undoNestedGroup without a nested group"));
        return;
    }
    Group group = std::move(m_open.back().group);
    m_open.pop_back();
    revertRecordingNothing(std::move(group));
}

void THUndoManager::takeBackGroup()
{
    if (m_undoing || m_redoing || m_open.empty() || m_open.back().implicit || (m_recording && m_open.size() == 1)) {
        THLog(QStringLiteral("[Store] takeBackGroup without an open group"));
        return;
    }
    Group group = std::move(m_open.back().group);
    m_open.pop_back();
    revertRecordingNothing(std::move(group));
}

void THUndoManager::revertRecordingNothing(Group &&group)
{
    // The inverse of the reverted changes is dropped: there is nothing to redo. Both go a slice
    // per turn (a long command taken back holds a change per dive).
    Group dropped;
    m_target = &dropped;
    m_undoing = true;
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it)
        (*it)();
    m_undoing = false;
    m_target = nullptr;
    if (m_after)
        m_after();
    release(std::move(group));
    release(std::move(dropped));
}

void THUndoManager::closeImplicitGroup()
{
    if (m_open.size() == 1 && m_open.back().implicit) {
        Open g = std::move(m_open.back());
        m_open.pop_back();
        fileGroup(std::move(g));
    }
}

void THUndoManager::fileGroup(Open &&open)
{
    Run *into = open.joinsRun ? run(open.joinsRun) : nullptr;
    if (!into || into->dropped || into == m_recording) {
        finishGroup(std::move(open.group));
        return;
    }
    // A change that deleted something while the run was open is a part of its step, in the order
    // it was made: the run's way back restores links to what it deleted.
    open.group.name.clear();
    joinGroup(into->open.front().group, std::move(open.group));
}

std::vector<THUndoManager::Open> THUndoManager::runStep(const QString &name)
{
    std::vector<Open> open(1);
    open.front().group.name = name;
    return open;
}

THUndoManager::Group THUndoManager::collapse(std::vector<Open> &&open)
{
    while (open.size() > 1) {
        Group child = std::move(open.back().group);
        open.pop_back();
        joinGroup(open.back().group, std::move(child));
    }
    return open.empty() ? Group() : std::move(open.front().group);
}

THUndoManager::Run *THUndoManager::run(int id)
{
    for (const auto &r : m_runs)
        if (r->id == id)
            return r.get();
    return nullptr;
}

std::unique_ptr<THUndoManager::Run> THUndoManager::takeRun(int id)
{
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it)
        if ((*it)->id == id) {
            std::unique_ptr<Run> taken = std::move(*it);
            m_runs.erase(it);
            return taken;
        }
    return nullptr;
}

int THUndoManager::beginRun(const QString &name)
{
    if (!longStepGoing()) {
        m_undoFloor = m_undo.size();
        m_redoFloor = m_redo.size();
    }
    auto r = std::make_unique<Run>();
    r->id = m_nextRun++;
    r->open = runStep(name);
    m_runs.push_back(std::move(r));
    changed();
    return m_runs.back()->id;
}

THUndoManager::Recording::Recording(THUndoManager *manager, int run)
{
    Run *r =
        manager && !manager->m_recording && !manager->m_undoing && !manager->m_redoing ? manager->run(run) : nullptr;
    if (!r) {
        if (manager)
            THLog(QStringLiteral("[Store] No recording into run %1").arg(run));
        return;
    }
    // The event loop's open groups wait in the run while it records, its own in their place.
    m_manager = manager;
    std::swap(manager->m_open, r->open);
    manager->m_recording = r;
}

THUndoManager::Recording::~Recording()
{
    if (!m_manager)
        return;
    Run *r = m_manager->m_recording;
    m_manager->m_recording = nullptr;
    if (m_manager->m_open.size() > 1) {
        // Groups the command left open join its step.
        THLog(QStringLiteral("[Store] A run's part left an undo group open"));
        Group step = collapse(std::move(m_manager->m_open));
        m_manager->m_open = runStep(QString());
        m_manager->m_open.front().group = std::move(step);
    }
    std::swap(m_manager->m_open, r->open);
}

bool THUndoManager::endRun(int id)
{
    if (m_recording && m_recording->id == id) {
        THLog(QStringLiteral("[Store] endRun while the run records"));
        return false;
    }
    const std::unique_ptr<Run> r = takeRun(id);
    if (!r || r->dropped)
        return false;
    finishGroup(collapse(std::move(r->open)));
    changed();
    return true;
}

bool THUndoManager::takeBackRun(int id)
{
    if (m_undoing || m_redoing || (m_recording && m_recording->id == id)) {
        THLog(QStringLiteral("[Store] takeBackRun while the manager is busy"));
        return false;
    }
    const std::unique_ptr<Run> r = takeRun(id);
    if (!r || r->dropped) {
        changed();
        return false;
    }
    revertRecordingNothing(collapse(std::move(r->open)));
    changed();
    return true;
}

bool THUndoManager::reachable(bool undoing) const
{
    const QList<Group> &list = undoing ? m_undo : m_redo;
    return list.size() > (longStepGoing() ? (undoing ? m_undoFloor : m_redoFloor) : 0);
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
    // Steps pushed out by the levels stand done: what they hold (a file a change gave up) is
    // decided as the step goes, so they are let go of at once, not a slice per turn.
    QList<Group> dropped;
    if (m_levels > 0)
        while (m_undo.size() > m_levels)
            dropped.append(m_undo.takeFirst());
    m_undoFloor = std::max<qsizetype>(0, m_undoFloor - dropped.size());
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

QStringList THUndoManager::undoActionNames() const
{
    QStringList names;
    for (const Group &group : m_undo)
        names.append(group.name);
    return names;
}

QStringList THUndoManager::redoActionNames() const
{
    QStringList names;
    for (const Group &group : m_redo)
        names.append(group.name);
    return names;
}

bool THUndoManager::canUndo() const
{
    if (m_undoing || m_redoing)
        return false;
    // The implicit group is a step made now, after whatever goes on.
    if (m_open.size() == 1 && m_open.back().implicit && !m_open.back().group.actions.empty())
        return true;
    return m_open.empty() && reachable(true);
}

bool THUndoManager::canRedo() const
{
    return !m_undoing && !m_redoing && m_open.empty() && reachable(false);
}

void THUndoManager::undo()
{
    if (m_undoing || m_redoing || !canUndo())
        return;
    if (m_before)
        m_before();
    closeImplicitGroup();
    if (!m_open.empty()) {
        THLog(QStringLiteral("[Store] Cannot undo while an undo group is open"));
        return;
    }
    if (!reachable(true))
        return;
    Group g = m_undo.takeLast();
    runGroup(std::move(g), true);
}

void THUndoManager::redo()
{
    if (m_undoing || m_redoing || !canRedo())
        return;
    if (m_before)
        m_before();
    closeImplicitGroup();
    if (!m_open.empty() || !reachable(false))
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
    // The inverse is marked where each part of the step began, so the way back runs in parts too.
    auto start = group.parts.crbegin();
    for (size_t i = group.actions.size(); i > 0; --i) {
        group.actions[i - 1]();
        while (start != group.parts.crend() && *start > i - 1)
            ++start;
        if (start != group.parts.crend() && *start == i - 1)
            inverse.markPart();
    }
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

void THUndoManager::markPart()
{
    if (!m_open.empty() && !m_open.back().implicit)
        m_open.back().group.markPart();
}

int THUndoManager::partsOfNext(bool undoing) const
{
    const QList<Group> &list = undoing ? m_undo : m_redo;
    if (!reachable(undoing) || (undoing && !m_open.empty()))
        return 0;
    const Group &next = list.last();
    return int(std::count_if(next.parts.begin(), next.parts.end(),
                             [&](size_t part) { return part > 0 && part < next.actions.size(); }))
           + 1;
}

bool THUndoManager::beginParts(bool undoing)
{
    if (m_undoing || m_redoing || m_parts || !m_runs.empty())
        return false;
    if (m_before)
        m_before();
    closeImplicitGroup();
    QList<Group> &list = undoing ? m_undo : m_redo;
    if (!m_open.empty() || list.isEmpty())
        return false;
    PartsRun run;
    run.group = list.takeLast();
    run.inverse.name = run.group.name;
    run.end = run.group.actions.size();
    run.undoing = undoing;
    m_parts = std::move(run);
    m_partsFiled = false;
    m_undoFloor = m_undo.size();
    m_redoFloor = m_redo.size();
    changed();
    return true;
}

bool THUndoManager::runParts(int maxParts)
{
    if (!m_parts || m_undoing || m_redoing)
        return false;
    PartsRun &run = *m_parts;
    m_target = &run.inverse;
    (run.undoing ? m_undoing : m_redoing) = true;
    m_inPart = true;
    for (int n = 0; n < std::max(1, maxParts) && run.end > 0; ++n) {
        std::vector<size_t> &parts = run.group.parts;
        while (!parts.empty() && parts.back() >= run.end)
            parts.pop_back();
        const size_t begin = parts.empty() ? 0 : parts.back();
        for (size_t i = run.end; i > begin; --i)
            run.group.actions[i - 1]();
        // What ran is let go of now, as a step's actions are once they ran.
        run.group.truncate(begin);
        run.end = begin;
        run.inverse.markPart();
    }
    m_inPart = false;
    (run.undoing ? m_undoing : m_redoing) = false;
    m_target = nullptr;
    if (m_after)
        m_after();
    return m_parts && m_parts->end > 0;
}

void THUndoManager::endParts()
{
    if (!m_parts || m_undoing || m_redoing)
        return;
    PartsRun run = std::move(*m_parts);
    m_parts.reset();
    if (run.end > 0) {
        // Parts left over: the step is not done whole, so it goes back as it stands.
        m_parts = std::move(run);
        abandonParts();
        return;
    }
    m_partsFiled = true;
    // A change made during an undo has dropped what could be done again, this step included.
    if (!run.inverse.actions.empty() && !(run.undoing && run.interrupted))
        (run.undoing ? m_redo : m_undo).append(std::move(run.inverse));
    else
        release(std::move(run.inverse));
    if (!run.undoing) {
        const QList<Group> dropped = dropOldest();
    }
    changed();
}

void THUndoManager::willDelete()
{
    if (m_recording || m_undoing || m_redoing || m_runs.empty())
        return;
    // While a run is open, the change being made joins its step. Apart, the run's way back would
    // link what it brings back to what is gone.
    if (m_open.empty()) {
        Open implicit;
        implicit.implicit = true;
        m_open.push_back(std::move(implicit));
    }
    if (!m_open.front().joinsRun)
        m_open.front().joinsRun = m_runs.back()->id;
}

void THUndoManager::abandonParts()
{
    if (!m_parts || m_undoing || m_redoing)
        return;
    PartsRun run = std::move(*m_parts);
    m_parts.reset();
    // The inverse of the parts run does them back, recording the step's own way again, which
    // then follows what was never run.
    Group again;
    m_target = &again;
    (run.undoing ? m_redoing : m_undoing) = true;
    m_inPart = true;
    const std::vector<size_t> &starts = run.inverse.parts;
    auto start = starts.rbegin();
    for (size_t i = run.inverse.actions.size(); i > 0; --i) {
        run.inverse.actions[i - 1]();
        while (start != starts.rend() && *start > i - 1)
            ++start;
        if (start != starts.rend() && *start == i - 1)
            again.markPart(); // a part of the inverse began here: the part it undid is whole again
    }
    m_inPart = false;
    (run.undoing ? m_redoing : m_undoing) = false;
    m_target = nullptr;
    Group &group = run.group;
    group.append(std::move(again));
    if (m_after)
        m_after();
    if (!group.actions.empty() && (run.undoing || !run.interrupted))
        (run.undoing ? m_undo : m_redo).append(std::move(group));
    else
        release(std::move(group)); // a redo given up after a change: nothing can do it again
    const QList<Group> dropped = dropOldest();
    changed();
}

void THUndoManager::removeAllActions()
{
    // The steps are let go of once the lists are empty: what their actions hold may act on
    // being dropped, and sees a consistent manager.
    const std::optional<PartsRun> parts = std::exchange(m_parts, std::nullopt);
    const std::vector<Open> open = std::exchange(m_open, {});
    const QList<Group> undo = std::exchange(m_undo, {});
    const QList<Group> redo = std::exchange(m_redo, {});
    // Steps dropped earlier and not yet let go of go now too: the context's end relies on it.
    const std::deque<Group> released = std::exchange(m_released, {});
    // Runs stay open until their commands end, but record nothing more and file no step.
    std::vector<std::vector<Open>> runs;
    for (const auto &r : m_runs) {
        r->dropped = true;
        runs.push_back(std::exchange(r->open, runStep(QString())));
    }
    if (m_recording)
        std::swap(m_open, m_recording->open); // the recording run's place, the event loop's empty
    m_undoFloor = m_redoFloor = 0;
    changed();
}

void THUndoManager::setLevelsOfUndo(int levels)
{
    m_levels = levels < 0 ? 0 : levels;
    const QList<Group> dropped = dropOldest();
}

void THUndoManager::registerUndo(std::function<void()> action)
{
    registerUndo(std::move(action), THManagedObjectID());
}

void THUndoManager::registerUndo(std::function<void()> action, const THManagedObjectID &object)
{
    if (m_disabled > 0 || !action)
        return;
    const auto add = [&](Group &group) {
        if (!object.isNull())
            group.reads.emplace_back(group.actions.size(), object);
        group.actions.push_back(std::move(action));
    };
    if (m_target) {
        add(*m_target);
        return;
    }
    if (m_recording && m_recording->dropped)
        return;
    if (m_parts)
        m_parts->interrupted = true;
    if (m_open.empty()) {
        Open implicit;
        implicit.implicit = true;
        m_open.push_back(std::move(implicit));
    }
    add(m_open.back().group);
    if (!m_redo.isEmpty()) {
        // The redo steps stand undone and never run again: they are let go of a slice per turn
        // (a step of a command over many dives holds a change per dive).
        QList<Group> dropped = std::exchange(m_redo, {});
        m_redoFloor = 0;
        changed();
        release(std::move(dropped));
    }
}

QList<THManagedObjectID> THUndoManager::objectsReadByNextParts(qsizetype skip, qsizetype count) const
{
    QList<THManagedObjectID> objects;
    if (!m_parts || skip < 0 || count <= 0)
        return objects;
    const Group &group = m_parts->group;
    // The parts left run back to front: the next one ends at end, each begins where one is marked.
    std::vector<size_t> bounds{0};
    for (size_t part : group.parts)
        if (part > 0 && part < m_parts->end)
            bounds.push_back(part);
    bounds.push_back(m_parts->end);
    const qsizetype left = qsizetype(bounds.size()) - 1;
    const qsizetype first = std::min(skip, left);
    const qsizetype last = std::min(skip + count, left);
    if (first >= last)
        return objects;
    // Parts first to last (exclusive) from the end cover these actions.
    const size_t begin = bounds[size_t(left - last)];
    const size_t end = bounds[size_t(left - first)];
    auto it = std::lower_bound(group.reads.begin(), group.reads.end(), begin,
                               [](const auto &read, size_t at) { return read.first < at; });
    // The parts run their actions back to front: the objects are listed in the order they are read.
    std::vector<THManagedObjectID> inOrder;
    for (; it != group.reads.end() && it->first < end; ++it)
        inOrder.push_back(it->second);
    for (auto read = inOrder.rbegin(); read != inOrder.rend(); ++read)
        objects.append(*read);
    return objects;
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

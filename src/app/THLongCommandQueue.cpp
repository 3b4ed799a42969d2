#include "THLongCommandQueue.h"

#include <QTimer>

#include <utility>

THLongCommandQueue::THLongCommandQueue(QObject *parent) : QObject(parent) {}

THLongCommandQueue::~THLongCommandQueue()
{
    // What waits is dropped; a running command is left to its owner, which keeps what it did.
    dropWaiting();
}

void THLongCommandQueue::submit(Work work)
{
    m_waiting.append(std::move(work));
    if (!m_running && !m_nextScheduled && m_waiting.size() == 1)
        runNext();
    Q_EMIT changed();
}

void THLongCommandQueue::dropWaiting()
{
    const QList<Work> dropped = std::exchange(m_waiting, {});
    for (const Work &work : dropped)
        if (work.drop)
            work.drop();
}

void THLongCommandQueue::cancel()
{
    dropWaiting();
    if (m_running)
        m_running->stop();
    Q_EMIT changed();
}

void THLongCommandQueue::runNext()
{
    m_nextScheduled = false;
    while (!m_running && !m_waiting.isEmpty()) {
        Work work = m_waiting.takeFirst();
        THLongCommand *command = work.start ? work.start() : nullptr;
        if (!command)
            continue; // done at once
        m_running = command;
        m_runningTitle = command->title();
        connect(command, &THLongCommand::ended, this,
                [this, command](THLongCommand::End end) { runningEnded(command, end); });
        // A command its owner deletes before its end kept what it did as its step: what waits
        // goes on after it.
        connect(command, &QObject::destroyed, this,
                [this, command] { runningEnded(command, THLongCommand::End::Done); });
        command->begin();
    }
    Q_EMIT changed();
}

void THLongCommandQueue::runningEnded(THLongCommand *command, THLongCommand::End end)
{
    if (m_running != command)
        return;
    disconnect(command, nullptr, this, nullptr);
    m_running = nullptr;
    Q_EMIT commandEnded(m_runningTitle, end);
    if (end != THLongCommand::End::Done) {
        // What waited was meant to follow it: an Undo of the command taken back would take back
        // the step before it, a Redo would do again what was never done.
        dropWaiting();
    } else if (!m_waiting.isEmpty() && !m_nextScheduled) {
        // After the command's own last reports, which its owner takes first.
        m_nextScheduled = true;
        QTimer::singleShot(0, this, [this] { runNext(); });
    }
    Q_EMIT changed();
}

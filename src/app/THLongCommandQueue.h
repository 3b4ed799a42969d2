#pragma once

#include "THLongCommand.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// The window's long commands, run one at a time in the order given, with the work that waits for
// them (an Undo or Redo pressed while one runs, a command begun meanwhile). What waits runs once
// the command before it is done; when that command ends any other way (stopped and taken back,
// or failed) what waited for it is dropped, since it was meant to follow it. Cancel stops the
// running command and drops what waits. Used on one thread.
class THLongCommandQueue : public QObject {
    Q_OBJECT
public:
    // Work that waits its turn. start runs it and gives the long command it made, not begun (the
    // queue begins it and waits for its end), or null when it was done at once; drop (if any)
    // runs instead when the work is dropped. kind and title are the owner's own (what the work
    // is, how it is named).
    struct Work {
        int kind = 0;
        QString title;
        std::function<THLongCommand *()> start;
        std::function<void()> drop;
    };

    explicit THLongCommandQueue(QObject *parent = nullptr);
    ~THLongCommandQueue() override;

    // Runs work now when nothing runs or waits, else after what is before it.
    void submit(Work work);
    // Stops the running command (it is taken back; its end follows) and drops what waits.
    void cancel();

    // The running command (null when none) and the work waiting.
    THLongCommand *running() const { return m_running; }
    const QList<Work> &waiting() const { return m_waiting; }
    // Whether a command runs or work waits.
    bool isBusy() const { return m_running || !m_waiting.isEmpty(); }

Q_SIGNALS:
    // Whenever the running command or the waiting work change.
    void changed();
    // When a command it ran has ended, with its title.
    void commandEnded(const QString &title, THLongCommand::End end);

private:
    void runNext();
    void dropWaiting();
    void runningEnded(THLongCommand *command, THLongCommand::End end);

    THLongCommand *m_running = nullptr;
    QString m_runningTitle;
    QList<Work> m_waiting;
    bool m_nextScheduled = false;
};

#pragma once

// Runs a test of this program again in a child process, for tests of what a crash leaves: the
// child does one piece of store work and is stopped at a named moment (a fault point, left by
// _exit as a crash leaves) or killed from outside; the parent then opens what it left.

#include "platform/store/THStoreFaultPoint.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <unistd.h>

namespace StoreChildProcess {

// The exit status of a child stopped at its fault point.
constexpr int kStoppedAtFaultPoint = 86;

struct Result {
    bool finished = false; // exited by itself (not killed, not timed out)
    int exitCode = -1;
    QString output;
};

// Runs the test `testName` of this program with the environment entries added. killAfterMs >= 0
// kills it with SIGKILL after that long (unless it ended before); with `killClockStart`, that long
// after the child first writes that text, so that a loaded machine's slow start-up is not counted.
inline Result run(const QString &testName, const QMap<QString, QString> &environment, int killAfterMs = -1,
                  int timeoutMs = 60000, const QByteArray &killClockStart = {})
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
    Result r;
    if (!child.waitForStarted())
        return r;
    QByteArray seen;
    if (killAfterMs >= 0 && !killClockStart.isEmpty()) {
        QDeadlineTimer deadline(timeoutMs);
        while (!seen.contains(killClockStart) && child.state() == QProcess::Running && !deadline.hasExpired()) {
            child.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
            seen += child.readAll();
        }
    }
    if (killAfterMs >= 0) {
        if (!child.waitForFinished(killAfterMs)) {
            child.kill();
            child.waitForFinished();
            r.output = QString::fromUtf8(seen + child.readAll());
            return r;
        }
    } else if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished();
        r.output = QString::fromUtf8(child.readAll());
        return r;
    }
    r.finished = child.exitStatus() == QProcess::NormalExit;
    r.exitCode = child.exitCode();
    r.output = QString::fromUtf8(seen + child.readAll());
    return r;
}

// In the child: an entry of the environment the parent gave (empty in a normal test run).
inline QString value(const char *key)
{
    return QString::fromLocal8Bit(qgetenv(key));
}

// In the child: leaves the process, as a crash would, when the store reaches the point.
inline void stopAt(const QString &point)
{
    static QByteArray name;
    name = point.toUtf8();
    THStoreFaultPoint::setHandler([](const char *reached) {
        if (name == reached)
            ::_exit(kStoppedAtFaultPoint);
    });
}

}

#include "THLog.h"

#include <QMutex>
#include <cstdio>

namespace {
QMutex &sinkMutex()
{
    static QMutex m;
    return m;
}
THLogging::Sink &sinkSlot()
{
    static THLogging::Sink s;
    return s;
}
}

void THLog(const QString &line)
{
    THLogging::Sink sink;
    {
        QMutexLocker lock(&sinkMutex());
        sink = sinkSlot();
    }
    if (sink) {
        sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
}

THLogging::Sink THLogging::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex());
    Sink previous = sinkSlot();
    sinkSlot() = std::move(sink);
    return previous;
}

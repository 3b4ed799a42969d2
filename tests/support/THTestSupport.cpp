#include "support/THTestSupport.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <atomic>

#ifndef THALVON_FIXTURES_DIR
#define THALVON_FIXTURES_DIR ""
#endif
#ifndef THALVON_TEST_FIXTURES_DIR
#define THALVON_TEST_FIXTURES_DIR ""
#endif

namespace {
std::atomic<int> g_allowWarnings{0};
std::atomic<int> g_allowUnknownKeys{0};
}

void THTest::checkedLogLine(const QString &line)
{
    if (line.contains(QLatin1String(" has no stored key ")) && g_allowUnknownKeys.load() == 0)
        ADD_FAILURE() << "A key the store does not have was written: " << line.toStdString();
    if (line.contains(QLatin1String(" had two objects in one context")))
        ADD_FAILURE() << "A context made a second object for a key: " << line.toStdString();
}

THTest::AllowUnknownKeys::AllowUnknownKeys()
{
    ++g_allowUnknownKeys;
}

THTest::AllowUnknownKeys::~AllowUnknownKeys()
{
    --g_allowUnknownKeys;
}

struct THTest::LogCapture::Impl {
    mutable QMutex mutex;
    QStringList lines;
    THLogging::Sink previous;
};

THTest::LogCapture::LogCapture() : d(new Impl)
{
    d->previous = THLogging::setSink([this](const QString &line) {
        checkedLogLine(line);
        QMutexLocker lock(&d->mutex);
        d->lines.append(line);
    });
}

THTest::LogCapture::~LogCapture()
{
    THLogging::setSink(d->previous);
    delete d;
}

QStringList THTest::LogCapture::lines() const
{
    QMutexLocker lock(&d->mutex);
    return d->lines;
}

bool THTest::LogCapture::contains(const QString &fragment) const
{
    for (const QString &l : lines())
        if (l.contains(fragment))
            return true;
    return false;
}

THTest::AllowQtWarnings::AllowQtWarnings()
{
    ++g_allowWarnings;
}
THTest::AllowQtWarnings::~AllowQtWarnings()
{
    --g_allowWarnings;
}
bool THTest::qtWarningsAllowed()
{
    return g_allowWarnings.load() > 0;
}

QString THTest::sharedFixture(const QString &relativePath)
{
    QString base = qEnvironmentVariable("THALVON_SHARED_FIXTURES", QStringLiteral(THALVON_FIXTURES_DIR));
    const QString path = QDir(base).filePath(relativePath);
    return QFileInfo::exists(path) ? QDir::cleanPath(path) : QString();
}

QString THTest::testFixture(const QString &relativePath)
{
    return QDir(QStringLiteral(THALVON_TEST_FIXTURES_DIR)).filePath(relativePath);
}

int THTest::timeoutScale()
{
    static const int scale = qMax(1, qEnvironmentVariableIntValue("THALVON_TEST_TIMEOUT_SCALE"));
    return scale;
}

bool THTest::waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QDeadlineTimer deadline(qint64(timeoutMs) * timeoutScale());
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

THTest::TemporaryDataHome::TemporaryDataHome() : m_previous(qgetenv("XDG_DATA_HOME"))
{
    qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
}

THTest::TemporaryDataHome::~TemporaryDataHome()
{
    qputenv("XDG_DATA_HOME", m_previous);
}

THTest::UnitsSetting::UnitsSetting(std::optional<int> units)
{
    if (units)
        THSettings::shared().setValue(QStringLiteral("units"), *units);
    else
        THSettings::shared().remove(QStringLiteral("units"));
}

THTest::UnitsSetting::~UnitsSetting()
{
    THSettings::shared().remove(QStringLiteral("units"));
}

QString THTest::withLocalizedKeys(const char *pattern)
{
    QString text = QString::fromUtf8(pattern);
    static const QRegularExpression key(QStringLiteral("\\{(\\w+)\\}"));
    QRegularExpressionMatch m;
    while ((m = key.match(text)).hasMatch())
        text.replace(m.capturedStart(), m.capturedLength(), THLocalized(m.captured(1)));
    return text;
}

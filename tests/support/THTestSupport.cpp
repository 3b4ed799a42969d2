/*
 * Gives the test programs their failure checks, scopes and waits. Two process-wide counters say
 * whether Qt warnings and unknown keys are tolerated at the moment; scope objects raise and lower
 * them, and the handlers look at them before failing the current test. Looking up a shared fixture
 * sets a flag that a GoogleTest listener reads at the test's end, which tells a skip for an absent
 * fixture from other skips. Waits are stretched by a factor read once from the environment.
 */
#include "support/THTestSupport.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <cstdio>

#ifndef THALVON_FIXTURES_DIR
#define THALVON_FIXTURES_DIR ""
#endif
#ifndef THALVON_TEST_FIXTURES_DIR
#define THALVON_TEST_FIXTURES_DIR ""
#endif

namespace {
// Counters rather than flags, so that scopes can nest: when an inner scope ends, 2 drops to 1 and
// warnings still pass. Atomic because Qt messages and log lines can arrive on other threads.
std::atomic<int> g_allowWarnings{0};
std::atomic<int> g_allowUnknownKeys{0};
}

void THTest::checkedLogLine(const QString &line)
{
    // Recognised by its wording alone, so a change to the store's message must be made here too.
    if (line.contains(QLatin1String(" has no stored key ")) && g_allowUnknownKeys.load() == 0)
        ADD_FAILURE() << "A key the store does not have was written: " << line.toStdString();
    // Checked without looking at the counter: AllowUnknownKeys does not excuse this line.
    if (line.contains(QLatin1String(" had two objects in one context")))
        ADD_FAILURE() << "A context made a second object for a key: " << line.toStdString();
}

void THTest::failOnUnknownKey(const QString &entity, const QString &key)
{
    if (g_allowUnknownKeys.load() == 0)
        ADD_FAILURE() << "The entity " << entity.toStdString() << " has no key \"" << key.toStdString() << '"';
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
    // Mutable because the const lines() locks it too. It guards lines against threads that log
    // while the test reads.
    mutable QMutex mutex;
    QStringList lines;
    THLogging::Sink previous;
};

THTest::LogCapture::LogCapture() : d(new Impl)
{
    // The sink holds this and writes through d, so it must not stay installed longer than the
    // object lives. The earlier sink is kept but not called, so captured lines are not passed on
    // to it.
    d->previous = THLogging::setSink([this](const QString &line) {
        // Capturing does not switch the checks off: a bad line still fails the test. This runs
        // before the lock is taken, so the mutex covers the list alone.
        checkedLogLine(line);
        QMutexLocker lock(&d->mutex);
        d->lines.append(line);
    });
}

THTest::LogCapture::~LogCapture()
{
    // Put back before d is freed, since the capturing sink writes into d. Nested captures must
    // therefore end in the reverse order of their start.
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
    // Searches the copy that lines() made under the lock, so lines logged meanwhile do not disturb
    // the loop.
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

namespace {

QString sharedFixturesFolder()
{
    // The variable, when set, wins over the folder compiled in.
    return QDir::cleanPath(qEnvironmentVariable("THALVON_SHARED_FIXTURES", QStringLiteral(THALVON_FIXTURES_DIR)));
}

// Set when the running test asked for a shared fixture that is absent.
std::atomic<bool> g_askedForAbsentFixture{false};

// Counts the tests skipped for want of the shared fixtures, and says so at the program's end
// (also into the file THALVON_SKIP_REPORT names, one line per test, for the suite's summary).
class AbsentFixturesReport : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { g_askedForAbsentFixture = false; }
    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        // Both conditions count: a test may skip for some other reason, or find a fixture absent
        // and still carry on. The exchange clears the flag in the same step.
        if (g_askedForAbsentFixture.exchange(false) && test.result()->Skipped())
            m_skipped.append(
                QStringLiteral("%1.%2").arg(QString::fromUtf8(test.test_suite_name()), QString::fromUtf8(test.name())));
    }
    void OnTestProgramEnd(const ::testing::UnitTest &) override
    {
        if (m_skipped.isEmpty())
            return;
        std::fprintf(stderr, "%lld tests were skipped: the shared fixtures they read are not in %s\n",
                     static_cast<long long>(m_skipped.size()), qPrintable(sharedFixturesFolder()));
        const QString report = qEnvironmentVariable("THALVON_SKIP_REPORT");
        if (report.isEmpty())
            return;
        // Opened for appending, so that several test programs can add to one report. If it cannot
        // be opened, the count on stderr has already been written.
        QFile file(report);
        if (!file.open(QIODevice::Append | QIODevice::Text))
            return;
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QByteArray lines;
        for (const QString &test : std::as_const(m_skipped))
            lines += (program + QLatin1Char(' ') + test + QLatin1Char('\n')).toUtf8();
        file.write(lines); // one write of a few lines: programs running side by side do not mix
    }

    QStringList m_skipped;
};

}

bool THTest::sharedFixturesRequired()
{
    // Read as an integer, so a word such as "yes" gives 0 and does not count as set to 1.
    return qEnvironmentVariableIntValue("THALVON_REQUIRE_SHARED_FIXTURES") == 1;
}

void THTest::reportTestsSkippedForAbsentFixtures()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new AbsentFixturesReport);
}

QString THTest::sharedFixture(const QString &relativePath)
{
    const QString path = QDir(sharedFixturesFolder()).filePath(relativePath);
    if (QFileInfo::exists(path))
        return QDir::cleanPath(path);
    // CI has the fixtures: there an absent one fails the test, named, and ends it at once. A
    // failure recorded and carried on from would not do: a test that then skips in its set-up has
    // failed rather than skipped, so GoogleTest runs its body on a fixture that is not there. The
    // exception is caught by GoogleTest, which ends the test (or its set-up) there.
    if (sharedFixturesRequired()) {
        const std::string message =
            "The shared fixture " + path.toStdString() + " is missing (THALVON_REQUIRE_SHARED_FIXTURES is set)";
        ADD_FAILURE() << message;
        throw MissingSharedFixture(message);
    }
    // Only notes the request. The caller has to see the empty path and skip; the listener counts
    // the test only if it did.
    g_askedForAbsentFixture = true;
    return QString();
}

QString THTest::testFixture(const QString &relativePath)
{
    return QDir(QStringLiteral(THALVON_TEST_FIXTURES_DIR)).filePath(relativePath);
}

int THTest::scaledTimeout(int milliseconds)
{
    return milliseconds * timeoutScale();
}

int THTest::timeoutScale()
{
    // An unset or non-numeric variable reads as 0 and is raised to 1, as is a negative one. Being
    // static, the value stays the same for the whole run.
    static const int scale = qMax(1, qEnvironmentVariableIntValue("THALVON_TEST_TIMEOUT_SCALE"));
    return scale;
}

bool THTest::waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    // Multiplied as 64-bit, so a long timeout with a large scale does not overflow int.
    QDeadlineTimer deadline(qint64(timeoutMs) * timeoutScale());
    // The condition comes before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from taking a whole processor.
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
    // Each round searches from the front again, so a localized text must not contain a braced word
    // itself. For "20.00 {DepthMetric}", capture 0 is the part replaced, braces included, and
    // capture 1 is the key DepthMetric.
    while ((m = key.match(text)).hasMatch())
        text.replace(m.capturedStart(), m.capturedLength(), THLocalized(m.captured(1)));
    return text;
}

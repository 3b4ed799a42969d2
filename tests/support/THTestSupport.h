#pragma once

#include <stdexcept>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace THTest {

// Collects log lines while alive and restores the previous sink afterwards.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &fragment) const;

private:
    struct Impl;
    Impl *d;
};

// The test programs' log sink: lines go to stderr, and a line of the store saying that an
// object "has no stored key" (a misspelt or unknown key was written) or that a key "had two
// objects in one context" fails the current test.
void checkedLogLine(const QString &line);
// The test programs' handler of keys that an object's entity does not have (installed by their
// main as the store's unknown-key handler): every such read, write or observation fails the
// current test, naming the entity and the key.
void failOnUnknownKey(const QString &entity, const QString &key);
// Lets unknown keys and the log lines above pass while alive (for tests that name an unknown
// key on purpose).
class AllowUnknownKeys {
public:
    AllowUnknownKeys();
    ~AllowUnknownKeys();
};

// Lets Qt warnings pass without failing the test while alive (for tests that provoke them).
class AllowQtWarnings {
public:
    AllowQtWarnings();
    ~AllowQtWarnings();
};
bool qtWarningsAllowed();

// A fresh temporary folder as the user's data location (XDG_DATA_HOME) while alive; the
// previous value comes back afterwards.
class TemporaryDataHome {
public:
    TemporaryDataHome();
    ~TemporaryDataHome();
    TemporaryDataHome(const TemporaryDataHome &) = delete;
    TemporaryDataHome &operator=(const TemporaryDataHome &) = delete;
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

// Sets the setting "units" while alive (nullopt: the key is absent); the key is removed
// afterwards, which reads as metric.
class UnitsSetting {
public:
    explicit UnitsSetting(std::optional<int> units);
    ~UnitsSetting();
    UnitsSetting(const UnitsSetting &) = delete;
    UnitsSetting &operator=(const UnitsSetting &) = delete;
};

// An expected text written with localization keys in braces, "20.00 {DepthMetric}", with each
// key replaced by its localized text.
QString withLocalizedKeys(const char *pattern);

// Path of a file in the shared public fixtures folder (THALVON_SHARED_FIXTURES, else the folder
// beside the checkout), or empty when it is absent: the test then skips. With
// THALVON_REQUIRE_SHARED_FIXTURES=1 (CI sets it) an absent fixture fails the test, naming the
// file, and ends it at once by throwing MissingSharedFixture (GoogleTest catches it).
QString sharedFixture(const QString &relativePath);
struct MissingSharedFixture : std::runtime_error {
    using std::runtime_error::runtime_error;
};
bool sharedFixturesRequired();
// Installed by the test programs' main: at the end, the tests skipped for want of the shared
// fixtures are counted on stderr and written into the file THALVON_SKIP_REPORT names.
void reportTestsSkippedForAbsentFixtures();
// Path of a file kept in tests/fixtures.
QString testFixture(const QString &relativePath);

// Runs the application's event loop until cond holds or timeoutMs passes; true when it held.
// The time is stretched by timeoutScale().
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 5000);
// How many times longer the waits of a test may take: the THALVON_TEST_TIMEOUT_SCALE variable
// (the sanitizer test presets set it, their programs run several times slower), else 1.
int timeoutScale();
// milliseconds stretched by timeoutScale(), for fixed waits and budgets that a slow build or a
// loaded machine stretches too.
int scaledTimeout(int milliseconds);

}

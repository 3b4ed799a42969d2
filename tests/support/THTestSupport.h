#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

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

// Lets Qt warnings pass without failing the test while alive (for tests that provoke them).
class AllowQtWarnings {
public:
    AllowQtWarnings();
    ~AllowQtWarnings();
};
bool qtWarningsAllowed();

// Path of a file in the shared public fixtures folder, or empty when that folder is absent.
QString sharedFixture(const QString &relativePath);
// Path of a file kept in tests/fixtures.
QString testFixture(const QString &relativePath);

// Runs the application's event loop until cond holds or timeoutMs passes; true when it held.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 5000);

}

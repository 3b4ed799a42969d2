#pragma once

#include <QByteArray>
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

// Path of a file in the shared public fixtures folder, or empty when that folder is absent.
QString sharedFixture(const QString &relativePath);
// Path of a file kept in tests/fixtures.
QString testFixture(const QString &relativePath);

// Runs the application's event loop until cond holds or timeoutMs passes; true when it held.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 5000);

}

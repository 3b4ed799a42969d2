#pragma once

// Shared pieces of the download tests: a logbook store with a main context, a recording import
// host, a small dive parser for simulated dives, a wired importer configured by the test,
// pseudo-terminal pairs, and simulated FTDI cables.

#include "download/THImportHost.h"
#include "download/THImporter.h"
#include "download/THWiredDownload.h"
#include "platform/dc/ftdi_d2xx.h"
#include "platform/store/THManagedObjectContext.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <deque>
#include <ostream>
#include <memory>
#include <atomic>
#include <mutex>
#include <vector>

class THDive;

// Readable values in test failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace THDownloadTest {

// The parser type of simulatedDive bytes.
inline const QString simulatedParserType = QStringLiteral("test_simulated_dive");

// Bytes of a simulated dive: "dive <number> depth <metres>" (the parser turns them into a Dive
// whose identifier is "<serial>-<number>"). damaged bytes make the parse fail.
std::vector<unsigned char> simulatedDive(int number, double depth = 20.0);
std::vector<unsigned char> damagedDive();
std::vector<unsigned char> fingerprintOf(int number);
// Registers the parser of simulated dives (once).
void registerSimulatedDiveParser();

// Records every host call, in order, as "<call>:<argument>".
class RecordingHost : public QObject, public THImportHost {
public:
    explicit RecordingHost(THManagedObjectContext *mainContext) : m_main(mainContext) {}

    void updateStatusBarLabelWithString(const QString &text) override { record(QStringLiteral("status"), text); }
    void updateImportProgress(quint64 count) override { record(QStringLiteral("progress"), QString::number(count)); }
    void postProcessDives(const QList<THManagedObjectID> &dives) override
    {
        postProcessed = dives;
        record(QStringLiteral("postProcess"), QString::number(dives.size()));
    }
    void importComplete(quint64 newDives) override { end(QStringLiteral("complete"), QString::number(newDives)); }
    void importCancelled() override { end(QStringLiteral("cancelled"), QString()); }
    void raiseImportError(const QString &message) override { end(QStringLiteral("error"), message); }
    void raiseImportNotice(const QString &message) override { end(QStringLiteral("notice"), message); }
    void showError(const QString &message) override { record(QStringLiteral("showError"), message); }
    void mergeChanges(const THSaveChanges &changes) override
    {
        if (m_main)
            m_main->mergeChangesFromContextDidSave(changes);
        record(QStringLiteral("merge"), QString::number(changes.inserted.size()));
    }
    bool isImporting() const override { return !ended; }

    // The calls of one kind, in order, with their arguments.
    QStringList callsOf(const QString &kind) const;
    // The end calls ("complete", "error", "notice", "cancelled").
    QStringList endCalls() const;
    // The end calls with their arguments ("complete:2").
    QStringList ends() const;

    QStringList calls;
    QList<THManagedObjectID> postProcessed;
    int endCount = 0;
    bool ended = false;
    // When the end report came.
    std::chrono::steady_clock::time_point endedAt;

private:
    void record(const QString &kind, const QString &argument) { calls.append(kind + QLatin1Char(':') + argument); }
    void end(const QString &kind, const QString &argument)
    {
        record(kind, argument);
        ++endCount;
        ended = true;
        endedAt = std::chrono::steady_clock::now();
    }

    THManagedObjectContext *m_main;
};

// An importer whose import runs the wired sequence with the download the test gives.
class WiredTestImporter : public THImporter {
public:
    THWiredDownload download;
    void import() override
    {
        THImporter::import();
        runWiredDownload(download);
    }
};

// A fresh logbook store with a main context, the import mode "only new dives", no serial-port
// preference and no simulated devices or cables left over.
class DownloadStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    THManagedObjectContext &context() { return *m_context; }
    // A saved Dive with that identifier.
    THDive *insertDive(const QString &identifier);
    QStringList diveIdentifiers();
    int countOf(const QString &entity);
    // A configured importer for the selected brand and model.
    std::shared_ptr<WiredTestImporter> makeImporter(const QString &brand, const QString &model);
    // Starts the importer on its thread and waits for its end report and for the thread to let
    // it go. False when that does not happen in time.
    bool runToEnd(const std::shared_ptr<THImporter> &importer, RecordingHost &host);
    // Opens the store again read-only: every save into it fails.
    void reopenReadOnly();

    QString storePath() const;

    QTemporaryDir m_dir;
    QByteArray m_previousDataHome;
    int m_storeNumber = 0; // each SetUp starts a new store file
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
};

// A pseudo-terminal pair: the device layer opens the terminal side by its path; the test reads
// and writes the controlling side.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    bool isValid() const { return m_master >= 0 && !m_path.isEmpty(); }
    const QString &path() const { return m_path; }
    void write(const QByteArray &bytes);
    // What arrived within timeoutMs (at most size bytes).
    QByteArray read(int size, int timeoutMs = 500);
    void closeController();

private:
    int m_master = -1;
    QString m_path;
};

// True when the serial port can be opened again, that is, whoever used it closed it.
bool portIsFree(const QString &path);

// Simulated FTDI cables for the D2XX operations.
struct FakeCableScript {
    unsigned int vid = 0x0403;
    unsigned int pid = 0x6001;
    // Bytes the cable delivers to reads, in order.
    QByteArray incoming;
    // How many status queries after a write still report bytes in the transmit queue (-1: the
    // queue never empties).
    int drainPolls = 0;
    bool failOpen = false;
};

class FakeCable;

class FakeCableBackend : public FT_Backend {
public:
    explicit FakeCableBackend(std::vector<FakeCableScript> cables) : m_scripts(std::move(cables)) {}
    FT_STATUS list(const std::vector<DWORD> &ids, std::vector<FT_ListedCable> &cables) override;
    FT_STATUS open(DWORD index, std::unique_ptr<FT_Cable> &cable) override;

    // Everything the opened cables saw, in order: "open <index>", "write <hex>", "status tx=<n>",
    // "read <n>", "baud <n>", "data <bits> <stop> <parity>", "flow <value>", "purge <mask>",
    // "close".
    QStringList events() const;
    QByteArray written() const;
    void note(const QString &event);

private:
    friend class FakeCable;
    mutable std::mutex m_mutex;
    std::vector<FakeCableScript> m_scripts;
    std::vector<int> m_listed; // script index of each listed entry
    QStringList m_events;
    QByteArray m_written;
};

// One FTDI cable with the ids whose far end is a serial line's terminal (a simulated computer's
// pseudo-terminal): what the program sends through the cable reaches the computer, at the speed
// and framing the program set on the cable.
class LineCableBackend : public FT_Backend {
public:
    LineCableBackend(std::string terminal, unsigned int vid, unsigned int pid)
        : m_terminal(std::move(terminal)), m_id(vid << 16 | pid)
    {
    }
    FT_STATUS list(const std::vector<DWORD> &ids, std::vector<FT_ListedCable> &cables) override;
    FT_STATUS open(DWORD index, std::unique_ptr<FT_Cable> &cable) override;
    int opens() const { return m_opens; }

private:
    const std::string m_terminal;
    const DWORD m_id;
    std::atomic<int> m_opens{0};
};

// Installs a backend of fake cables for the test's life (and forgets registered ids).
class FakeCables {
public:
    explicit FakeCables(std::vector<FakeCableScript> cables);
    ~FakeCables();
    FakeCableBackend &backend() { return *m_backend; }

private:
    std::shared_ptr<FakeCableBackend> m_backend;
};

}

#pragma once

// Shared pieces of the tests of other programs' logbooks: a logbook store with a main context,
// an import host that records what it is told, running an importer to its end, and small file
// helpers.

#include "download/THImportHost.h"
#include "download/THImportMode.h"
#include "download/THImporter.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

class THDive;
class THManagedObject;

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace THForeignTest {

bool writeFile(const QString &path, const QByteArray &bytes);

// Records every host call, in order, as "<call>:<argument>".
class RecordingHost : public QObject, public THImportHost {
public:
    explicit RecordingHost(THManagedObjectContext *mainContext) : m_main(mainContext) {}

    void updateStatusBarLabelWithString(const QString &text) override { record("status", text); }
    void updateImportProgress(quint64 count) override { record("progress", QString::number(count)); }
    void postProcessDives(const QList<THManagedObjectID> &dives) override
    {
        postProcessed = dives;
        record("postProcess", QString::number(dives.size()));
    }
    void importComplete(quint64 newDives) override { end("complete", QString::number(newDives)); }
    void importCancelled() override { end("cancelled", QString()); }
    void raiseImportError(const QString &message) override { end("error", message); }
    void raiseImportNotice(const QString &message) override { end("notice", message); }
    void showError(const QString &message) override { record("showError", message); }
    void mergeChanges(const THSaveChanges &changes) override;
    bool isImporting() const override { return !ended; }

    QStringList callsOf(const QString &kind) const;
    // "complete:3", "error:<message>" ...
    QString endCall() const { return m_end; }

    QStringList calls;
    QList<THManagedObjectID> postProcessed;
    int endCount = 0;
    bool ended = false;
    // Saves of the importer's context that inserted at least one Dive.
    int diveSaves = 0;

private:
    void record(const char *kind, const QString &argument)
    {
        calls.append(QString::fromLatin1(kind) + QLatin1Char(':') + argument);
    }
    void end(const char *kind, const QString &argument)
    {
        record(kind, argument);
        m_end = QString::fromLatin1(kind) + QLatin1Char(':') + argument;
        ++endCount;
        ended = true;
    }

    THManagedObjectContext *m_main;
    QString m_end;
};

// A fresh logbook store in a temporary data home, with a main context; the import mode "only
// new dives" and metric units.
class ForeignStoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    THManagedObjectContext &context() { return *m_context; }
    // Gives the importer the store, the type and the files.
    void configure(THImporter &importer, const QString &type, const QStringList &files);
    // Starts the importer on its thread and waits for its one end report and for the thread to
    // let it go; the host records everything. False when that does not happen in time.
    bool runToEnd(const std::shared_ptr<THImporter> &importer, RecordingHost &host);
    // Runs a new importer of the class with the type and files to its end; answers the host's end
    // call ("complete:3", "error:<message>"), expecting exactly one.
    template <typename Importer>
    QString importWith(const QString &type, const QStringList &files, RecordingHost *recorder = nullptr)
    {
        RecordingHost local(&context());
        RecordingHost &host = recorder ? *recorder : local;
        auto importer = std::make_shared<Importer>();
        configure(*importer, type, files);
        EXPECT_TRUE(runToEnd(importer, host));
        EXPECT_EQ(host.endCount, 1);
        return host.endCall();
    }
    // The same with files the test gives as bytes (written to temporary files first).
    template <typename Importer>
    QString importBytes(const QString &type, const QList<QByteArray> &files, RecordingHost *recorder = nullptr)
    {
        QStringList paths;
        for (const QByteArray &bytes : files) {
            paths.append(tempPath(QStringLiteral("file%1").arg(++m_written)));
            writeFile(paths.last(), bytes);
        }
        return importWith<Importer>(type, paths, recorder);
    }
    // The dives of the store, by identifier.
    QList<THDive *> dives();
    THDive *diveWithIdentifier(const QString &identifier);
    int countOf(const QString &entity);
    // Opens the store again read-only: every save into it fails.
    void reopenReadOnly();

    QString tempPath(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    int m_written = 0;
    std::unique_ptr<THTest::TemporaryDataHome> m_home;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
};

// Sets the import mode for the life of the object.
class ImportModeScope {
public:
    explicit ImportModeScope(THImportMode mode) { THImportModes::setCurrentMode(mode); }
    ~ImportModeScope() { THImportModes::setCurrentMode(THImportMode::OnlyNewDives); }
};

// Sets the machine's time zone for the life of the object (TZ and the C library), and puts the
// previous one back.
class MachineZone {
public:
    explicit MachineZone(const char *zone);
    ~MachineZone();

private:
    bool m_had;
    QByteArray m_previous;
};

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);
QString sha256OfFile(const QString &path);
// Runs SQL statements on an SQLite file (made when missing); false with the message on failure.
bool execSql(const QString &path, const QString &sql, QString *message = nullptr);
// Statements that turn a Diving Log logbook of the current schema into one of the oldest version
// the upgrade knows: without the columns and the table its first step adds, at 4.0.0.5.
QString olderLogbookStatements();
// A copy of a shared fixture in the folder (writable); empty when the fixture is absent.
QString copyFixture(const QString &relativePath, const QString &folder, const QString &name = QString());

// A seeded pseudo-random generator for damaged-input tests (the same bytes on every run).
class SeededRandom {
public:
    explicit SeededRandom(quint32 seed) : m_state(seed ? seed : 1) {}
    quint32 next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    quint32 below(quint32 limit) { return limit ? next() % limit : 0; }

private:
    quint32 m_state;
};

}

#pragma once

// Shared pieces of the interchange tests: a logbook store with a main context, and a recording
// export host.

#include "download/THImportHost.h"
#include "interchange/THExportHost.h"
#include "platform/store/THManagedObjectContext.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

class THDive;
class THExporter;
class THImporter;

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace THInterchangeTest {

QString outcomeName(THExportOutcome outcome);

// Records every host call, in order, as "<call>:<argument>". The completions record
// "<kind>Done:<count>:<outcome>".
class RecordingExportHost : public QObject, public THExportHost {
public:
    void didStartExporting() override { calls.append(QStringLiteral("start")); }
    void updateProgressBar(const QString &text) override { calls.append(QStringLiteral("progress:") + text); }
    void loadPrintView(const QString &path) override { calls.append(QStringLiteral("printView:") + path); }
    void showExportError(const QString &title, const QString &message) override
    {
        calls.append(QStringLiteral("error:") + title);
        errorMessages.append(message);
    }
    void xmlDidFinishExporting(quint64 n, THExportOutcome o) override { done("xml", n, o); }
    void udcfDidFinishExporting(quint64 n, THExportOutcome o) override { done("udcf", n, o); }
    void csvDidFinishExporting(quint64 n, THExportOutcome o) override { done("csv", n, o); }
    void uddfDidFinishExporting(quint64 n, THExportOutcome o) override { done("uddf", n, o); }
    void danDidFinishExporting(quint64 n, THExportOutcome o) override { done("dan", n, o); }
    void pdfDidFinishExporting(quint64 n, THExportOutcome o) override { done("pdf", n, o); }
    void exporterDidFinish(THExportOutcome o) override { done("exporter", 0, o); }

    // Waits (running the event loop) for the completion; false when it does not come in time.
    bool waitForCompletion(int timeoutMs = 20000);

    QStringList calls;
    QStringList errorMessages;
    int completions = 0;
    quint64 count = 0;
    THExportOutcome outcome = THExportOutcome::Written;

private:
    void done(const char *kind, quint64 n, THExportOutcome o)
    {
        calls.append(QStringLiteral("%1Done:%2:%3").arg(QLatin1String(kind)).arg(n).arg(outcomeName(o)));
        ++completions;
        count = n;
        outcome = o;
    }
};

// Records every import host call, in order, as "<call>:<argument>", and merges saves into the
// given main context.
class RecordingImportHost : public QObject, public THImportHost {
public:
    explicit RecordingImportHost(THManagedObjectContext *mainContext = nullptr) : m_main(mainContext) {}
    void updateStatusBarLabelWithString(const QString &text) override { record("status", text); }
    void updateImportProgress(quint64 count) override { record("progress", QString::number(count)); }
    void postProcessDives(const QList<THManagedObjectID> &dives) override
    {
        record("postProcess", QString::number(dives.size()));
    }
    void importComplete(quint64 newDives) override { end("complete", QString::number(newDives)); }
    void importCancelled() override { end("cancelled", QString()); }
    void raiseImportError(const QString &message) override { end("error", message); }
    void raiseImportNotice(const QString &message) override { end("notice", message); }
    void showError(const QString &message) override { record("showError", message); }
    void mergeChanges(const THSaveChanges &changes) override
    {
        if (m_main)
            m_main->mergeChangesFromContextDidSave(changes);
        record("merge", QString::number(changes.inserted.size()));
    }
    bool isImporting() const override { return !ended; }

    QStringList callsOf(const QString &kind) const;
    // The one end call ("complete:3", "error:..."); empty while none came.
    QString endCall() const;

    QStringList calls;
    bool ended = false;

private:
    void record(const char *kind, const QString &argument)
    {
        calls.append(QLatin1String(kind) + QLatin1Char(':') + argument);
    }
    void end(const char *kind, const QString &argument)
    {
        record(kind, argument);
        ended = true;
    }
    THManagedObjectContext *m_main;
};

// A fresh logbook store (in its own temporary folder, also the data location) with a main
// context; the setting "units" metric and the import mode "only new dives".
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    THManagedObjectContext &context() { return *m_context; }
    const THPersistentStoreCoordinatorPtr &coordinator() const { return m_coordinator; }
    // A new Dive in the main context with the identifier and a start, not saved.
    THDive *newDive(const QString &identifier, const QDateTime &start);
    void save();
    // Runs an export to its completion.
    bool runExport(const std::function<void()> &start, RecordingExportHost &host);
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QByteArray readFile(const QString &path);
    // A second, empty logbook to import into (made on first use), and a new main-queue context on
    // it for looking at what arrived.
    const THPersistentStoreCoordinatorPtr &importCoordinator();
    std::unique_ptr<THManagedObjectContext> importedContext();
    // Runs the importer (configured by the caller) on its thread to its end report; the host's
    // end call comes back, empty when it did not end in time.
    QString runImport(const std::shared_ptr<THImporter> &importer, RecordingImportHost &host,
                      const THPersistentStoreCoordinatorPtr &into);
    // Checks a written XML file with xmllint --noout (when the tool is installed).
    static void expectWellFormed(const QString &path);
    // Checks a UDDF file with xmllint against the published UDDF 3.2 schema of the shared
    // fixtures (when both are here).
    static void expectValidUDDF(const QString &path);

    // The fixture logbook: three dives covering site with and without position, no site, diver
    // and none, tags, types, buddies, gear, two tank rows, all six sample values, a bookmark and
    // a photo event, notes with markup characters and "]]>", absent temperatures and depths.
    // Saved; the ids in date order.
    QList<THManagedObjectID> buildFixtureLogbook();
    static void writeFile(const QString &path, const QByteArray &bytes);

    QTemporaryDir m_dir;
    QByteArray m_previousDataHome;
    THPersistentStoreCoordinatorPtr m_coordinator;
    THPersistentStoreCoordinatorPtr m_importCoordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
};

}

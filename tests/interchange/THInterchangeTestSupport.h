#pragma once

// Shared pieces of the interchange tests: a logbook store with a main context, and a recording
// export host.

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
    void xmlDidFinishExporting(quint64 count, THExportOutcome outcome) override { done("xml", count, outcome); }
    void udcfDidFinishExporting(quint64 count, THExportOutcome outcome) override { done("udcf", count, outcome); }
    void csvDidFinishExporting(quint64 count, THExportOutcome outcome) override { done("csv", count, outcome); }
    void uddfDidFinishExporting(quint64 count, THExportOutcome outcome) override { done("uddf", count, outcome); }
    void danDidFinishExporting(quint64 count, THExportOutcome outcome) override { done("dan", count, outcome); }
    void pdfDidFinishExporting(quint64 count, THExportOutcome outcome) override { done("pdf", count, outcome); }
    void exporterDidFinish(THExportOutcome outcome) override { done("exporter", 0, outcome); }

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

// A fresh logbook store (in its own temporary folder, also the data location) with a main
// context; the setting "units" metric.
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
    static void writeFile(const QString &path, const QByteArray &bytes);

    QTemporaryDir m_dir;
    QByteArray m_previousDataHome;
    THPersistentStoreCoordinatorPtr m_coordinator;
    std::unique_ptr<THManagedObjectContext> m_context;
};

}

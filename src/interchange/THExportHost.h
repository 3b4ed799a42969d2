#pragma once

#include <QString>
#include <QtGlobal>

// How an export job ended.
enum class [[nodiscard]] THExportOutcome{
    Written, // the file is complete at the target path
    Failed, // the file could not be written; the error alert came first; an earlier file at the
            // target path is untouched
    Cancelled, // cancel() stopped the job before its end; an earlier file at the path is untouched
};

// What an export job tells the view that started it (the content view base implements the
// first three; the view that started the job implements the completion it expects).
//
// Every call arrives on the GUI thread, queued and in the order sent: didStartExporting first,
// then the progress texts, then (for a failed write) showExportError, then exactly one
// completion. The job never waits for the host, except for showExportError, which it lets finish
// before it sends the completion.
//
// A host that is also a QObject gets no further calls once it is destroyed; any other host must
// outlive the job.
class THExportHost {
public:
    virtual ~THExportHost() = default;

    // The job started: "Exporting..." in the status line, the progress indicator running.
    virtual void didStartExporting() = 0;
    // A progress text for the status line ("Exporting 2 of 3" and the like).
    virtual void updateProgressBar(const QString &text) = 0;
    // PDF reports: the finished file, to be shown in the print view; the indicator stops.
    virtual void loadPrintView(const QString &path) = 0;

    // A failed write: a modal alert with the title, the message and an "Ok" button. The default
    // shows it through the installed interface host (THUtilities::interfaceHost) and logs it.
    virtual void showExportError(const QString &title, const QString &message);

    // Completions: exactly one per job, sent last. count is the number of items written into
    // the file (dives skipped because they left the logbook during the job do not count); it is
    // 0 unless the outcome is Written. The defaults do nothing.
    virtual void xmlDidFinishExporting(quint64 count, THExportOutcome outcome);
    virtual void udcfDidFinishExporting(quint64 count, THExportOutcome outcome);
    virtual void csvDidFinishExporting(quint64 count, THExportOutcome outcome);
    virtual void uddfDidFinishExporting(quint64 count, THExportOutcome outcome);
    // For DAN DL7 the count is the number of dives written into group files.
    virtual void danDidFinishExporting(quint64 count, THExportOutcome outcome);
    // Dive log and dive summary PDFs.
    virtual void pdfDidFinishExporting(quint64 count, THExportOutcome outcome);
    // Gear list and certification card PDFs.
    virtual void exporterDidFinish(THExportOutcome outcome);
};

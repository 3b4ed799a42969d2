#pragma once

#include "app/THViewController.h"

#include <QListWidget>
#include <QPdfView>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <memory>

class QPdfDocument;
class QPrinter;
class THPDFExporter;

// The print preview: a PDF file written by a report, shown page by page beside a column of page
// thumbnails, and printed as a whole on request. A report's own file is printed as the report
// draws it (text and lines as such, not pictures of the pages): the report that wrote it draws
// its pages again on the printer.
class THViewControllerPrint : public THViewController {
    Q_OBJECT
public:
    THViewControllerPrint();
    ~THViewControllerPrint() override;

    // Shows the PDF at path (scaled to fit the view). A file that cannot be opened leaves the
    // preview empty. The report that has just written the file is kept for printing it.
    void setFilename(const QString &path);
    // The report that drew the shown file (null for a file from elsewhere).
    THPDFExporter *report() const { return m_report.get(); }
    QString filename() const { return m_filename; }
    // The shown document (null when none could be opened).
    QPdfDocument *document() const;
    QPdfView *pdfView() const { return m_pdfView; }
    QListWidget *thumbnailView() const { return m_thumbnails; }

    // Asks for a printer in the desktop's print dialog (a real printer or a file) and prints the
    // shown document on it. The preview's Print button and Ctrl+P call it.
    void printFile();
    void printData() override { printFile(); }
    // Prints every page of the shown document on printer, each page turned to the paper's
    // orientation and scaled to fit the printable area: drawn by its report where it has one,
    // else as pictures of the pages. False when there is nothing to print, the printer cannot
    // be started or the diver cancelled.
    bool printDocument(QPrinter &printer);
    // What asks for the printer: the print dialog by default. It sets the printer up and answers
    // whether to print. Tests put one of their own in its place.
    using PrinterChooser = std::function<bool(QPrinter &printer, QWidget *parent)>;
    static void setPrinterChooser(PrinterChooser chooser);
    QPushButton *printButton() const { return m_printButton; }
    // A file without its report is printed as images of its pages, rendered at most at this
    // resolution (dots per inch), whatever the printer's: one at a printer's full resolution
    // would take hundreds of megabytes.
    static constexpr int kMaximumRenderResolution = 300;

protected:
    QWidget *loadView() override;

private:
    void fillThumbnails();
    void updatePrintButton();
    bool printReport(QPrinter &printer);
    bool printPageImages(QPrinter &printer);

    QString m_filename;
    std::shared_ptr<THPDFExporter> m_report;
    QPdfDocument *m_document = nullptr;
    QPointer<QPdfView> m_pdfView;
    QPointer<QListWidget> m_thumbnails;
    QPointer<QPushButton> m_printButton;
    bool m_printing = false;
};

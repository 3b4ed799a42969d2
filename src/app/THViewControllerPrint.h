#pragma once

#include "app/THViewController.h"

#include <QListWidget>
#include <QPdfView>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>

class QPdfDocument;
class QPrinter;

// The print preview: a PDF file written by a report, shown page by page beside a column of page
// thumbnails, and printed as a whole on request.
class THViewControllerPrint : public THViewController {
    Q_OBJECT
public:
    THViewControllerPrint();
    ~THViewControllerPrint() override;

    // Shows the PDF at path (scaled to fit the view). A file that cannot be opened leaves the
    // preview empty.
    void setFilename(const QString &path);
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
    // orientation and scaled to fit the printable area. False when there is nothing to print
    // or the printer cannot be started.
    bool printDocument(QPrinter &printer);
    // What asks for the printer: the print dialog by default. It sets the printer up and answers
    // whether to print. Tests put one of their own in its place.
    using PrinterChooser = std::function<bool(QPrinter &printer, QWidget *parent)>;
    static void setPrinterChooser(PrinterChooser chooser);
    QPushButton *printButton() const { return m_printButton; }
    // Pages are rendered at most at this resolution (dots per inch), whatever the printer's: a
    // page is an image, and one at a printer's full resolution would take hundreds of megabytes.
    static constexpr int kMaximumRenderResolution = 300;

protected:
    QWidget *loadView() override;

private:
    void fillThumbnails();
    void updatePrintButton();

    QString m_filename;
    QPdfDocument *m_document = nullptr;
    QPointer<QPdfView> m_pdfView;
    QPointer<QListWidget> m_thumbnails;
    QPointer<QPushButton> m_printButton;
    bool m_printing = false;
};

#pragma once

#include "app/THViewController.h"

#include <QListWidget>
#include <QPdfView>
#include <QPointer>
#include <QString>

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

    // Asks for a printer and prints the shown document on it.
    void printFile();
    void printData() override { printFile(); }
    // Prints every page of the shown document on printer, each page turned to the paper's
    // orientation and scaled to fit the printable area. False when there is nothing to print
    // or the printer cannot be started.
    bool printDocument(QPrinter &printer);

protected:
    QWidget *loadView() override;

private:
    void fillThumbnails();

    QString m_filename;
    QPdfDocument *m_document = nullptr;
    QPointer<QPdfView> m_pdfView;
    QPointer<QListWidget> m_thumbnails;
};

/*
 * Shows a PDF file beside a column of page thumbnails and sends it to a printer. setFilename()
 * loads the file, takes the report that goes with it, if any, and refreshes the thumbnails and the
 * button. printFile() asks for a printer and hands it to printDocument(), which lets the report
 * draw again when there is one and prints page images otherwise. These steps ask document()
 * whether there is something to show or print, so a failed load turns them all into no-ops.
 */
#include "THViewControllerPrint.h"

#include "app/THWindowController.h"
#include "interchange/THExportHost.h"
#include "interchange/THPDFExporter.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {
// In pixels: the icon box comes to 110 by 165, and the column may be dragged between 140 and 220
// wide.
const int kThumbnailWidth = 110;

bool runPrintDialog(QPrinter &printer, QWidget *parent)
{
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(THLocalized(QStringLiteral("PrintDialogTitle")));
    return dialog.exec() == QDialog::Accepted;
}

// The chooser is shared by all previews. Being a static inside the function, it is set up on first
// use and does not depend on the start-up order of other globals.
THViewControllerPrint::PrinterChooser &printerChooser()
{
    static THViewControllerPrint::PrinterChooser chooser = runPrintDialog;
    return chooser;
}

}

void THViewControllerPrint::setPrinterChooser(PrinterChooser chooser)
{
    // An empty function brings the print dialog back, so printFile() can call the stored chooser
    // without testing it.
    printerChooser() = chooser ? std::move(chooser) : PrinterChooser(runPrintDialog);
}

THViewControllerPrint::THViewControllerPrint()
{
    setTitle(THLocalized(QStringLiteral("Print Preview")));
    // Created here and not in loadView(), because document() reads its status even when no page
    // has been built. The controller owns it as its parent.
    m_document = new QPdfDocument(this);
}

THViewControllerPrint::~THViewControllerPrint() = default;

QWidget *THViewControllerPrint::loadView()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("printPreview"));
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The command that sends the shown pages to a printer (or a file) through the print dialog.
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    m_printButton = new QPushButton(THLocalized(QStringLiteral("PrintDocument")));
    m_printButton->setObjectName(QStringLiteral("printButton"));
    m_printButton->setShortcut(QKeySequence::Print);
    m_printButton->setToolTip(QKeySequence(QKeySequence::Print).toString(QKeySequence::NativeText));
    connect(m_printButton, &QPushButton::clicked, this, [this] { printFile(); });
    bar->addStretch(1);
    bar->addWidget(m_printButton);
    outer->addLayout(bar);

    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(layout, 1);
    auto *splitter = new QSplitter(Qt::Horizontal);

    m_thumbnails = new QListWidget;
    m_thumbnails->setObjectName(QStringLiteral("printThumbnails"));
    m_thumbnails->setViewMode(QListView::IconMode);
    m_thumbnails->setFlow(QListView::TopToBottom);
    m_thumbnails->setWrapping(false);
    m_thumbnails->setMovement(QListView::Static);
    m_thumbnails->setIconSize(QSize(kThumbnailWidth, kThumbnailWidth * 3 / 2));
    m_thumbnails->setMinimumWidth(kThumbnailWidth + 30);
    m_thumbnails->setMaximumWidth(kThumbnailWidth * 2);

    m_pdfView = new QPdfView(nullptr);
    m_pdfView->setObjectName(QStringLiteral("printPdfView"));
    m_pdfView->setPageMode(QPdfView::PageMode::MultiPage);
    m_pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_pdfView->setDocument(m_document);

    // Choosing a thumbnail shows its page.
    connect(m_thumbnails, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when the list has no current item, as after clear(). The present zoom
        // factor is handed on so that the jump does not change the scale.
        if (row >= 0 && m_pdfView && row < m_document->pageCount())
            m_pdfView->pageNavigator()->jump(row, QPointF(), m_pdfView->zoomFactor());
    });

    splitter->addWidget(m_thumbnails);
    splitter->addWidget(m_pdfView);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter);
    fillThumbnails();
    updatePrintButton();
    return page;
}

void THViewControllerPrint::updatePrintButton()
{
    if (m_printButton)
        m_printButton->setEnabled(document() && m_document->pageCount() > 0);
}

QPdfDocument *THViewControllerPrint::document() const
{
    // The object itself exists from the constructor on; callers get it only once a file has loaded
    // completely, and null before that or after a failure.
    return m_document->status() == QPdfDocument::Status::Ready ? m_document : nullptr;
}

void THViewControllerPrint::setFilename(const QString &path)
{
    m_filename = path;
    // Replaces the report of the file shown before. Null is a normal answer: printDocument() then
    // prints images of the pages.
    m_report = THPDFExporter::takeShownReport(path);
    // Called for its effect, not its result: the widgets have to exist before they are filled
    // below.
    view();
    m_document->close();
    const QPdfDocument::Error error = m_document->load(path);
    if (error != QPdfDocument::Error::None) {
        THLog(QStringLiteral("[Print] Could not open %1 (error %2)").arg(path).arg(int(error)));
        // Closing leaves the document without a file, so the refresh below empties the thumbnails
        // and disables the button.
        m_document->close();
    }
    // Scaling is turned off and on again so that the new document is fitted afresh.
    if (m_pdfView) {
        m_pdfView->setZoomMode(QPdfView::ZoomMode::Custom);
        m_pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    }
    fillThumbnails();
    updatePrintButton();
    // Return prints what was just made.
    if (m_printButton && m_printButton->isEnabled())
        m_printButton->setFocus();
}

void THViewControllerPrint::fillThumbnails()
{
    if (!m_thumbnails)
        return;
    m_thumbnails->clear();
    if (!document())
        return;
    for (int page = 0; page < m_document->pageCount(); ++page) {
        const QSizeF points = m_document->pagePointSize(page);
        // Also keeps the division below from meeting a width of zero.
        if (points.isEmpty())
            continue;
        // The height follows the page's proportions: 595 by 842 points gives 110 by 155 pixels. A
        // very wide page still gets one row of pixels.
        const QSize size(kThumbnailWidth, qMax(1, int(kThumbnailWidth * points.height() / points.width())));
        auto *item =
            new QListWidgetItem(QIcon(QPixmap::fromImage(m_document->render(page, size))), QString::number(page + 1));
        m_thumbnails->addItem(item);
    }
}

namespace {

// The report's side of a print: its progress in the dialog, whose Cancel stops it.
class PrintProgress : public THExportHost {
public:
    // Both are held by reference, so the dialog and the report must outlive this object;
    // printReport() keeps it on its stack beside them.
    PrintProgress(QProgressDialog &dialog, THPDFExporter &report) : m_dialog(dialog), m_report(report) {}
    void didStartExporting() override {}
    void updateProgressBar(const QString &) override
    {
        // Stops one short of the maximum, because a QProgressDialog that reaches it resets and
        // hides itself. With three objects the maximum is 4 and the bar waits at 3. For a modal
        // dialog setValue() also handles events, which is how a click on Cancel is noticed by the
        // test that follows.
        m_dialog.setValue(std::min(m_dialog.value() + 1, m_dialog.maximum() - 1));
        if (m_dialog.wasCanceled())
            m_report.cancel();
    }
    void loadPrintView(const QString &) override {}
    void showExportError(const QString &, const QString &message) override
    {
        THLog(QStringLiteral("[Print] %1").arg(message));
    }

private:
    QProgressDialog &m_dialog;
    THPDFExporter &m_report;
};

}

bool THViewControllerPrint::printDocument(QPrinter &printer)
{
    QPdfDocument *pdf = document();
    if (!pdf || pdf->pageCount() == 0)
        return false;
    return m_report ? printReport(printer) : printPageImages(printer);
}

bool THViewControllerPrint::printReport(QPrinter &printer)
{
    QProgressDialog progress(THLocalized(QStringLiteral("Printing")), THLocalized(QStringLiteral("Cancel")), 0,
                             int(std::max<qsizetype>(1, m_report->options().objectIds.size()) + 1),
                             view() ? view()->window() : nullptr);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // The report measures and draws in points; the printer takes them as its unit for the run.
    const int resolution = printer.resolution();
    printer.setResolution(72);
    PrintProgress host(progress, *m_report);
    const bool drawn = m_report->drawReportOn(printer, &host, [&printer] { printer.abort(); });
    // printFile() uses the same printer again, so a resolution left at 72 would carry over to the
    // next print.
    printer.setResolution(resolution);
    progress.setValue(progress.maximum());
    return drawn && !m_report->isCancelled() && printer.printerState() != QPrinter::Error;
}

bool THViewControllerPrint::printPageImages(QPrinter &printer)
{
    QPdfDocument *pdf = document();
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Each page goes out as an image of at most kMaximumRenderResolution dots per inch, drawn
    // scaled to the printer's resolution.
    const int printerResolution = printer.resolution() > 0 ? printer.resolution() : 72;
    // At 1200 dots per inch the scale is 0.25, so a page 4000 dots wide is rendered 1000 pixels
    // wide and stretched when drawn. At 300 or less it is 1.
    const double renderScale = std::min(1.0, double(kMaximumRenderResolution) / printerResolution);
    QProgressDialog progress(THLocalized(QStringLiteral("Printing")), THLocalized(QStringLiteral("Cancel")), 0,
                             pdf->pageCount(), view() ? view()->window() : nullptr);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    bool cancelled = false;
    for (int page = 0; page < pdf->pageCount(); ++page) {
        progress.setValue(page);
        if (progress.wasCanceled()) {
            cancelled = true;
            break;
        }
        // QPainter::begin() has already opened the first page, so a new one is asked for from the
        // second on.
        if (page > 0 && !printer.newPage())
            break;
        const QRectF area = printer.pageRect(QPrinter::DevicePixel);
        QSizeF points = pdf->pagePointSize(page);
        if (points.isEmpty() || area.isEmpty())
            continue;
        // A landscape page on portrait paper (or the reverse) is turned a quarter.
        const bool rotate = (points.width() > points.height()) != (area.width() > area.height());
        // A page of 800 by 600 on an area of 3000 by 4200 is turned: the target becomes 4200 by
        // 3000 and the page fits as 4000 by 3000, which covers 3000 by 4000 once rotated.
        const QSizeF target = rotate ? QSizeF(area.height(), area.width()) : area.size();
        const QSizeF fitted = points.scaled(target, Qt::KeepAspectRatio);
        const QImage image = pdf->render(page, (fitted * renderScale).toSize());
        if (image.isNull())
            continue;
        painter.save();
        // Drawing around the middle of the area keeps the page centred with or without the turn;
        // save() and restore() keep one page's transform off the next.
        painter.translate(area.width() / 2, area.height() / 2);
        if (rotate)
            painter.rotate(90);
        painter.drawImage(QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), image);
        painter.restore();
    }
    // Reaching the maximum resets the dialog and its cancelled state, which is why the loop keeps
    // its own flag.
    progress.setValue(pdf->pageCount());
    if (cancelled)
        printer.abort();
    painter.end();
    return !cancelled && printer.printerState() != QPrinter::Error;
}

void THViewControllerPrint::printFile()
{
    // The pages go out one by one with the events handled between them: a second Print
    // meanwhile is not started.
    if (!document() || m_document->pageCount() == 0 || m_printing)
        return;
    // Set back on each way out, and held while the chooser runs as well, since a dialog handles
    // events too.
    const QScopedValueRollback<bool> printing(m_printing, true);
    // One printer for the application's life: the dialog offers the choices made last time.
    static QPrinter *sharedPrinter = new QPrinter(QPrinter::HighResolution);
    QWidget *parent = view() ? view()->window() : nullptr;
    if (!printerChooser()(*sharedPrinter, parent))
        return;
    if (printDocument(*sharedPrinter)) {
        if (windowController())
            windowController()->updateStatusBarLabelWithString(
                THLocalized(QStringLiteral("PrintSent")).arg(m_document->pageCount()));
        return;
    }
    // An aborted print was stopped on purpose, so it ends without an error message.
    if (sharedPrinter->printerState() == QPrinter::Aborted)
        return;
    THLog(QStringLiteral("[Print] Printing %1 failed").arg(m_filename));
    if (windowController())
        windowController()->showError(THLocalized(QStringLiteral("PrintFailed")));
}

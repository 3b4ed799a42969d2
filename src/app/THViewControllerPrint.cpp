#include "THViewControllerPrint.h"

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
#include <QSplitter>
#include <QWidget>

namespace {
const int kThumbnailWidth = 110;
}

THViewControllerPrint::THViewControllerPrint()
{
    setTitle(THLocalized(QStringLiteral("Print Preview")));
    m_document = new QPdfDocument(this);
}

THViewControllerPrint::~THViewControllerPrint() = default;

QWidget *THViewControllerPrint::loadView()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("printPreview"));
    auto *layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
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
        if (row >= 0 && m_pdfView && row < m_document->pageCount())
            m_pdfView->pageNavigator()->jump(row, QPointF(), m_pdfView->zoomFactor());
    });

    splitter->addWidget(m_thumbnails);
    splitter->addWidget(m_pdfView);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter);
    fillThumbnails();
    return page;
}

QPdfDocument *THViewControllerPrint::document() const
{
    return m_document->status() == QPdfDocument::Status::Ready ? m_document : nullptr;
}

void THViewControllerPrint::setFilename(const QString &path)
{
    m_filename = path;
    view();
    m_document->close();
    const QPdfDocument::Error error = m_document->load(path);
    if (error != QPdfDocument::Error::None) {
        THLog(QStringLiteral("[Print] Could not open %1 (error %2)").arg(path).arg(int(error)));
        m_document->close();
    }
    // Scaling is turned off and on again so that the new document is fitted afresh.
    if (m_pdfView) {
        m_pdfView->setZoomMode(QPdfView::ZoomMode::Custom);
        m_pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    }
    fillThumbnails();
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
        if (points.isEmpty())
            continue;
        const QSize size(kThumbnailWidth, qMax(1, int(kThumbnailWidth * points.height() / points.width())));
        auto *item = new QListWidgetItem(QIcon(QPixmap::fromImage(m_document->render(page, size))),
                                         QString::number(page + 1));
        m_thumbnails->addItem(item);
    }
}

bool THViewControllerPrint::printDocument(QPrinter &printer)
{
    QPdfDocument *pdf = document();
    if (!pdf || pdf->pageCount() == 0)
        return false;
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    for (int page = 0; page < pdf->pageCount(); ++page) {
        if (page > 0)
            printer.newPage();
        const QRectF area = printer.pageRect(QPrinter::DevicePixel);
        QSizeF points = pdf->pagePointSize(page);
        if (points.isEmpty() || area.isEmpty())
            continue;
        // A landscape page on portrait paper (or the reverse) is turned a quarter.
        const bool rotate = (points.width() > points.height()) != (area.width() > area.height());
        const QSizeF target = rotate ? QSizeF(area.height(), area.width()) : area.size();
        const QSizeF fitted = points.scaled(target, Qt::KeepAspectRatio);
        const QImage image = pdf->render(page, fitted.toSize());
        painter.save();
        painter.translate(area.width() / 2, area.height() / 2);
        if (rotate)
            painter.rotate(90);
        painter.drawImage(QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), image);
        painter.restore();
    }
    painter.end();
    return true;
}

void THViewControllerPrint::printFile()
{
    if (!document())
        return;
    static QPrinter *sharedPrinter = new QPrinter(QPrinter::HighResolution);
    QPrintDialog dialog(sharedPrinter, view() ? view()->window() : nullptr);
    if (dialog.exec() == QDialog::Accepted)
        printDocument(*sharedPrinter);
}

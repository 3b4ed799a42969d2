#pragma once

#include "interchange/THExporter.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class QPagedPaintDevice;
class QPainter;
class QPdfWriter;
class QSaveFile;

// The base of the PDF reports: pages of 1748 by 2480 points (72 dpi, no margins) written into a
// temporary file that replaces the target only when the report is complete. The drawing helpers
// take the reports' page coordinates, whose origin is the lower-left corner with y growing
// upwards, and turn them into the painter's.
//
// The fonts are Helvetica, Helvetica Bold and Courier as the system's font configuration resolves
// them (fonts-urw-base35 gives metric-compatible faces).
class THPDFExporter : public THExporter {
public:
    static constexpr double pageWidth = 1748;
    static constexpr double pageHeight = 2480;
    // The setting holding the web address printed in the footer.
    static inline const QString footerAddressSetting = QStringLiteral("pdfExportFooterAddress");

    THPDFExporter();
    ~THPDFExporter() override;

    // Set on the host's thread before the start.
    bool notify() const { return m_notify; }
    void setNotify(bool notify) { m_notify = notify; }
    bool createBlank() const { return m_createBlank; }
    void setCreateBlank(bool blank) { m_createBlank = blank; }
    // Running totals of dive time: diver display name -> dive key -> seconds.
    const QHash<QString, QVariantMap> &durations() const { return m_durations; }
    void setDurations(const QHash<QString, QVariantMap> &durations) { m_durations = durations; }
    // Or worked out on the report's thread, from its own context, before the first page (for a
    // long list, their read of every listed dive would hold the window): once, then kept.
    using DurationsSource = std::function<QHash<QString, QVariantMap>(THManagedObjectContext &)>;
    void setDurationsSource(DurationsSource source) { m_durationsSource = std::move(source); }

    // Starts the report (see THExporter); returns at once.
    bool exportPDFWithFilename(const QString &filename, const QList<THManagedObjectID> &objectIds);

    // Draws the last report's pages again on device (a printer) in place of its file, as they
    // were drawn into the file: text and lines as such, each page scaled to the device's page and
    // turned where their orientations differ. The device's unit must be the point (72 dpi), the
    // report's own. Runs the report on the calling thread, reading the logbook through a context
    // of its own; host (null: none) is told the progress and may cancel. abandon runs before the
    // device is let go when the drawing failed or was cancelled (a printer drops the job). False
    // then, or when the report runs already.
    bool drawReportOn(QPagedPaintDevice &device, THExportHost *host, const std::function<void()> &abandon = {});
    // The report whose file the print view is showing, handed over once to the print view while
    // it loads the file at path (null for any other file).
    static std::shared_ptr<THPDFExporter> takeShownReport(const QString &path);

    // The fonts of the reports at a size in points.
    static QFont helvetica(double size);
    static QFont helveticaBold(double size);
    static QFont courier(double size);
    // The advance width of the text in the font.
    static double getLengthOfText(const QString &text, const QFont &font);

protected:
    bool openOutput(Job &job, QString *error) override;
    bool closeOutput(Job &job, QString *error) override;
    void discardOutput(Job &job) override;
    // The completion of a finished report: the print view shows its file and keeps the report,
    // to print its pages as they were drawn.
    void showInPrintView(THExportHost &host);
    // "ErrorWritingPDF" with the file system's description.
    QString errorTitle() const override;
    QString errorMessage(const QString &detail) const override;

    // ---- For the report classes (job thread) --------------------------------------------------

    QPainter &painter() { return *m_painter; }
    // Begins a page (the first call uses the page the writer opened).
    void beginPage();
    bool pageOpen() const { return m_pageOpen; }
    // Page coordinates (lower-left origin) to the painter's.
    static QPointF toDevice(double x, double y) { return {x, pageHeight - y}; }
    static QRectF toDevice(const QRectF &r) { return {r.x(), pageHeight - r.y() - r.height(), r.width(), r.height()}; }

    // The text with its baseline starting at (x, y).
    void drawText(const QString &text, double x, double y, const QFont &font);
    // The text laid out in the rectangle, wrapped (and broken at its line breaks), from its top.
    // The number of characters that fitted comes back (the text's length when all of it did).
    qsizetype fitText(const QString &text, const QRectF &rect, const QFont &font,
                      Qt::Alignment alignment = Qt::AlignLeft);
    // The text centred in the rectangle at the font's size, or smaller (down to minimumSize) so
    // that all of it fits, wrapped when one line is too short; never left out.
    void fitTextShrinking(const QString &text, const QRectF &rect, QFont font, double minimumSize);
    // A filled black rectangle.
    void fillRect(const QRectF &rect);
    // A filled five-pointed star in the box with its lower-left corner at (x, y).
    void drawStar(double x, double y, double width, double height);
    // A box with rounded corners (oval 25); shaded boxes are filled black at alpha 0.025.
    void drawBox(const QRectF &rect, bool shaded);
    // The image fitted into a side-by-side square whose top edge is at y + side / 2 (see the
    // report layouts); a null image draws the "no image" placeholder.
    void drawImage(const QImage &image, double x, double y, double side, bool roundedCorners);
    // "Thalvon <version> - <web address>" in Helvetica Bold 30 with its baseline at (x, y); a
    // negative x centres it on the page.
    void drawFooter(double x, double y);
    // An image read from a file through the bounded image reader; null when it cannot be read.
    static QImage loadImage(const QString &path);
    // The placeholder drawn for a missing picture, with a caption.
    static QImage placeholderImage(const QString &caption, const QSize &size);

    // The ids of the job's items that still exist, ordered by less (for reports that sort their
    // items); the context is emptied afterwards.
    QList<THManagedObjectID> sortedItems(Job &job,
                                         const std::function<bool(THManagedObject &, THManagedObject &)> &less);
    // The page count so far.
    int pageCount() const { return m_pages; }

private:
    bool m_notify = false;
    bool m_createBlank = false;
    QHash<QString, QVariantMap> m_durations;
    DurationsSource m_durationsSource;
    std::unique_ptr<QSaveFile> m_file;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<QPainter> m_painter;
    // The device drawReportOn draws on (null: the file), and what it runs when giving up.
    QPagedPaintDevice *m_printDevice = nullptr;
    std::function<void()> m_abandon;
    bool m_printed = false;
    bool m_pageOpen = false;
    int m_pages = 0;
};

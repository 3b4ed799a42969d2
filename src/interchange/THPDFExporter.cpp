/*
 * Writes the pages drawn by the report classes into a PDF file, or draws them again on a paged
 * device such as a printer. Output is set up in openOutput, pages start in beginPage, and
 * closeOutput or discardOutput ends the run; m_printDevice tells each of them which target is in
 * use. The drawing helpers share m_painter, which for a file does not exist until the first
 * beginPage, so a page must be begun before anything is drawn. A finished report can also pass
 * through a single shared slot to the print view, which may then keep it for printing.
 */
#include "THPDFExporter.h"

#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "util/THImageUtils.h"
#include "util/THUtilities.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>
#include "platform/store/THManagedObjectContext.h"

THPDFExporter::THPDFExporter() = default;
THPDFExporter::~THPDFExporter() = default;

bool THPDFExporter::exportPDFWithFilename(const QString &filename, const QList<THManagedObjectID> &objectIds)
{
    return startExport(filename, objectIds, m_notify);
}

namespace {

// The report handed from its completion to the print view that loads its file (GUI thread).
struct ShownReport {
    QString path;
    std::shared_ptr<THPDFExporter> report;
};

// One slot serves the whole program and has no lock, so it may be touched from the GUI thread
// alone.
ShownReport &shownReport()
{
    static ShownReport shown;
    return shown;
}

}

void THPDFExporter::showInPrintView(THExportHost &host)
{
    ShownReport &shown = shownReport();
    // The slot has to be filled before loadPrintView: takeShownReport finds the report only while
    // that call runs, and asks for the same path. A view that asks later gets null.
    shown.path = options().filename;
    shown.report = std::static_pointer_cast<THPDFExporter>(shared_from_this());
    host.loadPrintView(options().filename);
    // Not taken by a print view: nothing keeps it.
    shown = ShownReport();
}

std::shared_ptr<THPDFExporter> THPDFExporter::takeShownReport(const QString &path)
{
    ShownReport &shown = shownReport();
    if (!shown.report || shown.path != path)
        return nullptr;
    // Moving the pointer out and emptying the slot makes the handover happen once; a second call
    // for the same path returns null.
    std::shared_ptr<THPDFExporter> report = std::move(shown.report);
    shown = ShownReport();
    return report;
}

bool THPDFExporter::drawReportOn(QPagedPaintDevice &device, THExportHost *host, const std::function<void()> &abandon)
{
    if (isRunning())
        return false;
    // The host that started the report has had its completion and may be gone: the print's
    // own host takes its place, and none is kept afterwards.
    setController(host);
    clearCancel();
    m_printDevice = &device;
    m_abandon = abandon;
    // Only closeOutput sets this to true, so a run that fails or is cancelled before it reports
    // false.
    m_printed = false;
    beginExport(options());
    // The device and the callback are valid for this call only. With m_printDevice null again, a
    // later export goes to its file.
    m_printDevice = nullptr;
    m_abandon = nullptr;
    setController(nullptr);
    return m_printed;
}

QFont THPDFExporter::helvetica(double size)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(size);
    return font;
}

QFont THPDFExporter::helveticaBold(double size)
{
    QFont font = helvetica(size);
    font.setBold(true);
    return font;
}

QFont THPDFExporter::courier(double size)
{
    QFont font(QStringLiteral("Courier"));
    // The hint makes the font matching prefer a typewriter face when Courier itself is not
    // installed.
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(size);
    return font;
}

namespace {

// A device of the page's resolution (72 dpi) for measuring text as it is drawn.
QPaintDevice *pageMetricsDevice()
{
    // Each thread measures with an image of its own, so the job thread and the GUI thread share
    // nothing here. 72 / 0.0254 is 2834.6, rounded to 2835 dots per metre, which makes one point
    // measure as one page unit.
    thread_local QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(qRound(72 / 0.0254));
        image.setDotsPerMeterY(qRound(72 / 0.0254));
        return image;
    }();
    return &device;
}

}

double THPDFExporter::getLengthOfText(const QString &text, const QFont &font)
{
    return QFontMetricsF(font, pageMetricsDevice()).horizontalAdvance(text);
}

bool THPDFExporter::openOutput(Job &job, QString *error)
{
    m_pageOpen = false;
    m_pages = 0;
    if (m_durationsSource) {
        // The exchange empties the source before it runs, so a second run of the same report, as
        // through drawReportOn, uses the totals already in m_durations.
        m_durations = std::exchange(m_durationsSource, {})(job.context);
        if (isCancelled())
            return false;
    }
    if (m_printDevice) {
        // For a device the painter starts here, not in beginPage. The first beginPage then finds
        // it in place with m_pages at 0 and draws on the page already open.
        m_painter = std::make_unique<QPainter>();
        if (!m_painter->begin(m_printDevice)) {
            *error = QStringLiteral("The printer could not be started.");
            m_painter.reset();
            return false;
        }
        m_painter->setRenderHint(QPainter::Antialiasing);
        return true;
    }
    m_file = std::make_unique<QSaveFile>(job.options.filename);
    if (job.options.filename.isEmpty() || !m_file->open(QIODevice::WriteOnly)) {
        *error = m_file->errorString();
        m_file.reset();
        return false;
    }
    m_writer = std::make_unique<QPdfWriter>(m_file.get());
    // At 72 dpi one painter unit is one point, so for a file toDevice only has to flip the y axis
    // and nothing is scaled.
    m_writer->setResolution(72);
    m_writer->setPageLayout(QPageLayout(QPageSize(QSizeF(pageWidth, pageHeight), QPageSize::Point),
                                        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    m_writer->setCreator(QStringLiteral("Thalvon"));
    m_pageOpen = false;
    m_pages = 0;
    return true;
}

void THPDFExporter::beginPage()
{
    // Beginning the painter opens the writer's first page. Calling newPage here as well would
    // leave a blank page in front of the report.
    if (!m_painter) {
        m_painter = std::make_unique<QPainter>(m_writer.get());
        m_painter->setRenderHint(QPainter::Antialiasing);
    } else if (m_pages > 0) {
        if (m_printDevice)
            m_printDevice->newPage();
        else
            m_writer->newPage();
    }
    m_pageOpen = true;
    ++m_pages;
    if (m_printDevice) {
        // The page fitted into the device's page, centred, turned a quarter when a portrait page
        // goes onto landscape paper.
        const QSizeF area(m_printDevice->width(), m_printDevice->height());
        const bool turn = area.width() > area.height();
        const QSizeF page = turn ? QSizeF(pageHeight, pageWidth) : QSizeF(pageWidth, pageHeight);
        // On paper of 595 by 842 points the factors are 0.3404 and 0.3395. The smaller one wins,
        // giving a page 842 high and about 593.5 wide, so neither side is cut off.
        const double scale = std::min(area.width() / page.width(), area.height() / page.height());
        // The same painter serves all pages of the device; without the reset each page would be
        // scaled on top of the one before.
        m_painter->resetTransform();
        // These steps act on a point in reverse order: the page's centre moves to the origin, is
        // scaled and perhaps turned there, then moves to the centre of the paper.
        m_painter->translate(area.width() / 2, area.height() / 2);
        if (turn)
            m_painter->rotate(90);
        m_painter->scale(scale, scale);
        m_painter->translate(-pageWidth / 2, -pageHeight / 2);
    }
    // Pen and brush carry over from the previous page, so each page starts from the same state.
    m_painter->setPen(Qt::black);
    m_painter->setBrush(Qt::NoBrush);
}

bool THPDFExporter::closeOutput(Job &, QString *error)
{
    if (m_printDevice) {
        // A missing painter counts as a failed print, and drawReportOn returns this result.
        m_printed = m_painter && m_painter->end();
        m_painter.reset();
        return m_printed;
    }
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
    // The order matters: ending the painter completes the PDF data, the writer that points to the
    // file goes next, and only then is the file committed.
    m_writer.reset();
    if (!m_file)
        return false;
    if (!m_file->commit()) {
        *error = m_file->errorString();
        m_file.reset();
        return false;
    }
    m_file.reset();
    return true;
}

void THPDFExporter::discardOutput(Job &)
{
    // The painter exists only once begin has succeeded, so a device that never started is not
    // abandoned. The callback comes before end(), which would otherwise finish the job as a normal
    // one.
    if (m_printDevice && m_painter && m_abandon)
        m_abandon();
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
    m_writer.reset();
    if (m_file) {
        // The temporary file is dropped and an existing target keeps its old contents.
        m_file->cancelWriting();
        m_file.reset();
    }
}

QList<THManagedObjectID> THPDFExporter::sortedItems(
    Job &job, const std::function<bool(THManagedObject &, THManagedObject &)> &less)
{
    QList<THManagedObject *> objects;
    for (const THManagedObjectID &id : job.options.objectIds) {
        // Reading every item ahead ends at a cancel; the job then stops before its first item.
        if (isCancelled())
            break;
        if (THManagedObject *object = job.context.existingObjectWithID(id))
            objects.append(object);
    }
    // Being stable, the sort leaves items that less treats as equal in the order of the job's
    // list.
    std::stable_sort(objects.begin(), objects.end(),
                     [&](THManagedObject *a, THManagedObject *b) { return less(*a, *b); });
    QList<THManagedObjectID> ids;
    for (THManagedObject *object : objects)
        ids.append(object->objectID());
    // The objects belong to the context, so their ids are copied out before it is emptied; the
    // pointers must not be used after this.
    job.context.reset();
    return ids;
}

void THPDFExporter::drawText(const QString &text, double x, double y, const QFont &font)
{
    m_painter->setFont(font);
    m_painter->setPen(Qt::black);
    m_painter->drawText(toDevice(x, y), text);
}

namespace {

// The text as QTextLayout breaks it: a line break becomes a line separator (it ignores '\n'),
// character for character, so that positions in it are positions in the text.
QString withLineSeparators(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        // "a\r\nb" becomes a, space, separator, b: still four characters and one break. The look
        // ahead for '\n' works because the loop has not yet replaced the next character.
        if (c == QLatin1Char('\n'))
            out[i] = QChar::LineSeparator;
        else if (c == QLatin1Char('\r'))
            out[i] = i + 1 < out.size() && out.at(i + 1) == QLatin1Char('\n') ? QChar(QLatin1Char(' '))
                                                                              : QChar(QChar::LineSeparator);
    }
    return out;
}

}

qsizetype THPDFExporter::fitText(const QString &text, const QRectF &rect, const QFont &font, Qt::Alignment alignment)
{
    if (text.isEmpty())
        return 0;
    const QRectF box = toDevice(rect);
    QTextLayout layout(withLineSeparators(text), font, pageMetricsDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(alignment);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    qsizetype fitted = 0;
    QList<QTextLine> shown;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width is what breaks the line, so its height and text length are meaningful
        // only after this.
        line.setLineWidth(box.width());
        if (height + line.height() > box.height() + 0.5)
            break;
        line.setPosition(QPointF(0, height));
        height += line.height();
        fitted = line.textStart() + line.textLength();
        shown.append(line);
    }
    layout.endLayout();
    m_painter->setPen(Qt::black);
    for (const QTextLine &line : std::as_const(shown))
        line.draw(m_painter.get(), box.topLeft());
    return fitted;
}

void THPDFExporter::fitTextShrinking(const QString &text, const QRectF &rect, QFont font, double minimumSize)
{
    if (text.isEmpty())
        return;
    // The largest size, down to the smallest, at which the whole text fits the box (wrapped when
    // one line is not enough); at the smallest size, what fits.
    const QString laid = withLineSeparators(text);
    // From 30 with a minimum of 27.5 the sizes 30, 29 and 28 are measured; the next step, 27, is
    // raised to 27.5 and taken unmeasured. A font that starts below the minimum is enlarged to it.
    for (double size = font.pointSizeF();; size -= 1) {
        font.setPointSizeF(std::max(size, minimumSize));
        if (size <= minimumSize)
            break;
        QTextLayout layout(laid, font, pageMetricsDevice());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        double height = 0;
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(rect.width());
            height += line.height();
        }
        layout.endLayout();
        // The half point of tolerance matches fitText, so a size accepted here is one at which
        // fitText places every line.
        if (height <= rect.height() + 0.5)
            break;
    }
    fitText(text, rect, font, Qt::AlignHCenter);
}

QString THPDFExporter::errorTitle() const
{
    return THLocalized(QStringLiteral("ErrorWritingPDF"));
}

QString THPDFExporter::errorMessage(const QString &detail) const
{
    return detail;
}

void THPDFExporter::drawStar(double x, double y, double width, double height)
{
    QPainterPath star;
    const double outer = std::min(width, height) / 2;
    for (int i = 0; i < 10; ++i) {
        // Ten corners, 36 degrees apart, start at the top and alternate between the outer and the
        // inner radius. A box of 20 by 30 gives radii of 10 and 4.3 around its centre.
        const double angle = M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 == 0 ? outer : outer * 0.43;
        const QPointF p = toDevice(x + width / 2 + r * std::cos(angle), y + height / 2 + r * std::sin(angle));
        if (i == 0)
            star.moveTo(p);
        else
            star.lineTo(p);
    }
    star.closeSubpath();
    m_painter->fillPath(star, Qt::black);
}

void THPDFExporter::fillRect(const QRectF &rect)
{
    m_painter->fillRect(toDevice(rect), Qt::black);
}

void THPDFExporter::drawBox(const QRectF &rect, bool shaded)
{
    QPainterPath path;
    path.addRoundedRect(toDevice(rect), 12.5, 12.5);
    if (shaded)
        m_painter->fillPath(path, QColor::fromRgbF(0, 0, 0, 0.025f));
    m_painter->setPen(QPen(Qt::black, 1));
    // drawPath also fills with the current brush, so an unshaded box stays empty only while the
    // brush is the NoBrush set by beginPage.
    m_painter->drawPath(path);
}

QImage THPDFExporter::placeholderImage(const QString &caption, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(235, 235, 235));
    QPainter p(&image);
    p.setPen(QColor(150, 150, 150));
    // The outline of a one pixel pen reaches one pixel past the rectangle's width and height,
    // hence the smaller rectangle.
    p.drawRect(image.rect().adjusted(0, 0, -1, -1));
    p.setFont(helvetica(qMax(8.0, size.height() / 10.0)));
    p.drawText(image.rect(), Qt::AlignCenter | Qt::TextWordWrap, caption);
    return image;
}

QImage THPDFExporter::loadImage(const QString &path)
{
    if (path.isEmpty())
        return {};
    return THImageUtils::imageWithContentsOfFile(path);
}

void THPDFExporter::drawImage(const QImage &source, double x, double y, double side, bool roundedCorners)
{
    const QImage image =
        source.isNull() ? placeholderImage(QStringLiteral("No Image Available"), QSize(300, 300)) : source;
    // The longer side becomes side and the other follows the proportions. For a side of 100, a 400
    // by 200 image is drawn 100 by 50, and a 200 by 400 one 50 by 100, moved 25 to the right.
    double w = side, h = side;
    if (image.width() > image.height())
        h = image.height() / float(image.width() / side);
    else
        w = image.width() / float(image.height() / side);
    // The square's top edge is at y + side / 2; a wide image hangs from it, centred sideways when
    // tall.
    const double left = x + (side - w) / 2;
    const double top = y + side / 2;
    const QRectF target = toDevice(QRectF(left, top - h, w, h));
    // The saved state keeps the rounded clip from cutting off whatever is drawn after the image.
    m_painter->save();
    if (roundedCorners) {
        QPainterPath clip;
        clip.addRoundedRect(target, 5, 5);
        m_painter->setClipPath(clip);
    }
    // The picture is reduced to about one pixel per page unit before it is drawn. Rounding up
    // keeps a very narrow one at least a pixel wide: 0.1 becomes 1, where 0 would give no image.
    m_painter->drawImage(
        target, image.scaled(int(std::ceil(w)), int(std::ceil(h)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_painter->restore();
}

void THPDFExporter::drawFooter(double x, double y)
{
    QString address = THSettings::shared().stringValue(footerAddressSetting);
    if (address.isEmpty())
        address = QStringLiteral("thalvon.org");
    const QString text = QStringLiteral("Thalvon %1 - %2").arg(THUtilities::thalvonVersion(), address);
    const QFont font = helveticaBold(30);
    // Centring measures the text in the same font it is drawn with: a text 600 wide starts at 874
    // - 300 = 574.
    if (x < 0)
        x = pageWidth / 2 - getLengthOfText(text, font) / 2;
    drawText(text, x, y, font);
}

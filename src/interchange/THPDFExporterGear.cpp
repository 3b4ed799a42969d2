/*
 * Prints two catalogues with two exporters of the same build: gear with five entries to a page and
 * certifications with two. openOutput sorts the job's items into m_order, and writeItem then uses
 * just the position it is given, counted from 1, to pick from that order, ignoring the item passed
 * in. The same position decides where on the page the entry goes and when a page begins. writeItem
 * draws a page's footer when it starts the following page, so closeOutput has to add the last one.
 */
#include "THPDFExporterGear.h"

#include "model/THCertification.h"
#include "model/THDiver.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "model/THEntityKeys.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace {

QString orText(const QString &text, const char *fallback)
{
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

QString gearText(const THManagedObject &object, const QString &key)
{
    return object.valueForKey(key).toString();
}

}

// ---- Gear -----------------------------------------------------------------------------------

bool THPDFExporterGear::openOutput(Job &job, QString *error)
{
    // The base class has to succeed first; m_order is then filled before writeItem picks from it.
    if (!THPDFExporter::openOutput(job, error))
        return false;
    m_order = sortedItems(job, [](THManagedObject &a, THManagedObject &b) {
        // An item without a maker sorts to the front, because the empty text is compared here and
        // not the "No Manufacturer" that gets printed.
        const int byMaker =
            QString::compare(gearText(a, THGearItemKeys::manufacturer), gearText(b, THGearItemKeys::manufacturer));
        return byMaker != 0
                   ? byMaker < 0
                   : QString::compare(gearText(a, THGearItemKeys::name), gearText(b, THGearItemKeys::name)) < 0;
    });
    return true;
}

void THPDFExporterGear::drawKey(const QString &key, const QString &value, double x, double y)
{
    drawText(key, x, y, helveticaBold(30));
    // The value starts at a fixed distance from the key, whose width is not measured, so a key has
    // to stay shorter than 175.
    drawText(value, x + 175, y, helvetica(30));
}

bool THPDFExporterGear::writeItem(Job &job, THManagedObject &, qsizetype position, QString *)
{
    // Position 1 is the first entry of m_order. A position outside the list draws nothing and is
    // not counted.
    if (position < 1 || position > m_order.size())
        return true;
    // m_order holds object IDs, so the item is fetched from the context when its turn comes. One
    // that is gone or is not gear is passed over.
    auto *item = dynamic_cast<THGearItem *>(job.context.existingObjectWithID(m_order.at(position - 1)));
    if (!item)
        return true;
    const qsizetype count = position - 1;
    const double left = border + indent;
    // The seventh item has count 6 and onPage 1: the second slot of the second page, with its bar
    // at 2250 - 440 = 1810.
    const qsizetype onPage = count % 5;
    if (onPage == 0) {
        // The very first item has no page before it that would need a footer.
        if (count != 0)
            drawFooter(-1, border + 20);
        beginPage();
        drawText(QStringLiteral("Gear"), left, 2300, helveticaBold(90));
    }
    // The rest of the entry is placed from this bar. In the fifth slot the bar is at 490 and the
    // price row at 125, still above the footer at border + 20.
    const double barY = 2250 - 440 * double(onPage);
    fillRect(QRectF(left, barY, 1408, 20));
    const double y = barY - 60;
    drawText(QStringLiteral("%1 %2").arg(orText(gearText(*item, THGearItemKeys::manufacturer), "No Manufacturer"),
                                         orText(gearText(*item, THGearItemKeys::name), "No Name")),
             left, y, helveticaBold(40));
    // Only exactly one dive takes the singular, so an unused item reads "0 Dives".
    const int dives = item->diveCount();
    drawText(QStringLiteral("%1 (%2 Dive%3)")
                 .arg(item->formattedTotalBottomTimeString())
                 .arg(dives)
                 .arg(dives == 1 ? QString() : QStringLiteral("s")),
             left, y - 40, helvetica(20));
    drawImage(loadImage(item->imageFullPath()), left, y - 160, 150, true);
    const double y2 = y - 125;
    drawKey(QStringLiteral("Type"), gearText(*item, THGearItemKeys::type), 400, y2);
    drawKey(QStringLiteral("Serial #"), orText(gearText(*item, THGearItemKeys::serial), "No Serial"), 850, y2);
    fillRect(QRectF(400, y2 - 30, 1158, 2));
    const QDateTime purchased = item->valueForKey(THGearItemKeys::datePurchase).toDateTime();
    // Without a valid date the key is printed with an empty value, so the grid of rows stays the
    // same for each item.
    drawKey(QStringLiteral("Purchased"),
            purchased.isValid() ? QLocale().toString(purchased.date(), QStringLiteral("d MMM yyyy")) : QString(), 400,
            y2 - 90);
    drawKey(QStringLiteral("From"), gearText(*item, THGearItemKeys::purchasedFrom), 850, y2 - 90);
    fillRect(QRectF(400, y2 - 120, 1158, 2));
    // The item's own currency when it has one; else the symbol of the user's locale.
    const QString currency = gearText(*item, THGearItemKeys::currency);
    // A currency of "USD" and a price of 120.5 give "USD 120.50"; the locale's symbol is set
    // without a space. A price that is not stored converts to 0 and prints as 0.00. The decimal
    // point does not follow the locale.
    drawKey(QStringLiteral("Price"),
            QStringLiteral("%1%2")
                .arg(currency.isEmpty() ? QLocale().currencySymbol() : currency + QLatin1Char(' '))
                .arg(item->valueForKey(THGearItemKeys::price).toDouble(), 0, 'f', 2),
            400, y2 - 180);
    ++job.written;
    return true;
}

bool THPDFExporterGear::closeOutput(Job &job, QString *error)
{
    // Without items no page was begun, and the footer needs one to stand on.
    if (!pageOpen())
        beginPage();
    drawFooter(-1, border + 20);
    return THPDFExporter::closeOutput(job, error);
}

QString THPDFExporterGear::progressText(qsizetype position, qsizetype total) const
{
    return THLocalized(QStringLiteral("ExportingGearXofY")).arg(position).arg(total);
}

void THPDFExporterGear::complete(THExportHost &host, quint64, THExportOutcome outcome)
{
    if (outcome == THExportOutcome::Written)
        showInPrintView(host);
    host.exporterDidFinish(outcome);
}

// ---- Certifications -------------------------------------------------------------------------

bool THPDFExporterCerts::openOutput(Job &job, QString *error)
{
    if (!THPDFExporter::openOutput(job, error))
        return false;
    // Earliest certification first.
    m_order = sortedItems(job, [](THManagedObject &a, THManagedObject &b) {
        return a.valueForKey(THCertificationKeys::attained).toDateTime()
               < b.valueForKey(THCertificationKeys::attained).toDateTime();
    });
    return true;
}

void THPDFExporterCerts::drawKey(const QString &key, const QString &value, double x, double y)
{
    drawText(key, x, y, helveticaBold(30));
    drawText(value, x + 300, y, helvetica(30));
}

void THPDFExporterCerts::drawCard(const QImage &source, double x, double yc, bool onRight)
{
    // A missing picture is replaced by a card-shaped placeholder, so both sides of a card take up
    // their place.
    const QImage image = source.isNull() ? placeholderImage(QStringLiteral("No Card"), QSize(856, 540)) : source;
    double w = 550, h = 550;
    // The longer side becomes 550 and the shape is kept: 856 by 540 gives 550 by about 347.
    if (image.width() > image.height())
        h = image.height() / float(image.width() / 550.0);
    else
        w = image.width() / float(image.height() / 550.0);
    // The right card is aligned by its right edge, which needs the scaled width, so the x passed
    // in is not used for it.
    if (onRight)
        x = pageWidth - border - indent - w;
    // yc is the top edge of the card, so the box starts h below it.
    const QRectF target = toDevice(QRectF(x, yc - h, w, h));
    // The clip that rounds the corners must end with this card; without save and restore it would
    // also cut off what is drawn later.
    painter().save();
    QPainterPath clip;
    clip.addRoundedRect(target, 30, 30);
    painter().setClipPath(clip);
    // Rounding up keeps the resampled picture from being smaller than its box when a side is not
    // whole.
    painter().drawImage(
        target, image.scaled(int(std::ceil(w)), int(std::ceil(h)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter().restore();
}

bool THPDFExporterCerts::writeItem(Job &job, THManagedObject &, qsizetype position, QString *)
{
    if (position < 1 || position > m_order.size())
        return true;
    auto *card = dynamic_cast<THCertification *>(job.context.existingObjectWithID(m_order.at(position - 1)));
    if (!card)
        return true;
    const qsizetype count = position - 1;
    const double left = border + indent;
    // Entries with an even count open a page and take the upper half, the others the lower half
    // with the bar at 1090.
    if (count % 2 == 0) {
        if (count != 0)
            drawFooter(-1, border + 20);
        beginPage();
        drawText(QStringLiteral("Certifications"), left, 2200, helveticaBold(90));
    }
    const double barY = count % 2 == 0 ? 2150 : 1090;
    fillRect(QRectF(left, barY, 1408, 20));
    const double y = barY - 60;
    drawText(orText(gearText(*card, THCertificationKeys::name), "Unknown Certification"), left, y, helveticaBold(40));
    const QString number =
        QStringLiteral("Cert #%1").arg(orText(gearText(*card, THCertificationKeys::diverNumber), "Unknown Number"));
    // The number is set from its measured width so that it ends at 1578, on the same line as the
    // name.
    drawText(number, 1578 - getLengthOfText(number, helveticaBold(40)), y, helveticaBold(40));
    const double yc = y - 150;
    drawCard(loadImage(card->cardFrontFullPath()), left, yc, false);
    drawCard(loadImage(card->cardBackFullPath()), 0, yc, true);
    // A landscape card of 856 by 540 ends about 497 below y, so the rows that start 575 below it
    // stay clear.
    const double y3 = y - 575;
    const double right = pageWidth / 2 + 50;
    // A certification without a diver keeps the key with an empty value.
    auto *diver = dynamic_cast<THDiver *>(card->objectForKey(THCertificationKeys::relationshipDiver));
    drawKey(QStringLiteral("Diver"), diver ? diver->displayName() : QString(), left, y3);
    drawKey(QStringLiteral("Instructor"), gearText(*card, THCertificationKeys::instructorName), right, y3);
    fillRect(QRectF(left, y3 - 30, 1408, 2));
    drawKey(QStringLiteral("Issuing Agency"), gearText(*card, THCertificationKeys::agency), left, y3 - 90);
    drawKey(QStringLiteral("Instructor #"), gearText(*card, THCertificationKeys::instructorNumber), right, y3 - 90);
    fillRect(QRectF(left, y3 - 120, 1408, 2));
    const QDateTime attained = card->valueForKey(THCertificationKeys::attained).toDateTime();
    drawKey(QStringLiteral("Date Of Issue"),
            attained.isValid() ? QLocale().toString(attained.date(), QLocale::LongFormat) : QString(), left, y3 - 180);
    drawKey(QStringLiteral("Dive Shop"), gearText(*card, THCertificationKeys::instructorShop), right, y3 - 180);
    ++job.written;
    return true;
}

bool THPDFExporterCerts::closeOutput(Job &job, QString *error)
{
    if (!pageOpen())
        beginPage();
    drawFooter(-1, border + 20);
    return THPDFExporter::closeOutput(job, error);
}

QString THPDFExporterCerts::progressText(qsizetype position, qsizetype total) const
{
    return THLocalized(QStringLiteral("ExportingCertXofY")).arg(position).arg(total);
}

void THPDFExporterCerts::complete(THExportHost &host, quint64, THExportOutcome outcome)
{
    // Unlike the dives exporter, this one does not look at the notify option and does not pass the
    // count on to the host.
    if (outcome == THExportOutcome::Written)
        showInPrintView(host);
    host.exporterDidFinish(outcome);
}

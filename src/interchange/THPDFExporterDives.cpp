/*
 * Draws each dive of the job as PDF pages: a log page, then notes and photo pages where the
 * settings and the dive's content ask for them. writeItem and closeOutput both go through
 * drawDive, closeOutput with a null dive for the blank sheet, so the log page code has to work
 * with and without a dive. Positions are page units with y growing upwards, and toDevice converts
 * them where the painter is used directly. A page's footer is drawn before the next page is begun.
 * Gear pictures are kept for the length of one job, and openOutput drops them before handing on to
 * the base class.
 */
#include "THPDFExporterDives.h"

#include "interchange/THInterchangeUnits.h"
#include "interchange/THPDFLineGraph.h"
#include "interchange/THPDFSignature.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGearItem.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THConversionFunctions.h"
#include "model/THEntityKeys.h"

#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

QString text(const THManagedObject &object, const QString &key)
{
    return object.valueForKey(key).toString();
}

bool setting(const char *key)
{
    return THSettings::shared().boolValue(QLatin1String(key));
}

// The profile's depths (display units) at evenly spaced times from 0 to end, interpolated
// between the samples (the surface before the first and after the last), so that the graph,
// which spaces its values evenly, shows a profile of uneven sampling at its true times.
std::vector<double> evenlySpacedDepths(const std::vector<THSample> &samples, double end,
                                       const THInterchangeUnits &units)
{
    // An empty result means there is no profile to draw; drawLogPage tests for it before it turns
    // on time labels.
    std::vector<double> values;
    if (samples.empty() || end <= 0)
        return values;
    // 1200 steps give 1201 values, since both ends are included. With end = 3600 the values lie 3
    // apart.
    constexpr int points = 1200;
    values.reserve(points + 1);
    size_t next = 0; // the first sample at or after t
    for (int i = 0; i <= points; ++i) {
        const double t = end * i / points;
        // next only moves forward while t grows, so the samples are walked once for the whole
        // curve. This relies on samples sorted by time.
        while (next < samples.size() && double(samples[next].time) < t)
            ++next;
        double depth = 0;
        if (next < samples.size()) {
            // Between samples (60, 10) and (120, 16), t = 90 gives 10 + 6 * 30 / 60 = 13. Before
            // the first sample the line starts at time 0 and depth 0, so a first sample (20, 4)
            // gives 2 at t = 10.
            const double t1 = samples[next].time, d1 = samples[next].depth;
            const double t0 = next > 0 ? double(samples[next - 1].time) : 0.0;
            const double d0 = next > 0 ? double(samples[next - 1].depth) : 0.0;
            // A first sample at time 0 makes t0 and t1 equal; it then gives its own depth, which
            // avoids a division by zero.
            depth = t1 > t0 ? d0 + (d1 - d0) * (t - t0) / (t1 - t0) : d1;
        } else if (t <= double(samples.back().time)) {
            depth = samples.back().depth;
        }
        // Negative depths count as the surface. The conversion comes after the interpolation, so
        // all the arithmetic above is in stored units.
        values.push_back(units.depth(std::max(depth, 0.0)));
    }
    return values;
}

}

bool THPDFExporterDives::openOutput(Job &job, QString *error)
{
    // The pictures belong to one job; a later job on the same exporter must not draw those of an
    // earlier one.
    m_gearImages.clear();
    return THPDFExporter::openOutput(job, error);
}

void THPDFExporterDives::drawValue(const QString &value, const QString &key, double x, double &y)
{
    // The label's measured width places its box, so labels of different lengths all end at the
    // same line: with x = 390 and a width of 150 the box starts at 220 and the text ends at 370.
    // The one extra unit of width leaves room for rounding.
    const QString label = THLocalized(key) + QLatin1Char(':');
    const double width = getLengthOfText(label, helveticaBold(30));
    fitText(label, QRectF(x - width - 20, y, width + 1, 60), helveticaBold(30));
    if (!value.isEmpty())
        fitText(value, QRectF(x, y, getLengthOfText(value, helvetica(30)) + 1, 60), helvetica(30));
    // The row is used up even when the value is empty, so the rows of a sparse dive and of the
    // blank sheet stand at the same heights as those of a full one.
    y -= 60;
}

QImage THPDFExporterDives::gearImage(const THManagedObject &item)
{
    const QString uuid = text(item, THGearItemKeys::uuid);
    // The lookup asks whether there is an entry, not whether the picture is good. An item without
    // a loadable picture is stored as a null image and is not loaded again for each dive that uses
    // it.
    auto it = m_gearImages.constFind(uuid);
    if (it != m_gearImages.constEnd())
        return *it;
    const auto *gear = dynamic_cast<const THGearItem *>(&item);
    const QImage image = gear ? loadImage(gear->imageFullPath()) : QImage();
    m_gearImages.insert(uuid, image);
    return image;
}

void THPDFExporterDives::drawFooterForDive(THDive *dive)
{
    // This part of the footer is drawn for every page, the blank sheet's too; the early returns
    // below leave out just the running total.
    drawFooter(border + 50, border + 20);
    if (!dive || dive->identifier().isEmpty())
        return;
    // The totals are keyed first by the diver's display name and then by the path part of the
    // dive's URI, so without a diver there is nothing to look up.
    auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(THDiveKeys::relationshipDiver));
    if (!diver)
        return;
    // The running total only where the host worked one out for this dive.
    const QVariant total =
        durations().value(diver->displayName()).value(QUrl(dive->objectID().URIRepresentation()).path());
    // A missing name or path yields an invalid value rather than an error, and the right side of
    // the footer stays empty.
    if (!total.isValid() || total.toDouble() <= 0)
        return;
    const QString right =
        QStringLiteral("%1 %2!").arg(THConversionFunctions::formattedTimeStringWithTimeInSeconds(total.toDouble()),
                                     THLocalized(QStringLiteral("Underwater")));
    // Subtracting the measured width makes the text end at pageWidth - 70, the same distance from
    // the edge as the left part of the footer, which starts at 70.
    drawText(right, pageWidth - border - 50 - getLengthOfText(right, helveticaBold(30)), border + 20,
             helveticaBold(30));
}

// Lays out one fixed sheet: title and profile at the top, statistics on the left and gear on the
// right, then information, verification and footer. A null dive gets the same boxes and labels
// without values, so filled and blank sheets line up.
void THPDFExporterDives::drawLogPage(const Job &job, THDive *dive)
{
    // Every dive is filled in (also one without identifier, as an imported one may be); only the
    // blank sheet is not.
    const bool filled = dive != nullptr;
    beginPage();
    drawBox(QRectF(20, 20, 1708, 2440), false);

    // Profile graph in display depths.
    // A 1615 by 700 graph whose plot keeps 70 on the left, 10 on top and 50 below for labels.
    THPDFLineGraph::Graph graph;
    graph.noDataString = QStringLiteral("No Profile Available For This Dive!");
    graph.leftBorder = 70;
    graph.topBorder = 10;
    graph.bottomBorder = 50;
    if (setting("preferencesExportGraphLabels")) {
        graph.drawsLabels = true;
        graph.labelSize = 18;
        graph.xAxisLabel = THLocalized(QStringLiteral("Time"));
        graph.yAxisLabel = QStringLiteral("%1 (%2)").arg(
            THLocalized(QStringLiteral("Depth")),
            THLocalized(job.units.system == 0 ? QStringLiteral("DepthMetric") : QStringLiteral("DepthImperial")));
    }
    if (dive) {
        const std::vector<THSample> samples = dive->actualSamples();
        double end = dive->valueForKey(THDiveKeys::totalDuration).toDouble();
        // The time axis runs to the later of the stored duration and the last sample, so no sample
        // falls off the graph. With 2400 stored and a last sample at 2520, end is 2520; with 2600
        // stored, the stretch after 2520 is drawn at the surface.
        if (!samples.empty())
            end = std::max(end, double(samples.back().time));
        graph.values = evenlySpacedDepths(samples, end, job.units);
        graph.xTo = end;
        // The depth axis has to hold both the stored maximum and each sample, as either may be the
        // deeper. They are compared in stored units and converted once, to match graph.values,
        // which is already in display units.
        double deepest = dive->valueForKey(THDiveKeys::maxDepth).toDouble();
        for (const THSample &s : samples)
            deepest = std::max(deepest, double(s.depth));
        graph.yTo = job.units.depth(deepest);
        graph.displayLabelsAsTime = graph.drawsLabels && !graph.values.empty();
        graph.totalDuration = graph.xTo;
    }
    THPDFLineGraph::paint(painter(), toDevice(QRectF(30, 1640, 1615, 700)), graph);

    if (filled) {
        // "Dive #n: site, location, country" centred at the top, the parts the site has; a title
        // too long for one line is set smaller or wrapped, never left out.
        if (auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(THDiveKeys::relationshipDiveSite))) {
            // Parts that are empty or only blanks drop out together with their comma: a name
            // "Reef", no location and the country "Egypt" give "Dive #12: Reef, Egypt". With no
            // part left the title is just "Dive #12".
            QStringList parts;
            for (const char *key : {"name", "location", "country"})
                if (const QString part = text(*site, key).trimmed(); !part.isEmpty())
                    parts.append(part);
            const QString number = QStringLiteral("Dive #%1").arg(dive->valueForKey(THDiveKeys::diveNumber).toInt());
            const QString title =
                parts.isEmpty() ? number : number + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
            fitTextShrinking(title, QRectF(80, 2388, 1588, 66), helveticaBold(40), 20);
        }
        // The diver and the start; the start alone for a dive without diver.
        auto *diver = dynamic_cast<THDiver *>(dive->objectForKey(THDiveKeys::relationshipDiver));
        const QDateTime date = dive->date();
        // The date follows the user's locale, while the time has a fixed 24-hour form with
        // seconds.
        const QString when = date.isValid() ? QLocale().toString(date.date(), QLocale::LongFormat) + QLatin1Char(' ')
                                                  + date.time().toString(QStringLiteral("HH:mm:ss"))
                                            : QString();
        const QString name = diver ? diver->displayName().trimmed() : QString();
        // The dash appears only between two texts that are both there; with just one of them it
        // stands alone, and with neither the subtitle is empty.
        QString subtitle = name.isEmpty() ? when : when.isEmpty() ? name : name + QStringLiteral(" - ") + when;
        fitTextShrinking(subtitle, QRectF(80, 2328, 1588, 54), helveticaBold(30), 16);
    }

    // Statistics.
    drawText(THLocalized(QStringLiteral("DiveStatistics")), 110, 1610, helveticaBold(30));
    drawBox(QRectF(100, 810, 720, 790), true);
    const int rating = filled ? dive->valueForKey(THDiveKeys::rating).toInt() : 0;
    // A rating above 10 stops at ten stars, and one of 0 or less draws none. Star k stands at 395
    // + 45 * k, so the tenth is at 800.
    for (int k = 0; k < qMin(rating, 10); ++k)
        drawStar(395 + 45 * k, 1540, 45, 52);
    // Blanks a value on the empty sheet. The argument is worked out before the call, so an
    // expression that reads from dive still needs its own check of filled, as in the rows further
    // down.
    auto value = [&](const QString &v) { return filled ? v : QString(); };
    double y = 1520;
    // This row has a label only; the stars drawn above stand in the place of its value. The call
    // also lowers y to the next row, so the order of the calls is the layout.
    drawValue(QString(), QStringLiteral("Rating"), 390, y);
    if (filled) {
        // A value the dive does not have shows nothing (not a 0 or a "None" as if it were one).
        auto has = [&](const QString &key) {
            // Asks whether a value is stored, not whether it is above zero, so a stored 0 is still
            // printed.
            const QVariant v = dive->valueForKey(key);
            return v.isValid() && !v.isNull();
        };
        auto positive = [&](const QString &key) { return dive->valueForKey(key).toDouble() > 0; };
        const QList<THTankAndGas *> rows = dive->tanksAndGases();
        // A pressure of 0 is the one a computer without a pressure reading stores: none.
        auto pressure = [&](const QString &key) {
            // One tank with a reading is enough: start pressures of 0 and 200 count as present.
            for (THTankAndGas *row : rows)
                if (row->valueForKey(key).toDouble() > 0)
                    return true;
            return false;
        };
        drawValue(has(THDiveKeys::maxDepth) ? dive->displayMaxDepthWithUnits() : QString(), QStringLiteral("MaxDepth"),
                  390, y);
        drawValue(has(THDiveKeys::averageDepth) ? dive->displayAverageDepthWithUnits() : QString(),
                  QStringLiteral("AverageDepth"), 390, y);
        drawValue(has(THDiveKeys::totalDuration) ? dive->totalDurationDisplay() : QString(), QStringLiteral("Duration"),
                  390, y);
        drawValue(pressure(THTankAndGasKeys::airStart) ? dive->displayStartingAirWithUnits() : QString(),
                  QStringLiteral("StartPressure"), 390, y);
        drawValue(pressure(THTankAndGasKeys::airEnd) ? dive->displayEndingAirWithUnits() : QString(),
                  QStringLiteral("EndPressure"), 390, y);
        // The rate as the dive list shows it: 0 where it works out to 0, nothing without the
        // readings for one.
        drawValue(dive->displayRMVRateWithUnits(), QStringLiteral("RMVRate"), 390, y);
        // A surface interval of 0 (the first dive of a series) in the time form of no interval;
        // none held, nothing.
        drawValue(has(THDiveKeys::surfaceInterval) ? dive->surfaceIntervalString() : QString(),
                  QStringLiteral("SurfaceInterval"), 390, y);
        // Here 0 counts as not set, unlike in the rows that use has.
        drawValue(positive(THDiveKeys::repetitiveDiveNumber)
                      ? QString::number(dive->valueForKey(THDiveKeys::repetitiveDiveNumber).toInt())
                      : QString(),
                  QStringLiteral("RepetitiveDive"), 390, y);
        // One of the two temperatures is enough for a range to be asked for.
        drawValue(has(THDiveKeys::tempLow) || has(THDiveKeys::tempHigh) ? dive->temperatureRangeString() : QString(),
                  QStringLiteral("WaterTemp"), 390, y);
        // A dive without an air temperature shows none (not a reading of 0).
        const QVariant air = dive->valueForKey(THDiveKeys::airTemp);
        drawValue(has(THDiveKeys::airTemp)
                      ? THConversionFunctions::formattedWholeTemperatureStringWithTemperature(air.toDouble())
                      : QString(),
                  QStringLiteral("AirTemp"), 390, y);
        drawValue(text(*dive, THDiveKeys::computer), QStringLiteral("Computer"), 390, y);
        drawValue(dive->tanksAndGases().isEmpty() ? QString() : dive->gasesUsed(), QStringLiteral("GasModel"), 390, y);
    } else {
        // These keys must keep the order and number of the rows in the branch above, or the labels
        // of blank and filled sheets would no longer match.
        for (const char *key : {"MaxDepth", "AverageDepth", "Duration", "StartPressure", "EndPressure", "RMVRate",
                                "SurfaceInterval", "RepetitiveDive", "WaterTemp", "AirTemp", "Computer", "GasModel"})
            drawValue(QString(), QLatin1String(key), 390, y);
    }

    // Gear.
    drawText(THLocalized(QStringLiteral("GearUsed")), 940, 1610, helveticaBold(30));
    drawBox(QRectF(930, 810, 720, 790), true);
    if (filled) {
        QList<THManagedObject *> gear = dive->objectsForKey(THDiveKeys::relationshipGearItems);
        // The comparison is case-sensitive, so a maker "reef" comes after "Wave". Items alike in
        // maker and name keep the order in which the dive gave them.
        std::stable_sort(gear.begin(), gear.end(), [](THManagedObject *a, THManagedObject *b) {
            const int byMaker =
                QString::compare(text(*a, THGearItemKeys::manufacturer), text(*b, THGearItemKeys::manufacturer));
            return byMaker != 0 ? byMaker < 0
                                : QString::compare(text(*a, THGearItemKeys::name), text(*b, THGearItemKeys::name)) < 0;
        });
        double gy = 1570;
        for (qsizetype i = 0; i < gear.size(); ++i) {
            THManagedObject *item = gear.at(i);
            drawImage(gearImage(*item), 950, gy, 40, false);
            // The three texts are put in by a single arg call, so a "%1" inside a maker or name is
            // printed as it is and not taken for a placeholder.
            drawText(QStringLiteral("%1 %2 %3")
                         .arg(text(*item, THGearItemKeys::manufacturer), text(*item, THGearItemKeys::name),
                              text(*item, THGearItemKeys::type)),
                     1000, gy - 10, helvetica(26));
            gy -= 40;
            const qsizetype remaining = gear.size() - i - 1;
            // After 18 items gy has gone from 1570 to 850. With 20 items the 19th row then reads
            // "...plus 2 more"; with 19 the last item is drawn there itself, since a line that
            // stands for a single item would save no room.
            if (gy <= 880 && remaining >= 2) {
                drawText(QStringLiteral("...plus %1 more").arg(remaining), 1000, gy - 10, helvetica(26));
                break;
            }
        }
    }

    // Information.
    drawText(THLocalized(QStringLiteral("DiveInformation")), 110, 735, helveticaBold(30));
    drawBox(QRectF(100, 325, 1548, 400), true);
    QStringList buddies;
    if (filled)
        for (THManagedObject *buddy : dive->objectsForKey(THDiveKeys::relationshipBuddies))
            buddies.append(text(*buddy, THBuddyKeys::name));
    y = 635;
    drawValue(value(buddies.join(QStringLiteral(", "))), QStringLiteral("Buddies"), 390, y);
    drawValue(value(filled ? text(*dive, THDiveKeys::diveOperator) : QString()), QStringLiteral("Operator"), 390, y);
    drawValue(value(filled ? text(*dive, THDiveKeys::diveMaster) : QString()), QStringLiteral("DiveMaster"), 390, y);
    drawValue(value(filled ? text(*dive, THDiveKeys::boatName) : QString()), QStringLiteral("Boat"), 390, y);
    drawValue(value(filled ? text(*dive, THDiveKeys::weight) : QString()), QStringLiteral("Weight"), 390, y);
    drawValue(value(filled ? text(*dive, THDiveKeys::entryType) : QString()), QStringLiteral("EntryType"), 390, y);
    // The second column starts one row lower, level with Operator, so the whole width beside
    // Buddies stays free for a long list of names. Both columns end at 335.
    y = 575;
    auto *site = filled ? dynamic_cast<THDiveSite *>(dive->objectForKey(THDiveKeys::relationshipDiveSite)) : nullptr;
    drawValue(value(filled ? text(*dive, THDiveKeys::weather) : QString()), QStringLiteral("Weather"), 1200, y);
    drawValue(value(filled ? text(*dive, THDiveKeys::visibility) : QString()), QStringLiteral("Visibility"), 1200, y);
    const bool typed = filled && !dive->objectsForKey(THDiveKeys::relationshipDiveTypes).isEmpty();
    drawValue(value(typed ? dive->types() : QString()), QStringLiteral("DiveType"), 1200, y);
    drawValue(value(filled ? text(*dive, THDiveKeys::boatCaptain) : QString()), QStringLiteral("BoatCaptain"), 1200, y);
    // On the blank sheet site is null, which already gives an empty value, so no call of value is
    // needed.
    drawValue(site && site->hasGPS() ? site->displayGPS() : QString(), QStringLiteral("GPS"), 1200, y);

    // Verification, stamp and signature.
    drawText(THLocalized(QStringLiteral("Verification")), 110, 250, helveticaBold(30));
    drawBox(QRectF(100, 140, 948, 100), true);
    drawText(THLocalized(QStringLiteral("Stamp")), 1118, 250, helveticaBold(30));
    drawBox(QRectF(1108, 140, 540, 100), true);
    const QString signature = filled ? text(*dive, THDiveKeys::signature) : QString();
    // The signature goes inside the left part of the stamp box, from 1120 to 1330, and leaves the
    // rest of it free.
    if (!signature.isEmpty())
        THPDFSignature::paint(painter(), toDevice(QRectF(1120, 140, 210, 100)), signature);

    // Check boxes.
    const QFont boxFont = helveticaBold(24);
    // The boxes take nothing from the dive, so they come out empty on filled and blank sheets
    // alike.
    auto square = [&](double x) {
        painter().setPen(QPen(Qt::black, 1));
        painter().drawRect(toDevice(QRectF(x, 180, 25, 25)));
    };
    const QString instructor = THLocalized(QStringLiteral("Instructor"));
    const QString divemaster = THLocalized(QStringLiteral("Divemaster"));
    const QString buddy = THLocalized(QStringLiteral("Buddy"));
    const QString certNo = THLocalized(QStringLiteral("CertNo"));
    square(130);
    drawText(instructor, 165, 184, boxFont);
    // Translated labels differ in length, so each box is placed after the measured end of the
    // label before it: with a first label 120 wide, the next box is at 165 + 120 + 50 = 335 and
    // its label at 370.
    const double x1 = 165 + getLengthOfText(instructor, boxFont) + 50;
    square(x1);
    drawText(divemaster, x1 + 35, 184, boxFont);
    const double x2 = x1 + 35 + getLengthOfText(divemaster, boxFont) + 50;
    square(x2);
    drawText(buddy, x2 + 35, 184, boxFont);
    const double x3 = x2 + 35 + getLengthOfText(buddy, boxFont) + 100;
    drawText(certNo, x3, 158, boxFont);
    // With y growing upwards this line lies above the label, at 190 against 158, and is as long as
    // the label.
    painter().drawLine(toDevice(x3, 190), toDevice(x3 + getLengthOfText(certNo, boxFont), 190));

    drawFooterForDive(dive);
}

void THPDFExporterDives::drawNotesPages(THDive &dive)
{
    const bool fixed = setting("pdfExportFixedWidthFonts");
    QString notes = text(dive, THDiveKeys::notes);
    // Notes longer than one box continue on further pages.
    do {
        // The loop body runs before the text is tested, so empty notes still give one page. The
        // setting for blank notes pages depends on that.
        beginPage();
        drawBox(QRectF(20, 20, 1708, 2440), false);
        drawText(THLocalized(QStringLiteral("Notes")), 110, 2385, helveticaBold(30));
        drawBox(QRectF(100, 100, 1548, 2275), true);
        const qsizetype fitted = fitText(notes, QRectF(110, 110, 1528, 2255), fixed ? courier(30) : helvetica(30));
        // fitText reports how many characters it placed: of 5000 with 3200 placed, 1800 go to the
        // next page. If none were placed the rest is emptied, because the loop would otherwise add
        // pages without end. Remaining text made up of blanks opens no further page.
        notes = fitted > 0 ? notes.mid(fitted) : QString();
        drawFooterForDive(&dive);
    } while (!notes.trimmed().isEmpty());
}

void THPDFExporterDives::drawPhotoPages(THDive &dive)
{
    QList<THManagedObject *> photos = dive.objectsForKey(THDiveKeys::relationshipDiveImages);
    // Photos with the same position keep the order in which the dive gave them.
    std::stable_sort(photos.begin(), photos.end(), [](THManagedObject *a, THManagedObject *b) {
        return a->valueForKey(THDiveImageKeys::position).toInt() < b->valueForKey(THDiveImageKeys::position).toInt();
    });
    const double side = float(502.666656);
    int column = 0, row = 0;
    bool drawn = false;
    for (THManagedObject *object : photos) {
        auto *photo = dynamic_cast<THDiveImage *>(object);
        if (!photo)
            continue;
        // A page is begun only when a photo needs its first slot, so twelve photos give one page
        // and no empty second one. The footer of the page before is drawn at this point, and that
        // of the last page after the loop.
        if (column == 0 && row == 0) {
            if (drawn)
                drawFooterForDive(&dive);
            beginPage();
            drawBox(QRectF(20, 20, 1708, 2440), false);
        }
        drawn = true;
        // Three columns by four rows. The columns start at 100, about 622.7 and about 1145.3, and
        // the last ends at 1648. Rows are about 577.7 apart for slots of about 502.7, which leaves
        // 75 between them for captions.
        const double x = 100 + float(522.666626) * column;
        const double y = 2380 - side - float(577.666626) * row;
        const QImage image = loadImage(photo->fullPath());
        // A photo that cannot be loaded still takes its slot and gets its caption, so the places
        // of the others do not shift.
        if (!image.isNull()) {
            double w = side, h = side, left = x, bottom = y;
            // The longer side fills the slot and the shape is kept. A landscape picture moves up
            // to the slot's top edge: 1600 by 1200 gets h = 377 and a bottom about 125.7 above y.
            // An upright or square one fills the height and is centred sideways.
            if (image.width() > image.height()) {
                h = image.height() * side / image.width();
                bottom = y + side - h;
            } else {
                w = image.width() * side / image.height();
                left = x + (side - w) / 2;
            }
            // The picture is resampled to about one pixel per page unit first, so the PDF does not
            // carry the photo's full pixel size.
            painter().drawImage(toDevice(QRectF(left, bottom, w, h)),
                                image.scaled(int(w), int(h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        const QString caption = QFileInfo(text(*photo, THDiveImageKeys::originalPath)).fileName();
        const double width = getLengthOfText(caption, helvetica(20));
        // The box reaches from 25 below the slot's top edge to 35 above it and is centred on the
        // slot by the measured width.
        fitText(caption, QRectF(x + side / 2 - width / 2, y + side - 25 + 60 - 60, width + 1, 60), helvetica(20));
        // After the twelfth photo both counters are back at 0, which is what makes the next photo
        // open a page.
        if (++column == 3) {
            column = 0;
            if (++row == 4)
                row = 0;
        }
    }
    if (drawn)
        drawFooterForDive(&dive);
}

void THPDFExporterDives::drawDive(const Job &job, THDive *dive)
{
    drawLogPage(job, dive);
    if (!dive)
        return;
    // The setting for blank notes counts only while notes pages are switched on at all. Photo
    // pages have no such counterpart: a dive without images gets none.
    if (setting("pdfExportIncludeNotesPage") && (dive->hasNotes() || setting("pdfExportIncludeNotesPageWhenBlank")))
        drawNotesPages(*dive);
    if (setting("pdfExportIncludePhotosPage") && dive->hasImages())
        drawPhotoPages(*dive);
}

bool THPDFExporterDives::writeItem(Job &job, THManagedObject &item, qsizetype, QString *)
{
    auto *dive = dynamic_cast<THDive *>(&item);
    // An item that is not a dive is passed over: it gives the same result as a written one but is
    // not added to the count.
    if (!dive)
        return true;
    drawDive(job, dive);
    ++job.written;
    return true;
}

bool THPDFExporterDives::closeOutput(Job &job, QString *error)
{
    // The blank sheet follows the dives and counts as written, so a job without dives that asks
    // for one ends with a count of 1.
    if (createBlank()) {
        drawDive(job, nullptr);
        ++job.written;
    }
    // If nothing has opened a page by now, an empty one is added before the base class closes the
    // output.
    if (!pageOpen())
        beginPage();
    return THPDFExporter::closeOutput(job, error);
}

void THPDFExporterDives::complete(THExportHost &host, quint64 count, THExportOutcome outcome)
{
    // The print view is asked for before the host is told of the end; the host hears of each
    // outcome, also one that is not Written.
    if (outcome == THExportOutcome::Written && options().notify)
        showInPrintView(host);
    host.pdfDidFinishExporting(count, outcome);
}

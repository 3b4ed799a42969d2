/*
 * Draws a list of dives as pages of nine blocks and counts the ones it drew. openOutput settles
 * the titled diver and the date order once and keeps only a name and object ids, because it resets
 * the context in between; writeItem therefore looks its dive up by position in m_order and ignores
 * the object it is handed. A page gets its footer when the next one starts, so closeOutput owes
 * the last page its own. Block coordinates grow upward, and toDevice converts them where the
 * painter is used directly.
 */
#include "THPDFExporterSummary.h"

#include "interchange/THPDFLineGraph.h"
#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THDiver.h"
#include "model/THGas.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THValue.h"
#include "util/THConversionFunctions.h"
#include "model/THEntityKeys.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>
#include <cmath>

// Divers are counted by display name, so two with the same name count as one and the last seen is
// returned. The strict comparison keeps the earlier leader on a tie: for A, B, B, A the lead goes
// to A at 1, then to B at 2, and A's second dive does not take it back.
THDiver *THPDFExporterSummary::diverForDives(const QList<THManagedObject *> &dives)
{
    QHash<QString, int> counts;
    QHash<QString, THDiver *> last;
    QString best;
    for (THManagedObject *object : dives) {
        auto *diver = dynamic_cast<THDiver *>(object->objectForKey(THDiveKeys::relationshipDiver));
        if (!diver)
            continue;
        const QString name = diver->displayName();
        last[name] = diver;
        if (++counts[name] > counts.value(best))
            best = name;
    }
    return best.isNull() ? nullptr : last.value(best);
}

bool THPDFExporterSummary::openOutput(Job &job, QString *error)
{
    if (!THPDFExporter::openOutput(job, error))
        return false;
    QList<THManagedObject *> dives;
    for (const THManagedObjectID &id : job.options.objectIds) {
        // Every dive is read ahead: a cancel stops the job here (see openOutput).
        if (isCancelled())
            return false;
        if (THManagedObject *dive = job.context.existingObjectWithID(id))
            dives.append(dive);
    }
    // The name is copied out before the reset; the pointers gathered above are not used after it.
    THDiver *diver = diverForDives(dives);
    m_diverName = diver ? diver->displayName() : QString();
    job.context.reset();
    m_order = sortedItems(job, [](THManagedObject &a, THManagedObject &b) {
        return static_cast<THDive &>(a).date() < static_cast<THDive &>(b).date();
    });
    return true;
}

void THPDFExporterSummary::drawKey(const QString &key, const QString &value, double x, double y)
{
    // x is the seam between label and value: measuring the bold label first lines up the colons of
    // a column whatever the length of the labels.
    const QString label = key + QLatin1Char(':');
    drawText(label, x - getLengthOfText(label, helveticaBold(21)), y, helveticaBold(21));
    drawText(value, x + 10, y, helvetica(21));
}

void THPDFExporterSummary::drawStars(int n, double y)
{
    // Each star takes 35 of the thumbnail's 225 units. Three leave 120, so they start at 165 + 60
    // = 225 and go on at 260 and 295; six leave 15 and start at 172.
    const double xs = 165 + std::floor((225 - 35 * n) / 2.0);
    for (int k = 0; k < n; ++k) {
        drawStar(xs + 35 * k, y, 30, 34);
    }
}

bool THPDFExporterSummary::writeItem(Job &job, THManagedObject &, qsizetype position, QString *)
{
    // Positions count from 1. One outside the order, or a dive the context no longer finds, is
    // passed over without stopping the job and without adding to job.written.
    if (position < 1 || position > m_order.size())
        return true;
    auto *dive = dynamic_cast<THDive *>(job.context.existingObjectWithID(m_order.at(position - 1)));
    if (!dive)
        return true;
    const qsizetype count = position - 1;
    const double left = border + indent;
    // Position 10 has count 9: it puts the footer on the first page and opens the second. The very
    // first block has no earlier page to finish.
    if (count % 9 == 0) {
        if (count != 0)
            drawFooter(-1, border + 20);
        beginPage();
        drawText(m_diverName.isEmpty() ? QStringLiteral("Dive Summary")
                                       : QStringLiteral("Dive Summary - %1").arg(m_diverName),
                 left, 2370, helvetica(60));
    }
    // The first block of a page stands at 2160 and each further one a step lower. The rule above
    // it runs from 160 to 1588, the edge the site text is set against below.
    const double y = 2160 - step * double(count % 9);
    fillRect(QRectF(left, y + topLine, 1428, 5));

    // Thumbnail of the stored depths, on scales that hold all of them (a dive may hold no
    // deepest point or duration of its own, or smaller ones than its samples).
    THPDFLineGraph::Graph graph;
    graph.noDataString = QStringLiteral("No Profile");
    const std::vector<THSample> samples = dive->actualSamples();
    // A value the dive lacks reads as 0, and the samples then set the scale. With a stored depth
    // of 30 and a sample at 32.5 the scale ends at 32.5; ending at 30, the built-in drawing would
    // flatten the line there.
    graph.xTo = dive->valueForKey(THDiveKeys::totalDuration).toDouble();
    graph.yTo = dive->valueForKey(THDiveKeys::maxDepth).toDouble();
    for (const THSample &s : samples) {
        graph.values.push_back(s.depth);
        graph.yTo = std::max(graph.yTo, double(s.depth));
    }
    if (!samples.empty())
        graph.xTo = std::max(graph.xTo, double(samples.back().time));
    THPDFLineGraph::paint(painter(), toDevice(QRectF(165, y - 20, 225, 125)), graph);

    // A missing rating reads as 0 and draws no stars. Six is the most that fits, 6 * 35 = 210 of
    // 225, while seven would need 245.
    const int rating = dive->valueForKey(THDiveKeys::rating).toInt();
    if (rating > 0)
        drawStars(qMin(rating, 6), y - 60);

    const QDateTime date = dive->date();
    const QString when = date.isValid() ? QLocale().toString(date.date(), QLocale::LongFormat) + QLatin1Char(' ')
                                              + date.time().toString(QStringLiteral("HH:mm:ss"))
                                        : QString();
    drawText(QStringLiteral("Dive #%1, %2").arg(dive->valueForKey(THDiveKeys::diveNumber).toInt()).arg(when), 165,
             y + topLine - 40, helvetica(28));
    QStringList place;
    if (auto *site = dynamic_cast<THDiveSite *>(dive->objectForKey(THDiveKeys::relationshipDiveSite))) {
        // Blank parts are left out before joining, so a site without a location gives "name,
        // country" with no doubled comma.
        for (const QString &key : {THDiveSiteKeys::name, THDiveSiteKeys::location, THDiveSiteKeys::country}) {
            const QString part = site->valueForKey(key).toString();
            if (!part.isEmpty())
                place.append(part);
        }
    }
    const QString siteText = place.join(QStringLiteral(", "));
    drawText(siteText, 1588 - getLengthOfText(siteText, helvetica(28)) - 5, y + topLine - 40, helvetica(28));

    QStringList mixes;
    for (THTankAndGas *row : dive->tanksAndGases())
        if (THGas *gas = row->gas(); gas && !mixes.contains(gas->displayName()))
            mixes.append(gas->displayName());
    const double r1 = y + topLine - 85;
    // A value the dive does not hold shows the page's word for none (as its water temperature and
    // mixes do), never a 0 as if it were one.
    auto held = [dive](const QString &key, const QString &text) {
        return THValue::isNull(dive->valueForKey(key)) ? THLocalized(QStringLiteral("None")) : text;
    };
    drawKey(THLocalized(QStringLiteral("MaxDepth")), held(THDiveKeys::maxDepth, dive->displayMaxDepthWithUnits()), 565,
            r1);
    drawKey(THLocalized(QStringLiteral("AverageDepth")),
            held(THDiveKeys::averageDepth, dive->displayAverageDepthWithUnits()), 915, r1);
    drawKey(THLocalized(QStringLiteral("SurfaceInterval")),
            held(THDiveKeys::surfaceInterval, dive->surfaceIntervalString()), 1265, r1);
    drawKey(THLocalized(QStringLiteral("Duration")), dive->totalDurationDisplay(), 565, r1 - 35);
    drawKey(THLocalized(QStringLiteral("RMVRate")), dive->displayRMVRateWithUnits(), 915, r1 - 35);
    drawKey(THLocalized(QStringLiteral("DiveType")), dive->types(), 1265, r1 - 35);
    drawKey(THLocalized(QStringLiteral("Computer")), dive->valueForKey(THDiveKeys::computer).toString(), 565, r1 - 70);
    drawKey(THLocalized(QStringLiteral("Mixes")),
            mixes.isEmpty() ? THLocalized(QStringLiteral("None")) : mixes.join(QStringLiteral(", ")), 915, r1 - 70);
    drawKey(THLocalized(QStringLiteral("WaterTemp")), dive->temperatureRangeString(), 565, r1 - 105);
    if (!m_diverName.isEmpty()) {
        // The totals are keyed by the path of the object's URI alone. A dive that has none under
        // the titled diver keeps its label with an empty value.
        const QString key = QUrl(dive->objectID().URIRepresentation()).path();
        const QVariant total = durations().value(m_diverName).value(key);
        drawKey(THLocalized(QStringLiteral("BottomTime")),
                total.isValid() ? THConversionFunctions::formattedTimeStringWithTimeInSeconds(total.toDouble())
                                : QString(),
                915, r1 - 105);
    }
    ++job.written;
    return true;
}

bool THPDFExporterSummary::closeOutput(Job &job, QString *error)
{
    // An export that drew no block still gets a page, so the footer has somewhere to stand. The
    // footer must be drawn before the base class closes the output.
    if (!pageOpen())
        beginPage();
    drawFooter(-1, border + 20);
    return THPDFExporter::closeOutput(job, error);
}

void THPDFExporterSummary::complete(THExportHost &host, quint64 count, THExportOutcome outcome)
{
    // The host learns the outcome in every case, but the print view opens only for a file that was
    // written.
    if (outcome == THExportOutcome::Written)
        showInPrintView(host);
    host.pdfDidFinishExporting(count, outcome);
}

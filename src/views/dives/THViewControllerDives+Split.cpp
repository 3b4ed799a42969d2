// Cutting dives into their stretches under water, and going to a dive number.

#include "THViewControllerDives.h"
#include "THViewControllerDivesCommands.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THManagedObjectCopy.h"
#include "model/THSampleUtils+Dive.h"
#include "model/THUtilities+Fetch.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "samples/THSampleUtils.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THTextFieldAlert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>

using namespace THDivesCommands;

namespace {

constexpr double surfaceDepth = 0.9;

bool atSurface(const THSample &sample)
{
    return double(sample.depth) <= surfaceDepth;
}

// The new dive that takes something at time t of the source: the first whose stretch holds t,
// else the last that starts before t, else the first.
int segmentForTime(const std::vector<THSample> &samples, const QList<THIndexPair> &segments, double t)
{
    int before = 0;
    for (int k = 0; k < segments.size(); ++k) {
        const double start = samples[size_t(segments[k].a())].time;
        const double end = samples[size_t(segments[k].b())].time;
        if (t >= start && t <= end)
            return k;
        if (start <= t)
            before = k;
    }
    return before;
}

// A photo's file goes with it into the new dive's folder; the original stays for undo.
void copyPhotoFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty() || from == to || !QFile::exists(from) || QFile::exists(to))
        return;
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (!QFile::copy(from, to))
        THLog(QStringLiteral("[Dives] Could not copy the photo %1 for a split dive").arg(from));
}

}

QList<THIndexPair> THViewControllerDives::splitSegments(const std::vector<THSample> &samples)
{
    QList<THIndexPair> segments;
    const qint64 n = qint64(samples.size());
    // A stretch that never leaves the surface is no dive (a log that starts with two samples at
    // the surface would otherwise give one).
    auto goesDown = [&samples](qint64 from, qint64 to) {
        for (qint64 j = from; j <= to; ++j)
            if (!atSurface(samples[size_t(j)]))
                return true;
        return false;
    };
    qint64 start = 0;
    qint64 i = 1;
    while (i < n) {
        if (atSurface(samples[size_t(i)])) {
            if (goesDown(start, i))
                segments.append(THIndexPair::indexPairWithA(start, i));
            start = i;
            ++i;
            while (i < n && atSurface(samples[size_t(i)])) {
                start = i;
                ++i;
            }
        } else {
            ++i;
        }
    }
    if (n > 0 && goesDown(start, n - 1))
        segments.append(THIndexPair::indexPairWithA(start, n - 1));
    return segments;
}

void THViewControllerDives::splitSelectedDives()
{
    THManagedObjectContext *context = managedObjectContext();
    const QList<THManagedObject *> selected = selectedDives();
    if (!context || selected.isEmpty())
        return;
    UndoStep step(context, THLocalized(QStringLiteral("Split Dives")));
    for (THManagedObject *object : selected) {
        auto *source = dynamic_cast<THDive *>(object);
        if (!source)
            continue;
        const THSampleList list = THSampleUtils::samplesForDive(source);
        if (!list || list->empty())
            continue;
        const std::vector<THSample> samples = *list;
        const QList<THIndexPair> segments = splitSegments(samples);
        if (segments.isEmpty())
            continue;
        THSampleOptions options = THSampleUtils::optionsFromData(source->samples());
        if (source->valueForKey(THDiveKeys::hasTemp).toBool())
            options |= THSampleOptionTemp;
        if (source->hasBPM())
            options |= THSampleOptionBPM;
        if (source->valueForKey(THDiveKeys::hasNDT).toBool())
            options |= THSampleOptionNDT;
        const QDateTime start = source->rawDate();
        const int number = source->valueForKey(THDiveKeys::diveNumber).toInt();

        QList<THDive *> made;
        for (int k = 0; k < segments.size(); ++k) {
            const THIndexPair &segment = segments[k];
            THDive *dive = THManagedObjectCopy::copyObject(source);
            if (!dive)
                continue;
            dive->setValueForKey(THDiveKeys::identifier, QStringLiteral("%1_%2").arg(source->identifier()).arg(k));
            const float t0 = samples[size_t(segment.a())].time;
            std::vector<THSample> part;
            bool ppo2 = false, air = false, ndt = false;
            double maxDepth = 0, depthSum = 0;
            for (qint64 i = segment.a(); i <= segment.b(); ++i) {
                THSample sample = samples[size_t(i)];
                sample.time -= t0;
                ppo2 = ppo2 || sample.ppo2 > 0;
                air = air || sample.air > 0;
                ndt = ndt || sample.ndt > 0;
                maxDepth = std::max(maxDepth, double(sample.depth));
                depthSum += sample.depth;
                part.push_back(sample);
            }
            dive->setSamples(THSampleUtils::sampleDataForArrayOfSamples(part, options));
            if (start.isValid())
                dive->setValueForKey(THDiveKeys::rawDate, start.addMSecs(qint64(double(t0) * 1000.0)));
            dive->clearCachedDate();
            dive->setValueForKey(THDiveKeys::totalDuration, int(part.back().time));
            dive->setValueForKey(THDiveKeys::diveNumber, number + k);
            dive->setValueForKey(THDiveKeys::maxDepth, maxDepth);
            dive->setValueForKey(THDiveKeys::averageDepth, depthSum / double(part.size()));
            dive->setValueForKey(THDiveKeys::hasPPO2, ppo2);
            dive->setValueForKey(THDiveKeys::hasAir, air);
            dive->setValueForKey(THDiveKeys::hasNDT, ndt);
            // The copy keeps the whole raw log, which a refresh would rebuild into the whole
            // dive: it is no longer offered for one.
            dive->setValueForKey(THDiveKeys::parserType, QVariant());
            made.append(dive);
        }
        // A logbook that cannot take the new dives keeps the selection as it was.
        if (step.abandonIfRefused())
            return;
        if (made.size() != segments.size())
            continue;

        // Events and photo markers go to the new dive whose time holds them, re-timed.
        for (THManagedObject *event : source->objectsForKey(THDiveKeys::relationshipDiveToEvents)) {
            const double t = event->valueForKey(THEventKeys::time).toDouble();
            const int k = segmentForTime(samples, segments, t);
            const double t0 = samples[size_t(segments[k].a())].time;
            event->setValueForKey(THEventKeys::time, t - t0);
            event->setObjectForKey(THEventKeys::relationshipEventToDive, made[k]);
        }
        // Photos follow their marker (without one, the first new dive), their files copied.
        for (THManagedObject *imageObject : source->objectsForKey(THDiveKeys::relationshipDiveImages)) {
            auto *image = dynamic_cast<THDiveImage *>(imageObject);
            if (!image)
                continue;
            THManagedObject *marker = image->event();
            THManagedObject *target = marker ? marker->objectForKey(THEventKeys::relationshipEventToDive) : nullptr;
            if (!made.contains(target))
                target = made.first();
            const QString from = image->fullPath();
            image->setObjectForKey(THDiveImageKeys::relationshipDive, target);
            copyPhotoFile(from, image->fullPath());
        }
        for (THManagedObject *row : source->objectsForKey(THDiveKeys::relationshipTanksAndGases))
            row->setObjectForKey(THTankAndGasKeys::relationshipDive, made.first());
        context->deleteObject(source);
        // A change the store refused gives the whole step up (the diver is told why).
        if (step.abandonIfRefused())
            return;
    }
}

void THViewControllerDives::gotoDiveNumber()
{
    QWidget *parent = windowController() ? windowController()->window() : nullptr;
    const std::optional<QString> text =
        THTextFieldAlert::run(parent, QStringLiteral("Go to dive..."), QString(), QStringLiteral("Go"),
                              QStringLiteral("Cancel"), QStringLiteral("Dive number"));
    if (!text || text->isEmpty())
        return;
    // The leading number of the text; none reads as 0.
    static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = leading.match(*text);
    const int number = match.hasMatch() ? match.captured(1).toInt() : 0;
    const QList<THManagedObject *> found = THUtilities::objectsForEntityNamed(
        THDive::entityName(),
        THPredicate::predicateWithFormat(QStringLiteral("%K == %@"), {THDiveKeys::diveNumber, number}),
        managedObjectContext());
    THArrayController *list = divesController();
    if (found.isEmpty() || !list)
        return;
    const int row = list->indexOfArrangedObject(found.first());
    if (row < 0)
        return; // hidden by the list's filter
    list->setSelectedObjects({found.first()});
    if (m_table && m_model)
        m_table->scrollTo(m_model->index(row, 0));
}

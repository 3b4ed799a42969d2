/*
 * Pairs hand-entered dives with dives from another data source that start at nearly the same time,
 * then folds the hand-entered one into its partner and deletes it. Finding pairs only reads the
 * store and yields entries marked for merging; merging acts on the entries still marked. The whole
 * run is a single edit step, saved at the end if a pair was merged. A pair whose photos cannot be
 * copied is skipped and reported, while a refused change gives up every pair.
 */
#include "THAutoMerge.h"

#include "app/THEditStep.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"
#include "platform/store/THUndoManager.h"
#include "views/dives/THMergePhotos.h"

#include <cmath>

namespace {

// Both fetches compare the data source with this value, one for equality and one for inequality,
// so no dive can be source and candidate at once.
const QString kManual = QStringLiteral("Manual");

// A numeric zero is not empty here, which is why the dive number needs its own test for 0 in
// mergeAttributes.
bool isEmptyValue(const QVariant &value)
{
    return !value.isValid() || (value.typeId() == QMetaType::QString && value.toString().isEmpty());
}

// The hand-entered details, key by key, in this order.
void mergeAttributes(const THDive *source, THDive *target)
{
    // Unless one of the special cases below applies, a filled-in source value replaces the
    // target's.
    static const QStringList keys{THDiveKeys::airTemp,      THDiveKeys::boatCaptain, THDiveKeys::boatName,
                                  THDiveKeys::current,      THDiveKeys::diveMaster,  THDiveKeys::diveNumber,
                                  THDiveKeys::diveOperator, THDiveKeys::entryType,   THDiveKeys::notes,
                                  THDiveKeys::rating,       THDiveKeys::signature,   THDiveKeys::surfaceConditions,
                                  THDiveKeys::visibility,   THDiveKeys::weather,     THDiveKeys::weight};
    for (const QString &key : keys) {
        const QVariant s = source->valueForKey(key);
        const QVariant t = target->valueForKey(key);
        if (s == t)
            continue;
        // What the hand-entered dive lacks never clears what the downloaded one has.
        if (isEmptyValue(s))
            continue;
        // The target's own temperature wins: a source of 22 fills a gap but leaves a target of 24
        // alone. The continue stands outside the inner test so that the general assignment below
        // can't overwrite it.
        if (key == THDiveKeys::airTemp) {
            if (!t.isValid())
                target->setValueForKey(key, s);
            continue;
        }
        // Zero counts as not numbered: 0 leaves a target's 57 in place, while 12 replaces it.
        if (key == THDiveKeys::diveNumber && s.toLongLong() == 0 && t.toLongLong() > 0)
            continue;
        // Both texts are kept, the target's first, with a blank line between. Identical notes
        // never get here, since equal values were passed over above, so they aren't doubled.
        if (key == THDiveKeys::notes && !isEmptyValue(t)) {
            target->setValueForKey(key, t.toString() + QStringLiteral("\n\n") + s.toString());
            continue;
        }
        target->setValueForKey(key, s);
    }
}

void mergeRelationships(const THDive *source, THDive *target)
{
    for (const QString &name :
         {THDiveKeys::relationshipBuddies, THDiveKeys::relationshipDiveToCritter, THDiveKeys::relationshipDiveTypes,
          THDiveKeys::relationshipGearItems, THDiveKeys::relationshipTags}) {
        // The result is the union of both sides; a buddy or tag already on the target isn't added
        // a second time.
        for (THManagedObject *object : source->objectsForKey(name))
            if (!target->containsObjectForKey(name, object))
                target->addObjectForKey(name, object);
    }
}

void mergeCylinder(const THDive *source, THDive *target)
{
    const QList<THTankAndGas *> sourceRows = source->tanksAndGases();
    const QList<THTankAndGas *> targetRows = target->tanksAndGases();
    // Rows are matched only when each dive has exactly one, as nothing here tells which of several
    // cylinders belong together. Otherwise the target's rows stay untouched.
    if (sourceRows.size() != 1 || targetRows.size() != 1)
        return;
    const THTankAndGas *s = sourceRows.first();
    THTankAndGas *t = targetRows.first();
    if (!t->gas() && s->gas())
        t->setObjectForKey(THTankAndGasKeys::relationshipGas, s->gas());
    if (!t->tank() && s->tank())
        t->setRelationshipTank(s->tank());
    // An unset value converts to 0, so missing and zero are treated alike: a source pressure of
    // 200 fills a target with 0 or none, but a target of 210 stays.
    auto number = [](const THTankAndGas *row, const QString &key) { return row->valueForKey(key).toDouble(); };
    if (number(s, THTankAndGasKeys::airStart) > 0 && !(number(t, THTankAndGasKeys::airStart) > 0))
        t->setAirStart(s->valueForKey(THTankAndGasKeys::airStart));
    if (number(s, THTankAndGasKeys::airEnd) > 0 && !(number(t, THTankAndGasKeys::airEnd) > 0))
        t->setAirEnd(s->valueForKey(THTankAndGasKeys::airEnd));
    if (number(s, THTankAndGasKeys::duration) > 0 && !(number(t, THTankAndGasKeys::duration) > 0))
        t->setDuration(s->valueForKey(THTankAndGasKeys::duration));
    if (s->valueForKey(THTankAndGasKeys::isDouble).toBool() && !t->valueForKey(THTankAndGasKeys::isDouble).toBool())
        t->setIsDouble(true);
}

QList<THDive *> fetchDives(THManagedObjectContext *context, const QString &format)
{
    THFetchRequest request(THDive::entityName());
    // The format must take the key first and the value second; callers vary only the operator
    // between them.
    request.setPredicate(THPredicate::predicateWithFormat(format, {THDiveKeys::dataSource, kManual}));
    QList<THDive *> dives;
    for (THManagedObject *object : context->executeFetchRequest(request))
        if (auto *dive = dynamic_cast<THDive *>(object))
            dives.append(dive);
    return dives;
}

}

// Returns the first candidate in list order that fits, which need not be the closest in time, or
// null if there is none.
THDive *THAutoMerge::mergeTargetForDive(const THDive *source, const QList<THDive *> &candidates)
{
    if (!source)
        return nullptr;
    const QDateTime start = source->date();
    if (!start.isValid())
        return nullptr;
    const THManagedObject *diver = source->objectForKey(THDiveKeys::relationshipDiver);
    for (THDive *candidate : candidates) {
        // The start may lie on either side of the source's, but a gap of exactly the window's
        // length is already too wide. The window is in seconds and the gap in milliseconds, hence
        // the factor of 1000.
        const QDateTime when = candidate->date();
        if (!when.isValid() || std::abs(double(start.msecsTo(when))) >= kWindowSeconds * 1000)
            continue;
        // A source without a diver accepts a candidate of any diver; otherwise both must point to
        // the same diver object.
        if (!diver || candidate->objectForKey(THDiveKeys::relationshipDiver) == diver)
            return candidate;
    }
    return nullptr;
}

QList<THMergeEntry> THAutoMerge::findEntries(THManagedObjectContext *context)
{
    QList<THMergeEntry> entries;
    if (!context)
        return entries;
    QList<THDive *> sources = fetchDives(context, QStringLiteral("%K == %@"));
    // Newest first decides who gets a contested candidate; the stable sort keeps the fetched order
    // for equal dates.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const THDive *a, const THDive *b) { return a->date() > b->date(); });
    QList<THDive *> candidates = fetchDives(context, QStringLiteral("%K != %@"));
    for (THDive *source : std::as_const(sources)) {
        THDive *target = mergeTargetForDive(source, candidates);
        if (!target)
            continue;
        entries.append({source, target, true});
        // A target is offered once only. If dives entered for 10:00 and 10:01 both fall within the
        // window of one download, the 10:01 dive takes it and the other finds no partner.
        candidates.removeOne(target);
    }
    return entries;
}

THAutoMerge::Outcome THAutoMerge::performMerge(const QList<THMergeEntry> &entries)
{
    Outcome outcome;
    THManagedObjectContext *context = nullptr;
    // The first marked entry with a live context supplies the one used for the step, the deletions
    // and the save, so all entries should come from that context.
    for (const THMergeEntry &entry : entries)
        if (entry.merge && entry.source && entry.source->managedObjectContext()) {
            context = entry.source->managedObjectContext();
            break;
        }
    if (!context)
        return outcome;
    // Every pair or none: a change the store refuses (what it needs could not be read) gives the
    // whole step up, and the diver is told why.
    THEditStep step(context, THLocalized(QStringLiteral("AutoMergeAction")));
    for (const THMergeEntry &entry : entries) {
        THDive *source = entry.source;
        THDive *target = entry.target;
        // Checked again for each pair, because a dive may have been deleted since the entries were
        // found, or by an earlier pair in this loop.
        if (!entry.merge || !source || !target || source == target || source->isDeleted() || target->isDeleted())
            continue;
        // The photos' files first: a pair whose photo cannot be copied stays as it was.
        QList<THDiveImage *> photos;
        for (THManagedObject *object : source->objectsForKey(THDiveKeys::relationshipDiveImages))
            if (auto *photo = dynamic_cast<THDiveImage *>(object))
                photos.append(photo);
        bool copied = true;
        QString failure;
        const QList<THMergePhotos::Move> moves = THMergePhotos::copyFiles(photos, *target, &copied, &failure);
        if (!copied) {
            outcome.skipped.append(failure);
            THLog(QStringLiteral("[Merge] Not merged: %1 into %2: %3")
                      .arg(source->identifier(), target->identifier(), failure));
            continue;
        }
        mergeAttributes(source, target);
        THMergePhotos::apply(moves, target);
        mergeRelationships(source, target);
        // Events keep their moment: their times are counted from the target's start.
        const double shift = source->date().isValid() && target->date().isValid()
                                 ? double(target->date().msecsTo(source->date())) / 1000.0
                                 : 0.0;
        for (THManagedObject *object : source->objectsForKey(THDiveKeys::relationshipDiveToEvents)) {
            auto *event = dynamic_cast<THEvent *>(object);
            if (!event)
                continue;
            // With a source start of 10:02:00 and a target start of 10:00:00 the shift is +120
            // seconds, so an event at 300 becomes 420. The event itself moves to the target; no
            // copy is made.
            event->setValueForKey(THEventKeys::time, event->time() + shift);
            event->setObjectForKey(THEventKeys::relationshipEventToDive, target);
        }
        // The hand-entered site replaces the target's, but a source without one leaves it alone.
        if (THManagedObject *site = source->objectForKey(THDiveKeys::relationshipDiveSite))
            target->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
        mergeCylinder(source, target);
        // Deleting comes last because every step above still reads from the source.
        context->deleteObject(source);
        if (step.abandonIfRefused())
            break;
        ++outcome.merged;
    }
    // Pairs counted before a refusal don't stand either, so the count returns to 0 and nothing is
    // saved; the skipped messages remain.
    if (!step.end()) {
        outcome.merged = 0;
        return outcome;
    }
    if (outcome.merged > 0) {
        THError error;
        // A failed save leaves the merged count as it is, so callers must look at saveError as
        // well.
        if (!context->save(&error)) {
            outcome.saveError = error.toString();
            THLog(QStringLiteral("[Merge] Save failed: %1").arg(outcome.saveError));
        }
    }
    return outcome;
}

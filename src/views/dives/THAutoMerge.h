#pragma once

#include "views/dives/THMergeEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

class THDive;
class THManagedObjectContext;

// Pairs dives logged by hand (data source "Manual") with downloaded or imported dives that
// started less than 300 seconds apart, and merges the details of each ticked pair into the
// downloaded dive.
namespace THAutoMerge {

inline constexpr double kWindowSeconds = 300;

// The first candidate that started less than 300 s before or after the source and has the
// source's diver (any diver when the source has none); null when none does.
THDive *mergeTargetForDive(const THDive *source, const QList<THDive *> &candidates);

// The pairs of the context: hand-entered dives latest first, each taking the first free target
// in the store's order; a target serves one source.
QList<THMergeEntry> findEntries(THManagedObjectContext *context);

struct Outcome {
    int merged = 0;
    // The pairs left as they were because a photo could not be copied, each with the reason.
    QStringList skipped;
    // Why the merged pairs could not be saved (empty when saved).
    QString saveError;
};

// Merges every ticked pair (in order) as one undo step and saves. A value the hand-entered
// dive lacks never clears the target's; notes are joined with a blank line; events keep their
// moment; photos are copied into the target's folder first, and a pair whose photo cannot be
// copied is left untouched.
Outcome performMerge(const QList<THMergeEntry> &entries);

}

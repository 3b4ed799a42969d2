// Files given up by changes (a deleted record's photo, a replaced picture): when they go.
//
// Without undo a file goes after the next successful save. With an undo manager recording, the
// removal is held by the undo step of the change that gave the file up: undo takes the removal
// back, redo gives it again, and a save only notes whether the store now holds the change. The
// file goes when the undo manager drops the step (nothing can bring the record back any more)
// and only if the store holds the change by then and no record names the file again. A crash
// before that leaves the file behind, which costs disk space and never a picture.

#include "THManagedObjectContext.h"
#include "THManagedObjectContextPrivate.h"
#include "THUndoManager.h"
#include "platform/THLog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

void removeFile(const QString &path)
{
    if (QFileInfo(path).isFile() && !QFile::remove(path))
        THLog(QStringLiteral("[Store] Could not remove %1").arg(path));
}

}

// One file given up by one undoable change. Only the undo and redo actions hold it; it is
// decided when the last of them is dropped.
struct UndoableRemoval : std::enable_shared_from_this<UndoableRemoval> {
    std::weak_ptr<THManagedObjectContextPrivate::UndoableRemovals> removals; // gone with the context
    THManagedObjectContextPrivate *context = nullptr;
    QString path;
    THManagedObject *owner = nullptr; // the record whose deletion gave the file up, if any
    std::function<bool()> stillNamed;
    bool inEffect = true; // the change is made in the context (not undone)
    bool stored = false; // the store holds the change, as of the last save

    UndoableRemoval() = default;
    UndoableRemoval(const UndoableRemoval &) = delete;
    UndoableRemoval &operator=(const UndoableRemoval &) = delete;
    ~UndoableRemoval();
};

struct THManagedObjectContextPrivate::UndoableRemovals {
    std::vector<std::weak_ptr<UndoableRemoval>> live;

    template <typename F> void forEach(F &&f)
    {
        std::erase_if(live, [](const std::weak_ptr<UndoableRemoval> &r) { return r.expired(); });
        for (const auto &weak : live)
            if (const auto removal = weak.lock())
                f(*removal);
    }
};

UndoableRemoval::~UndoableRemoval()
{
    if (removals.expired() || !inEffect)
        return; // the context is gone, or the change was undone: the file is named again
    if (!stored) {
        // Dropped before its save (undo's levels, or undo stopped recording): the save that
        // commits the change removes it, as without undo; a rollback forgets it.
        context->scheduledFiles.push_back({path, owner});
        return;
    }
    if (stillNamed && stillNamed())
        return;
    removeFile(path);
}

namespace {

// Registers the action that takes the removal back (or, while undoing, gives it again) in the
// step being built; the action registers its own inverse, so the removal follows the change
// back and forth through undo and redo.
void registerToggle(THUndoManager *undo, const std::shared_ptr<UndoableRemoval> &removal)
{
    undo->registerUndo([undo, removal] {
        removal->inEffect = !removal->inEffect;
        registerToggle(undo, removal);
    });
}

}

void THManagedObjectContext::removeFileAfterSave(const QString &path, std::function<bool()> stillNamed)
{
    if (!d->checkThread("removeFileAfterSave") || path.isEmpty())
        return;
    THUndoManager *undo = d->undoManager.get();
    if (d->merging > 0 || !undo || !undo->isUndoRegistrationEnabled()) {
        d->scheduledFiles.push_back({path, d->deleting});
        return;
    }
    if (!d->undoableRemovals)
        d->undoableRemovals = std::make_shared<THManagedObjectContextPrivate::UndoableRemovals>();
    auto removal = std::make_shared<UndoableRemoval>();
    removal->removals = d->undoableRemovals;
    removal->context = d.get();
    removal->path = path;
    removal->owner = d->deleting;
    removal->stillNamed = std::move(stillNamed);
    d->undoableRemovals->live.push_back(removal);
    registerToggle(undo, removal);
}

void THManagedObjectContextPrivate::removeScheduledFiles()
{
    // The store now holds exactly what the context holds.
    if (undoableRemovals)
        undoableRemovals->forEach([](UndoableRemoval &removal) { removal.stored = removal.inEffect; });
    const auto files = std::move(scheduledFiles);
    scheduledFiles.clear();
    for (const auto &f : files)
        removeFile(f.path);
}

void THManagedObjectContextPrivate::forgetScheduledFiles()
{
    scheduledFiles.clear();
    if (undoableRemovals)
        undoableRemovals->forEach([](UndoableRemoval &removal) { removal.inEffect = removal.stored; });
}

std::function<void()> THManagedObjectContextPrivate::filesAtGather()
{
    // The removals as they are now: the save holds those in effect.
    std::vector<std::pair<std::weak_ptr<UndoableRemoval>, bool>> removals;
    if (undoableRemovals)
        undoableRemovals->forEach(
            [&](UndoableRemoval &removal) { removals.emplace_back(removal.shared_from_this(), removal.inEffect); });
    std::vector<ScheduledFile> files = scheduledFiles;
    return [this, removals = std::move(removals), files = std::move(files)] {
        for (const auto &[weak, inEffect] : removals)
            if (const auto removal = weak.lock())
                removal->stored = inEffect;
        // Files scheduled since (or given back by an undo since) wait for the save that holds
        // their change.
        for (const ScheduledFile &file : files) {
            const auto still = std::find_if(scheduledFiles.begin(), scheduledFiles.end(), [&](const ScheduledFile &f) {
                return f.path == file.path && f.owner == file.owner;
            });
            if (still == scheduledFiles.end())
                continue;
            scheduledFiles.erase(still);
            removeFile(file.path);
        }
    };
}

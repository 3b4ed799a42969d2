#pragma once

#include "platform/THError.h"
#include "sync/phone/THPhoneSyncChanges.h"

class THManagedObjectContext;

// Applies the rows of the merge tree whose action takes the phone's value to the store: new
// dives, gear, certifications and the diver are created, changed fields copied, in the order
// diver, certifications, gear, dives. The whole merge is one undo group and one save; a failed
// save rolls everything back and reports it, so the store is as before or wholly merged. A
// desktop record matched without a link takes the phone's uuid as its `divelogUuid`, so a sync
// that stops before the upload leaves nothing to duplicate next time. Pictures the phone sends
// (diver photo, card scans, gear and site pictures) must decode within the image reader's bounds;
// they are staged beside their place and moved there only after the save.
class THPhoneSyncMerge {
public:
    explicit THPhoneSyncMerge(THManagedObjectContext *context) : m_context(context) {}
    bool performMerge(THPhoneSyncChanges &changes, THError *error = nullptr);

private:
    class Pictures;
    THManagedObjectContext *m_context;
};

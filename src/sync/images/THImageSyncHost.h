#pragma once

#include "THImageSyncTransferOperation.h"

#include <QString>

// What photo sync needs of the window that runs it. Every call arrives on the main thread.
class THImageSyncHost {
public:
    virtual ~THImageSyncHost() = default;

    // The sync status: a title ("Syncing Images...") and the bar's fraction, 0 to 1.
    virtual void imageSyncShowStatus(const QString &title, double fraction) = 0;
    virtual void imageSyncShowProgress(double fraction) = 0;
    // More than 100 dive photos would be synchronised for the first time: true to go on.
    virtual bool imageSyncConfirmPhotos(qint64 count) = 0;
    // A file was moved; the views showing its object redraw it.
    virtual void imageSyncDidTransfer(const THImageSyncTransferOperation &transfer) = 0;
    // False while an import, the automatic adding of photos or a phone merge may be writing
    // pictures that the store does not name yet: local files are then never deleted.
    virtual bool imageSyncMayDeleteLocalFiles() = 0;
    // Photo sync has ended, whether everything moved or not; the sync cycle ends here.
    virtual void imageSyncDidFinish() = 0;
};

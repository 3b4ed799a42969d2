// Whether photo sync is running: a check the photo sync sets, asked by work that must leave the
// photo folder alone meanwhile.

#include "THWindowController.h"

#include <QMutex>

namespace {

QMutex &checkLock()
{
    static QMutex lock;
    return lock;
}

THWindowController::PhotoSyncRunningCheck &currentCheck()
{
    static THWindowController::PhotoSyncRunningCheck check;
    return check;
}

}

void THWindowController::setPhotoSyncRunningCheck(PhotoSyncRunningCheck check)
{
    QMutexLocker locker(&checkLock());
    currentCheck() = std::move(check);
}

bool THWindowController::isPhotoSyncRunning()
{
    PhotoSyncRunningCheck check;
    {
        QMutexLocker locker(&checkLock());
        check = currentCheck();
    }
    return check ? check() : false;
}

// Photo sync: moving the files, one at a time.
#include "THImageFileCheck.h"
#include "THImageSync.h"

#include "platform/THLog.h"
#include "platform/THThreadHandOver.h"
#include "sync/cloud/THSyncError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <cstdio>

namespace {

// The largest picture file fetched from the cloud: a camera's largest RAW files are a fraction of
// it; anything larger is no photo and is refused before it is copied.
constexpr qint64 kMaxPictureBytes = qint64(1) << 30;

void logTransfer(const QString &line)
{
    THLog(QStringLiteral("[CloudSync] ") + line);
}

// Copies the remote file beside its place under a temporary name, checks that a whole picture
// arrived and only then gives it its name, so a torn copy never stands where the next cycle
// would take it for the real file.
THError downloadWhole(THCloudFileSystem &cloud, const QString &remotePath, const QString &localPath)
{
    const QFileInfo target(localPath);
    const QString temporary =
        target.absolutePath()
        + QStringLiteral("/.%1.%2.download").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128).left(8));
    THError error;
    if (!cloud.downloadFromPath(remotePath, temporary, kMaxPictureBytes, &error)) {
        QFile::remove(temporary);
        return error;
    }
    QString reason;
    if (!THImageFileCheck::isWholeImage(temporary, &reason)) {
        QFile::remove(temporary);
        return THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("%1 %2").arg(remotePath, reason));
    }
    // A picture that appeared meanwhile (or a link put in its place) is left as it is.
    const QFileInfo now(localPath);
    if (now.exists() || now.isSymLink()) {
        QFile::remove(temporary);
        return {};
    }
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(localPath).constData()) != 0) {
        QFile::remove(temporary);
        return THSyncError::fileSystem(THCloudFileSystemErrorIO, QStringLiteral("cannot place %1").arg(localPath));
    }
    return {};
}

}

void THImageSync::transferImages()
{
    if (imageSyncTransfers.isEmpty()) {
        finish();
        return;
    }
    imageSyncTransferCurrent = 0;
    imageSyncTransferTotal = imageSyncTransfers.size();
    m_host->imageSyncShowStatus(QStringLiteral("Transferring images..."), 0);
    logTransfer(QStringLiteral("Transferring %1 image files.").arg(imageSyncTransferTotal));
    m_attempt = 0;
    transferNextImage();
}

// The files are moved strictly one after the other on one worker, which reports each to the main
// thread as it finishes without waiting for the answer: the window hears of every file, and a
// busy main thread never holds up the next copy. A request that could not be made stops the
// worker; the main thread tries that file again from a timer and starts a new worker.
void THImageSync::transferNextImage()
{
    if (imageSyncTransferCurrent >= imageSyncTransfers.size()) {
        finish();
        return;
    }
    const QList<THImageSyncTransferOperation> transfers = imageSyncTransfers.mid(imageSyncTransferCurrent);
    const quint64 generation = m_generation;
    auto stop = m_stopTransfers;
    auto cloud = m_cloud;
    QPointer<THImageSync> self(this);
    auto report = [self, generation](const THImageSyncTransferOperation &transfer, const THError &error) {
        if (!self || !self->m_running || generation != self->m_generation)
            return;
        if (!error.isNull()) {
            if (isRequestError(error)) {
                logTransfer(QStringLiteral("Request Error: %1").arg(error.message));
                if (self->retryLater([self] { self->transferNextImage(); }))
                    return;
                // The cloud cannot be reached: this file and the rest wait for the next cycle.
                self->fail(transfer.remotePath, error.message);
                self->finish();
                return;
            }
            self->fail(transfer.remotePath, error.message);
        }
        self->m_attempt = 0;
        self->didCompleteImageTransferOperation(transfer, error.isNull());
    };
    THCloudFileSystem::runInBackground(
        [transfers, stop, cloud, report] {
            QCoreApplication *app = QCoreApplication::instance();
            for (const THImageSyncTransferOperation &transfer : transfers) {
                if (stop->load())
                    return;
                THError error;
                if (transfer.transferType == THImageSyncTransferOperation::Download)
                    error = downloadWhole(*cloud, transfer.remotePath, transfer.localPath);
                else
                    cloud->uploadLocalFile(transfer.localPath, transfer.remotePath, &error);
                const bool request = isRequestError(error);
                if (app)
                    THThreadHandOver::invoke(app, [report, transfer, error] { report(transfer, error); });
                else
                    report(transfer, error);
                if (request)
                    return;
            }
        },
        [] {}, m_workers);
}

void THImageSync::didCompleteImageTransferOperation(const THImageSyncTransferOperation &transfer, bool moved)
{
    if (!m_running || imageSyncTransfers.isEmpty())
        return;
    ++imageSyncTransferCurrent;
    logTransfer(QStringLiteral("Completed image %1 %2/%3")
                    .arg(transfer.transferName())
                    .arg(imageSyncTransferCurrent)
                    .arg(imageSyncTransferTotal));
    m_host->imageSyncShowProgress(std::min(
        1.0, imageSyncTransferTotal > 0 ? double(imageSyncTransferCurrent) / double(imageSyncTransferTotal) : 1.0));
    if (moved)
        m_host->imageSyncDidTransfer(transfer);
    if (!m_running)
        return;
    // The worker goes on with the next file by itself.
    if (imageSyncTransferCurrent < imageSyncTransferTotal)
        return;
    imageSyncTransfers.clear();
    finish();
}

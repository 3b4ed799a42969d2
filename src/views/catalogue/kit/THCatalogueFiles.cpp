#include "THCatalogueFiles.h"

#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QUrl>

#include <memory>

bool THCatalogueFiles::openWithDefaultApplication(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool THCatalogueFiles::isConfinedRegularFile(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString file = info.canonicalFilePath();
    if (root.isEmpty() || file.isEmpty())
        return false;
    return file.startsWith(root + QLatin1Char('/'));
}

bool THCatalogueFiles::openConfinedFile(const QString &path, const QString &folder, const Opener &opener)
{
    if (!isConfinedRegularFile(path, folder)) {
        THLog(QStringLiteral("[Catalogue] Not opened (no file of %1): %2").arg(folder, path));
        return false;
    }
    const QString file = QFileInfo(path).canonicalFilePath();
    return opener ? opener(file) : openWithDefaultApplication(file);
}

bool THCatalogueFiles::openPictureOfOnly(const QList<THManagedObject *> &selected,
                                         const std::function<QString(THManagedObject *)> &path, const QString &folder,
                                         const Opener &opener)
{
    if (selected.size() != 1)
        return true;
    const QString file = path(selected.first());
    if (!file.isEmpty())
        openConfinedFile(file, folder, opener);
    return true;
}

namespace {

// One scheduled removal: armed while its change stands, disarmed while undone.
struct PendingRemoval {
    THManagedObjectContext *context = nullptr;
    QString path;
    int observer = 0;
    bool armed = true;
};

void registerToggle(const std::shared_ptr<PendingRemoval> &removal)
{
    THUndoManager *undo = removal->context->undoManager();
    if (!undo || removal->observer == 0)
        return;
    undo->registerUndo([removal] {
        removal->armed = !removal->armed;
        registerToggle(removal);
    });
}

}

void THCatalogueFiles::removeFileAfterSaveUnlessUndone(THManagedObjectContext *context, const QString &path)
{
    if (!context || path.isEmpty())
        return;
    auto removal = std::make_shared<PendingRemoval>();
    removal->context = context;
    removal->path = path;
    // The observer holds the removal; it runs once, after the first save while armed.
    removal->observer = context->addDidSaveObserver([removal](const THSaveChanges &) {
        if (!removal->armed || removal->observer == 0)
            return;
        if (!QFile::remove(removal->path) && QFile::exists(removal->path))
            THLog(QStringLiteral("[Catalogue] Could not remove %1").arg(removal->path));
        const int id = removal->observer;
        removal->observer = 0;
        removal->context->removeDidSaveObserver(id);
    });
    registerToggle(removal);
}

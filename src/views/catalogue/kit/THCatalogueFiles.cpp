/*
 * Checks that a file really lies in its folder before handing it to an opener. The picture click
 * goes through openConfinedFile, which relies on isConfinedRegularFile.
 */
#include "THCatalogueFiles.h"

#include "platform/THLog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool THCatalogueFiles::openWithDefaultApplication(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool THCatalogueFiles::isConfinedRegularFile(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QFileInfo info(path);
    // Tested on the path as given, since isFile() follows links and the canonical path below no
    // longer shows them.
    if (info.isSymLink() || !info.isFile())
        return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString file = info.canonicalFilePath();
    if (root.isEmpty() || file.isEmpty())
        return false;
    // The added slash keeps a sibling out: /data/gear2/a.png does not begin with /data/gear/.
    return file.startsWith(root + QLatin1Char('/'));
}

bool THCatalogueFiles::openConfinedFile(const QString &path, const QString &folder, const Opener &opener)
{
    if (!isConfinedRegularFile(path, folder)) {
        THLog(QStringLiteral("[Catalogue] Not opened (no file of %1): %2").arg(folder, path));
        return false;
    }
    // The opener gets the resolved path, the form that was compared with the folder.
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
    // A refusal is only logged; the click still counts as taken.
    if (!file.isEmpty())
        openConfinedFile(file, folder, opener);
    return true;
}

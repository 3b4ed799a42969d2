// Drops on the main window: files dropped from a file manager go through the file dispatch; a
// picture dropped as image data (a browser or an image viewer hands the picture, not a file) is
// written as a JPEG into a private temporary folder and added to the selected dives.

#include "THWindowController.h"

#include "app/THDiveListPhotos.h"
#include "app/THWindowControllerFileImports.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "util/THImageUtils.h"
#include "util/THUtilities.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMainWindow>
#include <QMimeData>
#include <QUrl>

namespace {

// The first MIME type of the data that holds an encoded picture.
QString imageFormat(const QMimeData *data)
{
    for (const QString &format : data->formats())
        if (format.startsWith(QLatin1String("image/")))
            return format;
    return {};
}

}

bool THWindowController::FileImports::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != controller->window())
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *drag = static_cast<QDragEnterEvent *>(event);
        if (controller->canAcceptDrop(drag->mimeData())) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        drop->setDropAction(Qt::CopyAction);
        if (controller->performDragOperation(drop->mimeData()))
            drop->accept();
        else
            drop->ignore();
        return true;
    }
    default:
        return false;
    }
}

bool THWindowController::canAcceptDrop(const QMimeData *data) const
{
    return data && (data->hasUrls() || !imageFormat(data).isEmpty());
}

bool THWindowController::performDragOperation(const QMimeData *data)
{
    if (!data)
        return false;
    if (data->hasUrls()) {
        QStringList paths;
        for (const QUrl &url : data->urls()) {
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
            else
                THLog(QStringLiteral("[WC] A dropped address that is not a local file was passed over: %1")
                          .arg(url.toDisplayString()));
        }
        if (!paths.isEmpty())
            processFiles(paths);
        return true;
    }
    const QString format = imageFormat(data);
    if (format.isEmpty())
        return true;
    const THDiveListPhotos::Operations *photos = THDiveListPhotos::operations();
    if (!photos) {
        showFileKindUnavailable(QStringLiteral("FileKindPhotos"), {format});
        return true;
    }
    // Read with the size the data states checked first, as every outside picture is.
    THError error;
    const QImage image = THImageUtils::imageWithData(data->data(format), &error);
    if (image.isNull()) {
        THLog(QStringLiteral("[WC] The dropped image could not be read: %1").arg(error.message));
        setStatusText(THLocalized(QStringLiteral("DropImageUnreadable")).arg(error.message));
        return false;
    }
    FileImports *imports = fileImports();
    if (!imports->dropFolder)
        imports->dropFolder =
            std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("Thalvon-Drops-XXXXXX")));
    if (!imports->dropFolder->isValid()) {
        THLog(
            QStringLiteral("[WC] No temporary folder for a dropped image: %1").arg(imports->dropFolder->errorString()));
        imports->dropFolder.reset();
        return false;
    }
    const QString path =
        QDir(imports->dropFolder->path()).filePath(THUtilities::generateUniqueID() + QStringLiteral(".jpg"));
    if (!THImageUtils::writeJpeg(image, path, &error)) {
        setStatusText(THLocalized(QStringLiteral("DropImageUnreadable")).arg(error.message));
        return false;
    }
    photos->addTemporaryImageToSelectedDives(viewControllerDives(), path);
    photos->updateDatasource(viewControllerDives());
    return true;
}

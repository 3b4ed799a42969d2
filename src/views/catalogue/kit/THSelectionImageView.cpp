/*
 * Ties the shared picture work to a panel's selection. Selection and folder are fetched through
 * stored functions when an operation runs, so it acts on what is selected at that moment.
 */
#include "THSelectionImageView.h"

#include <QUrl>

THSelectionImageView::THSelectionImageView(Selection selection, Folder pictureFolder, QString imageKey, QString hashKey,
                                           QWidget *parent)
    : THStyledImageView(parent),
      m_selection(std::move(selection)),
      m_folder(pictureFolder),
      m_imageKey(std::move(imageKey)),
      m_hashKey(std::move(hashKey))
{
}

void THSelectionImageView::deleteKeyPressed()
{
    removePicture(selection(), m_imageKey, folder());
    setImage({});
}

void THSelectionImageView::changeImageWithPasteboard(const QMimeData *pasteboard)
{
    const QImage picture = storePicture(selection(), m_imageKey, folder(), pasteboard, m_hashKey);
    if (!picture.isNull())
        setImage(picture);
}

THQuickLookItem THSelectionImageView::previewPanelItemAtIndex(int)
{
    const QList<THManagedObject *> selected = selection();
    // An empty selection is answered with an empty path here, because first() must not be called
    // on an empty list; the test below then covers both cases.
    const auto [path, title] = selected.isEmpty() ? std::pair<QString, QString>() : previewOf(selected.first());
    if (path.isEmpty())
        return {};
    setPreviewItem(THQuickLookItem(QUrl::fromLocalFile(path), title));
    return previewItem();
}

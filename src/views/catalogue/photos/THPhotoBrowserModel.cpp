/*
 * Serves the grid's photos as a flat list and reads each photo's path and caption only when one is
 * first asked for. m_rows runs parallel to m_images, and pathAt, captionAt and data all go through
 * rowAt, which fills an entry once. The photos are held as plain pointers and are not deleted
 * here.
 */
#include "THPhotoBrowserModel.h"

#include "model/THDiveImage.h"

THPhotoBrowserModel::THPhotoBrowserModel(QObject *parent) : QAbstractListModel(parent) {}

void THPhotoBrowserModel::setImages(const QList<THDiveImage *> &images)
{
    beginResetModel();
    m_images = images;
    // Both lists must keep the same length, as rowAt indexes them with one row number.
    m_rows.assign(size_t(m_images.size()), Row());
    endResetModel();
}

THDiveImage *THPhotoBrowserModel::imageAt(int row) const
{
    return row >= 0 && row < m_images.size() ? m_images.at(row) : nullptr;
}

void THPhotoBrowserModel::refreshRows(const QList<int> &rows)
{
    for (int row : rows) {
        if (row < 0 || row >= m_images.size())
            continue;
        // Only empties the entry; the next request for the row reads the photo again.
        m_rows[size_t(row)] = Row();
        Q_EMIT dataChanged(index(row), index(row));
    }
}

// The caller must check the row. The entry is marked read even for a null photo, leaving its path
// and caption empty.
const THPhotoBrowserModel::Row &THPhotoBrowserModel::rowAt(int row) const
{
    Row &entry = m_rows[size_t(row)];
    if (!entry.read) {
        entry.read = true;
        if (THDiveImage *image = m_images.at(row)) {
            entry.path = image->fullPath();
            entry.caption = image->imageTitle();
        }
    }
    return entry;
}

QString THPhotoBrowserModel::pathAt(int row) const
{
    return row >= 0 && row < m_images.size() ? rowAt(row).path : QString();
}

QString THPhotoBrowserModel::captionAt(int row) const
{
    return row >= 0 && row < m_images.size() ? rowAt(row).caption : QString();
}

int THPhotoBrowserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_images.size());
}

QVariant THPhotoBrowserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_images.size())
        return {};
    switch (role) {
    case PathRole:
        return pathAt(index.row());
    case CaptionRole:
    case Qt::ToolTipRole:
        return captionAt(index.row());
    case Qt::AccessibleTextRole:
        // A photo without a caption is announced by its file path.
        return captionAt(index.row()).isEmpty() ? pathAt(index.row()) : captionAt(index.row());
    default:
        return {};
    }
}

Qt::ItemFlags THPhotoBrowserModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

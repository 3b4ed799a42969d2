#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <vector>

class THDiveImage;

// The photos of a photo grid, one row each, in display order. What a row shows (the photo's
// file and caption) is read from the photo the first time the row is drawn and kept until the
// photos are set again or the row is refreshed, so that a long list costs nothing up front.
class THPhotoBrowserModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1, // the photo's file (empty when it has none)
        CaptionRole, // the names of its critters, or empty
    };

    explicit THPhotoBrowserModel(QObject *parent = nullptr);

    const QList<THDiveImage *> &images() const { return m_images; }
    void setImages(const QList<THDiveImage *> &images);
    THDiveImage *imageAt(int row) const;
    // Reads the rows' file and caption again.
    void refreshRows(const QList<int> &rows);

    QString pathAt(int row) const;
    QString captionAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Row {
        bool read = false;
        QString path;
        QString caption;
    };
    const Row &rowAt(int row) const;

    QList<THDiveImage *> m_images;
    mutable std::vector<Row> m_rows;
};

#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// A row of an image and a text, as the source list and other lists draw their entries: the
// image (from the row's decoration, shown at 16 by 16) 3 pixels from the left edge, centred
// vertically, and the text after it; editing happens in the text's part. A row without image
// but with a title is a group row whose text is centred vertically; a row with neither draws
// nothing.
class THImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kImageSize = 16;
    static constexpr int kImageGap = 3;
    // A row whose image is a template (drawn in the text's colour through its alpha) answers
    // true for this role.
    static constexpr int TemplateImageRole = Qt::UserRole + 5;

    explicit THImageAndTextCell(QObject *parent = nullptr);

    // The row's image: its decoration role, as an icon.
    static QIcon imageOf(const QModelIndex &index);
    // A group cell: no image, a title.
    static bool isGroupCell(const QModelIndex &index);
    // The part of rect in which the text is drawn and edited.
    static QRect titleRect(const QRect &rect, bool hasImage);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

protected:
    // Draws the image in its strip (tinted when the row says so) and returns the text's rect.
    QRect paintImage(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintText(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect, const QString &text,
                   bool group) const;
    // The image tinted with colour through its alpha (a template image).
    static QPixmap tinted(const QIcon &icon, const QSize &size, qreal ratio, const QColor &colour);
};

// A row drawn as a separator: two lines one pixel high across the row's width. It cannot be
// selected.
class THSeparatorCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit THSeparatorCell(QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The same drawing into any rect.
    static void drawSeparator(QPainter *painter, const QRect &rect);
};

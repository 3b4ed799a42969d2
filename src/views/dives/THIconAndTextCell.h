#pragma once

#include <QIcon>
#include <QPointF>
#include <QRectF>
#include <QStyledItemDelegate>
#include <optional>

class THIconAndTextCell;

// Where an icon-and-text cell gets what it draws. The cell answers the four drawing questions
// itself from key paths of the row's data; a data delegate may answer them instead and may also
// supply the data and say that a row is disabled.
class THIconAndTextCellDataDelegate {
public:
    virtual ~THIconAndTextCellDataDelegate() = default;
    virtual QIcon iconForCell(const THIconAndTextCell &cell, const QVariant &data) const;
    virtual QString primaryTextForCell(const THIconAndTextCell &cell, const QVariant &data) const;
    virtual QString secondaryTextForCell(const THIconAndTextCell &cell, const QVariant &data) const;
    virtual QString tertiaryTextForCell(const THIconAndTextCell &cell, const QVariant &data) const;
    // The row's data; none: the row's own value (its Qt::UserRole data, else its display value).
    virtual std::optional<QVariant> dataElementForCell(const THIconAndTextCell &cell, const QModelIndex &index) const
    {
        return std::nullopt;
    }
    // Whether the row is drawn disabled; none: it is not.
    virtual std::optional<bool> disabledForCell(const THIconAndTextCell &cell, const QVariant &data) const
    {
        return std::nullopt;
    }
};

// A row of an icon (a square as high as the row) and up to three lines of text: the primary line
// in 13-point type at the top, the secondary (and tertiary) lines in 10-point type below it, in
// the disabled text colour, all in the selected text colour while the row is selected.
class THIconAndTextCell : public QStyledItemDelegate, public THIconAndTextCellDataDelegate {
    Q_OBJECT
public:
    explicit THIconAndTextCell(QObject *parent = nullptr);

    void setIconKeyPath(const QString &path) { m_iconKeyPath = path; }
    void setPrimaryTextKeyPath(const QString &path) { m_primaryKeyPath = path; }
    void setSecondaryTextKeyPath(const QString &path) { m_secondaryKeyPath = path; }
    void setTertiaryTextKeyPath(const QString &path) { m_tertiaryKeyPath = path; }
    const QString &iconKeyPath() const { return m_iconKeyPath; }
    const QString &primaryTextKeyPath() const { return m_primaryKeyPath; }
    const QString &secondaryTextKeyPath() const { return m_secondaryKeyPath; }
    const QString &tertiaryTextKeyPath() const { return m_tertiaryKeyPath; }
    // The data delegate (the cell itself when none is set).
    const THIconAndTextCellDataDelegate *dataDelegate() const { return m_dataDelegate ? m_dataDelegate : this; }
    void setDataDelegate(const THIconAndTextCellDataDelegate *delegate) { m_dataDelegate = delegate; }

    // The value at a key path of the data (an object, a map); absent for an empty path.
    static QVariant valueAtKeyPath(const QVariant &data, const QString &keyPath);

    // Where the parts go in a frame of height h: the icon fitted into the square of side h - 1
    // at (x + 1, y + 1); the primary line's top-left at (x + h + 10, y); the secondary line's at
    // (x + h + 10, y + h/2), or 5 higher with a tertiary line, which goes to y + h/2 + 9.
    struct Layout {
        QRectF iconSquare;
        QPointF primary;
        QPointF secondary;
        QPointF tertiary;
    };
    static Layout layout(const QRectF &frame, bool hasTertiary);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QString m_iconKeyPath;
    QString m_primaryKeyPath;
    QString m_secondaryKeyPath;
    QString m_tertiaryKeyPath;
    const THIconAndTextCellDataDelegate *m_dataDelegate = nullptr;
};

#pragma once

#include "app/THBaseNode.h"
#include "app/THImageAndTextCell.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <functional>

class QMimeData;

// The item model of the source list: the window's top-level nodes (sections) with their
// children. Every change of the tree goes through this model so that the view follows it; the
// window controller decides what may be edited, dragged and dropped through the functions it
// installs.
class THSourceListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        NodeRole = Qt::UserRole + 1, // THBaseNode* of the row
        IsGroupRole, // a section row
        HasBadgeRole, // the row shows a badge
        BadgeRole, // the badge's number
        TemplateIconRole = THImageAndTextCell::TemplateImageRole, // the icon is tinted by the view
        SeparatorRole, // the row is drawn as a separator line
    };

    // The pasteboard (MIME) type of the source list's own drags; the drag carries no data, the
    // window keeps the dragged nodes.
    static QString nodesMimeType() { return QStringLiteral("thNodesPBoardType"); }

    explicit THSourceListModel(QObject *parent = nullptr);

    const QList<THNodePtr> &contents() const { return m_contents; }
    void setContents(const QList<THNodePtr> &nodes);
    void insertNode(const THNodePtr &parent, int row, const THNodePtr &node);
    void removeNode(const THNodePtr &node);
    // Removes every child of parent.
    void removeChildren(const THNodePtr &parent);
    // Moves node under parent (null: the top level) at row, counted before the move.
    void moveNode(const THNodePtr &node, const THNodePtr &parent, int row);
    // The node's parent (null for a top-level node or one not in the tree).
    THNodePtr parentOf(const THBaseNode *node) const;
    THNodePtr nodeForIndex(const QModelIndex &index) const;
    QModelIndex indexForNode(const THBaseNode *node) const;
    // Redraws the node's row (its title, icon or badge changed).
    void nodeChanged(const THBaseNode *node);

    // Set by the window controller.
    std::function<bool(const THBaseNode *)> isGroup;
    std::function<QIcon(const THBaseNode *)> icon;
    std::function<bool(const THBaseNode *)> isTemplateIcon;
    // A title was edited: the node already holds it.
    std::function<void(const THNodePtr &)> renamed;
    // A drag starts with these nodes.
    std::function<void(const QList<THNodePtr> &)> dragStarted;
    // Whether a drop at (parent, row) is accepted, and doing it; row -1 means onto the parent.
    std::function<bool(const THNodePtr &parent, int row)> canDrop;
    std::function<bool(const THNodePtr &parent, int row)> drop;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

private:
    const QList<THNodePtr> &siblingsOf(const THNodePtr &parent) const;
    void indexParents(const THNodePtr &parent, const QList<THNodePtr> &children);

    QList<THNodePtr> m_contents;
    // Each node below the top level to its parent.
    QHash<const THBaseNode *, THBaseNode *> m_parents;
};

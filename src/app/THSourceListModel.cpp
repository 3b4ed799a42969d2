/*
 * Presents a tree of shared nodes to a view as a one-column item model. The nodes' own child lists
 * and the top-level list hold the tree, while a hash from node to parent supplies the upward link;
 * an index carries the raw node pointer, from which parent and row are worked out on demand. The
 * editing methods change the lists between Qt's begin and end calls and update the hash before the
 * end call, so that a view asking back finds both in step. Decisions on groups, icons and drops
 * come from installed functions, which may be unset.
 */
#include "THSourceListModel.h"

#include "app/THNodeType.h"

#include <QMimeData>

THSourceListModel::THSourceListModel(QObject *parent) : QAbstractItemModel(parent) {}

// Records the parent of the given nodes and, by recursion, of their whole subtrees. A null parent
// removes the entry, since having none is what marks a top-level node; one moved up from a section
// would otherwise keep its old parent.
void THSourceListModel::indexParents(const THNodePtr &parent, const QList<THNodePtr> &children)
{
    for (const THNodePtr &child : children) {
        if (parent)
            m_parents.insert(child.get(), parent.get());
        else
            m_parents.remove(child.get());
        indexParents(child, child->childNodes());
    }
}

void THSourceListModel::setContents(const QList<THNodePtr> &nodes)
{
    beginResetModel();
    m_contents = nodes;
    // The hash holds raw pointers into the old tree, so it is emptied and built again from the new
    // one.
    m_parents.clear();
    indexParents(nullptr, m_contents);
    endResetModel();
}

const QList<THNodePtr> &THSourceListModel::siblingsOf(const THNodePtr &parent) const
{
    return parent ? parent->childNodes() : m_contents;
}

void THSourceListModel::insertNode(const THNodePtr &parent, int row, const THNodePtr &node)
{
    if (!node || (parent && parent->isLeaf()))
        return;
    const QList<THNodePtr> &siblings = siblingsOf(parent);
    // A negative row appends and a row past the end is pulled back: with 3 siblings, -1 and 7 both
    // become 3.
    row = qBound(0, row < 0 ? int(siblings.size()) : row, int(siblings.size()));
    beginInsertRows(parent ? indexForNode(parent.get()) : QModelIndex(), row, row);
    if (parent)
        parent->insertChild(row, node);
    else
        m_contents.insert(row, node);
    // The node may bring children of its own. They are indexed before endInsertRows, after which
    // views start asking for parents.
    indexParents(parent, {node});
    endInsertRows();
}

void THSourceListModel::removeNode(const THNodePtr &node)
{
    if (!node)
        return;
    const THNodePtr parent = parentOf(node.get());
    const QList<THNodePtr> &siblings = siblingsOf(parent);
    const int row = int(siblings.indexOf(node));
    // A node that was never in the tree has no parent entry, so it is sought at the top level, not
    // found, and left alone.
    if (row < 0)
        return;
    beginRemoveRows(parent ? indexForNode(parent.get()) : QModelIndex(), row, row);
    if (parent)
        parent->takeChildAt(row);
    else
        m_contents.removeAt(row);
    m_parents.remove(node.get());
    endRemoveRows();
}

void THSourceListModel::removeChildren(const THNodePtr &parent)
{
    if (!parent || parent->childNodes().isEmpty())
        return;
    // Qt takes an inclusive range: 4 children are rows 0 to 3. No children would give a last row
    // of -1, hence the early return.
    beginRemoveRows(indexForNode(parent.get()), 0, int(parent->childNodes().size()) - 1);
    for (const THNodePtr &child : parent->childNodes())
        m_parents.remove(child.get());
    parent->setChildren({});
    endRemoveRows();
}

void THSourceListModel::moveNode(const THNodePtr &node, const THNodePtr &parent, int row)
{
    // A leaf takes no children, and a node must not go under itself or its own descendant, which
    // would cut the branch off from the tree.
    if (!node || (parent && parent->isLeaf()) || (parent && parent->isDescendantOfOrOneOfNodes({node})))
        return;
    const THNodePtr from = parentOf(node.get());
    const int fromRow = int(siblingsOf(from).indexOf(node));
    if (fromRow < 0)
        return;
    const int count = int(siblingsOf(parent).size());
    row = qBound(0, row < 0 ? count : row, count);
    const QModelIndex fromIndex = from ? indexForNode(from.get()) : QModelIndex();
    const QModelIndex toIndex = parent ? indexForNode(parent.get()) : QModelIndex();
    // Both rows name the place the node already has, before itself or before its next sibling;
    // beginMoveRows refuses such a move.
    if (from == parent && (row == fromRow || row == fromRow + 1))
        return;
    if (!beginMoveRows(fromIndex, fromRow, fromRow, toIndex, row))
        return;
    if (from)
        from->takeChildAt(fromRow);
    else
        m_contents.removeAt(fromRow);
    // beginMoveRows was given the row as counted before the move, but the node is out of the list
    // by now, so a later place among the same siblings is one less: moving row 1 to row 3 inserts
    // at 2.
    const int at = (from == parent && row > fromRow) ? row - 1 : row;
    if (parent)
        parent->insertChild(at, node);
    else
        m_contents.insert(at, node);
    indexParents(parent, {node});
    endMoveRows();
}

THNodePtr THSourceListModel::parentOf(const THBaseNode *node) const
{
    THBaseNode *parent = m_parents.value(node, nullptr);
    return parent ? parent->shared_from_this() : nullptr;
}

THNodePtr THSourceListModel::nodeForIndex(const QModelIndex &index) const
{
    // The internal pointer is a node only in indexes made by this model, so an index of another
    // model is refused before the cast.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<THBaseNode *>(index.internalPointer())->shared_from_this();
}

QModelIndex THSourceListModel::indexForNode(const THBaseNode *node) const
{
    if (!node)
        return QModelIndex();
    // No row is stored anywhere: it is found by scanning the siblings, which keeps it right after
    // any insertion or removal.
    const THNodePtr parent = parentOf(node);
    const QList<THNodePtr> &siblings = siblingsOf(parent);
    for (qsizetype row = 0; row < siblings.size(); ++row)
        if (siblings[row].get() == node)
            return createIndex(int(row), 0, const_cast<THBaseNode *>(node));
    return QModelIndex();
}

void THSourceListModel::nodeChanged(const THBaseNode *node)
{
    const QModelIndex index = indexForNode(node);
    if (index.isValid())
        Q_EMIT dataChanged(index, index);
}

QModelIndex THSourceListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return QModelIndex();
    const QList<THNodePtr> &siblings = siblingsOf(nodeForIndex(parent));
    if (row >= siblings.size())
        return QModelIndex();
    return createIndex(row, 0, siblings[row].get());
}

QModelIndex THSourceListModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    // A top-level node has no entry; the null passes through indexForNode and comes back as the
    // invalid index that stands for the root in Qt.
    return indexForNode(m_parents.value(static_cast<const THBaseNode *>(child.internalPointer()), nullptr));
}

int THSourceListModel::rowCount(const QModelIndex &parent) const
{
    // Children hang under column 0 only. The invalid root index has column -1 and passes.
    if (parent.column() > 0)
        return 0;
    return int(siblingsOf(nodeForIndex(parent)).size());
}

int THSourceListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant THSourceListModel::data(const QModelIndex &index, int role) const
{
    const THBaseNode *node = index.isValid() ? static_cast<const THBaseNode *>(index.internalPointer()) : nullptr;
    if (!node)
        return QVariant();
    const bool group = isGroup && isGroup(node);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return node->nodeTitle();
    case Qt::DecorationRole:
        // Only entries without children carry an icon.
        if (group || !node->childNodes().isEmpty() || !icon)
            return QVariant();
        return icon(node);
    case NodeRole:
        // Stored as void *, so a reader has to take it out as void * and cast it back.
        return QVariant::fromValue(static_cast<void *>(const_cast<THBaseNode *>(node)));
    case IsGroupRole:
        return group;
    case HasBadgeRole:
        return node->nodeDataType() == THNodeType::Divelog || node->nodeDataType() == THNodeType::Tag;
    case BadgeRole:
        return node->badgeValue();
    case TemplateIconRole:
        return isTemplateIcon ? isTemplateIcon(node) : false;
    case SeparatorRole:
        // Having neither icon nor title makes a row a separator. flags() repeats this test, and
        // the two must agree.
        return node->nodeIcon().isNull() && node->nodeTitle().isEmpty();
    default:
        return QVariant();
    }
}

bool THSourceListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const THNodePtr node = nodeForIndex(index);
    if (!node || role != Qt::EditRole)
        return false;
    const QString title = value.toString();
    // A title cannot be emptied.
    if (title.isEmpty())
        return false;
    // An unchanged title counts as success, but neither the view nor renamed is told.
    if (title == node->nodeTitle())
        return true;
    node->setNodeTitle(title);
    Q_EMIT dataChanged(index, index);
    if (renamed)
        renamed(node);
    return true;
}

Qt::ItemFlags THSourceListModel::flags(const QModelIndex &index) const
{
    const THNodePtr node = nodeForIndex(index);
    // The invalid index stands for the root, so this lets the view offer drops at the top level.
    if (!node)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    const bool group = isGroup && isGroup(node.get());
    const bool separator = node->nodeIcon().isNull() && node->nodeTitle().isEmpty();
    // The view reads this flag to step over such rows with the keys and to leave the selection
    // alone when one is pressed.
    if (!group && !separator)
        flags |= Qt::ItemIsSelectable;
    if (!node->isLeaf())
        flags |= Qt::ItemIsDropEnabled;
    if (node->nodeDataType() == THNodeType::Divelog || node->nodeDataType() == THNodeType::Tag)
        flags |= Qt::ItemIsEditable;
    return flags;
}

Qt::DropActions THSourceListModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions THSourceListModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

QStringList THSourceListModel::mimeTypes() const
{
    return {nodesMimeType()};
}

QMimeData *THSourceListModel::mimeData(const QModelIndexList &indexes) const
{
    QList<THNodePtr> nodes;
    for (const QModelIndex &index : indexes)
        if (const THNodePtr node = nodeForIndex(index))
            if (!nodes.contains(node))
                nodes.append(node);
    // Null tells the caller that there is nothing to drag; otherwise the new object passes to the
    // caller.
    if (nodes.isEmpty())
        return nullptr;
    if (dragStarted)
        dragStarted(nodes);
    auto *data = new QMimeData;
    data->setData(nodesMimeType(), QByteArray());
    return data;
}

bool THSourceListModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                        const QModelIndex &parent) const
{
    // The format alone identifies a drag of this list. Without canDrop installed, nothing is
    // accepted.
    if (!data || !data->hasFormat(nodesMimeType()) || !canDrop)
        return false;
    return canDrop(nodeForIndex(parent), row);
}

bool THSourceListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                     const QModelIndex &parent)
{
    // The target is checked again at the drop itself. The installed function then does the work,
    // and its answer is the result.
    if (!canDropMimeData(data, action, row, column, parent) || !drop)
        return false;
    return drop(nodeForIndex(parent), row);
}

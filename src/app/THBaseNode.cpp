/*
 * Builds a tree of shared nodes that can be searched, edited, copied and turned into maps and
 * back. The searches match a node by its address, not by title or uuid. Child nodes sit in a
 * separately allocated list that a node shares with its copies, so an insertion through one shows
 * in the other until setLeaf gives either a new list. Copying, encoding and decoding all run over
 * mutableKeys(), and the virtual value functions read or write one key at a time.
 */
#include "THBaseNode.h"

#include "platform/THLocalization.h"

namespace {
const QString kNodeTitle = QStringLiteral("nodeTitle");
const QString kIsLeaf = QStringLiteral("isLeaf");
const QString kChildren = QStringLiteral("children");
const QString kNodeIcon = QStringLiteral("nodeIcon");
const QString kUrlString = QStringLiteral("urlString");
const QString kDescription = QStringLiteral("description");
const QString kText = QStringLiteral("text");
}

THBaseNode::THBaseNode() : m_nodeTitle(QStringLiteral("BaseNode Untitled")), m_children(std::make_shared<ChildList>())
{
}

THBaseNode::~THBaseNode() = default;

THNodePtr THBaseNode::node()
{
    return std::make_shared<THBaseNode>();
}

THNodePtr THBaseNode::leaf()
{
    THNodePtr n = node();
    n->setLeaf(true);
    return n;
}

const QList<THNodePtr> &THBaseNode::emptyList()
{
    static const QList<THNodePtr> empty;
    return empty;
}

QList<THNodePtr> THBaseNode::children() const
{
    // The self reference is weak, so it is locked here into an owning pointer; a node without one
    // gives its stored nodes.
    if (THNodePtr self = m_children->leafSelf.lock())
        return {self};
    return m_children->nodes;
}

const QList<THNodePtr> &THBaseNode::childNodes() const
{
    // Tests the flag rather than the self reference, so recursive walks that use this list end at
    // a leaf. The result is a reference into the node and follows later edits.
    return m_isLeaf ? emptyList() : m_children->nodes;
}

void THBaseNode::setChildren(const QList<THNodePtr> &children)
{
    // Clearing the self reference lets children() return the new nodes; it would otherwise keep
    // returning the leaf.
    m_children->leafSelf.reset();
    m_children->nodes = children;
}

void THBaseNode::insertChild(qsizetype index, const THNodePtr &child)
{
    QList<THNodePtr> &nodes = m_children->nodes;
    // Clamps the index instead of rejecting it: with three children, -1 inserts at 0 and 9 appends
    // at 3.
    nodes.insert(qBound<qsizetype>(0, index, nodes.size()), child);
}

THNodePtr THBaseNode::takeChildAt(qsizetype index)
{
    QList<THNodePtr> &nodes = m_children->nodes;
    if (index < 0 || index >= nodes.size())
        return nullptr;
    return nodes.takeAt(index);
}

void THBaseNode::setLeaf(bool leaf)
{
    m_isLeaf = leaf;
    // A fresh list, not a cleared one: copies that share the old list keep their children.
    m_children = std::make_shared<ChildList>();
    // weak_from_this() is empty until a shared_ptr owns the node, so a leaf has to be made with
    // make_shared first and flagged afterwards, as leaf() does.
    if (leaf)
        m_children->leafSelf = weak_from_this();
}

int THBaseNode::compare(const THBaseNode &other) const
{
    const int order = m_nodeTitle.toLower().compare(other.m_nodeTitle.toLower());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Depth-first search: each candidate's direct children are checked before the search goes deeper.
// Meeting this node in the list itself ends the search with null, which indexPathInArray reads as
// top level or not found.
THNodePtr THBaseNode::parentFromArray(const QList<THNodePtr> &list) const
{
    for (const THNodePtr &candidate : list) {
        if (candidate.get() == this)
            return nullptr;
        if (candidate->isLeaf())
            continue;
        for (const THNodePtr &child : candidate->childNodes())
            if (child.get() == this)
                return candidate;
        if (THNodePtr found = parentFromArray(candidate->childNodes()))
            return found;
    }
    return nullptr;
}

// Removes the first direct match and stops there. Groups that come before the match are searched
// too, and finding the node inside one does not end the loop at this level.
void THBaseNode::removeObjectFromChildren(const THBaseNode *node)
{
    QList<THNodePtr> &nodes = m_children->nodes;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (nodes[i].get() == node) {
            nodes.removeAt(i);
            return;
        }
        if (!nodes[i]->isLeaf())
            nodes[i]->removeObjectFromChildren(node);
    }
}

QList<THNodePtr> THBaseNode::descendants() const
{
    QList<THNodePtr> all;
    for (const THNodePtr &child : children()) {
        all.append(child);
        // A leaf's children() holds the leaf itself, so descending into one would never end.
        // Called on a leaf, this returns just that leaf.
        if (!child->isLeaf())
            all.append(child->descendants());
    }
    return all;
}

QList<THNodePtr> THBaseNode::allChildLeafs() const
{
    QList<THNodePtr> leaves;
    for (const THNodePtr &child : children()) {
        if (child->isLeaf())
            leaves.append(child);
        else
            leaves.append(child->allChildLeafs());
    }
    return leaves;
}

QList<THNodePtr> THBaseNode::groupChildren() const
{
    QList<THNodePtr> groups;
    for (const THNodePtr &child : children())
        if (!child->isLeaf())
            groups.append(child);
    return groups;
}

bool THBaseNode::isDescendantOfOrOneOfNodes(const QList<THNodePtr> &nodes) const
{
    for (const THNodePtr &node : nodes) {
        if (node.get() == this)
            return true;
        if (!node->isLeaf() && isDescendantOfOrOneOfNodes(node->childNodes()))
            return true;
    }
    return false;
}

// Stricter than isDescendantOfOrOneOfNodes: the given nodes do not count themselves, only what
// lies under them.
bool THBaseNode::isDescendantOfNodes(const QList<THNodePtr> &nodes) const
{
    for (const THNodePtr &node : nodes)
        if (!node->isLeaf() && isDescendantOfOrOneOfNodes(node->childNodes()))
            return true;
    return false;
}

// Finds the index among the siblings, then puts the parent's own path in front of it. The second
// child of the third top-level node gives {2, 1}. If the node is listed twice among its siblings,
// the last position wins.
QList<int> THBaseNode::indexPathInArray(const QList<THNodePtr> &list) const
{
    const THNodePtr parent = parentFromArray(list);
    const QList<THNodePtr> &siblings = parent ? parent->childNodes() : list;
    int index = -1;
    for (qsizetype i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            index = int(i);
    if (index < 0)
        return {};
    // Without a parent the siblings were the top-level list, so the index is already the whole
    // path.
    if (!parent)
        return {index};
    QList<int> path = parent->indexPathInArray(list);
    if (path.isEmpty())
        return {};
    path.append(index);
    return path;
}

QStringList THBaseNode::mutableKeys() const
{
    return {kNodeTitle, kIsLeaf, kChildren, kNodeIcon, kUrlString};
}

THNodePtr THBaseNode::makeEmpty() const
{
    return node();
}

// "children" yields an invalid QVariant here; copy() and encode() handle that key themselves.
QVariant THBaseNode::valueForMutableKey(const QString &key) const
{
    if (key == kNodeTitle)
        return m_nodeTitle;
    if (key == kIsLeaf)
        return m_isLeaf;
    if (key == kNodeIcon)
        return m_nodeIcon;
    if (key == kUrlString)
        return m_urlString;
    return QVariant();
}

void THBaseNode::setValueForMutableKey(const QString &key, const QVariant &value)
{
    if (key == kNodeTitle)
        m_nodeTitle = value.toString();
    else if (key == kIsLeaf)
        m_isLeaf = value.toBool(); // the flag only; the children stay as they are
    else if (key == kNodeIcon)
        m_nodeIcon = value.value<QIcon>();
    else if (key == kUrlString)
        m_urlString = value.toString();
}

THNodePtr THBaseNode::copy() const
{
    // The virtual makeEmpty() gives the copy the same class as the original, so the subclass keys
    // have somewhere to go.
    THNodePtr twin = makeEmpty();
    for (const QString &key : mutableKeys()) {
        // Only the pointer is taken over. For a leaf this includes the self reference, so the
        // copy's children() yields the original leaf.
        if (key == kChildren)
            twin->m_children = m_children;
        else
            twin->setValueForMutableKey(key, valueForMutableKey(key));
    }
    return twin;
}

// Children become nested maps, one per node. A leaf writes no "children" entry, which keeps its
// reference to itself from recursing.
QVariantMap THBaseNode::encode() const
{
    QVariantMap values;
    for (const QString &key : mutableKeys()) {
        if (key != kChildren) {
            values.insert(key, valueForMutableKey(key));
        } else if (!m_isLeaf) {
            QVariantList encoded;
            for (const THNodePtr &child : m_children->nodes)
                encoded.append(child->encode());
            values.insert(key, encoded);
        }
    }
    return values;
}

THNodePtr THBaseNode::decode(const QVariantMap &values)
{
    // The map names no class, so the presence of a description or text key selects THChildNode;
    // its encode() writes both, even when they are empty.
    THNodePtr n = (values.contains(kDescription) || values.contains(kText)) ? THChildNode::node() : node();
    for (const QString &key : n->mutableKeys()) {
        if (key == kChildren) {
            QList<THNodePtr> children;
            for (const QVariant &child : values.value(kChildren).toList())
                children.append(decode(child.toMap()));
            // Fills the list directly because setLeaf() would replace it. A missing "children"
            // entry reads as an empty list.
            n->m_children->nodes = children;
        } else if (values.contains(key)) {
            n->setValueForMutableKey(key, values.value(key));
        }
    }
    // A decoded leaf lists itself again, as it did when it was encoded.
    if (n->m_isLeaf && n->m_children->nodes.isEmpty())
        n->m_children->leafSelf = n;
    return n;
}

THChildNode::THChildNode() : m_description(THLocalized(QStringLiteral("NewSmartDiveLog")))
{
    // Replaces the placeholder title that the base constructor sets.
    setNodeTitle(QString());
    setNodeDataType(QString());
}

THNodePtr THChildNode::node()
{
    return std::make_shared<THChildNode>();
}

// Static functions are not virtual: the inherited leaf() would call the base node() and make a
// plain THBaseNode.
THNodePtr THChildNode::leaf()
{
    THNodePtr n = node();
    n->setLeaf(true);
    return n;
}

QStringList THChildNode::mutableKeys() const
{
    // Extends the base list, so copy() and encode() carry the two extra texts without overrides of
    // their own.
    QStringList keys = THBaseNode::mutableKeys();
    keys << kDescription << kText;
    return keys;
}

THNodePtr THChildNode::makeEmpty() const
{
    return node();
}

QVariant THChildNode::valueForMutableKey(const QString &key) const
{
    if (key == kDescription)
        return m_description;
    if (key == kText)
        return m_text;
    return THBaseNode::valueForMutableKey(key);
}

void THChildNode::setValueForMutableKey(const QString &key, const QVariant &value)
{
    if (key == kDescription)
        m_description = value.toString();
    else if (key == kText)
        m_text = value.toString();
    else
        THBaseNode::setValueForMutableKey(key, value);
}

#pragma once

#include "platform/store/THPredicate.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class THBaseNode;
using THNodePtr = std::shared_ptr<THBaseNode>;

// One entry of the main window's source list: a section (a group row such as "LIBRARY") or a
// leaf under it. A leaf's type says what the content area shows when it is chosen, and for the
// dive-list entries its predicate picks the dives; smart logbook and tag leaves also carry the
// uuid of the object they stand for and a badge count, smart logbooks their sort order.
//
// Nodes live on the GUI thread and are shared (std::shared_ptr): a parent holds its children,
// the window holds the top level, and work running elsewhere (badge counts) holds weak
// references. A leaf's children list holds only the leaf itself (as a weak reference, so a leaf
// does not keep itself alive); a copy of a node shares its children list with the original.
class THBaseNode : public std::enable_shared_from_this<THBaseNode> {
public:
    THBaseNode();
    virtual ~THBaseNode();
    THBaseNode(const THBaseNode &) = delete;
    THBaseNode &operator=(const THBaseNode &) = delete;

    // A plain node ("BaseNode Untitled", no children, not a leaf) and a leaf.
    static THNodePtr node();
    static THNodePtr leaf();

    const QString &nodeTitle() const { return m_nodeTitle; }
    void setNodeTitle(const QString &title) { m_nodeTitle = title; }
    const QIcon &nodeIcon() const { return m_nodeIcon; }
    void setNodeIcon(const QIcon &icon) { m_nodeIcon = icon; }
    const QString &urlString() const { return m_urlString; }
    void setUrlString(const QString &url) { m_urlString = url; }
    const QString &nodeDataType() const { return m_nodeDataType; }
    void setNodeDataType(const QString &type) { m_nodeDataType = type; }
    const QString &uuid() const { return m_uuid; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }
    const THPredicatePtr &predicate() const { return m_predicate; }
    void setPredicate(const THPredicatePtr &predicate) { m_predicate = predicate; }
    qint64 sortOrder() const { return m_sortOrder; }
    void setSortOrder(qint64 order) { m_sortOrder = order; }
    qint64 badgeValue() const { return m_badgeValue; }
    void setBadgeValue(qint64 value) { m_badgeValue = value; }

    // The children: for a leaf the list holding the leaf itself, otherwise the child nodes.
    QList<THNodePtr> children() const;
    // The child nodes shown under this node: none for a leaf.
    const QList<THNodePtr> &childNodes() const;
    void setChildren(const QList<THNodePtr> &children);
    void insertChild(qsizetype index, const THNodePtr &child);
    void appendChild(const THNodePtr &child) { insertChild(childNodes().size(), child); }
    THNodePtr takeChildAt(qsizetype index);

    bool isLeaf() const { return m_isLeaf; }
    // Sets the flag and replaces the children: a leaf's list holds only itself, any other node
    // starts with none.
    void setLeaf(bool leaf);

    // Orders by the lower-cased titles: -1, 0 or 1.
    int compare(const THBaseNode &other) const;
    bool isDraggable() const { return true; }
    // The node, in list or below it, whose children hold this node; none when this node is an
    // element of list itself or is not found.
    THNodePtr parentFromArray(const QList<THNodePtr> &list) const;
    // Removes node from the children, searching the non-leaf children met before it.
    void removeObjectFromChildren(const THBaseNode *node);
    // Every node below, in pre-order.
    QList<THNodePtr> descendants() const;
    // The leaves below, in order.
    QList<THNodePtr> allChildLeafs() const;
    // The non-leaf children.
    QList<THNodePtr> groupChildren() const;
    bool isDescendantOfOrOneOfNodes(const QList<THNodePtr> &nodes) const;
    bool isDescendantOfNodes(const QList<THNodePtr> &nodes) const;
    // The indexes from the top-level list down to this node; empty when it is not in the tree.
    QList<int> indexPathInArray(const QList<THNodePtr> &list) const;

    // The keys that are copied and encoded: "nodeTitle", "isLeaf", "children", "nodeIcon",
    // "urlString" (and those of subclasses).
    virtual QStringList mutableKeys() const;
    // A new node of the same kind holding the values of the mutable keys: a shallow copy that
    // shares the children list. Type, uuid, predicate, sort order and badge are not copied.
    THNodePtr copy() const;
    // The mutable keys' values as a map (a leaf's children are implied by its flag), and a node
    // made from such a map (a missing "isLeaf" means not a leaf).
    QVariantMap encode() const;
    static THNodePtr decode(const QVariantMap &values);

    // The newest badge count asked for; a count that arrives for an older request is dropped.
    quint64 badgeRequest = 0;

protected:
    virtual THNodePtr makeEmpty() const;
    virtual QVariant valueForMutableKey(const QString &key) const;
    virtual void setValueForMutableKey(const QString &key, const QVariant &value);

private:
    struct ChildList {
        QList<THNodePtr> nodes;
        std::weak_ptr<THBaseNode> leafSelf;
    };
    static const QList<THNodePtr> &emptyList();

    QString m_nodeTitle;
    std::shared_ptr<ChildList> m_children;
    bool m_isLeaf = false;
    QIcon m_nodeIcon;
    QString m_urlString;
    QString m_nodeDataType;
    QString m_uuid;
    THPredicatePtr m_predicate;
    qint64 m_sortOrder = 0;
    qint64 m_badgeValue = 0;
};

// Every node the window makes: a section by plain construction, an entry as a leaf. Its
// description and text are kept but not shown.
class THChildNode : public THBaseNode {
public:
    THChildNode();
    static THNodePtr node();
    static THNodePtr leaf();

    const QString &description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }
    const QString &text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }

    QStringList mutableKeys() const override;

protected:
    THNodePtr makeEmpty() const override;
    QVariant valueForMutableKey(const QString &key) const override;
    void setValueForMutableKey(const QString &key, const QVariant &value) override;

private:
    QString m_description;
    QString m_text;
};

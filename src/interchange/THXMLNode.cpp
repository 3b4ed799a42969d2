/*
 * Lookups scan a node's vectors in document order and return pointers into them, so a result is
 * valid only while the tree stays unchanged.
 */
#include "THXMLNode.h"

const THXMLNode *THXMLNode::child(const char *childName) const
{
    for (const THXMLNode &c : children)
        if (c.is(childName))
            return &c;
    return nullptr;
}

const THXMLNode *THXMLNode::childIgnoringCase(const char *childName) const
{
    for (const THXMLNode &c : children)
        if (c.isIgnoringCase(childName))
            return &c;
    return nullptr;
}

namespace {

// The first element along the path below node, trying every child that matches each step.
const THXMLNode *find(const THXMLNode &node, const char *p)
{
    const char *slash = std::strchr(p, '/');
    const size_t length = slash ? size_t(slash - p) : std::strlen(p);
    // An empty step matches nothing: "", "/name" and "site/" all give null.
    if (length == 0)
        return nullptr;
    for (const THXMLNode &c : node.children) {
        // The terminator check rejects longer names: step "site" passes strncmp against "sites",
        // but the character at index 4 is "s".
        if (std::strncmp(c.name, p, length) != 0 || c.name[length] != '\0')
            continue;
        if (!slash)
            return &c;
        // A dead end moves on to the next matching sibling.
        if (const THXMLNode *found = find(c, slash + 1))
            return found;
    }
    return nullptr;
}

}

const THXMLNode *THXMLNode::path(const char *p) const
{
    return find(*this, p);
}

QString THXMLNode::textAt(const char *p) const
{
    const THXMLNode *node = path(p);
    if (!node)
        return {};
    // An element without character data has null text, which would otherwise read as a missing
    // element.
    return node->text.isNull() ? QString(QLatin1String("")) : node->text;
}

QString THXMLNode::attribute(const char *attributeName) const
{
    for (const auto &[key, value] : attributes)
        if (std::strcmp(key, attributeName) == 0)
            return value;
    return {};
}

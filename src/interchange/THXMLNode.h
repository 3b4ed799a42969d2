#pragma once

#include <QString>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

// One element read from an interchange file, with its attributes, its own text and its child
// elements: the part of a document an importer works on at a time (one dive, one definition
// block). Names are local names (without a namespace prefix); they point into the reader's name
// table and stay valid while the reader that made the node exists.
struct THXMLNode {
    const char *name = "";
    QString text; // the element's own text and CDATA, joined
    std::vector<std::pair<const char *, QString>> attributes;
    std::vector<THXMLNode> children;

    bool is(const char *other) const { return std::strcmp(name, other) == 0; }
    // The name equals other (given in lower case) in any letter case (ASCII).
    bool isIgnoringCase(const char *other) const { return strcasecmp(name, other) == 0; }
    // The first child whose name equals childName (lower case) in any letter case.
    const THXMLNode *childIgnoringCase(const char *childName) const;
    // The first child of that name; null when there is none.
    const THXMLNode *child(const char *childName) const;
    // The first element, in document order, along a path of child names separated by "/"
    // ("site/name": the first "name" of any "site" child); null when there is none.
    const THXMLNode *path(const char *path) const;
    // The text of the element at the path (empty, not null, for an empty element); a null
    // QString when the element is missing.
    QString textAt(const char *path) const;
    // The attribute's value; a null QString when it is missing.
    QString attribute(const char *attributeName) const;
    // Calls f with every child of that name, in document order.
    template <typename F> void forEach(const char *childName, F f) const
    {
        for (const THXMLNode &c : children)
            if (c.is(childName))
                f(c);
    }
};

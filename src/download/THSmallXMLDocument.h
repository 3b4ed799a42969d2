#pragma once

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

// Small XML documents from other programs (one dive per file), read whole with pugixml. The
// bytes are taken in the encoding the declaration names (ISO-8859-15, Windows-1252, UTF-16 ...,
// converted through iconv; UTF-8 when none is named). No document type is processed and no
// entity beyond the five predefined ones and character references is expanded, so nothing is
// fetched and nothing grows. Documents over maxBytes are refused.
namespace THSmallXMLDocument {

inline constexpr qint64 kDefaultMaxBytes = qint64(16) << 20;

// False with *error set when the document is too large, its encoding unknown or its markup
// broken.
bool load(const QByteArray &bytes, pugi::xml_document &document, QString *error, qint64 maxBytes = kDefaultMaxBytes);

// The bytes in UTF-8, converted from the encoding the XML declaration (or a byte-order mark)
// names; empty with *error set when the encoding is unknown or the bytes are not in it.
QByteArray toUtf8(const QByteArray &bytes, QString *error);

// The text of an element's first child (a text or CDATA node); null when the element is
// missing or its first child is no text.
QString firstChildText(const pugi::xml_node &element);

}

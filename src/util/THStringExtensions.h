#pragma once

#include <QString>
#include <QUrl>

// Small text operations shared by the windows, the dive list, the catalogue views and the
// exporters. Stateless; callable from any thread.
namespace THStringExtensions {

// path itself when it names an existing folder; otherwise path without its last component
// ("/a/b.txt" gives "/a", "/a" gives "/", "b.txt" gives "").
QString directory(const QString &path);

// "&" to "&amp;", then "<" to "&lt;", then ">" to "&gt;" (enough for element text in the
// files the exporters write; quotes are left alone).
QString encodeHTMLCharacterEntities(const QString &text);

// Replaces character references by their characters in one pass from the start, so that each
// reference is decoded once ("&amp;lt;" gives "&lt;"). Understood: the named references of the
// characters U+00A0 to U+00FF ("&nbsp;" to "&yuml;", exact case), "&amp;", "&lt;", "&gt;",
// "&apos;", "&quot;", and numeric references "&#65;", "&#x41;" (also "&#X41;") of any Unicode
// scalar value, characters beyond U+FFFF included. A reference that names no character (no
// digits, U+0000, a surrogate, beyond U+10FFFF, an unknown name) stays as it is written.
// Text without "&" comes back unchanged.
QString decodeHTMLCharacterEntities(const QString &text);

// Compares two labels by their leading integers (white space skipped, optional sign) when both
// have one, then by the rest of the texts ignoring letter case; when either has no leading
// integer, the whole texts ignoring letter case. So "9 m" sorts before "10 m". Numbers of any
// length compare by value. Returns -1, 0 or 1.
int psuedoNumericCompare(const QString &text, const QString &other);

// The whole number at the start of text, the way loosely typed fields are read: leading white
// space skipped, an optional sign, then decimal digits; anything after them is ignored and no
// digits read as 0. The magnitude is held to limit (which must be positive), so that a long run
// of digits never overflows and sums of the results stay in range.
qint64 leadingWholeNumber(QStringView text, qint64 limit);
// Rich text (HTML) showing text as a link to url: the whole text in the system blue, underlined.
QString hyperlinkFromString(const QString &text, const QUrl &url);

}

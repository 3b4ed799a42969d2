#pragma once

#include <QString>
#include <optional>

// The plain text of a rich-text (RTF) document, as the Diving Log program stores its notes:
// paragraphs and line breaks become "\n", tabs "\t"; "\'hh" is a character of the document's
// code page (Windows-1252; other code pages are read as Windows-1252 too), "\uN" a Unicode
// character followed by the \ucN replacement characters that are skipped; font, colour and
// style tables, pictures, document information and every "\*" destination are left out.
//
// Nothing is returned for a text that is not RTF (it does not start with "{\rtf"), that holds a
// character Windows-1252 cannot encode (the notes are Windows-1252 text), or whose groups nest
// deeper than kMaximumNesting. Work is linear in the length of the text.
namespace THRtfText {

inline constexpr int kMaximumNesting = 100;

std::optional<QString> plainText(const QString &rtf);

}

#pragma once

#include <QByteArray>
#include <QString>

// Plain text of a rich-text (RTF) document, as older logbooks kept notes. Reads groups, \par,
// \line and \tab, \'hh in the document's code page (\ansicpgN, Windows-1252 when none is given),
// \uN with its fallback characters skipped (\ucN), the escaped characters \{ \} \\ and skips
// the font and colour tables, style sheets, document information, pictures and every \*
// destination. Data that does not start with "{\rtf" is taken as UTF-8 text.
//
// The input is untrusted: on malformed input, nesting deeper than kMaxDepth groups or text
// longer than kMaxCharacters, the text read so far comes back.
namespace THRTFReader {

constexpr int kMaxDepth = 64;
constexpr qsizetype kMaxCharacters = 4 * 1024 * 1024;

QString plainText(const QByteArray &data);

}

#pragma once

#include <QByteArray>

// Lenient Base64 reading for text that other programs stored (line-wrapped, padded or not).
namespace THBase64 {

// The bytes that Base64 text (the standard alphabet: A-Z, a-z, 0-9, "+", "/") encodes. It never
// fails:
// - any byte outside the alphabet other than "=" (line breaks, blanks, anything else) is passed
//   over;
// - every complete group of four letters gives three bytes;
// - the first "=" ends the text: two pending letters give one more byte, three give two, none
//   or one give nothing (six bits cannot make a byte); everything after it is ignored;
// - one to three letters left over at the end without "=" give nothing.
QByteArray base64Decoded(const QByteArray &text);

}

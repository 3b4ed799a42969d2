#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

// The Windows-1252 character set of older Windows programs' files: Latin-1 with printable
// characters in 0x80-0x9F (five of those codes are unassigned and read as U+FFFD).
namespace THWindows1252 {

QChar charForByte(unsigned char byte);
QString decode(QByteArrayView bytes);
// True when every character of text has a Windows-1252 code.
bool canEncode(QStringView text);

}

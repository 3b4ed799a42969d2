#pragma once

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The text export of Oceanic's desktop logbook: for every dive a block of "name: value" header
// lines followed by a profile table. Pure text work; the importer stores what it answers.
namespace THOceanicText {

// The dives' blocks of one file, in order. Lines are split at "\n" and trimmed of line breaks; a
// block starts with the header lines before a profile and ends at an empty line, a single blank
// or the line of 61 hyphens after the profile. A profile still open at the end of the file is a
// block too.
QList<QStringList> blocksOfFile(const QByteArray &bytes);

// "h:m:s" as seconds; 0 for a text that is not exactly three ":"-parts.
int secondsFromString(const QString &text);

// What carries from one block to the next: the computer's model and serial.
struct Carry {
    QString model;
    QString serial;
};

struct Dive {
    THDecodedDive dive; // failed when the block names no usable date and time
    QString brand; // "Oceanic", "Aeris" or "Sherwood"
    QString model;
    QString serial;
    std::optional<int> diveNumber; // none when the block names no number
};

// One block as a dive: the computer "<brand> <model>", the identifier "ot-<y><m><d><h><min>--<serial>",
// samples, temperatures and, unless a row is too short, one tank row on the cylinder named.
Dive decodeBlock(const QStringList &lines, Carry &carry);

}

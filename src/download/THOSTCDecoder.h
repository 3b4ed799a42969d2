#pragma once

#include "download/THCableDecoders.h"

// The dives of the Heinrichs Weikamp computers (OSTC, OSTC 3 family, Sport, Frog), profile
// format versions 0x20 to 0x24, decoded from the record the device layer hands over: the header
// (its layout by version), the sample-information configuration, the gas table, then samples of
// a pressure word, a length byte with an events flag, the event bytes and the sample
// information due for the sample.
namespace THOSTC {

inline const QString kParserType = QStringLiteral("ostc_style_parser");

// What the download does after a dive that could not be decoded. A dive passed over is counted
// as not read: the download goes on, but does not complete.
enum class Failure {
    None,
    Skip, // passed over, nothing stored, the walk goes on (more sample entries than it reads)
    Reject, // damaged: passed over, the walk goes on
    Stop, // the download ends with the message (an unknown version, a bad initial gas)
};

struct Decoded {
    THDecodedDive dive;
    Failure failure = Failure::None;
    // The dive callback's answer for a failure: 1 skip, -9 a bad configuration, -1 damaged
    // samples, 0 stop.
    int answer = 1;
};

// context.model is the computer's model name ("OSTC 3"); preferBottomTime is the setting of
// that name.
Decoded decode(const QByteArray &data, const THCableDecoders::Context &context, bool preferBottomTime);

// The profile format version of a record of that model, or -1 when the record is too short.
int versionOf(const QByteArray &data, const QString &model);

}

#pragma once

#include "download/THCableDecoders.h"

// The dives of the Mares Nemo and Puck families, decoded from the record the device layer hands
// over. The record starts with its length L; a trailing block AA BB CC (7 bytes on the Puck Air,
// 12 on the others) may close it, and the header is read backwards from where that block begins.
// A dive holds 20-s samples of 2, 3 or 5 bytes; a freedive series holds 6-byte summary entries
// and, after L, one depth run per freedive closed by a zero word.
//
// A record that breaks the layout (L past the data, samples or entries past the record, a
// profile run not holding its count, a profile area not ending at the data's end) fails with
// nothing stored; so does a short dive record (under 54 bytes), without an identifier, so the
// walk passes over it.
namespace THMaresPuck {

inline const QString kParserType = QStringLiteral("mares_puck_style_parser");

// context.model is the computer's model name alone ("Puck Air"); it selects the layout.
THDecodedDive decode(const QByteArray &data, const THCableDecoders::Context &context);

// The mode byte that marks a freedive series on that model.
int freediveMode(const QString &model);

}

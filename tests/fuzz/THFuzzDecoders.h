#pragma once

// The dive decoders as the fuzzers and the corpus replay run them: by name, on one input whose
// first byte chooses the download's context (the model of formats that have several, imperial
// units, the bottom-time setting) and whose other bytes are the dive.
//
// Selector byte: bits 0-5 pick the model (index modulo the decoder's model list), bit 6 sets
// "preferBottomTime", bit 7 sets imperial units.

#include "parsers/THDecodedDive.h"

#include <QByteArray>
#include <QString>

#include <span>

namespace THFuzz {

struct Decoder {
    const char *name; // the corpus folder under tests/fuzz/corpus
    // At most this many samples, events and tank rows together per byte of input: what the
    // format can honestly carry (see THFuzzDecoders.cpp for each figure's reason).
    int outputPerByte;
    THDecodedDive (*decode)(const QByteArray &input);
};

std::span<const Decoder> decoders();
// The decoder of that name; null when there is none.
const Decoder *decoderNamed(const QString &name);

// The context a selector byte gives, with the model names of a decoder's list.
THDecodeContext contextFor(quint8 selector, std::span<const char *const> models);

}

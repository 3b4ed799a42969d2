#pragma once

#include "samples/THSample.h"
#include "samples/THSampleOptions.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The stored form of a dive's profile (the Dive attribute "samples"). All words are 32-bit
// little-endian: integers two's complement, floats IEEE-754 single precision.
//
// Version 1: the version word, then one 24-byte record per sample: time, depth, air, ndt, ppo2,
// temp.
//
// Versions 2 to 4 (one layout; version 4 is written): the version word, the options word
// (THSampleOptions), then k + 1 enciphered 8-byte blocks. The plain body is the records back to
// back: time, depth, then for each option bit set, in this order, air (0x01), air2 (0x20),
// bpm (0x02), ndt (0x04), ppo2 (0x08), temp (0x10), nextStopDepth (0x40), tts (0x80). It is
// zero-padded to k whole blocks and followed by a trailer block holding 0 and the plain length
// in bytes. Each block is enciphered alone with TEA under kCipherKey.
//
// Every reader takes untrusted bytes: it checks every length against the data before reading,
// refuses blobs above kMaximumSize, and reports what it found instead of failing.
namespace THSampleBlob {

inline constexpr std::int32_t kPlainVersion = 1;
inline constexpr std::int32_t kCurrentVersion = 4;
inline constexpr qsizetype kVersion1RecordSize = 24;
inline constexpr qsizetype kBlockSize = 8;

// The TEA key of versions 2 to 4. It is part of the stored format, not a secret and not a
// setting: every blob in every logbook depends on it, so it must never change. (Its words are
// the ASCII text "Thalvon Profile!" read as big-endian words.)
inline constexpr std::array<std::uint32_t, 4> kCipherKey = {0x5468616Cu, 0x766F6E20u, 0x50726F66u, 0x696C6521u};

// The largest blob read or written, in bytes (64 MiB: more than a million records with every
// optional field, far beyond any real dive). Larger input is refused before anything is
// allocated for it.
inline constexpr qsizetype kMaximumSize = qsizetype(64) * 1024 * 1024;

enum class [[nodiscard]] Status{
    Ok, // read completely (possibly no samples: an empty blob, or an empty list)
    Truncated, // shorter than its header or its smallest body
    UnknownVersion, // a version word other than 1 to 4
    TooLarge, // above kMaximumSize
    Damaged, // the trailer or lengths do not agree with the data (or another key)
};

struct ReadResult {
    Status status = Status::Ok;
    std::int32_t version = 0; // the version word, when there was one
    std::vector<THSample> samples; // empty unless status is Ok
};

// Any version: no bytes read as no samples; versions 1 to 4 go to their reader.
ReadResult read(QByteArrayView blob);
// The version word is not checked: these read the given layout.
ReadResult readVersion1(QByteArrayView blob);
ReadResult readVersion2(QByteArrayView blob);

// The options word of a blob of version 2 or later; 0 for version 1 (or a version word below it)
// and for a blob shorter than its header.
THSampleOptions options(QByteArrayView blob);

// The optional fields every version 1 record holds.
inline constexpr THSampleOptions kVersion1Fields =
    THSampleOptionAir | THSampleOptionNDT | THSampleOptionPPO2 | THSampleOptionTemp;

// Whether the records of the blob hold the field of option: a version 1 blob holds those of
// kVersion1Fields, a later one those its options word names. False for a blob shorter than its
// version word.
bool holdsField(QByteArrayView blob, THSampleOption option);

// Bytes per record of versions 2 to 4 for these options.
qsizetype recordSize(THSampleOptions options);

// The writers give an empty array when the blob would exceed kMaximumSize.
QByteArray writeVersion1(std::span<const THSample> samples);
QByteArray writeVersion4(std::span<const THSample> samples, THSampleOptions options);

// TEA (Wheeler and Needham, 1994) on one block of two words: 32 cycles, delta 0x9E3779B9.
void encipher(std::uint32_t block[2], const std::array<std::uint32_t, 4> &key);
void decipher(std::uint32_t block[2], const std::array<std::uint32_t, 4> &key);

}

#pragma once

#include <QByteArray>
#include <optional>

// SLIP framing of the byte strings that travel over a Shearwater link: END (0xC0) closes a
// frame, ESC (0xDB) introduces ESC_END (0xDC, a data 0xC0) or ESC_ESC (0xDD, a data 0xDB).
// Stateless.
namespace SLIPUtil {

constexpr char END = char(0xC0);
constexpr char ESC = char(0xDB);
constexpr char ESC_END = char(0xDC);
constexpr char ESC_ESC = char(0xDD);

// The escaped bytes followed by exactly one END (no END in front). At most 2 × size + 1 bytes;
// an empty input gives the single END.
QByteArray encode(const QByteArray &bytes);

// The first complete frame of the input: leading ENDs are skipped, the first END after at least
// one stored byte closes the frame and the rest of the input is ignored. An escape followed by
// any other byte stores that byte. Nothing when the input holds no closed non-empty frame (or
// ends in the middle of an escape).
std::optional<QByteArray> decode(const QByteArray &bytes);

// decode, also telling how many input bytes the frame took, END included.
std::optional<QByteArray> decode(const QByteArray &bytes, qsizetype *consumed);

}

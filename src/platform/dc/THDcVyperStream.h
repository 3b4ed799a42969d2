#pragma once

// The stream of the Suunto Vyper family (Vyper, Spyder and their kin) under libdivecomputer.
//
// The family's protocol takes a silent line for the end of a dive. The computer sends a dive
// from its end to its start in packets of 32 bytes (each a header of the request's byte and the
// length, the bytes and a check byte), the last one (the dive's first bytes) shorter unless the
// dive's size is a multiple of 32; a packet of length 0 says there is no older dive. A line that
// pauses midway would hand over the part read so far as a whole dive, and the part still to
// come would be thrown away by the next request's purge or read into the next answer. The
// stream watches the packets go by:
// - a dive whose last packet was short arrived whole and goes to the program at once;
// - after a whole packet, a silent line may be a pause: the stream waits longer than the
//   protocol's time-out before it lets the silence end the dive;
// - a dive that still ended after a whole packet is held until the line shows that nothing of
//   it was still coming: the next answer came clean (a dive that is whole, or the bare packet
//   that says there is no older dive). Bytes waiting when the next request's purge comes are
//   its rest, come late: the held dive is left out;
// - a held dive may also be the end of a dive whose first bytes (its short last packet) the
//   line lost: such a part closes like a whole dive, and reads the dive's first samples as its
//   header. It is handed over only when it holds what a whole dive holds: a header the family
//   writes (a sample interval of 10, 20, 30 or 60 s and a start that is a date), and depths
//   that never go above the surface (a part without the dive's first samples ends above it by
//   as much as they went down); else it is left out. Its start is no evidence either way: a
//   computer whose clock was reset or set back writes starts out of order, and such a dive is
//   the diver's;
// - a dive whose structure does not close where its bytes end (its end mark followed by the
//   trailer, the family's layout) is left out: it is a part of a dive, or parts of two;
// - a packet after the short one (a dive's rest running into the next answer) fails the walk
//   as a protocol error;
// - a walk the library ends well right after an answer the silence ended, which it never
//   handed over (it took the part for a known dive), fails with a time-out;
// - a held dive is dropped when the walk fails after it.
// Left-out dives are counted (divesLeftOut); the walk goes on with the older ones.
//
// The walk is given a fingerprint of 0x80 bytes: the end mark, which a dive holds once, after
// its samples, so that no part of a dive matches it where the library compares (the start's
// date, or wherever a part's bytes fall).

#include "THDcWalkStream.h"

#include <optional>
#include <vector>

namespace thdc {

class THDcVyperStream : public THDcWalkStream {
public:
    THDcVyperStream() : THDcWalkStream(kEndMark) {}

    // How much longer than the protocol's time-out the stream waits, after a whole packet,
    // before a silent line ends a dive.
    static constexpr int kPauseMs = 2000;
    static constexpr unsigned char kEndMark = 0x80;

    void begin() override;
    int read(THDcLine &line, void *data, size_t size, size_t *actual) override;
    int write(THDcLine &line, const void *data, size_t size, size_t *actual) override;
    int purge(THDcLine &line, int direction) override;
    int dive(THDcLine &line, const THDcWalkDive &dive, const Deliver &deliver) override;
    status_t end(THDcLine &line, status_t status, const Deliver &deliver) override;

    // Whether the dive's samples end in the end mark right before the trailer, for the layout
    // whose fingerprint lies at fingerprintOffset (9 for the Vyper's, 6 for the Spyder's).
    static bool closes(const unsigned char *data, unsigned int size, unsigned int fingerprintOffset);
    // Whether the dive's depths, from the surface on, never go above it (the samples of the
    // layout whose fingerprint lies at fingerprintOffset, up to the end mark).
    static bool staysUnderwater(const unsigned char *data, unsigned int size, unsigned int fingerprintOffset);
    // The dive's start (its two-digit year, month, day, hour and minute at fingerprintOffset) as
    // a number that grows with time, when its header is one the family writes: a sample
    // interval of 10, 20, 30 or 60 s and a start that is a date.
    static std::optional<long long> startOf(const unsigned char *data, unsigned int size,
                                            unsigned int fingerprintOffset);

private:
    // The answer to a dive request, as its packets go by.
    struct Answer {
        bool active = false; // a dive request was written and its answer is being read
        bool expectHeader = true; // the next read is a packet's header
        unsigned int packets = 0;
        unsigned int lastLength = 0;
        bool shortSeen = false; // the short packet (the dive's first bytes, or the empty one)
        bool endedBySilence = false; // the line went silent after a whole packet
    };
    struct HeldDive {
        std::vector<unsigned char> data;
        std::vector<unsigned char> fingerprint;
        unsigned int fingerprintOffset = 0;
    };

    int readHeader(THDcLine &line, void *data, size_t size, size_t *actual);
    // Hands the held dive over; the program's answer.
    int handOverHeld(const Deliver &deliver);
    // Why the held dive is not whole; null when it holds what a whole dive holds.
    const char *heldNotWhole() const;
    // Counts the held dive as left out, saying why.
    void leaveOutHeld(THDcLine &line, const char *why);

    Answer m_answer;
    std::vector<unsigned char> m_request; // the last request written
    std::optional<HeldDive> m_held;
};

}

#pragma once

// The stream of the families that read their memory packet by packet with one command per
// packet over a serial line: the Mares Darwin family (Darwin, M1, M2, Darwin Air, Airlab), whose
// interface echoes every command before the answer, the Mares Puck family (Puck, Puck Air, Nemo
// Wide, Nemo Air), and the Oceanic VT Pro, Veo 250 and Atom 2 families, whose interfaces do not
// (an Oceanic answer starts with an acknowledgement byte that is the same for every command).
//
// Each command asks for the bytes at an address; the answer carries the bytes and a check sum,
// but not the address. When the computer pauses longer than the protocol's time-out before it
// answers, the protocol asks again, and the computer answers both: the late answer then stands
// for the repeated command, and the answers that follow, one for each repeat, would stand for
// the next addresses, so that the memory read would be shifted by a packet for every repeat.
// Nothing in an answer tells it apart, but the line shows it: once a command was asked again
// (or a command followed one whose answer did not come whole), bytes that wait before a command
// is written can only belong to an earlier command, and so can an echo that is not the command
// just written. Either then fails the transfer, and every later read and write of it, so that
// nothing read from a shifted memory reaches the program.
//
// Until then no command can be answered late, and such bytes are line noise (an interface that
// sends a byte as the line opens, a spike on the line): bytes waiting before a command are
// thrown away, and an echo that is not the command goes to the protocol as it came, whose own
// checks of the answer reject the exchange and ask again.

#include "THDcWalkStream.h"

#include <vector>

namespace thdc {

class THDcCommandStream : public THDcWalkStream {
public:
    // echoes: the interface sends each command back before the computer's answer.
    explicit THDcCommandStream(bool echoes) : THDcWalkStream(0xFF), m_echoes(echoes) {}

    void begin() override;
    int read(THDcLine &line, void *data, size_t size, size_t *actual) override;
    int write(THDcLine &line, const void *data, size_t size, size_t *actual) override;

private:
    // Refuses this and every later read and write of the transfer.
    int fail(size_t *actual);

    const bool m_echoes;
    std::vector<unsigned char> m_command; // the last command written
    bool m_echoDue = false; // the next read is the command's echo
    bool m_cameShort = false; // a read since the last command did not bring all its bytes
    bool m_lateAnswers = false; // an answer of an earlier command can still come
    bool m_failed = false;
};

}

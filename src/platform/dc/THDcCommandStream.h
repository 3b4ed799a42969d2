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
// Nothing in an answer tells it apart, but the line shows it: bytes that wait before a command is
// written can only belong to an earlier command, and an echo that is not the command just
// written belongs to an earlier one. Either fails the transfer, and every later read and write
// of it, so that nothing read from a shifted memory reaches the program.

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
    bool m_failed = false;
};

}

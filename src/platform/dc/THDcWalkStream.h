#pragma once

// What stands between libdivecomputer and a computer's line while the driver of THDcLibdivecomputer
// talks to it, family by family. The driver itself is the same for every family: it carries the
// library's reads and writes to the layer's stream (waits that a cancel cuts short) and the
// library's dives to the program. A family whose protocol can take bytes the line delays for
// the end of a dive watches them in a stream of its own (THDcVyperStream), which decides what
// the library reads and which dives reach the program; a family whose protocol can take a late
// answer for the answer to the next command fails the transfer when the line shows one
// (THDcCommandStream).
//
// The plain stream passes everything through. Every stream also names the fingerprint the walk
// is given when the program leaves the fingerprint to none: the program tells known dives from
// new ones itself (by their identifiers), and libdivecomputer's default fingerprint (zero bytes,
// which a dive's bytes can hold) would end a walk silently at such a dive.

#include "THDcCommon.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace thdc {

// The line under a stream: the driver's stream to the computer.
class THDcLine {
public:
    virtual ~THDcLine() = default;
    // Reads size bytes within timeout milliseconds (negative: for ever; 0: what is there);
    // STATUS_TIMEOUT when they did not all come, *actual counting those that did. A cancel
    // ends a long wait early (STATUS_CANCELLED).
    virtual int read(void *data, size_t size, size_t *actual, int timeout) = 0;
    virtual int write(const void *data, size_t size, size_t *actual) = 0;
    // The bytes that came and wait to be read.
    virtual int available(size_t *count) = 0;
    virtual int purge(int direction) = 0;
    // The time-out the protocol set last (-1: for ever).
    virtual int timeout() const = 0;
    // Where the stream's account goes.
    virtual context_t *logContext() const = 0;
};

// One dive of a walk as libdivecomputer hands it over: its bytes and, within them or beside
// them, the fingerprint the library compares.
struct THDcWalkDive {
    const unsigned char *data = nullptr;
    unsigned int size = 0;
    const unsigned char *fingerprint = nullptr;
    unsigned int fsize = 0;
};

class THDcWalkStream {
public:
    // Hands a dive to the program; its answer is the dive callback's (0 ends the walk).
    using Deliver = std::function<int(const THDcWalkDive &dive)>;

    // The stream of the family over the transport (a transport_t); fingerprintByte fills the
    // fingerprint a walk is given (none: the family compares no bytes, or the library's default
    // cannot match).
    static std::unique_ptr<THDcWalkStream> forFamily(family_t family, unsigned int transport);
    explicit THDcWalkStream(std::optional<unsigned char> fingerprintByte = std::nullopt)
        : m_fingerprintByte(fingerprintByte)
    {
    }
    virtual ~THDcWalkStream() = default;

    // The byte that fills a fingerprint no dive of the family can hold, where one is needed.
    std::optional<unsigned char> unmatchedFingerprintByte() const { return m_fingerprintByte; }

    // A walk begins: nothing of an earlier one counts.
    virtual void begin() { m_leftOut = 0; }
    // The library's side of the line.
    virtual int read(THDcLine &line, void *data, size_t size, size_t *actual)
    {
        return line.read(data, size, actual, line.timeout());
    }
    virtual int write(THDcLine &line, const void *data, size_t size, size_t *actual)
    {
        return line.write(data, size, actual);
    }
    virtual int purge(THDcLine &line, int direction) { return line.purge(direction); }
    // A dive the library read: what the walk does with it (the program's answer, or 1 to go
    // on without it).
    virtual int dive(THDcLine &, const THDcWalkDive &dive, const Deliver &deliver) { return deliver(dive); }
    // The walk ended with the library's status: the status the walk answers.
    virtual status_t end(THDcLine &, status_t status, const Deliver &) { return status; }

    // The dives of the last walk that did not reach the program because the line did not
    // carry them whole: the walk is not complete without them.
    unsigned int divesLeftOut() const { return m_leftOut; }

protected:
    void leaveOut() { m_leftOut += 1; }

private:
    const std::optional<unsigned char> m_fingerprintByte;
    unsigned int m_leftOut = 0;
};

}

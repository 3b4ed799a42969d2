#pragma once

#include "platform/dc/THHIDTransport.h"

#include <QString>

#include <cstdint>
#include <functional>

// The AV1's memory-read protocol over HID feature reports. Each 128-byte chunk is asked for with
// a 6-byte feature report (0x02, the chunk address little-endian, 0x80) and answered through
// feature reads: a reply starting 0xF2 and the chunk's address carries the chunk from its 7th
// byte on; other replies are ignored until one matches or a minute has passed. hidapi puts the
// report number 0 in front of both, so 7 bytes go out and 137 come in.
//
// The wait between polls is a short pause, never a busy loop; clock and pause are the caller's,
// so tests run the deadline on a clock of their own. A cancel request is looked at between
// chunks and between polls.
class THAV1Reader {
public:
    // Statuses, in the numbering the computer's error texts show ("%08x").
    static constexpr std::uint32_t kSuccess = 0;
    static constexpr std::uint32_t kTimeout = 0xE00002D6;
    static constexpr std::uint32_t kFailure = 0xE00002BC;
    static constexpr std::uint32_t kAborted = 0xE00002EB;

    static constexpr std::uint32_t kChunkSize = 128;
    static constexpr int kRequestSize = 7;
    static constexpr int kReplySize = 137;
    static constexpr std::int64_t kChunkDeadlineMs = 60000;
    static constexpr int kPollPauseMicroseconds = 100;

    using Clock = std::function<std::int64_t()>; // monotonic milliseconds
    using Pause = std::function<void(int microseconds)>;
    using Cancel = std::function<bool()>;

    THAV1Reader(THHIDTransport::Device &device, Clock clock, Pause pause, Cancel cancel);

    // Reads length bytes of memory at address into destination. kSuccess, or a status with
    // error() telling what failed: a length of 0 is kTimeout with no exchange; a refused request
    // "Failed to send request: %08x"; a failed poll "Failed to read report: %08x"; no matching
    // reply within a minute "Failed to read memory: %08x"; a cancel kAborted (no text).
    std::uint32_t readMemory(std::uint32_t address, std::uint32_t length, unsigned char *destination);

    const QString &error() const { return m_error; }
    void clearError() { m_error.clear(); }

    // The system's monotonic clock and a sleeping pause.
    static Clock steadyClock();
    static Pause sleepingPause();

private:
    std::uint32_t readChunk(std::uint32_t chunkAddress, unsigned char *destination, std::uint32_t size);

    THHIDTransport::Device &m_device;
    Clock m_clock;
    Pause m_pause;
    Cancel m_cancel;
    QString m_error;
};

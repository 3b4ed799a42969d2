/*
 * Reads a range of the AV1's memory by splitting it into chunks and polling the device for the
 * answer to each request. readMemory steps through the range and stops at the first status that is
 * not kSuccess, leaving the chunks already copied in destination. readChunk does one exchange and
 * sets the error text. That text outlives later successful reads until clearError is called or
 * another failure replaces it.
 */
#include "THAV1Reader.h"

#include "platform/THLog.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

QString statusText(const char *format, std::uint32_t status)
{
    return QString::asprintf(format, status);
}

}

// The device is held by reference and must outlive the reader. An empty clock or pause is replaced
// by the system one; an empty cancel stays empty and is tested before each call.
THAV1Reader::THAV1Reader(THHIDTransport::Device &device, Clock clock, Pause pause, Cancel cancel)
    : m_device(device),
      m_clock(clock ? std::move(clock) : steadyClock()),
      m_pause(pause ? std::move(pause) : sleepingPause()),
      m_cancel(std::move(cancel))
{
}

THAV1Reader::Clock THAV1Reader::steadyClock()
{
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

THAV1Reader::Pause THAV1Reader::sleepingPause()
{
    return [](int microseconds) { std::this_thread::sleep_for(std::chrono::microseconds(microseconds)); };
}

std::uint32_t THAV1Reader::readMemory(std::uint32_t address, std::uint32_t length, unsigned char *destination)
{
    if (length == 0)
        return kTimeout;
    if (!destination)
        return kFailure;
    for (std::uint32_t offset = 0; offset < length; offset += kChunkSize) {
        if (m_cancel && m_cancel())
            return kAborted;
        const std::uint32_t chunkAddress = address + offset;
        THLog(QString::asprintf("[AV1] Reading Address: %08x (%u/%u)", chunkAddress, offset, length));
        // A length of 300 is read as 128, 128 and 44 bytes.
        const std::uint32_t size = std::min(length - offset, kChunkSize);
        const std::uint32_t status = readChunk(chunkAddress, destination + offset, size);
        if (status != kSuccess)
            return status;
    }
    return kSuccess;
}

std::uint32_t THAV1Reader::readChunk(std::uint32_t chunkAddress, unsigned char *destination, std::uint32_t size)
{
    // The address goes out low byte first, 0x08032000 as 00 20 03 08. The full chunk size is
    // requested even for a shorter last chunk; only the copy is cut, so destination is not
    // overrun.
    const unsigned char request[kRequestSize] = {0x00,
                                                 0x02,
                                                 static_cast<unsigned char>(chunkAddress & 0xFF),
                                                 static_cast<unsigned char>((chunkAddress >> 8) & 0xFF),
                                                 static_cast<unsigned char>((chunkAddress >> 16) & 0xFF),
                                                 static_cast<unsigned char>((chunkAddress >> 24) & 0xFF),
                                                 static_cast<unsigned char>(kChunkSize)};
    if (m_device.sendFeatureReport(request, sizeof request) < 0) {
        THLog(QStringLiteral("[AV1] failed to SetReport (%1)").arg(QString::fromStdString(m_device.lastError())));
        m_error = statusText("Failed to send request: %08x", kFailure);
        return kFailure;
    }
    // The deadline starts anew for each chunk, so a long read may take more than a minute in all.
    const std::int64_t start = m_clock();
    for (;;) {
        unsigned char reply[kReplySize];
        // A short report leaves the rest of the buffer unwritten; zeroing it keeps the comparisons
        // below from reading indeterminate bytes.
        std::memset(reply, 0, sizeof reply);
        const int received = m_device.getFeatureReport(reply, sizeof reply);
        if (received < 0) {
            THLog(QString::asprintf("[AV1] Failed to read report: %08x", kFailure));
            m_error = statusText("Failed to read report: %08x", kFailure);
            return kFailure;
        }
        // After the report number: 0xF2, the address, one byte not read, then the data. A reply
        // too short to carry the chunk is not the answer.
        const std::uint32_t replyAddress = reply[2] | (std::uint32_t(reply[3]) << 8) | (std::uint32_t(reply[4]) << 16)
                                           | (std::uint32_t(reply[5]) << 24);
        // Comparing the address rejects a late answer to another chunk. A last chunk of 44 bytes
        // needs at least 51 received.
        if (reply[1] == 0xF2 && replyAddress == chunkAddress && received >= int(7 + size)) {
            std::memcpy(destination, reply + 7, size);
            return kSuccess;
        }
        // Checked only after a poll, so a matching reply is accepted even when it arrives past the
        // deadline.
        if (m_clock() - start > kChunkDeadlineMs) {
            THLog(QStringLiteral("[AV1] Timed out trying to read data"));
            THLog(QString::asprintf("[AV1] Failed to read memory: %08x", kTimeout));
            m_error = statusText("Failed to read memory: %08x", kTimeout);
            return kTimeout;
        }
        if (m_cancel && m_cancel())
            return kAborted;
        m_pause(kPollPauseMicroseconds);
    }
}

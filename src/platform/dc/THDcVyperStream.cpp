#include "THDcVyperStream.h"
#include "THDcContext.h"

namespace thdc {

namespace {

// A whole packet's length.
constexpr unsigned int kPacket = 32;
// Where the fingerprint (the start's date) lies in a dive of each layout.
constexpr unsigned int kVyperFingerprintAt = 9;
constexpr unsigned int kSpyderFingerprintAt = 6;
// The gas change, the one sample byte of the Vyper's that a byte of its own follows.
constexpr unsigned char kGasChange = 0x87;

bool isDiveRequest(const unsigned char *bytes, size_t size)
{
    return size == 3 && (bytes[0] == 0x08 || bytes[0] == 0x09) && bytes[1] == 0xA5;
}

}

bool THDcVyperStream::closes(const unsigned char *data, unsigned int size, unsigned int fingerprintOffset)
{
    // The Vyper's header is 14 bytes and 4 bytes follow its end mark; the Spyder's, 11 and 2.
    const bool spyder = fingerprintOffset == kSpyderFingerprintAt;
    const unsigned int samplesAt = spyder ? 11 : 14;
    const unsigned int trailer = spyder ? 2 : 4;
    if (!data || size < samplesAt + 1 + trailer)
        return false;
    for (unsigned int at = samplesAt; at < size; ++at) {
        if (data[at] == kEndMark)
            return at == size - 1 - trailer;
        if (!spyder && data[at] == kGasChange)
            ++at; // the new gas
    }
    return false;
}

std::optional<long long> THDcVyperStream::startOf(const unsigned char *data, unsigned int size,
                                                  unsigned int fingerprintOffset)
{
    if (!data || size < fingerprintOffset + 5 || size < 4)
        return std::nullopt;
    const unsigned int interval = data[3];
    if (interval != 10 && interval != 20 && interval != 30 && interval != 60)
        return std::nullopt;
    const unsigned char *start = data + fingerprintOffset;
    const unsigned int year = start[0], month = start[1], day = start[2], hour = start[3], minute = start[4];
    if (year > 99 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
        return std::nullopt;
    const long long fullYear = year < 90 ? 2000 + year : 1900 + year;
    return (((fullYear * 100 + month) * 100 + day) * 100 + hour) * 100 + minute;
}

bool THDcVyperStream::staysUnderwater(const unsigned char *data, unsigned int size, unsigned int fingerprintOffset)
{
    // A dive starts at the surface and each sample byte changes the depth by signed feet; the
    // other bytes are events (the Vyper's gas change carries a byte of its own).
    const bool spyder = fingerprintOffset == kSpyderFingerprintAt;
    const unsigned int samplesAt = spyder ? 11 : 14;
    if (!data)
        return false;
    long long feet = 0;
    for (unsigned int at = samplesAt; at < size; ++at) {
        const unsigned char byte = data[at];
        if (byte == kEndMark)
            break;
        bool depth = false;
        if (spyder) {
            depth = byte != 0x7D && byte != 0x7E && byte != 0x7F && byte != 0x81 && byte != 0x82;
        } else if (byte == kGasChange) {
            ++at; // the new gas
        } else {
            depth = byte <= 0x78 || byte >= 0x88;
        }
        if (!depth)
            continue;
        feet += static_cast<signed char>(byte);
        if (feet < 0)
            return false;
    }
    return true;
}

void THDcVyperStream::begin()
{
    THDcWalkStream::begin();
    m_answer = Answer{};
    m_request.clear();
    m_held.reset();
}

int THDcVyperStream::read(THDcLine &line, void *data, size_t size, size_t *actual)
{
    if (!m_answer.active)
        return line.read(data, size, actual, line.timeout());
    if (!m_answer.expectHeader) {
        m_answer.expectHeader = true;
        return line.read(data, size, actual, line.timeout());
    }
    return readHeader(line, data, size, actual);
}

int THDcVyperStream::readHeader(THDcLine &line, void *data, size_t size, size_t *actual)
{
    size_t got = 0;
    int status = line.read(data, size, &got, line.timeout());
    if (status == STATUS_TIMEOUT && got == 0 && m_answer.packets > 0 && m_answer.lastLength == kPacket) {
        // Silent after a whole packet: the dive's end, or the computer pausing midway.
        status = line.read(data, size, &got, kPauseMs);
        if (status == STATUS_TIMEOUT && got == 0)
            m_answer.endedBySilence = true;
        else if (got > 0)
            THDC_LOG_INFO(line.logContext(), "The line paused after packet %u of a dive; the rest came",
                          m_answer.packets);
    }
    if (actual)
        *actual = got;
    if (status != STATUS_SUCCESS || got < 2 || size < 2)
        return status;
    const auto *header = static_cast<const unsigned char *>(data);
    if (m_answer.shortSeen) {
        THDC_LOG_ERROR(line.logContext(),
                       "A packet of %u bytes came after a dive's last one: the line carried bytes of two answers",
                       unsigned(header[1]));
        m_answer.active = false;
        return STATUS_PROTOCOL;
    }
    m_answer.packets += 1;
    m_answer.lastLength = header[1];
    m_answer.shortSeen = header[1] < kPacket;
    m_answer.expectHeader = false;
    return status;
}

int THDcVyperStream::write(THDcLine &line, const void *data, size_t size, size_t *actual)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    m_request.assign(bytes, bytes + (bytes ? size : 0));
    // A dive request (08 A5 or 09 A5 and its check byte) starts an answer of packets.
    m_answer = Answer{};
    m_answer.active = bytes && isDiveRequest(bytes, size);
    return line.write(data, size, actual);
}

int THDcVyperStream::purge(THDcLine &line, int direction)
{
    // The protocol purges its input after each request. Bytes that wait then, while a dive that
    // ended after a whole packet is held, are that dive's rest, come late (an interface that
    // echoes the program leaves the request itself, which says nothing of the dive).
    size_t waiting = 0;
    if (m_held && (direction & DIRECTION_INPUT) && line.available(&waiting) == STATUS_SUCCESS && waiting > 0) {
        std::vector<unsigned char> bytes(waiting);
        size_t got = 0;
        line.read(bytes.data(), bytes.size(), &got, 0);
        bytes.resize(got);
        if (bytes != m_request)
            leaveOutHeld(line, "its rest came after the line had been silent");
    }
    return line.purge(direction);
}

int THDcVyperStream::dive(THDcLine &line, const THDcWalkDive &dive, const Deliver &deliver)
{
    const bool endedBySilence = m_answer.endedBySilence;
    m_answer = Answer{};
    const unsigned int fingerprintOffset = dive.fingerprint > dive.data && dive.fingerprint < dive.data + dive.size
                                               ? unsigned(dive.fingerprint - dive.data)
                                               : kVyperFingerprintAt;
    const bool whole = closes(dive.data, dive.size, fingerprintOffset);
    // The answer after a held dive shows whether its rest was still coming: a dive that is
    // whole came clean; anything else may hold that rest.
    if (m_held) {
        if (!whole)
            leaveOutHeld(line, "the answer after it was not a whole dive");
        else if (const char *why = heldNotWhole())
            leaveOutHeld(line, why);
        else if (handOverHeld(deliver) == 0)
            return 0;
    }
    if (!whole) {
        THDC_LOG_WARNING(line.logContext(),
                         "A dive of %u bytes does not end in its end mark: it is a part of a dive or of two, "
                         "left out",
                         dive.size);
        leaveOut();
        return 1;
    }
    if (!endedBySilence)
        return deliver(dive);
    THDC_LOG_INFO(line.logContext(),
                  "The dive of %u bytes ended after a whole packet: it is kept once the next answer came clean",
                  dive.size);
    HeldDive held;
    held.data.assign(dive.data, dive.data + dive.size);
    if (dive.fingerprint)
        held.fingerprint.assign(dive.fingerprint, dive.fingerprint + dive.fsize);
    held.fingerprintOffset = fingerprintOffset;
    m_held = std::move(held);
    return 1;
}

status_t THDcVyperStream::end(THDcLine &line, status_t status, const Deliver &deliver)
{
    const Answer last = m_answer;
    m_answer = Answer{};
    if (status != STATUS_SUCCESS) {
        if (m_held) {
            THDC_LOG_WARNING(line.logContext(),
                             "The dive read last (%u bytes) is not kept: the transfer failed after it, so it may be "
                             "cut short",
                             unsigned(m_held->data.size()));
            m_held.reset();
        }
        return status;
    }
    if (last.active && last.endedBySilence) {
        // The library ended the walk at the part the silence ended without handing it over: it
        // took it for a dive it was told of. The dives behind it were not read.
        THDC_LOG_WARNING(line.logContext(),
                         "The walk ended at a dive the line cut short after packet %u: the older dives were not read",
                         last.packets);
        m_held.reset();
        return STATUS_TIMEOUT;
    }
    if (m_held) {
        // Only the bare packet that says there is no older dive shows that the held dive's rest
        // did not come after it had been held.
        if (!(last.active && last.packets == 1 && last.lastLength == 0))
            leaveOutHeld(line, "the walk ended before an answer showed it whole");
        else if (const char *why = heldNotWhole())
            leaveOutHeld(line, why);
        else
            handOverHeld(deliver);
    }
    return status;
}

const char *THDcVyperStream::heldNotWhole() const
{
    const unsigned char *data = m_held->data.data();
    const auto size = unsigned(m_held->data.size());
    if (!startOf(data, size, m_held->fingerprintOffset))
        return "its header is none the computer writes";
    // A part whose first bytes were lost reads the dive's first samples as its header: its
    // depths then end above the surface by as much as those samples went down.
    if (!staysUnderwater(data, size, m_held->fingerprintOffset))
        return "its depths go above the surface, as a dive's without its first samples do";
    return nullptr;
}

int THDcVyperStream::handOverHeld(const Deliver &deliver)
{
    HeldDive held = std::move(*m_held);
    m_held.reset();
    THDcWalkDive dive;
    dive.data = held.data.data();
    dive.size = unsigned(held.data.size());
    dive.fingerprint = held.fingerprint.empty() ? nullptr : held.fingerprint.data();
    dive.fsize = unsigned(held.fingerprint.size());
    return deliver(dive);
}

void THDcVyperStream::leaveOutHeld(THDcLine &line, const char *why)
{
    THDC_LOG_WARNING(line.logContext(), "The dive read last (%u bytes) is left out: %s, so it may be cut short",
                     unsigned(m_held->data.size()), why);
    m_held.reset();
    leaveOut();
}

}

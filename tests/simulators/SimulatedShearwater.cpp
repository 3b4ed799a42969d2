/*
 * Plays the device end of a dive computer link: bytes come in through receive, gather in m_input
 * until a whole frame or command is there, and replies leave through onSend before receive
 * returns. On the DiveCAN path each request is recorded and counted first, then checked against
 * the chosen faults, and only then answered by its service byte. An upload or download spans
 * several requests, so m_upload, m_uploadPos and m_downloading carry it from one to the next. The
 * older path is a small state machine driven by m_firmwareStep. Only the request counts are
 * locked; the other state belongs to the link's thread.
 */
#include "SimulatedShearwater.h"

#include "bluetooth/DiveCANLinkMessage.h"
#include "bluetooth/SLIPUtil.h"
#include "parsers/support/ShearwaterEncoder.h"

namespace ShearwaterSim {

namespace {

constexpr std::uint32_t kManifestAddress = 0xE0000000;
constexpr int kRecordsPerPage = 48;
constexpr int kRecordSize = 32;
// A frame holds at most 254 data bytes: the service identifier, the counter and 252 more.
constexpr qsizetype kMaxBlock = 252;

// Writes the low width bytes of value, highest first: 0x40000 with width 4 gives 00 04 00 00.
QByteArray bigEndian(std::uint32_t value, int width)
{
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Builds the three-byte refusal, so refusing service 0x22 with code 0x31 gives 7F 22 31.
QByteArray negative(int service, int code)
{
    QByteArray out;
    out.append(char(0x7F));
    out.append(char(service));
    out.append(char(code));
    return out;
}

}

SimulatedShearwater::SimulatedShearwater()
{
    // Key 1 is offered as data identifier 0x8101, since readIdentifier subtracts 0x8100 before it
    // looks here.
    identities.insert(1, QByteArray("\x01Petrel", 7));
    firmwareSupport = QByteArray("\x01", 1) + bigEndian(0x90000000, 4) + bigEndian(0x40000, 4);
}

int SimulatedShearwater::count(int service) const
{
    // The link's thread may be adding to the map at this moment, so even a plain lookup needs the
    // lock.
    std::lock_guard<std::mutex> lock(m_countsMutex);
    return m_counts.value(service, 0);
}

// Clears only what belongs to one connection. Request counts, recorded frames and silence carry
// over, so a fault's occurrence is counted across reconnects and a computer that fell silent stays
// silent.
void SimulatedShearwater::resetSession()
{
    m_input.clear();
    m_upload.clear();
    m_uploadPos = 0;
    m_manifestPage = 0;
    m_downloading = false;
    m_firmwareStep = -1;
}

std::uint32_t SimulatedShearwater::logAddressStart(int index) const
{
    // Logs start 0x10000 apart, so each dive has its own address: in the native format dive 0 is
    // at 0x80010000 and dive 1 at 0x80020000.
    return (nativeFormat ? 0x80000000u : 0x40000000u) + 0x10000u * std::uint32_t(index + 1);
}

std::uint32_t SimulatedShearwater::uploadAddress(int index) const
{
    // Takes off the same base that logAddressStart added, leaving 0x10000 for dive 0 in either
    // format. startUpload compares requests with this value, so the two methods must change
    // together.
    return logAddressStart(index) - (nativeFormat ? 0x80000000u : 0x40000000u);
}

QByteArray SimulatedShearwater::packedLog(int index) const
{
    // The log is encoded anew at each call, so a test may change a dive between requests. An index
    // outside dives throws from at().
    return ShearwaterTest::encode(dives.at(size_t(index)).plainLog);
}

QByteArray SimulatedShearwater::manifestRecord(quint16 number, quint32 start, quint32 duration, quint16 maxDepth,
                                               quint32 addressStart, quint32 addressEnd, bool imperial)
{
    // Starts from zeros, so the bytes no field covers read as zero. The size must stay
    // kRecordSize, because startUpload cuts pages by it.
    QByteArray r(kRecordSize, '\0');
    ShearwaterTest::put16(r, 0, 0xA5C4);
    ShearwaterTest::put16(r, 2, number);
    ShearwaterTest::put32(r, 4, start);
    ShearwaterTest::put32(r, 12, duration);
    ShearwaterTest::put16(r, 16, maxDepth);
    ShearwaterTest::put32(r, 20, addressStart);
    ShearwaterTest::put32(r, 24, addressEnd);
    r[28] = char(imperial ? 1 : 0);
    return r;
}

QByteArray SimulatedShearwater::manifest() const
{
    QByteArray out;
    for (size_t i = 0; i < dives.size(); ++i) {
        const Dive &d = dives[i];
        const std::uint32_t start = logAddressStart(int(i));
        // The end address is one past the last packed byte, so end minus start is the length of
        // the log as it is sent, not of the plain log.
        out.append(manifestRecord(d.number, d.start, d.duration, d.maxDepthTenths, start,
                                  start + std::uint32_t(packedLog(int(i)).size()), d.imperial));
    }
    return out;
}

// ---- Receiving ------------------------------------------------------------------------------

void SimulatedShearwater::receive(const QByteArray &bytes)
{
    if (protocol == Protocol::DiveCAN)
        receiveDiveCAN(bytes);
    else
        receiveOlder(bytes);
}

void SimulatedShearwater::receiveDiveCAN(const QByteArray &bytes)
{
    m_input.append(bytes);
    qsizetype consumed = 0;
    // One delivery may hold part of a frame or several frames. Each decoded frame is removed
    // before it is handled, and an unfinished tail waits in m_input for the next call.
    while (const auto frame = SLIPUtil::decode(m_input, &consumed)) {
        m_input.remove(0, consumed);
        handleFrame(*frame);
    }
}

void SimulatedShearwater::handleFrame(const QByteArray &frame)
{
    const auto message = DiveCANLinkMessage::parse(frame);
    if (!message || message->data().isEmpty())
        return;
    const HostFrame request{message->sourceAddress(), message->targetAddress(), message->data()};
    // Recording and counting come before the silence check and before answer: requests to a silent
    // computer still show up in the counts, and faultFor relies on the current request being
    // counted already.
    frames.append(request);
    const int service = quint8(request.data.at(0));
    {
        std::lock_guard<std::mutex> lock(m_countsMutex);
        m_counts[service] += 1;
    }
    if (m_silent)
        return;
    answer(request);
}

const Fault *SimulatedShearwater::faultFor(int service) const
{
    // The first match in the list wins. A fault for one service compares its occurrence with that
    // service's count, while one for any service compares it with the number of all frames so far.
    // With service 0x36 and occurrence 3, the third block request is hit and no other.
    for (const Fault &f : faults)
        if ((f.service < 0 || f.service == service) && f.occurrence == (f.service < 0 ? frames.size() : count(service)))
            return &f;
    return nullptr;
}

void SimulatedShearwater::sendMessage(int source, const QByteArray &message)
{
    // The source is the address the host had written to, so the reply appears to come from the
    // unit that was asked.
    const DiveCANLinkMessage link(source, 0xFF, 0, message);
    send(SLIPUtil::encode(link.dataGram()));
}

void SimulatedShearwater::send(const QByteArray &bytes)
{
    if (onSend)
        onSend(bytes);
}

// ---- Answers --------------------------------------------------------------------------------

QByteArray SimulatedShearwater::readIdentifier(int identifier, bool &known) const
{
    known = true;
    switch (identifier) {
    case 0x8000:
        return busAddresses;
    case 0x8010:
        return serial;
    case 0x8011:
        return softwareVersion;
    case 0x8020:
        return firmwareSupport;
    case 0x8021:
        if (!logSupport.isEmpty())
            return logSupport;
        return QByteArray("\x01", 1) + bigEndian(nativeFormat ? 0x80000000 : 0x40000000, 4) + bigEndian(0x800000, 4);
    case 0x8050:
        known = knowsHardwareType;
        return hardwareType;
    default:
        break;
    }
    // An address without an entry falls through to known = false. An entry that is present but
    // empty still counts as known and gives an empty record.
    if (identifier >= 0x8100 && identifier <= 0x81FF && identities.contains(identifier - 0x8100))
        return identities.value(identifier - 0x8100);
    known = false;
    return QByteArray();
}

bool SimulatedShearwater::startUpload(int format, std::uint32_t address, std::uint32_t size)
{
    m_uploadPos = 0;
    // With a non-zero format the address must be exactly the start of a dive's log. The requested
    // size is ignored and the whole packed log is served.
    if (format != 0) {
        for (size_t i = 0; i < dives.size(); ++i) {
            if (uploadAddress(int(i)) == address) {
                m_upload = packedLog(int(i));
                return true;
            }
        }
        return false;
    }
    if (address == kManifestAddress) {
        const QByteArray all = manifest();
        // A full page is 48 * 32 = 1536 bytes. With 50 dives (1600 bytes) the first read gives
        // 1536 bytes and the second the remaining 64. With exactly 48 dives the second read finds
        // nothing and becomes all zeros.
        const qsizetype from = qsizetype(m_manifestPage) * kRecordsPerPage * kRecordSize;
        m_upload = from < all.size() ? all.mid(from, qsizetype(size)) : QByteArray();
        // A page that is not full ends the list; the next read starts over.
        m_manifestPage =
            m_upload.size() < qsizetype(kRecordsPerPage) * kRecordSize || !manifestPaging ? 0 : m_manifestPage + 1;
        // Pads with zero records up to the requested size. This must follow the page decision
        // above, which tells a short page by its length before padding.
        m_upload.append(QByteArray(qsizetype(size) - m_upload.size(), '\0'));
        return true;
    }
    for (auto it = memory.constBegin(); it != memory.constEnd(); ++it) {
        // The subtraction wraps when address lies below the region, but the first test below then
        // rejects it. The 64-bit sum keeps offset + size from overflowing, and the range must lie
        // within one region.
        const std::uint64_t offset = std::uint64_t(address) - it.key();
        if (address >= it.key() && offset + size <= std::uint64_t(it.value().size())) {
            m_upload = it.value().mid(qsizetype(offset), qsizetype(size));
            return true;
        }
    }
    return false;
}

QByteArray SimulatedShearwater::uploadBlock()
{
    // With the default maximum of 240, a 500-byte upload goes out as 240, 240 and 20 bytes.
    // Further requests get empty blocks.
    const qsizetype length = qMin(qMin<qsizetype>(maxBlockLength, kMaxBlock), m_upload.size() - m_uploadPos);
    const QByteArray block = m_upload.mid(m_uploadPos, length);
    m_uploadPos += block.size();
    return block;
}

void SimulatedShearwater::answer(const HostFrame &request)
{
    const QByteArray &data = request.data;
    const int service = quint8(data.at(0));
    const int from = request.target;
    // A fault that replaces the whole answer returns here, before the request can change any
    // transfer state.
    if (const Fault *fault = faultFor(service)) {
        switch (fault->kind) {
        case FaultKind::Negative:
            sendMessage(from, negative(service, fault->code));
            return;
        case FaultKind::Garbage:
            send(QByteArray("\x13\xC0\x55\xDB\x01\x02\x03\xC0\xDB", 9));
            return;
        case FaultKind::Silence:
            m_silent = true;
            return;
        case FaultKind::Drop:
            m_silent = true;
            if (onDrop)
                onDrop();
            return;
        default:
            break; // block faults are applied below
        }
    }
    // No request was counted since the first lookup, so this finds the same fault. By now it can
    // only be a block fault, and it has an effect only on an upload block, not on other services
    // or on a download.
    const Fault *blockFault = faultFor(service);
    // Bytes past the end of a short message read as 0, so the parsing below needs no length
    // checks.
    auto byte = [&data](int i) { return i < data.size() ? int(quint8(data.at(i))) : 0; };

    switch (service) {
    case 0x22: { // read a data identifier
        const int identifier = (byte(1) << 8) | byte(2);
        bool known = false;
        const QByteArray records = readIdentifier(identifier, known);
        if (!known || data.size() != 3) {
            sendMessage(from, negative(service, 0x31));
            return;
        }
        // The reply repeats the identifier after the service byte raised by 0x40: 22 80 10 is
        // answered by 62 80 10 and the serial number.
        QByteArray reply = data.left(3);
        reply[0] = char(0x62);
        sendMessage(from, reply + records);
        return;
    }
    case 0x2E: // write a data identifier
        // The write is acknowledged with its identifier, but the value is not stored; a test finds
        // it in frames.
        sendMessage(from, QByteArray(1, char(0x6E)) + data.mid(1, 2));
        return;
    case 0x34: // request a download: the host sends data
    case 0x35: { // request an upload: the host reads
        // The low half of byte 2 is the number of address bytes, the high half the number of size
        // bytes. In 35 00 34 E0 00 00 00 00 06 00, 0x34 means four and three: address 0xE0000000,
        // size 0x600.
        const int addressBytes = byte(2) & 0x0F;
        const int sizeBytes = byte(2) >> 4;
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        for (int i = 0; i < addressBytes; ++i)
            address = (address << 8) | std::uint32_t(byte(3 + i));
        for (int i = 0; i < sizeBytes; ++i)
            size = (size << 8) | std::uint32_t(byte(3 + addressBytes + i));
        if (service == 0x34) {
            // Decides how the following 0x36 requests are read: as data to store, or as calls for
            // the next upload block. The address and size of a download are not used.
            m_downloading = true;
            received.clear();
            QByteArray reply("\x74", 1);
            reply.append(char(0x40));
            // The block length goes lowest byte first, unlike the address and size in the request:
            // 0x82 is sent as 82 00 00 00.
            for (int i = 0; i < 4; ++i)
                reply.append(char((downloadMaxBlockLength >> (8 * i)) & 0xFF));
            sendMessage(from, reply);
            return;
        }
        m_downloading = false;
        if (!startUpload(byte(1), address, size)) {
            sendMessage(from, negative(service, 0x31));
            return;
        }
        QByteArray reply("\x75", 1);
        reply.append(char(0x20));
        reply.append(char(maxBlockLength & 0xFF));
        reply.append(char((maxBlockLength >> 8) & 0xFF));
        sendMessage(from, reply);
        return;
    }
    case 0x36: { // a block
        // The counter is echoed without being checked, and each upload request moves on by one
        // block even if the host repeats a counter.
        const int counter = byte(1);
        if (m_downloading) {
            received.append(data.mid(2));
            sendMessage(from, QByteArray("\x76", 1) + char(counter));
            return;
        }
        QByteArray block = uploadBlock();
        int sentCounter = counter;
        if (blockFault && blockFault->kind == FaultKind::WrongCounter)
            sentCounter = (counter + 1) & 0xFF;
        // The block taken above is replaced, not put back, so the upload position has already
        // moved past it.
        if (blockFault && blockFault->kind == FaultKind::OversizeBlock)
            block = QByteArray(qsizetype(maxBlockLength) + 1, '\x55');
        sendMessage(from, QByteArray("\x76", 1) + char(sentCounter) + block);
        return;
    }
    case 0x37: { // end of a transfer
        QByteArray reply("\x77", 1);
        // Only a download's end carries a verdict. The flag is cleared after this test, so a
        // second end request gets the bare reply.
        if (m_downloading && downloadVerdict >= 0)
            reply.append(char(downloadVerdict));
        m_downloading = false;
        sendMessage(from, reply);
        return;
    }
    case 0x7F: // the host refused something: no answer
        return;
    default:
        sendMessage(from, negative(service, 0x11));
        return;
    }
}

// ---- The older protocol -------------------------------------------------------------------------

void SimulatedShearwater::receiveOlder(const QByteArray &bytes)
{
    m_input.append(bytes);
    if (m_silent)
        return;
    // Uses up one chosen answer per step: the first for DF1, the second for the length words, then
    // one per chunk. Once the list runs out, the fallback lets the dialogue succeed.
    auto answerNext = [this](const QByteArray &fallback) {
        send(m_answerIndex < firmwareAnswers.size() ? firmwareAnswers.at(m_answerIndex) : fallback);
        ++m_answerIndex;
    };
    for (;;) {
        if (m_firmwareStep == 0) { // the length word and the zero word
            if (m_input.size() < 8)
                return;
            firmwareSize = m_input.left(8);
            // The length is the first word, lowest byte first: 00 10 00 00 is 4096. The second
            // word is only kept in firmwareSize.
            m_firmwareLength = qsizetype(quint8(m_input.at(0))) | (qsizetype(quint8(m_input.at(1))) << 8)
                               | (qsizetype(quint8(m_input.at(2))) << 16) | (qsizetype(quint8(m_input.at(3))) << 24);
            m_input.remove(0, 8);
            m_firmwareStep = 1;
            answerNext("OK");
            continue;
        }
        if (m_firmwareStep == 1) { // chunks of at most 2048 bytes
            // An image of 5000 bytes is taken as 2048, 2048 and 904, each chunk answered once it
            // is complete. The step returns to -1 after the last one, so commands are recognised
            // again.
            const qsizetype chunk = qMin<qsizetype>(2048, m_firmwareLength - received.size());
            if (chunk <= 0 || m_input.size() < chunk)
                return;
            received.append(m_input.left(chunk));
            m_input.remove(0, chunk);
            const bool last = received.size() >= m_firmwareLength;
            if (last)
                m_firmwareStep = -1;
            answerNext(last ? "OKOK" : "OK");
            continue;
        }
        const qsizetype dl = m_input.indexOf("DL1");
        const qsizetype df = m_input.indexOf("DF1");
        if (dl < 0 && df < 0) {
            // Anything else (a DiveCAN probe, say) means nothing to this computer.
            m_input = m_input.right(2);
            return;
        }
        // When both commands are waiting, the earlier one runs first and the bytes before it are
        // dropped. The other stays in m_input for the next turn of the loop.
        const bool log = dl >= 0 && (df < 0 || dl < df);
        m_input.remove(0, (log ? dl : df) + 3);
        textCommands.append(log ? QByteArray("DL1") : QByteArray("DF1"));
        if (log) {
            // A 2500-byte image leaves as 990, 990 and 520 bytes. logPartSize must be positive, as
            // it is the step of this loop.
            for (qsizetype at = 0; at < logImage.size(); at += logPartSize)
                send(logImage.mid(at, logPartSize));
            continue;
        }
        received.clear();
        m_answerIndex = 0;
        m_firmwareStep = 0;
        answerNext("OK");
    }
}

}

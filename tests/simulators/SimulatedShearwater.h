#pragma once

// A simulated Shearwater dive computer for tests and benchmarks. It takes the bytes a host
// sends over a link and answers as a computer does:
//
// - DiveCAN: SLIP-framed link frames carrying diagnostic-service messages. Reads of the data
//   identifiers 0x8000 (bus addresses), 0x8100 + address (identity), 0x8010 (serial number),
//   0x8011 (software version), 0x8020 (firmware download support), 0x8021 (log upload support;
//   its address starts 0x80 for a computer keeping its logs in the native format), 0x8050
//   (hardware type); writes; uploads of its memory image, of its dive manifest (pages of 48
//   records at 0xE0000000, each read giving the next records) and of each dive's log, packed
//   as computers send it, at the address an importer derives from the dive's manifest record;
//   downloads into its memory with a chosen verdict; negative replies for what it does not
//   know.
// - The older text protocol: "DL1" sends the log memory image in parts, "DF1" runs the firmware
//   dialogue with chosen answers. Such a computer ignores the DiveCAN probe.
//
// Faults come on demand: a wrong block counter, an oversize block, a negative reply, garbage,
// silence, a dropped link, each at a chosen request.
//
// Replies leave through onSend, one call per frame (or per part of the older protocol); the
// fake links decide how the bytes reach the host.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ShearwaterSim {

// One dive the computer holds.
struct Dive {
    QByteArray plainLog; // the log as the parsers read it after unpacking
    quint16 number = 1;
    quint32 start = 1700000000; // seconds since 1970, as the computer's clock shows it
    quint32 duration = 3600;
    quint16 maxDepthTenths = 200; // tenths of the unit below
    bool imperial = false;
};

enum class FaultKind {
    WrongCounter, // the block answering the request carries another counter
    OversizeBlock, // the block is one byte longer than the announced maximum
    Negative, // a negative reply with code
    Garbage, // bytes that are no frame
    Silence, // no answer to this request or any later one
    Drop, // the link drops instead of an answer
};

// A fault at the occurrence-th request (from 1) with the service identifier (-1: any request).
struct Fault {
    FaultKind kind = FaultKind::Silence;
    int service = -1;
    int occurrence = 1;
    int code = 0x22;
};

enum class Protocol { DiveCAN, Older };

// One frame the host sent.
struct HostFrame {
    int source = 0;
    int target = 0;
    QByteArray data; // the diagnostic-service message
};

class SimulatedShearwater {
public:
    SimulatedShearwater();

    // ---- What the computer is ------------------------------------------------------------
    Protocol protocol = Protocol::DiveCAN;
    QByteArray serial = "0A1B2C3D"; // eight hexadecimal characters
    QByteArray softwareVersion = "V92";
    QByteArray hardwareType = QByteArray("\x12\x34", 2);
    bool nativeFormat = true; // logs in the native record format (PNF)
    QByteArray busAddresses = QByteArray("\x01", 1); // the gateway's 0x8000 answer
    QMap<int, QByteArray> identities; // 0x8100 + address records; default "\x01Petrel"
    QByteArray firmwareSupport; // the 0x8020 record; default flag 1, address, size
    QByteArray logSupport; // the 0x8021 record; empty: flag 1, the log address (0x80... for the
                           // native format, 0x40... else) and a size
    bool knowsHardwareType = true; // false: 0x8050 gets a negative reply
    std::uint32_t maxBlockLength = 240; // announced in upload replies
    std::uint32_t downloadMaxBlockLength = 0x82; // announced in download replies
    int downloadVerdict = 0; // first record of the download's exit reply; -1 none
    std::vector<Dive> dives; // as the manifest lists them (newest first)
    bool manifestPaging = true; // false: every read of the manifest gives its first page
    QMap<std::uint32_t, QByteArray> memory; // memory image regions by start address
    std::vector<Fault> faults;

    // The older protocol: the log image and how many bytes each part carries; the firmware
    // dialogue's answers in order (two bytes each, four for the final verdict).
    QByteArray logImage;
    int logPartSize = 990;
    QList<QByteArray> firmwareAnswers;

    // ---- The link --------------------------------------------------------------------------
    // Bytes from the host, in whatever parts the link brings them.
    void receive(const QByteArray &bytes);
    // A frame (or part) to the host.
    std::function<void(const QByteArray &)> onSend;
    // The computer drops the link.
    std::function<void()> onDrop;
    // A new connection: partial input, transfers and the manifest paging start over.
    void resetSession();

    // ---- What it saw -----------------------------------------------------------------------
    QList<HostFrame> frames; // every frame of the host, in order
    QList<QByteArray> textCommands; // older protocol: "DL1", "DF1"
    QByteArray received; // bytes of the last download, or the firmware image
    QByteArray firmwareSize; // older protocol: the two 4-byte words after "DF1"
    // Requests with the service identifier so far; safe to ask from another thread than the
    // link's while a run goes on (the rest is read after the run).
    int count(int service) const;

    // ---- Helpers for tests --------------------------------------------------------------------
    // The address where the manifest record of dive index puts its log, and the upload address
    // an importer derives from it.
    std::uint32_t logAddressStart(int index) const;
    std::uint32_t uploadAddress(int index) const;
    // The log of dive index as the computer sends it: chained and packed.
    QByteArray packedLog(int index) const;
    // A 32-byte manifest record.
    static QByteArray manifestRecord(quint16 number, quint32 start, quint32 duration, quint16 maxDepth,
                                     quint32 addressStart, quint32 addressEnd, bool imperial);
    // The whole manifest: one record per dive.
    QByteArray manifest() const;

private:
    void receiveDiveCAN(const QByteArray &bytes);
    void receiveOlder(const QByteArray &bytes);
    void handleFrame(const QByteArray &frame);
    void answer(const HostFrame &request);
    void sendMessage(int source, const QByteArray &message);
    void send(const QByteArray &bytes);
    const Fault *faultFor(int service) const;
    QByteArray readIdentifier(int identifier, bool &known) const;
    bool startUpload(int format, std::uint32_t address, std::uint32_t size);
    QByteArray uploadBlock();

    QByteArray m_input;
    bool m_silent = false;
    mutable std::mutex m_countsMutex;
    QMap<int, int> m_counts;
    // The running upload.
    QByteArray m_upload;
    qsizetype m_uploadPos = 0;
    int m_manifestPage = 0;
    // The running download.
    bool m_downloading = false;
    // The older protocol's firmware dialogue.
    int m_firmwareStep = -1;
    qsizetype m_firmwareLength = 0;
    int m_answerIndex = 0;
};

}

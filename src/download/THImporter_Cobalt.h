#pragma once

#include "download/THCobaltLink.h"
#include "download/THImporter.h"

#include <memory>

// Downloads the Atomic Aquatics Cobalt and Cobalt 2 over raw USB with the computer's own
// protocol: a version request gives the serial and model, then the dives are asked for one by
// one (first, next, ...) until the computer answers the end mark, and each dive record is
// decoded into a Dive.
//
// Everything runs synchronously on the import thread, the computer waited for until it is
// attached or the user cancels. The run ends with exactly one end report: completion, an import
// error carrying the computer's text, or a cancel. A dive record whose checksum is wrong is never
// imported: in the check-all mode it is passed over, in the other modes the download ends with
// that error. A run that passed over a dive it could not read (a damaged record, one that does
// not hold its parts, a switch to a mix it does not list) does not complete: it ends saying how
// many dives it left out, and the computer stays marked so that the next only-new run reads
// past the known dives to them.
class THImporter_Cobalt : public THImporter {
public:
    static inline const QString importerType = QStringLiteral("THImporterCobalt");
    // No computer holds more dives; a computer that answers more is stopped there.
    static constexpr int kMaximumDives = 10000;
    // Dives asked for ahead of the one being stored.
    static constexpr int kDivesReadAhead = 2;

    THImporter_Cobalt();

    void import() override;
    void importFromPDC();

    // The transport (libusb unless a test gives another) and the pause of the waits.
    void setTransport(std::shared_ptr<THUSBTransport> transport) { m_transport = std::move(transport); }
    void setPause(THCobaltLink::Pause pause) { m_pause = std::move(pause); }

    // What became of one dive record.
    enum class Imported {
        Stored,
        Known, // already in the logbook; the walk goes on
        KnownStop, // already in the logbook, and the walk ends there (only new dives wanted)
        Empty, // a record without segments: the computer keeps it, but it holds no dive
        Unreadable, // given up: a gas switch to an unlisted mix, or a record without its parts
        NotStored, // the store refused it (the record's error says why)
    };
    // One dive record, its checksum checked.
    Imported importDive(const QByteArray &reply, THUserData &record);

private:
    std::shared_ptr<THUSBTransport> m_transport;
    THCobaltLink::Pause m_pause;
};

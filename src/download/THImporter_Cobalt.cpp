/*
 * Runs one Cobalt download from start to finish: it connects the link, checks the version reply,
 * then pulls dive replies through a read-ahead queue and passes the intact ones to importDive,
 * which decodes and stores them. One record, local to the run, carries the serial, model, results
 * and error text between these steps, so the version exchange has to come before the first dive.
 * After that exchange only the queue's producer sends or reads on the link. Connection, transfer
 * and store errors raise their report and return at once; a dive loop that simply ends goes on to
 * the finalising step.
 */
#include "THImporter_Cobalt.h"

#include "download/THCobaltDecoder.h"
#include "download/THImportMode.h"
#include "download/THReadAhead.h"
#include "download/THWiredDownload.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

THImporter_Cobalt::THImporter_Cobalt() : m_transport(THUSBTransport::system()) {}

void THImporter_Cobalt::import()
{
    THImporter::import();
    if (deviceType() == importerType) {
        importFromPDC();
        return;
    }
    THLog(QStringLiteral("[Cobalt] Unsupported Device Type: %1").arg(deviceType()));
    raiseDownloadError(THLocalized(QStringLiteral("UndefinedBackend")));
}

void THImporter_Cobalt::importFromPDC()
{
    THUserData record;
    record.brand = QStringLiteral("Atomic Aquatics");
    record.gearCache = allGear();
    record.importer = this;
    record.managedObjectContext = managedObjectContext();
    record.windowController = controller();
    updateProgressWithString(QStringLiteral("Looking for device..."));

    THCobaltLink link(m_transport, m_pause, [this] { return shouldCancel(); });
    const THCobaltLink::Connection connection = link.connect();
    // Only Connected goes on; each other stage raises its own report and leaves before the cleanup
    // guard exists.
    switch (connection.stage) {
    case THCobaltLink::Stage::Connected:
        break;
    case THCobaltLink::Stage::Cancelled:
        importCancelled();
        return;
    case THCobaltLink::Stage::StartFailed:
        raiseError(THLocalized(QStringLiteral("IOKitPort")).arg(connection.status));
        return;
    case THCobaltLink::Stage::OpenFailed:
        raiseError(THLocalized(QStringLiteral("OpenDevice")).arg(connection.status));
        return;
    case THCobaltLink::Stage::ConfigureFailed:
        raiseError(THLocalized(QStringLiteral("ConfigureDevice")).arg(-1));
        return;
    case THCobaltLink::Stage::InterfaceFailed:
        raiseError(THLocalized(QStringLiteral("CreateInterface")).arg(connection.status));
        return;
    }
    // From here the link is closed when the run leaves, on every path.
    struct Cleanup {
        // A reference, so the guard must go before the link does. Locals are destroyed in reverse
        // order: the reply queue declared further down goes first, then this guard closes the
        // link, then the link itself goes. Moving the queue above the guard would close the link
        // while the producer could still be using it.
        THCobaltLink &link;
        ~Cleanup()
        {
            THLog(QStringLiteral("[Cobalt] Cleaning up."));
            link.close();
        }
    } cleanup{link};

    // Version.
    if (link.sendRequest(THCobaltLink::Version) != 0) {
        raiseDownloadError(THLocalized(QStringLiteral("CobaltFailedToIssueRead")));
        return;
    }
    THLog(QStringLiteral("[Cobalt] Version request sent, waiting for response."));
    QByteArray reply;
    int status = link.readReply(reply);
    if (status != 0) {
        raiseDownloadError(THLocalized(QStringLiteral("BulkRead")).arg(status));
        return;
    }
    THLog(QStringLiteral("[Cobalt] VersionReadCompletion, bytes: %1").arg(reply.size()));
    THCobalt::Version version;
    // Length is tested before the checksum so that a short reply gets its own error: 15 bytes end
    // here, 16 go on to the checksum.
    if (reply.size() <= 15) {
        raiseDownloadError(THLocalized(QStringLiteral("VersionFailure")));
        return;
    }
    // The checksum comes first, so readVersion only parses bytes that passed it; a failure of
    // either gives the same error.
    if (!THCobaltLink::checksumValid(reply) || !THCobalt::readVersion(reply, version)) {
        raiseDownloadError(THLocalized(QStringLiteral("CobaltCRC")));
        return;
    }
    record.serial = version.serial;
    // Any other model number leaves justModel as it was and the run continues.
    if (version.model == 0)
        record.justModel = QStringLiteral("Cobalt");
    else if (version.model == 2)
        record.justModel = QStringLiteral("Cobalt 2");
    THLog(QStringLiteral("[Cobalt]   Serial: %1").arg(version.serial));
    THLog(QStringLiteral("[Cobalt]    Model: %1").arg(version.model));
    THLog(QStringLiteral("[Cobalt] Firmware: %1").arg(version.firmware));

    // Dives, newest first, until the end mark. The next dive is asked for while the store takes
    // the one before (not in the only-new mode, which asks for no dive past a known one).
    const THImportMode mode = THImportModes::currentMode();
    // Each kind except Dive is returned as the last item, so nothing follows it in the queue. The
    // producer only classifies; reports are raised by the loop that takes the items.
    struct Reply {
        enum Kind { Dive, End, Cancelled, RequestFailed, ReadFailed, TooMany } kind = Dive;
        QByteArray bytes;
        int status = 0;
    };
    // Counts requests sent, not dives stored. It also picks the command: 0 asks for the first
    // dive, 1 or more for the next one. The producer holds it by reference, so it must be declared
    // before the queue.
    int requested = 0;
    THReadAhead<Reply> replies(
        [&](Reply &item) {
            using Produced = THReadAhead<Reply>::Produced;
            // Tested before sending: after 10000 requests the following call sends nothing and
            // ends the sequence.
            if (requested >= kMaximumDives) {
                THLog(QStringLiteral("[Cobalt] Stopping after %1 dives.").arg(requested));
                item.kind = Reply::TooMany;
                return Produced::LastItem;
            }
            if (shouldCancel()) {
                item.kind = Reply::Cancelled;
                return Produced::LastItem;
            }
            if (link.sendRequest(requested == 0 ? THCobaltLink::FirstDive : THCobaltLink::NextDive) != 0) {
                item.kind = Reply::RequestFailed;
                return Produced::LastItem;
            }
            ++requested;
            THLog(QStringLiteral("[Cobalt] Dive request sent, waiting for response."));
            item.status = link.readReply(item.bytes);
            THLog(QStringLiteral("[Cobalt] DiveReadCompletion, bytes: %1").arg(item.bytes.size()));
            if (item.status != 0) {
                item.kind = Reply::ReadFailed;
                return Produced::LastItem;
            }
            // The whole reply must be these two bytes; a longer record that merely starts with
            // them is still a dive. The loop handles End before its checksum test, which the mark
            // is therefore never put through.
            if (item.bytes == QByteArray("\xFF\xFF", 2)) {
                item.kind = Reply::End;
                return Produced::LastItem;
            }
            return Produced::Item;
        },
        mode == THImportMode::OnlyNewDives ? 0 : kDivesReadAhead);

    Reply item;
    while (replies.next(item)) {
        if (item.kind == Reply::End) {
            THLog(QStringLiteral("[Cobalt] End of dives."));
            break;
        }
        if (item.kind == Reply::TooMany)
            break;
        // A cancel drops dives already read but not yet stored. A request or read failure still
        // gets its own error even if the user has cancelled meanwhile, and the two normal endings
        // were handled above.
        if (item.kind == Reply::Cancelled || (shouldCancel() && item.kind == Reply::Dive)) {
            raiseNotice(THLocalized(QStringLiteral("ImportCancelled")).arg(-10));
            return;
        }
        if (item.kind == Reply::RequestFailed) {
            raiseDownloadError(THLocalized(QStringLiteral("CobaltFailedToIssueRead")));
            return;
        }
        if (item.kind == Reply::ReadFailed) {
            THLog(QStringLiteral("[Cobalt] bad result: %1").arg(item.status));
            raiseDownloadError(THLocalized(QStringLiteral("BulkRead")).arg(item.status));
            return;
        }
        // A reply that cannot carry its checksum is as damaged as one whose checksum is wrong.
        if (!THCobaltLink::checksumValid(item.bytes)) {
            THLog(QStringLiteral("[Cobalt] Got Bad CRC."));
            if (mode != THImportMode::CheckAll) {
                raiseDownloadError(THLocalized(QStringLiteral("CobaltCRC")));
                THLog(QStringLiteral("[Cobalt] Ending Download."));
                return;
            }
            THLog(QStringLiteral("[Cobalt] Bad CRC, but will continue checking dives."));
            // The next run may read it whole: this one is not complete without it.
            noteDiveNotRead();
            // The producer does not look at checksums, so the sequence is unbroken and the next
            // item is simply the following dive.
            continue;
        }
        const Imported imported = importDive(item.bytes, record);
        if (imported == Imported::NotStored) {
            raiseDownloadError(record.error);
            return;
        }
        // Empty is not counted here, so a record without segments does not make the run
        // incomplete.
        if (imported == Imported::Unreadable)
            noteDiveNotRead();
        if (imported == Imported::Known || imported == Imported::KnownStop)
            THLog(QStringLiteral("[Cobalt] Existing dive found"));
        if (imported == Imported::KnownStop) {
            THLog(QStringLiteral("[Cobalt] Finish (only new)"));
            break;
        }
    }

    THLog(QStringLiteral("[Cobalt] Finalising transfer."));
    // Reached after the end mark, the dive limit or a known dive that stops the walk, but not
    // after a cancel or an error.
    postProcessDives(record.diveObjects);
    // A dive left out is never silent: the run says how many it could not read.
    if (divesNotRead() > 0) {
        importIncompleteWithNewDives(record.divesProcessed, divesNotRead());
        return;
    }
    importCompletedWithNewDives(record.divesProcessed);
}

// Nothing is stored until the header, the segment count and the logbook lookup have all let the
// record through. Decoding comes before the lookup because the lookup compares the decoded dive
// too.
THImporter_Cobalt::Imported THImporter_Cobalt::importDive(const QByteArray &reply, THUserData &record)
{
    THLog(QStringLiteral("Processing Dive (%1)").arg(reply.size()));
    const THCobalt::RecordHeader header = THCobalt::readHeader(reply);
    if (!header.valid) {
        THLog(QStringLiteral("[Cobalt] The dive record of %1 bytes does not hold its parts.").arg(reply.size()));
        return Imported::Unreadable;
    }
    // Replaces the serial from the version reply with the dive's own, before the record is handed
    // to the store.
    record.serial = header.serial;
    THLog(QStringLiteral("[Cobalt] Serial: %1").arg(header.serial));
    // The computer keeps such a record whole (its checksum holds), and every run reads it the
    // same way: there is no dive in it to read.
    if (header.segments == 0) {
        THLog(QStringLiteral("[Cobalt] No Segments - Aborting"));
        return Imported::Empty;
    }
    record.owner = header.owner;
    // The identifier is the start's numbers without zero padding: a Dive of it is this dive only
    // when it starts then too.
    const THDecodedDive decoded = THCobalt::decode(reply, header, record.model(), timezone());
    if (const DiveExistsResult exists = diveExistsWithIdentifier(header.identifier(), decoded);
        exists != DiveExistsNew) {
        record.existingDiveFound = true;
        return exists == DiveExistsStop ? Imported::KnownStop : Imported::Known;
    }
    THDive *dive = nullptr;
    const int result = THCobalt::storeDecodedDive(decoded, record, dive);
    // Must precede the general test below: -9 also differs from 1, and as NotStored it would end
    // the whole download instead of leaving out one dive.
    if (result == -9)
        return Imported::Unreadable;
    if (result != 1)
        return Imported::NotStored;
    return THWiredDownloadDive::keep(dive, record) ? Imported::Stored : Imported::NotStored;
}

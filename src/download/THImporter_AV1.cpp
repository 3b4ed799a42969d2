#include "THImporter_AV1.h"

#include "download/THAV1Decoder.h"
#include "download/THImportMode.h"
#include "download/THReadAhead.h"
#include "download/THWiredDownload.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

#include <atomic>
#include <vector>

THImporter_AV1::THImporter_AV1()
    : m_transport(THHIDTransport::system()), m_clock(THAV1Reader::steadyClock()), m_pause(THAV1Reader::sleepingPause())
{
}

void THImporter_AV1::import()
{
    THImporter::import();
    if (deviceType() == importerType) {
        importFromPDC();
        return;
    }
    THLog(QStringLiteral("Unsupported Device Type: %1").arg(deviceType()));
    raiseDownloadError(THLocalized(QStringLiteral("UndefinedBackend")));
}

void THImporter_AV1::updateStatusWithMessage(const QString &text)
{
    updateProgressWithString(text);
}

void THImporter_AV1::importFromPDC()
{
    // The record belongs to this run.
    THUserData record;
    record.brand = QStringLiteral("AV Underwater");
    record.justModel = QStringLiteral("AV1");
    record.gearCache = allGear();
    record.importer = this;
    record.managedObjectContext = managedObjectContext();
    record.windowController = controller();
    updateStatusWithMessage(QStringLiteral("Looking for device..."));

    std::unique_ptr<THHIDTransport::Device> device;
    for (;;) {
        const THHIDTransport::OpenResult result = m_transport
                                                      ? m_transport->openWithManufacturer(manufacturerName, device)
                                                      : THHIDTransport::OpenResult::Failed;
        if (result == THHIDTransport::OpenResult::Opened)
            break;
        if (result == THHIDTransport::OpenResult::Failed) {
            THLog(QStringLiteral("[AV1] The computer was found but could not be opened."));
            raiseError(QStringLiteral("Failed to open device."));
            return;
        }
        if (shouldCancel()) {
            importCancelled();
            return;
        }
        m_pause(kLookIntervalMs * 1000);
    }

    const Ending ending = download(*device, record);
    THLog(QStringLiteral("[AV1] Closing Device"));
    device.reset();
    switch (ending) {
    case Ending::Completed:
        postProcessDives(record.diveObjects);
        importCompletedWithNewDives(record.divesProcessed);
        break;
    case Ending::Failed:
        raiseError(record.error);
        break;
    case Ending::Cancelled:
        raiseNotice(THLocalized(QStringLiteral("ImportCancelled")).arg(-10));
        break;
    }
}

THImporter_AV1::Ending THImporter_AV1::download(THHIDTransport::Device &device, THUserData &record)
{
    record.error.clear();
    updateStatusWithMessage(QStringLiteral("Device found, connecting..."));
    THAV1Reader reader(device, m_clock, m_pause, [this] { return shouldCancel(); });
    // A failed read ends the run with its text (or the given one), unless it was the cancel.
    auto failedRead = [&](std::uint32_t status, const QString &text) {
        if (status == THAV1Reader::kAborted && shouldCancel())
            return Ending::Cancelled;
        record.error = text.isEmpty() ? reader.error() : text;
        if (record.error.isEmpty())
            record.error = QString::asprintf("Failed to read memory: %08x", status);
        return Ending::Failed;
    };

    unsigned char idBlock[THAV1::kIdentifierSize] = {};
    std::uint32_t status = reader.readMemory(THAV1::kIdentifierAddress, THAV1::kIdentifierSize, idBlock);
    if (status != THAV1Reader::kSuccess)
        return failedRead(status, QString::asprintf("Failed to read config: %08x", status));
    char serial[13] = {};
    av1_serial_from_id_block(idBlock, sizeof idBlock, serial);
    record.serial = QString::asprintf("%s", serial);
    updateStatusWithMessage(QStringLiteral("Reading dives..."));

    QByteArray table(int(THAV1::kLogSize), '\0');
    status = reader.readMemory(THAV1::kLogAddress, THAV1::kLogSize, reinterpret_cast<unsigned char *>(table.data()));
    if (status != THAV1Reader::kSuccess)
        return failedRead(status, QString());

    // The entries to read, newest first: a known dive is skipped (the walk ends there in the
    // only-new mode), as is a profile of a length the computer cannot hold. Such an entry is not
    // counted as a dive left out: the table is what the computer keeps (every answer is checked
    // for its address), and an entry whose profile ends where it starts, before it starts (an end
    // the computer never wrote) or beyond any memory it has holds no profile bytes to read, in
    // this run or any later one. Counting it would leave every run from that computer incomplete.
    const bool onlyNew = stopsAtKnownDives();
    struct Planned {
        THAV1Log entry;
        QString identifier;
    };
    std::vector<Planned> plan;
    for (const THAV1Log &entry : THAV1::logsFromTable(table)) {
        const QString identifier = THAV1::identifierFor(entry.diveStart, record.serial);
        if (diveExistsWithIdentifier(identifier) != DiveExistsNew) {
            record.existingDiveFound = true;
            if (onlyNew)
                break;
            continue;
        }
        const std::int32_t length = entry.profileLength();
        if (length <= 0 || length > kMaximumProfileLength) {
            THLog(QStringLiteral("[Av1] Invalid profile length: %1").arg(length));
            continue;
        }
        plan.push_back({entry, identifier});
    }

    // The profiles are read on a thread of their own while the store takes the ones read
    // before, so the computer's slow answers and the store's work overlap.
    struct Profile {
        QByteArray bytes;
        std::uint32_t status = THAV1Reader::kSuccess;
    };
    std::atomic<bool> abandon{false};
    THAV1Reader profileReader(device, m_clock, m_pause, [this, &abandon] { return shouldCancel() || abandon.load(); });
    size_t nextRead = 0;
    THReadAhead<Profile> profiles(
        [&](Profile &profile) {
            if (nextRead >= plan.size())
                return THReadAhead<Profile>::Produced::Nothing;
            const THAV1Log &entry = plan[nextRead++].entry;
            profile.bytes = QByteArray(entry.profileLength(), '\0');
            profile.status = profileReader.readMemory(entry.profileStart, std::uint32_t(profile.bytes.size()),
                                                      reinterpret_cast<unsigned char *>(profile.bytes.data()));
            const bool more = profile.status == THAV1Reader::kSuccess && nextRead < plan.size();
            return more ? THReadAhead<Profile>::Produced::Item : THReadAhead<Profile>::Produced::LastItem;
        },
        kProfilesReadAhead);
    // Leaving stops a read in progress at its next chunk.
    struct Abandon {
        std::atomic<bool> &flag;
        ~Abandon() { flag = true; }
    } stopReading{abandon};

    for (const Planned &planned : plan) {
        if (shouldCancel())
            return Ending::Cancelled;
        Profile profile;
        if (!profiles.next(profile))
            break;
        if (profile.status != THAV1Reader::kSuccess) {
            if (profile.status == THAV1Reader::kAborted && shouldCancel())
                return Ending::Cancelled;
            record.error = QString::asprintf("Failed to read profile: %08x", profile.status);
            return Ending::Failed;
        }
        // A dive stored earlier in this run may have the same identifier.
        if (diveExistsWithIdentifier(planned.identifier) != DiveExistsNew) {
            record.existingDiveFound = true;
            if (onlyNew)
                break;
            continue;
        }
        THDive *dive = THAV1Decoder::storeDive(profile.bytes, planned.entry, planned.identifier, record, timezone());
        if (!dive || !THWiredDownloadDive::keep(dive, record)) {
            if (record.error.isEmpty())
                record.error = THWiredDownloadUnknownError;
            return Ending::Failed;
        }
    }
    return Ending::Completed;
}

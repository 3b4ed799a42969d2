/*
 * Imports dives from Pelagic dive computers over a wired connection and from Oceanic text exports;
 * the device type decides which in import(). For a wired run it fills in a THWiredDownload whose
 * callbacks do the work: the device information callback puts serial and model into the run's
 * THUserData, and the dive callbacks decode and store with what they find there. The text path
 * needs no device: it goes through the named files block by block, checks and stores the dives
 * itself and saves them in batches. In both paths the record has to describe the computer before a
 * dive of that computer is stored.
 */
#include "THImporter_Pelagic.h"

#include "download/THOceanicText.h"
#include "download/THPelagicDecoders.h"
#include "download/THPelagicModels.h"
#include "download/THWiredDownload.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "parsers/THDiveWriter.h"
#include "parsers/THParserAtom2.h"
#include "platform/THError.h"
#include "platform/THLocalization.h"
#include "platform/THInputFile.h"
#include "platform/THLog.h"
#include "download/THImportMode.h"
#include "model/THUtilities+Fetch.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THPredicate.h"

#include <QFile>
#include <QFileInfo>
#include <optional>

namespace {

using Decode = THPelagic::DecodedDive (*)(const QByteArray &, const QString &);

// The common frame of the inline decoders.
int decodeInline(Decode decode, const unsigned char *data, unsigned int size, void *userdata)
{
    // Without a record or its importer there is nowhere to store a dive, so the walk ends with 0.
    // A null data pointer gives an empty array whatever size says, so the decoder never sees a
    // length without bytes behind it.
    THUserData *record = THUserData::of(userdata);
    if (!record || !record->importer)
        return 0;
    THImporter *importer = record->importer;
    const QByteArray raw(reinterpret_cast<const char *>(data), data ? qsizetype(size) : 0);

    // The decoder gets the model name as well as the bytes, so the device information has to be in
    // the record before the first dive arrives.
    const THPelagic::DecodedDive decoded = decode(raw, record->justModel);
    // A dive that cannot be read is passed over: the walk goes on, but the run is not complete
    // without it. Without a start it has no identifier to look for.
    auto passOver = [importer, &raw](const QString &what) {
        // The log line is only part of it: noteDiveNotRead() tells the importer that the run lacks
        // a dive, and the 1 keeps the walk going to the next one.
        THLog(QStringLiteral("[Importer] A dive of %1 bytes was passed over: %2").arg(raw.size()).arg(what));
        importer->noteDiveNotRead();
        return 1;
    };
    if (decoded.status == THPelagic::DecodeStatus::TooShort)
        return passOver(QStringLiteral("it is shorter than its fixed part"));
    if (decoded.status == THPelagic::DecodeStatus::InvalidDate)
        return passOver(QStringLiteral("its start is no date"));
    // The order of the tests matters here. A start is needed to build the identifier, so the two
    // failures without one are handled above. Unreadable samples are looked at only after the
    // duplicate check: a dive already in the logbook then answers as known and is not reported as
    // a dive that could not be read.
    const QString identifier = decoded.identifier(record->serial);
    const DiveExistsResult exists = importer->diveExistsWithIdentifier(identifier);
    // The duplicate check's own value is handed back as the callback's result, so its enumerators
    // double as walk codes: 0 stops the download and any other value moves on to the next dive.
    if (exists != DiveExistsNew)
        return exists;
    if (decoded.status != THPelagic::DecodeStatus::Decoded)
        return passOver(QStringLiteral("its samples could not be read"));

    THDive *dive = THPelagic::writeDive(decoded, raw, record->model(), record->serial, identifier, importer->timezone(),
                                        record->managedObjectContext);
    // Unlike a dive that cannot be decoded, one that cannot be stored ends the walk. The error
    // goes into the record first, because the 0 alone does not tell why the walk stopped.
    if (!dive) {
        THLog(QStringLiteral("[Importer] Error: the dive %1 could not be stored.").arg(identifier));
        record->error = THWiredDownloadUnknownError;
        return 0;
    }
    return THWiredDownloadDive::keep(dive, *record) ? 1 : 0;
}

}

void pelagic_devinfo_callback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    // The cast below holds only for a device information event, so the event is checked even
    // though the download's mask asks for no other kind.
    THUserData *record = THUserData::of(userdata);
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
    // The table turns the reported number into brand and model. The raw number and the firmware
    // are kept as well, and the serial becomes decimal text because the identifiers are built from
    // it.
    const THPelagic::Device device = THPelagic::deviceForModelNumber(info->model);
    record->serial = QString::number(info->serial);
    record->brand = device.brand;
    record->justModel = device.model;
    record->firmware = info->firmware;
    record->modelNumber = info->model;
}

int pelagic_atom2_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                unsigned int fsize, void *userdata)
{
    // The choice is made per dive from the model that pelagic_devinfo_callback stored, and the
    // name must match exactly. A null record is not handled here but passed on to the shared
    // callback.
    THUserData *record = THUserData::of(userdata);
    if (record && record->justModel == QLatin1String("React Pro White"))
        return pelagic_veo250_dive_callback(data, size, fingerprint, fsize, userdata);
    // The download names the Atom 2 parser; the shared callback runs it the way every parser of
    // a wired download runs.
    return THWiredDownloadParserDiveCallback(data, size, fingerprint, fsize, userdata);
}

int pelagic_f10_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                              void *userdata)
{
    // The fingerprint is not used by the inline decoders: a dive is recognised by the identifier
    // built from its decoded start and the serial.
    return decodeInline(THPelagic::decodeF10, data, size, userdata);
}

int pelagic_veo250_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                 void *userdata)
{
    return decodeInline(THPelagic::decodeVeo250, data, size, userdata);
}

int pelagic_vtpro_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                void *userdata)
{
    return decodeInline(THPelagic::decodeVTPro, data, size, userdata);
}

void THImporter_Pelagic::import()
{
    // The base import runs before any branch, so its work is done for wired and text runs alike.
    THImporter::import();
    // A type found in the importer table is a wired one. The text type is compared by name only
    // after that, and whatever is left over is logged and raised as a download error.
    if (THPelagic::importerTypeFor(deviceType())) {
        readFromPelagicPDC();
        return;
    }
    if (deviceType() == THPelagic::kOceanicTextType) {
        readOceanicTxtFiles();
        return;
    }
    THLog(QStringLiteral("[Importer] No Pelagic download for the type %1").arg(deviceType()));
    raiseDownloadError(THLocalized(QStringLiteral("UndefinedBackend")));
}

void THImporter_Pelagic::readFromPelagicPDC()
{
    // The type is looked up again because this method is public and can be called without
    // import(). The null check has to come before type is used for the family and the decoder.
    const THPelagic::ImporterType *type = THPelagic::importerTypeFor(deviceType());
    if (!type) {
        raiseDownloadError(THLocalized(QStringLiteral("UndefinedBackend")));
        return;
    }

    THWiredDownload download;
    download.family = type->family;
    download.channel = THWiredDownload::Channel::Serial;
    download.vendorPairs = THPelagic::vendorPairs();
    download.portPatterns = THPelagic::portPatterns();
    download.deviceOpenFailure = QStringLiteral("Failed to open the device.");
    download.eventMask = thdc::EVENT_DEVINFO;
    download.eventCallback = pelagic_devinfo_callback;
    // Everything set up to this point is common to the four decoders; the switch adds only what
    // differs between them.
    download.reportParserError = true;
    switch (type->decoder) {
    case THPelagic::Decoder::Atom2:
        // Only this branch names a parser type, since the shared callback needs one to run. The
        // other three decode inside their own callbacks and leave the field as it is.
        download.diveCallback = pelagic_atom2_dive_callback;
        download.parserType = THParserAtom2::parserType;
        break;
    case THPelagic::Decoder::F10:
        download.diveCallback = pelagic_f10_dive_callback;
        break;
    case THPelagic::Decoder::Veo250:
        download.diveCallback = pelagic_veo250_dive_callback;
        break;
    case THPelagic::Decoder::VTPro:
        download.diveCallback = pelagic_vtpro_dive_callback;
        break;
    }
    download.deviceOpened = [](thdc::device_t *, THUserData &) {
        THLog(QStringLiteral("[Importer] Opened device"));
        return true;
    };
    runWiredDownload(download);
}

namespace {

// The duplicate check of a text export as the base answers it, but a logbook whose dives cannot
// be read gives none (the store's error in error) rather than "known": every dive would
// otherwise be passed over and the run would end as if there were no new ones.
std::optional<DiveExistsResult> checkTextDive(THImporter &importer, const QString &identifier, THError *error)
{
    // When all dives are wanted, the answer is "new" without asking the store, so a dive already
    // in the logbook is stored once more.
    if (THImportModes::currentMode() == THImportMode::AllDives)
        return DiveExistsNew;
    // A negative count means the query failed, and error then holds the reason. Zero means a new
    // dive, and for one or more the importer decides what a known dive answers.
    const qint64 count = THUtilities::countOfObjectsForEntityNamed(
        THDive::entityName(), THPredicate::predicateWithFormat(QStringLiteral("(identifier == %@)"), {identifier}),
        importer.managedObjectContext(), error);
    if (count < 0)
        return std::nullopt;
    return count == 0 ? DiveExistsNew : importer.returnCodeForExistingDiveWithIdentifier(identifier);
}

}

void THImporter_Pelagic::readOceanicTxtFiles()
{
    // The bound is 256 * 1,048,576 = 268,435,456 bytes. A file of exactly that size is still read,
    // as only a larger one is refused.
    constexpr qint64 kMaxFileBytes = qint64(256) << 20;
    THUserData record;
    record.managedObjectContext = managedObjectContext();
    record.windowController = controller();
    record.importer = this;
    record.customDataSource = QStringLiteral("Oceanic CSV");
    // Saved in batches, not per dive: a large export then takes seconds, not minutes.
    constexpr quint64 kBatch = 75;
    // With skipSave set, saving is left to this method: every 75th dive in the loop, and before a
    // failure message that keeps the dives.
    record.skipSave = true;
    // One carry serves all blocks of all files, so the blocks have to be decoded in the order in
    // which they are read.
    THOceanicText::Carry carry;
    quint64 count = 0;
    // The files that could not be read, each with its reason, for the diver to see.
    QStringList refused;
    auto refuse = [&refused](const QString &path, const QString &why) {
        THLog(QStringLiteral("[Oceanic] %1 could not be read: %2").arg(path, why));
        // Both values go into one arg() call, so a file name that holds something like "%2" is
        // taken as text and not filled in again.
        refused.append(THLocalized(QStringLiteral("FileRefusedBecause")).arg(QFileInfo(path).fileName(), why));
    };
    // Ends the run with the store's reason; what this run has not saved is dropped.
    auto fail = [this](const QString &message) {
        // Only changes since the last save are rolled back. If the run fails while dive 80 is
        // being finalised, the 75 dives saved as a batch stay in the logbook and those after them
        // are dropped.
        if (THManagedObjectContext *context = managedObjectContext())
            context->rollback();
        raiseError(message);
    };
    // Ends the run with the message; the whole dives read before are kept.
    auto failKeeping = [&](const QString &message) {
        // The save comes first because fail() rolls back: once saved, the dives are out of its
        // reach. If the save itself fails, its reason is shown in place of the message given.
        THError failure;
        if (!managedObjectContext()->save(&failure)) {
            fail(THLocalized(QStringLiteral("FailedSavingImport")).arg(failure.message));
            return;
        }
        fail(message);
    };
    for (const QString &path : filenames()) {
        THInputFile::File file;
        QString why;
        const THInputFile::Opened opened = THInputFile::openFile(file, path, &why);
        if (opened == THInputFile::Opened::NotAFile) {
            // A folder, a pipe or a device in a file's place: nothing of it is a dive.
            failKeeping(THLocalized(QStringLiteral("InputFileRefused")).arg(QFileInfo(path).fileName(), why));
            return;
        }
        // A file that is there but cannot be opened costs only itself. It goes on the refused list
        // and the next file is tried, whereas something that is no file has ended the run above.
        if (opened != THInputFile::Opened::Yes) {
            refuse(path, why);
            continue;
        }
        if (file.size() > kMaxFileBytes) {
            refuse(path, THLocalized(QStringLiteral("ForeignFileTooLarge")).arg(kMaxFileBytes));
            continue;
        }
        // The same bound is passed on to the block reader, so it also applies while reading and
        // not just to the size asked for beforehand.
        THOceanicText::Blocks blocks = THOceanicText::blocksOfFile(file, kMaxFileBytes);
        for (const QStringList &block : blocks) {
            if (shouldCancel())
                break;
            const THOceanicText::Dive read = THOceanicText::decodeBlock(block, carry);
            if (!read.dive.succeeded())
                continue;
            THError readError;
            const std::optional<DiveExistsResult> exists = checkTextDive(*this, read.dive.identifier, &readError);
            if (!exists) {
                THLog(QStringLiteral("[Oceanic] The logbook's dives cannot be read: %1").arg(readError.toString()));
                fail(THLocalized(QStringLiteral("ImportLogbookUnreadable")).arg(readError.message));
                return;
            }
            if (*exists != DiveExistsNew)
                continue;
            // This comparison has to come before the record is overwritten below. A cached
            // computer item belongs to one model and serial, and keeping it across a change would
            // tie the next dives to the wrong computer.
            if (record.justModel != read.model || record.serial != read.serial)
                record.computerItem = nullptr;
            record.brand = read.brand;
            record.justModel = read.model;
            record.serial = read.serial;
            THDiveWriter writer(managedObjectContext());
            THDive *dive = writer.insertDive(read.dive.identifier, read.dive.computer.valueOr(record.model()),
                                             read.serial, QByteArray());
            // A null dive has two meanings. With a refusal in the context the loop is left for
            // good; without one, only this dive is skipped.
            if (!dive) {
                // A logbook that takes no new item refuses every later dive too: the end
                // reports the refusal.
                if (!managedObjectContext()->insertRefusal().isNull())
                    break;
                continue;
            }
            dive->setValueForKey(THDiveKeys::rawData, QVariant()); // a file keeps no computer bytes
            // A partial write is logged but the dive is kept, so one value the store does not take
            // does not lose the whole dive.
            if (!writer.write(read.dive))
                THLog(QStringLiteral("[Oceanic] Part of the dive %1 was not stored: %2")
                          .arg(read.dive.identifier, writer.storeFailure()));
            if (read.diveNumber)
                dive->setValueForKey(THDiveKeys::diveNumber, *read.diveNumber);
            if (!finaliseDive(dive, record)) {
                fail(record.error);
                return;
            }
            // The count rises only after finaliseDive() has succeeded, so progress, batches and
            // the final number cover finished dives only. With 160 new dives the loop saves at 75
            // and 150, and the last 10 are still pending when it ends.
            record.divesProcessed = ++count;
            updateProgressWithDives(count);
            if (count % kBatch == 0) {
                THError failure;
                if (!managedObjectContext()->save(&failure)) {
                    fail(THLocalized(QStringLiteral("FailedSavingImport")).arg(failure.message));
                    return;
                }
            }
        }
        // A read failure ends the block loop just as the end of the file does, so it has to be
        // asked for here before the next file is begun.
        if (blocks.reader().readFailed()) {
            // The dives read whole before the failure are kept; the one being read may be cut
            // and is not stored, nor anything after it.
            failKeeping(THLocalized(QStringLiteral("ForeignFileReadFailed"))
                            .arg(QFileInfo(path).fileName(), blocks.reader().readFailure()));
            return;
        }
        // Each oversized block adds a line of its own, so a file with three of them is named three
        // times in the alert. Its other blocks have been stored as usual.
        if (const qsizetype oversized = blocks.reader().oversizedBlocks()) {
            for (qsizetype i = 0; i < oversized; ++i)
                refuse(
                    path,
                    THLocalized(QStringLiteral("ForeignDiveTooLarge")).arg(THOceanicText::BlockReader::maxBlockLines));
        }
        // The break at a refused insert leaves only the block loop. This second test leaves the
        // file loop too, so no further file is opened.
        if (!managedObjectContext()->insertRefusal().isNull())
            break;
    }
    // The refused files are shown before the run is closed, so the alert also appears when the run
    // was cancelled.
    if (!refused.isEmpty())
        showError(THLocalized(QStringLiteral("ForeignFilesRefused")).arg(refused.join(QLatin1Char('\n'))));
    if (shouldCancel()) {
        importCancelled();
        return;
    }
    importCompletedWithNewDives(count);
}

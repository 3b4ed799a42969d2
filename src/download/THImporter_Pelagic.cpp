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
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"

#include <QFile>

namespace {

using Decode = THPelagic::DecodedDive (*)(const QByteArray &, const QString &);

// The common frame of the inline decoders.
int decodeInline(Decode decode, const unsigned char *data, unsigned int size, void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    if (!record || !record->importer)
        return 0;
    THImporter *importer = record->importer;
    const QByteArray raw(reinterpret_cast<const char *>(data), data ? qsizetype(size) : 0);

    const THPelagic::DecodedDive decoded = decode(raw, record->justModel);
    if (decoded.status == THPelagic::DecodeStatus::TooShort || decoded.status == THPelagic::DecodeStatus::InvalidDate)
        return 1;
    const QString identifier = decoded.identifier(record->serial);
    const DiveExistsResult exists = importer->diveExistsWithIdentifier(identifier);
    if (exists != DiveExistsNew)
        return exists;
    if (decoded.status != THPelagic::DecodeStatus::Decoded)
        return 1;

    THDive *dive = THPelagic::writeDive(decoded, raw, record->model(), record->serial, identifier, importer->timezone(),
                                        record->managedObjectContext);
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
    THUserData *record = THUserData::of(userdata);
    if (!record || !data || event != thdc::EVENT_DEVINFO)
        return;
    const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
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
    THImporter::import();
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
    download.reportParserError = true;
    switch (type->decoder) {
    case THPelagic::Decoder::Atom2:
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

void THImporter_Pelagic::readOceanicTxtFiles()
{
    constexpr qint64 kMaxFileBytes = qint64(256) << 20;
    THUserData record;
    record.managedObjectContext = managedObjectContext();
    record.windowController = controller();
    record.importer = this;
    record.customDataSource = QStringLiteral("Oceanic CSV");
    // Saved in batches, not per dive: a large export then takes seconds, not minutes.
    constexpr quint64 kBatch = 75;
    record.skipSave = true;
    THOceanicText::Carry carry;
    quint64 count = 0;
    for (const QString &path : filenames()) {
        QFile file(path);
        if (file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
            THLog(QStringLiteral("[Oceanic] %1 could not be read.").arg(path));
            continue;
        }
        for (const QStringList &block : THOceanicText::blocksOfFile(file.readAll())) {
            if (shouldCancel())
                break;
            const THOceanicText::Dive read = THOceanicText::decodeBlock(block, carry);
            if (!read.dive.succeeded() || diveExistsWithIdentifier(read.dive.identifier) != DiveExistsNew)
                continue;
            if (record.justModel != read.model || record.serial != read.serial)
                record.computerItem = nullptr;
            record.brand = read.brand;
            record.justModel = read.model;
            record.serial = read.serial;
            THDiveWriter writer(managedObjectContext());
            THDive *dive = writer.insertDive(read.dive.identifier, read.dive.computer.valueOr(record.model()),
                                             read.serial, QByteArray());
            if (!dive)
                continue;
            dive->setValueForKey(THDiveKeys::rawData, QVariant()); // a file keeps no computer bytes
            if (!writer.write(read.dive))
                THLog(QStringLiteral("[Oceanic] Part of the dive %1 was not stored: %2")
                          .arg(read.dive.identifier, writer.storeFailure()));
            if (read.diveNumber)
                dive->setValueForKey(THDiveKeys::diveNumber, *read.diveNumber);
            if (!finaliseDive(dive, record)) {
                raiseError(record.error);
                return;
            }
            record.divesProcessed = ++count;
            updateProgressWithDives(count);
            if (count % kBatch == 0) {
                THError failure;
                if (!managedObjectContext()->save(&failure)) {
                    raiseError(THLocalized(QStringLiteral("FailedSavingImport")).arg(failure.message));
                    return;
                }
            }
        }
    }
    if (shouldCancel()) {
        importCancelled();
        return;
    }
    importCompletedWithNewDives(count);
}

#include "THWiredDownload.h"

#include "download/THFTDIChannel.h"
#include "download/THImporter.h"
#include "model/THDive.h"
#include "parsers/THDecodedDive.h"
#include "parsers/THDiveWriter.h"
#include "parsers/THParser.h"
#include "platform/store/THManagedObjectContext.h"
#include "parsers/THParserRegistry.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/dc/THDc.h"
#include "platform/dc/THDcHandles.h"

namespace {

// What a diver is shown when the computer on an open channel (port, empty for a USB cable or
// device) did not open with the status. The channel opened, so the computer is what failed,
// most often by not answering the first request: the device layer's account (deviceError) says
// so and names libdivecomputer's status, which its log lines hold too; without one, the status
// tells it.
QString deviceOpenFailure(const QString &deviceError, const QString &port, int status)
{
    if (!deviceError.isEmpty())
        return deviceError.endsWith(QLatin1Char('.')) ? deviceError : deviceError + QLatin1Char('.');
    const QString where = port.isEmpty() ? THLocalized(QStringLiteral("DeviceUSBConnection")) : port;
    return THLocalized(status == thdc::STATUS_TIMEOUT ? QStringLiteral("DeviceNoAnswerOnPort")
                                                      : QStringLiteral("DeviceFailedOnPort"))
        .arg(where)
        .arg(status);
}

}

const thdc::event_devinfo_t *THWiredDownloadDevinfo(thdc::device_t *device, thdc::event_type_t event, const void *data,
                                                    void *userdata)
{
    if (!THUserData::of(userdata) || !data)
        return nullptr;
    if (event != thdc::EVENT_DEVINFO) {
        THWiredDownloadEventCallback(device, event, data, userdata);
        return nullptr;
    }
    return static_cast<const thdc::event_devinfo_t *>(data);
}

void THWiredDownloadEventCallback(thdc::device_t *, thdc::event_type_t event, const void *data, void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    if (!record || !record->importer || !data)
        return;
    const THWiredDownload *download = record->importer->activeDownload();
    switch (event) {
    case thdc::EVENT_DEVINFO: {
        const auto *info = static_cast<const thdc::event_devinfo_t *>(data);
        if (download && !download->brand.isEmpty())
            record->brand = download->brand;
        if (download && download->modelName)
            record->justModel = download->modelName(info->model);
        record->serial = QString::number(info->serial);
        record->firmware = info->firmware;
        record->modelNumber = info->model;
        break;
    }
    case thdc::EVENT_PROGRESS: {
        const auto *progress = static_cast<const thdc::event_progress_t *>(data);
        if (progress->maximum == 0)
            break;
        const double percent = progress->current * 100.0 / progress->maximum;
        record->importer->updateProgressWithString(
            THLocalized(QStringLiteral("DownloadingData")).arg(percent, 0, 'f', 1));
        break;
    }
    default:
        break;
    }
}

namespace {

// The run's event callback: the computer's waiting for the diver reaches the status line; the
// events the download asked for go on to its callback.
void wiredEventDispatch(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    if (!record || !record->importer)
        return;
    if (event == thdc::EVENT_WAITING) {
        record->importer->updateProgressWithString(THLocalized(QStringLiteral("DeviceWaiting")));
        return;
    }
    const THWiredDownload *download = record->importer->activeDownload();
    if (!download || !(download->eventMask & event))
        return;
    (download->eventCallback ? download->eventCallback : THWiredDownloadEventCallback)(device, event, data, userdata);
}

}

int THWiredDownloadCancelCallback(void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    return record && record->importer && record->importer->shouldCancel() ? 1 : 0;
}

namespace {

// The cancel callback while the device opens, before the run has its record.
int openingCancelCallback(void *importer)
{
    return static_cast<THImporter *>(importer)->shouldCancel() ? 1 : 0;
}

}

namespace THWiredDownloadDive {

std::unique_ptr<THParser> parserFor(const QString &parserType, const QString &manufacturer, THUserData &record,
                                    const unsigned char *data, unsigned int size)
{
    std::unique_ptr<THParser> parser = THParserRegistry::shared().createParser(parserType, nullptr);
    if (!parser) {
        THLog(QStringLiteral("[Importer] No parser of type %1").arg(parserType));
        record.error = THWiredDownloadUnknownError;
        return nullptr;
    }
    parser->setManufacturer(manufacturer);
    parser->setDevice(record.justModel);
    parser->setSerial(record.serial);
    parser->setData(QByteArray(reinterpret_cast<const char *>(data), data ? static_cast<qsizetype>(size) : 0));
    parser->setMoc(record.managedObjectContext);
    return parser;
}

void noteFailure(const THParser &parser, THUserData &record, const QString &logPrefix)
{
    THLog(QStringLiteral("%1 %2").arg(logPrefix, parser.error().toString()));
    const QString detail = parser.hasError() ? THParseErrorDetail(parser.error()) : QString();
    record.error = detail.isEmpty() ? THWiredDownloadUnknownError : detail;
}

THDive *store(const THDecodedDive &decoded, THUserData &record)
{
    THDiveWriter writer(record.managedObjectContext);
    const QString computer = decoded.computer.isGiven() ? decoded.computer.valueOr(QString()) : record.model();
    THDive *dive = writer.insertDive(decoded.identifier, computer, record.serial, decoded.rawData);
    if (dive && writer.write(decoded))
        return dive;
    THLog(QStringLiteral("[Importer] The dive %1 could not be stored: %2")
              .arg(decoded.identifier, dive ? writer.storeFailure() : QStringLiteral("no dive")));
    if (dive && record.managedObjectContext)
        record.managedObjectContext->deleteObject(dive); // its rows and events go with it
    const THError refusal = record.managedObjectContext ? record.managedObjectContext->insertRefusal() : THError();
    record.error = THLocalized(QStringLiteral("FailedSavingDive"))
                       .arg(!refusal.isNull() ? refusal.message
                            : dive            ? writer.storeFailure()
                                              : QStringLiteral("the logbook refused the dive"));
    return nullptr;
}

int storeInline(const THDecodedDive &decoded, THUserData &record, int failedAnswer, const QStringList &alternatives,
                std::optional<int> knownAnswer)
{
    THImporter *importer = record.importer;
    if (!importer)
        return 0;
    if (!decoded.identifier.isEmpty()) {
        for (const QString &identifier : QStringList{decoded.identifier} + alternatives) {
            const DiveExistsResult exists = importer->diveExistsWithIdentifier(identifier, decoded);
            if (exists != DiveExistsNew)
                return knownAnswer.value_or(int(exists));
        }
    }
    if (!decoded.succeeded()) {
        THLog(QStringLiteral("[Importer] The dive %1 was passed over: %2")
                  .arg(decoded.identifier, decoded.errorMessage.value_or(QStringLiteral("it could not be read"))));
        // The walk goes on, but the run is not complete without it.
        importer->noteDiveNotRead();
        return failedAnswer;
    }
    THDive *dive = store(decoded, record);
    return dive && keep(dive, record) ? 1 : 0;
}

bool keep(THDive *dive, THUserData &record, bool progressAsText)
{
    THImporter *importer = record.importer;
    if (!importer || !dive)
        return false;
    record.divesProcessed += 1;
    if (!progressAsText)
        importer->updateImportProgress(record.divesProcessed);
    if (!importer->finaliseDive(dive, record)) {
        record.divesProcessed -= 1; // the dive was not kept
        return false;
    }
    if (progressAsText)
        importer->updateProgressWithDives(record.divesProcessed);
    return true;
}

}

int THWiredDownloadParserDiveCallback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                                      void *userdata)
{
    THUserData *record = THUserData::of(userdata);
    if (!record || !record->importer)
        return 0;
    const THWiredDownload *download = record->importer->activeDownload();
    std::unique_ptr<THParser> parser =
        THWiredDownloadDive::parserFor(download ? download->parserType : QString(), record->brand, *record, data, size);
    return parser ? THWiredDownloadDive::parseAndKeep(*parser, *record) : 0;
}

int THWiredDownloadDive::parseAndKeep(THParser &parser, THUserData &record)
{
    switch (parser.parse()) {
    case THParseResultSuccess:
        return keep(parser.dive(), record) ? 1 : 0;
    case THParseResultDiveExists:
        return record.importer->returnCodeForExistingDiveWithIdentifier(parser.identifier());
    case THParseResultNoHeader:
        THLog(QStringLiteral("[Importer] Skipping a dive without a header."));
        return 1;
    default:
        noteFailure(parser, record, QStringLiteral("[Importer] Error:"));
        return 0;
    }
}

bool THImporter::runWiredDownload(const THWiredDownload &download)
{
    struct ActiveDownload {
        THImporter *importer;
        ActiveDownload(THImporter *i, const THWiredDownload *d) : importer(i) { importer->m_activeDownload = d; }
        ~ActiveDownload() { importer->m_activeDownload = nullptr; }
    } active(this, &download);
    m_finaliseFailed = false;
    m_divesNotRead = 0;
    m_divesMet.clear();
    m_lastDeviceError.clear();

    // The handles of the run are declared in the order of their making, so that every way out
    // lets go of the device, the stream, the context and the descriptor in that order.
    // 1. Descriptor.
    const thdc::descriptor_handle descriptor =
        download.manufacturer.isEmpty() ? descriptorForSelectedDeviceWithFamily(download.family)
                                        : descriptorForManufacturer(download.manufacturer, model(), download.family);
    if (!descriptor) {
        raiseDownloadError(THLocalized(QStringLiteral("NoMatchingDevice")));
        return false;
    }

    // 2. Context.
    thdc::context_handle context = this->context();

    // 3, 4. Channel.
    thdc::iostream_handle stream;
    QString port;
    QString portFallback;
    auto raiseFailure = [&](const QString &reason) {
        raiseDownloadError(portFallback.isEmpty() ? reason
                                                  : withDeviceReason(reason) + QLatin1Char(' ') + portFallback);
    };
    if (download.channel == THWiredDownload::Channel::UsbHid) {
        if (usbhid_iostream_open(THDcOut(stream), context.get(), descriptor.get()) != thdc::STATUS_SUCCESS) {
            raiseDownloadError(download.usbHidFailure.isEmpty() ? THLocalized(QStringLiteral("NoDeviceFound"))
                                                                : download.usbHidFailure);
            return false;
        }
    } else {
        for (const THVendorDescription &pair : download.vendorPairs) {
            setVID(static_cast<unsigned int>(pair.vid), static_cast<unsigned int>(pair.pid));
            if (d2xx_iostream_open(THDcOut(stream), context.get(), static_cast<unsigned int>(pair.vid),
                                   static_cast<unsigned int>(pair.pid))
                == thdc::STATUS_SUCCESS)
                break;
        }
        if (!stream) {
            if (!download.vendorPairs.isEmpty())
                context = this->context();
            port = getSerialPortWithLikelyMatches(download.portPatterns);
            if (port.isEmpty()) {
                QString key = download.noPortKey;
                if (key.isEmpty())
                    key = download.vendorPairs.isEmpty() ? QStringLiteral("NoSerialPort")
                                                         : QStringLiteral("NoDeviceFound");
                raiseDownloadError(THLocalized(key));
                return false;
            }
            // The port chosen in the preferences is gone and another one is used: whatever goes
            // wrong from here, the alert names both, since the diver may have meant the other.
            const QString chosen = THSettings::shared().stringValue(QStringLiteral("serialPort"));
            if (!chosen.isEmpty() && chosen != port)
                portFallback = THLocalized(QStringLiteral("SerialPortFellBack")).arg(chosen, port);
            const thdc::status_t status = thdc::serial_open(THDcOut(stream), context.get(), port.toUtf8().constData());
            if (status != thdc::STATUS_SUCCESS) {
                raiseFailure(download.serialOpenFailure.isEmpty()
                                 ? THLocalized(QStringLiteral("FailedOpeningDevice")).arg(port).arg(status)
                                 : download.serialOpenFailure);
                return false;
            }
        }
    }

    // 5. Device. The channel is open, so whatever the device layer noted while looking for it
    // (a cable that was not there) is no longer the reason of a failure. The opening handshake
    // may wait long for a computer not yet in transfer mode: the window's Cancel ends it.
    m_lastDeviceError.clear();
    thdc::device_handle device;
    thdc::status_t status =
        thdc::device_open(THDcOut(device), context.get(), descriptor.get(), stream.get(), openingCancelCallback, this);
    if (status == thdc::STATUS_CANCELLED || (status != thdc::STATUS_SUCCESS && shouldCancel())) {
        raiseNotice(THLocalized(QStringLiteral("ImportCancelled")).arg(int(thdc::STATUS_CANCELLED)));
        return false;
    }
    if (status != thdc::STATUS_SUCCESS) {
        raiseFailure(download.deviceOpenFailure.isEmpty() ? deviceOpenFailure(m_lastDeviceError, port, status)
                                                          : download.deviceOpenFailure);
        return false;
    }

    // 6. Record.
    THUserData record;
    record.managedObjectContext = managedObjectContext();
    record.windowController = m_controller;
    record.importer = this;
    if (download.prepareRecord)
        download.prepareRecord(record);
    if (download.deviceOpened && !download.deviceOpened(device.get(), record))
        return false;

    // 7. Cancel: every family's transfer asks it.
    thdc::device_set_cancel(device.get(), THWiredDownloadCancelCallback, &record);

    // 8. Events. Without events of its own the download still shows the waiting, if the device
    // takes that.
    status =
        thdc::device_set_events(device.get(), download.eventMask | thdc::EVENT_WAITING, wiredEventDispatch, &record);
    if (status != thdc::STATUS_SUCCESS && download.eventMask) {
        raiseFailure(THLocalized(QStringLiteral("FailedInstallingEventHandler")).arg(status));
        return false;
    }

    // 9. Dives, newest first.
    status = thdc::device_foreach(
        device.get(), download.diveCallback ? download.diveCallback : THWiredDownloadParserDiveCallback, &record);
    // Dives the line did not carry whole never reached the callback: they count as not read.
    m_divesNotRead += thdc::device_dives_left_out(device.get());
    // A walk the diver cancelled ends as cancelled, whatever status the protocol made of it.
    if (status == thdc::STATUS_CANCELLED || (status != thdc::STATUS_SUCCESS && shouldCancel())) {
        raiseNotice(THLocalized(QStringLiteral("ImportCancelled")).arg(int(thdc::STATUS_CANCELLED)));
        return false;
    }
    if (status != thdc::STATUS_SUCCESS) {
        raiseFailure(download.walkFailure.isEmpty() ? THLocalized(QStringLiteral("FailedReadingMemory")).arg(status)
                                                    : download.walkFailure);
        return false;
    }

    // 10. A dive that could not be parsed or kept.
    if (!record.error.isNull() && (download.reportParserError || m_finaliseFailed)) {
        raiseFailure(record.error);
        return false;
    }

    // 11. Device, then stream.
    status = thdc::device_close(device.release());
    if (status != thdc::STATUS_SUCCESS)
        THLog(QStringLiteral("[Importer] Closing the device reported %1").arg(status));
    status = thdc::iostream_close(stream.release());
    if (status != thdc::STATUS_SUCCESS)
        THLog(QStringLiteral("[Importer] Closing the channel reported %1").arg(status));

    // 12, 13. A walk that ended well but passed over a dive it could not read whole is not
    // complete.
    postProcessDives(record.diveObjects);
    if (m_divesNotRead > 0) {
        importIncompleteWithNewDives(record.divesProcessed, m_divesNotRead);
        return false;
    }
    return importCompletedWithNewDives(record.divesProcessed);
    // 14. The context and the descriptor go with their owners.
}

#pragma once

#include "download/THVendorDescription.h"
#include "platform/dc/THDcDevice.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class THDive;
class THParser;
struct THDecodedDive;
class THUserData;

// The values one wired importer gives the common download sequence (THImporter::
// runWiredDownload), which runs on the import thread:
//   1. the descriptor of the selected brand and model in the family ("NoMatchingDevice");
//   2. a device context;
//   3. FTDI cables first, in order: each pair is registered and tried; when none opens, the
//      context is replaced by a fresh one;
//   4. else a serial port chosen from the patterns ("NoDeviceFound" after FTDI attempts, else
//      "NoSerialPort"), opened ("FailedOpeningDevice" with path and status) — or, for the
//      USB-HID channel, the first USB-HID device of the descriptor;
//   5. the device, the importer's Cancel asked from the start (a cancelled open is the notice
//      "ImportCancelled"; else the importer's text, else what failed on the open channel: the
//      device layer's account, or "DeviceNoAnswerOnPort"/"DeviceFailedOnPort" with path and
//      status);
//   6. the record: empty dive list, the importer, its context and host, then prepareRecord;
//   7. the cancel callback (the window's Cancel stops every download);
//   8. the event callback with the mask ("FailedInstallingEventHandler" with the status); the
//      computer's waiting for the diver is shown on the status line whatever the mask;
//   9. the dive walk: a cancelled walk is the notice "ImportCancelled", any other failure
//      "FailedReadingMemory" with the status;
//  10. a dive that could not be parsed (when reportParserError) or saved ends the run with
//      its message;
//  11. the device is closed, then the stream (a failing close is logged, nothing more);
//  12. the new dives go to the host's postProcessDives, which the importer waits for;
//  13. completion with the number of new dives (a failed save is an error instead); a run that
//      passed over a dive it could not read whole is not complete: "DownloadIncomplete" with
//      the dives left out and the new ones, and the computer stays marked as interrupted;
//  14. the context and the descriptor are let go.
// Download errors reach the host wrapped in "FailedDownload" with the selected computer. On
// every path the device, the stream, the context and the descriptor are released, and exactly
// one end report reaches the host.
struct THWiredDownload {
    enum class Channel {
        Serial, // FTDI cables (when any are listed), then a serial port
        UsbHid,
    };

    thdc::family_t family = thdc::FAMILY_NULL;
    // The brand whose descriptor is looked up; empty for the brand selected in the window.
    QString manufacturer;
    Channel channel = Channel::Serial;
    // FTDI cables, tried in this order before the serial port.
    QList<THVendorDescription> vendorPairs;
    // Serial-port patterns (THSerialPortPattern); empty for none.
    QStringList portPatterns;
    // The message key when no port is found; empty for the default ("NoDeviceFound" when FTDI
    // cables were tried, else "NoSerialPort").
    QString noPortKey;
    // The literal message when the device does not open; empty for what failed on the open
    // port (step 5).
    QString deviceOpenFailure;
    // The literal message when no USB-HID device opens; empty for "NoDeviceFound".
    QString usbHidFailure;
    // The literal message when the walk fails (other than a cancel); empty for
    // "FailedReadingMemory" with the status.
    QString walkFailure;
    // The literal message when the chosen serial port does not open; empty for
    // "FailedOpeningDevice" with the port and the status.
    QString serialOpenFailure;

    // Events to ask for (thdc::EVENT_* bits; 0 installs no event callback) and their callback, the
    // record as its user data. The default callback fills the record from the device
    // information (brand below, model name through modelName, serial in decimal, firmware and
    // model number) and shows progress as "DownloadingData" with the percentage.
    unsigned int eventMask = 0;
    thdc::event_callback_t eventCallback = nullptr;
    QString brand;
    std::function<QString(unsigned int model)> modelName;

    // A dive callback's parse error ends the run as a download error.
    bool reportParserError = true;

    // The dive callback, the record as its user data. The default hands every dive to the
    // parser registered under parserType.
    thdc::dive_callback_t diveCallback = nullptr;
    QString parserType;

    // Called with the new record (step 6), to set what is known before the device speaks.
    std::function<void(THUserData &record)> prepareRecord;
    // Called once the device is open and the record made (a fingerprint, a header read ...);
    // false ends the run, the hook having sent its own report.
    std::function<bool(thdc::device_t *device, THUserData &record)> deviceOpened;
};

// The default callbacks of the sequence; userdata is the run's THUserData.
void THWiredDownloadEventCallback(thdc::device_t *device, thdc::event_type_t event, const void *data, void *userdata);
// For a family's own event callback: the device information of a devinfo event, or nullptr for
// any other event, which goes on to THWiredDownloadEventCallback (progress and the rest), and for
// an event without data or record.
const thdc::event_devinfo_t *THWiredDownloadDevinfo(thdc::device_t *device, thdc::event_type_t event, const void *data,
                                                    void *userdata);
int THWiredDownloadCancelCallback(void *userdata);
// Hands one dive to the download's parser: a parser answering "exists" makes the importer's
// duplicate answer the result; a new dive is counted, reported and finalised (1); a failed
// parse or save leaves its message in the record and stops the walk (0).
int THWiredDownloadParserDiveCallback(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                                      unsigned int fsize, void *userdata);

// The text a dive callback leaves when a dive could not be read and no parser said why.
inline const QString THWiredDownloadUnknownError = QStringLiteral("Unknown Error - please contact support.");

// The pieces of a parser dive callback, for importers whose callbacks differ in what follows a
// result.
namespace THWiredDownloadDive {
// A parser of the type for a new dive of the download: manufacturer, the record's model name
// without the brand, serial, the bytes and the record's context. Null (logged, the record's
// error set) when no parser has that type.
std::unique_ptr<THParser> parserFor(const QString &parserType, const QString &manufacturer, THUserData &record,
                                    const unsigned char *data, unsigned int size);
// Leaves the failed parser's message (its error's detail, else the unknown-error text) in the
// record, after logging "<logPrefix> <error>".
void noteFailure(const THParser &parser, THUserData &record, const QString &logPrefix);
// Stores a dive an inline decoder read as a new Dive of the record's context (its identity:
// the decoded identifier, the record's model name as computer unless the decoder names one, the
// record's serial, the raw bytes). Null when the store refused it: nothing of it stays, and the
// record's error says why.
THDive *store(const THDecodedDive &decoded, THUserData &record);
// The course of an inline decoder's dive: the duplicate check of the decoded identifier (and of
// alternatives, older forms of the same identifier), a Dive of the identifier counting only when
// it is the decoded dive (THImporter::diveExistsWithIdentifier), whose answer comes back for a known dive
// (knownAnswer instead, when it is given); a dive the decoder gave up is passed over with
// failedAnswer and counted as not read (the run then does not complete); a new one is stored
// and kept (1), or 0 when it could not be.
int storeInline(const THDecodedDive &decoded, THUserData &record, int failedAnswer = 1,
                const QStringList &alternatives = {}, std::optional<int> knownAnswer = std::nullopt);
// Parses one dive of the download and answers the dive callback: a new dive kept (1), the
// duplicate answer for a known one, a dive without a header passed over (1), else the parser's
// message left in the record (0).
int parseAndKeep(THParser &parser, THUserData &record);
// Counts a new dive, reports the count (the number, or when asText the status line's
// "Imported" text) and finalises it. False when it could not be saved (the count is taken
// back; the record holds the message).
bool keep(THDive *dive, THUserData &record, bool progressAsText = false);
}

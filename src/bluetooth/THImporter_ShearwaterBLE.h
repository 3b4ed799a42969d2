#pragma once

#include "bluetooth/ShearwaterConnectorMacCBDelegate.h"
#include "download/THImporter.h"
#include "download/THUserData.h"
#include "parsers/THPetrelManifest.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

class QEventLoop;
class QTimer;
class ShearwaterConnectorMacCB;

// Downloads the dives of Shearwater computers over Bluetooth LE (backend "petrel-ble"). It finds
// the computer (five attempts of 10 s), reads its serial number and log format, reads the dive
// manifest page by page, downloads every new dive with a packed upload from the end of the list
// towards its start, has each decoded by the Shearwater parser of its format and finishes it
// through the base class.
//
// The whole run lives on the import thread, which turns an event loop until the run is over:
// the connector, its link and transport, the timers and the parsers all work there, so the
// importer's store context is used on the thread that made it. Every run ends with exactly one
// end report. A parse failure, a transfer that times out, a reply too short to read, an error
// or a lost link before the dive list is complete, or a cancel during a transfer stop the run:
// the dives finished so far are numbered and the run ends with the error (or as cancelled). A
// dive whose transfer failed is passed over, and a link lost while dives are downloaded ends the
// run with the dives not yet read passed over; either way the run does not complete: it ends
// saying how many dives it left out, and the computer stays marked so that the next only-new run
// reads past the known dives to them.
class THImporter_ShearwaterBLE : public THImporter, public ShearwaterConnectorMacCBDelegate {
public:
    // The run's times in milliseconds (tests shorten them).
    struct Timing {
        int attempt = 10000; // one connection attempt
        int serialDelay = 2000; // from the connection to the serial-number request
        int completionDelay = 1000; // from the final command to the end
        int replyTimeout = 10000; // a reply of the computer
        int cancelPoll = 250; // how often the cancel request is looked at
    };

    THImporter_ShearwaterBLE();
    ~THImporter_ShearwaterBLE() override;

    void setTiming(const Timing &timing) { m_timing = timing; }
    const Timing &timing() const { return m_timing; }

    void import() override;

    // ---- Steps of the run ------------------------------------------------------------------------
    void importFromDevice();
    void attemptConnection();
    void requestSerialNumber();
    void requestSupportedLog();
    void downloadManifest();
    void processDives();
    void processDivesComplete();
    void cleanup();

    // ---- From the connector ---------------------------------------------------------------------
    void deviceConnected(const QString &name) override;
    void deviceDidUploadDive(const QByteArray &data) override;
    void deviceDidUploadManifest(const QByteArray &data) override;
    void deviceDidUploadRawData(const QByteArray &data) override;
    void deviceDisconnected() override;
    void connectionNotSupported() override;
    void deviceDidMakeProgress(double fraction) override;
    void deviceStatusDidChange(int code, const QString &message) override;
    void deviceStatusDidError(int code, const QString &message) override;

    // The serial number of a reply to "rdbi 1 8010" (bytes 3 to 10 read as hexadecimal pairs,
    // a character that is not a hexadecimal digit ending the conversion): eight upper-case
    // hexadecimal digits.
    static QString serialFromReply(const QByteArray &reply);
    // The command that uploads the dive of a manifest record, in the native format or not.
    static QByteArray commandForManifest(const THPetrelManifest &manifest, bool nativeFormat);

    const QString &serialNumber() const { return m_serialNumber; }
    bool usePetrelNativeFormat() const { return m_usePetrelNativeFormat; }
    const QList<THPetrelManifest> &manifests() const { return m_manifests; }
    quint64 divesTotal() const { return m_divesTotal; }

private:
    enum class Phase { Searching, Identifying, Manifest, Downloading, Closing, Done };

    void sendCommand(const QByteArray &line);
    // Ends the run once: the dives finished are numbered, then the end report (complete with the
    // count, an error with message, or cancelled).
    enum class End { Complete, Error, Cancelled };
    void finish(End end, const QString &message = QString());
    void pollCancel();
    void after(int milliseconds, void (THImporter_ShearwaterBLE::*step)());

    Timing m_timing;
    QEventLoop *m_loop = nullptr;
    QTimer *m_deviceTimer = nullptr;
    QTimer *m_cancelTimer = nullptr;
    unsigned m_retries = 0;
    QPointer<ShearwaterConnectorMacCB> m_connector;
    QList<THPetrelManifest> m_manifests;
    std::optional<THPetrelManifest> m_currentManifest;
    bool m_downloadingManifest = false;
    QString m_device;
    QString m_manufacturer;
    QString m_serialNumber;
    quint64 m_divesTotal = 0;
    THUserData m_userData;
    bool m_usePetrelNativeFormat = false;
    Phase m_phase = Phase::Searching;
    bool m_transferRunning = false;
    bool m_ended = false;
    // Manifest paging.
    int m_emptyPages = 0;
    int m_pages = 0;
    QSet<QByteArray> m_seenRecords;
};

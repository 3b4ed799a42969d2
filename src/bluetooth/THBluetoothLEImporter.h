#pragma once

#include "bluetooth/THLowEnergyCentral.h"
#include "download/THImporter.h"
#include "download/THUserData.h"
#include "platform/dc/THBluetoothTransportDelegate.h"
#include "platform/dc/THDcDevice.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

class QThread;
class THParser;
class THBluetoothLELink;

// The Bluetooth LE importers whose computers the device layer reads (Pelagic, Deep Six, Mares
// Bluelink, Suunto EON): the computer is found by its advertised name, connected, its answering
// characteristic switched to notify, and then the device layer reads it through the Bluetooth
// LE channel (thdc::ble_iostream_open), which hands every read, write and control request to this
// importer. Each member gives its traits (names, characteristics, waits, write type, family,
// device information, parser).
//
// Threads: the link (central, peripheral, characteristics) lives on a thread of its own that
// turns an event loop; the import thread prepares, waits for the link to be ready (or fail, or
// be cancelled), then runs the download itself: device open, dive walk, parsers and finishing,
// so the importer's context is used where it was made. Writes go to the link thread in the order
// written; notifications come from it into the receive buffer, which one lock guards, and wake a
// waiting read. Every step before the download has a time limit; the window's cancel ends any of
// them; a lost link ends the run with an error; the link is cleaned up once, on its thread, and
// every run ends with exactly one end report.
//
// The link thread calls the member's own functions (its traits, the names it takes, the
// characteristics it chooses), so it must be stopped while the member is whole: each member's
// destructor stops it (stopLink), before its own part goes. import() stops it itself; the
// destructors matter for a link started on its own (startLink), which its owner may let go
// while the link runs.
class THBluetoothLEImporter : public THImporter, public THBluetoothTransportDelegate {
public:
    using Characteristic = THLowEnergyCentral::Characteristic;

    // Stops a link still running (see the class comment: the members stop it first).
    ~THBluetoothLEImporter() override;

    // The longest the scan, the connection, the discovery and the first notification may each
    // take (60 s).
    int stepTimeout() const { return m_stepTimeout; }
    void setStepTimeout(int milliseconds) { m_stepTimeout = milliseconds; }

    void import() override;

    // ---- The channel (download thread) ----------------------------------------------------------
    int writeCommand(const char *bytes, unsigned int size) override;
    int readBytes(unsigned int size, char *buffer, unsigned int *bytesRead) override;
    int ioctl(std::uint32_t request, void *data, unsigned int size) override;

    // ---- What each member is --------------------------------------------------------------------
    struct Member {
        QString logPrefix; // "[PelagicBLE]"
        thdc::family_t family = thdc::FAMILY_NULL;
        int readWaitMs = 5000;
        bool pollingRead = false; // looks every 0.1 s and leaves the count alone on a time-out
        bool writeWithResponse = true;
        int zeroWriteStatus = 0; // the answer to a write of nothing (0: it is submitted)
        bool writeNeedsConnection = false; // a write while not connected answers -4
        int pauseBeforeWriteMs = 0;
        bool answersName = false; // the Bluetooth name request
        bool logsReceived = true;
        bool readLogShowsBuffer = false; // "Reading %d byte(s) (i=%d)"
        bool missingDescriptorIsDownloadError = true;
    };
    virtual const Member &member() const = 0;
    // True for an advertised name of this member's computers.
    virtual bool acceptsName(const QString &name) const = 0;
    // From the characteristics of one service: where commands go, whose notifications carry the
    // answers (either may stay unset), and which to switch notifications on for, in order.
    virtual void chooseCharacteristics(const QList<Characteristic> &found, std::optional<Characteristic> &write,
                                       std::optional<Characteristic> &notify, QList<Characteristic> &enable) const = 0;

    // The record's brand before the download, from the peripheral's name.
    virtual void prepareRecord(THUserData &record, const QString &peripheralName)
    {
        (void)record, (void)peripheralName;
    }
    // After the channel opened and before the device is: false ends the run (reported).
    virtual bool beforeDeviceOpen() { return true; }
    // The device-information callback; null installs none.
    virtual thdc::event_callback_t devinfoCallback() const { return nullptr; }
    // One dive of the walk: 1 to go on, 0 to stop (the record's error says why when it failed).
    virtual int diveReceived(const QByteArray &data, THUserData &record) = 0;

    // The peripheral's name, once one was chosen.
    QString peripheralName() const;
    // Strips every " (Bluetooth)" from a model name.
    static QString withoutBluetoothSuffix(const QString &model);

protected:
    // Lets the link go on its thread (once).
    void cleanup();
    // The dive to the parser of the type (with the record's model, else the model the user
    // chose): a new dive is kept (the count shown as text), a known
    // one answers the duplicate rule, a dive without a header (when skipped) is passed over, any
    // other failure leaves its message in the record and stops the walk. withSerial false: the
    // parser gets no serial number. after (when given) runs on the parser once it parsed.
    int parseDive(const QString &parserType, const QString &manufacturer, const QByteArray &data, THUserData &record,
                  bool withSerial = true, bool skipsHeaderless = false,
                  const std::function<void(const THParser &)> &after = {});

    // The steps of import(): the link thread started and the link asked to connect; the wait
    // until it is ready (false: the run has ended, reported); the link cleaned up and its thread
    // stopped and waited for (nothing when none runs).
    void startLink();
    bool waitForLink();
    void stopLink();

    // From the link thread (and from tests standing in for it).
    void linkReady();
    void linkFailed(const QString &message, bool downloadError);
    void linkLost();
    void received(const QByteArray &value);
    void setPeripheralName(const QString &name);

private:
    friend class THBluetoothLELink;

    enum class Phase { Waiting, Ready, Failed, Lost };

    void download();
    void endWithError(const QString &message, bool downloadError);

    int m_stepTimeout = 60000;
    QThread *m_linkThread = nullptr;
    THBluetoothLELink *m_link = nullptr;
    bool m_cleanedUp = false;

    mutable std::mutex m_mutex; // the receive buffer and the link's state
    std::condition_variable m_changed;
    QByteArray m_incoming;
    Phase m_phase = Phase::Waiting;
    bool m_connected = false;
    QString m_failure;
    bool m_failureIsDownloadError = false;
    QString m_peripheralName;
};

#pragma once

#include "bluetooth/THLowEnergyCentral.h"
#include "download/THImporter.h"
#include "download/THUserData.h"

#include <QByteArray>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

class QEventLoop;

// Scubapro G2-family computers over Bluetooth LE ("g2-ble"), with their own small command
// protocol: a two-step handshake, the model, the serial number, the length of the dive data
// newer than the newest dive the logbook has (in the only-new-dives mode), and that data, which
// is cut into dive records from its end and handed to the G2 parser.
//
// The run lives on the import thread, which turns an event loop until it is over; the record is
// the run's own. Every step (scan, connection, discovery, notifications, each answer) has a time
// limit, the window's cancel and a lost connection end the run, announced lengths are held to
// 64 MiB, and every run ends with exactly one end report.
class THImporter_G2BLE : public THImporter {
public:
    using Characteristic = THLowEnergyCentral::Characteristic;

    static inline const QBluetoothUuid writeUuid{QStringLiteral("{A188B7DD-DEBB-449A-852D-C243D46B4B1A}")};
    static inline const QBluetoothUuid notifyUuid{QStringLiteral("{AA0C68F0-EA9C-493D-8112-62879E72AF68}")};
    static constexpr quint32 maxDataLength = 64u * 1024 * 1024;
    static constexpr quint32 recordMarker = 0x5A5AA5A5;

    struct Timing {
        int step = 60000; // scan, connection, discovery, notifications
        int answer = 10000; // each answer
        int cancelPoll = 100;
    };
    void setTiming(const Timing &timing) { m_timing = timing; }
    const Timing &timing() const { return m_timing; }

    // Names to connect to: a name containing one of these, tried in this order.
    static const QStringList &nameFilter();
    // The model of a model code; empty for one it does not know.
    static QString modelForCode(int code);
    // The time stamp of a G2 identifier: its last part after "-" as a number, 0 when it is not one.
    static quint32 timestampFromIdentifier(const QString &identifier);
    // The dive records of a data stream, from its end towards its start: false when a record's
    // length points past the end of the stream or of the record after it.
    static bool cutRecords(const QByteArray &stream, QList<QByteArray> &records);

    void import() override;

    int currentState() const { return m_state; }
    quint32 timestamp() const { return m_timestamp; }

private:
    enum class End { Complete, Error, DownloadError, Cancelled };

    void importFromDevice();
    void stateChanged(int state);
    void discovered(const QString &identifier, const QString &name);
    void connected(const QString &identifier);
    void servicesDiscovered(const QString &identifier, const QList<QBluetoothUuid> &services, const QString &error);
    void characteristicsDiscovered(const QString &identifier, const QBluetoothUuid &service,
                                   const QList<Characteristic> &characteristics, const QString &error);
    void notificationStateChanged(const QString &identifier, const Characteristic &characteristic, bool notifying,
                                  const QString &error);
    void valueUpdated(const QString &identifier, const Characteristic &characteristic, const QByteArray &value,
                      const QString &error);
    void disconnected(const QString &identifier);

    void updateStatusWithMessage(const QString &text);
    void setTimestamp();
    void writeCommand(const QByteArray &command, int state);
    void sendHandshakeStage1();
    void sendHandshakeStage2();
    void sendRequestModel();
    void sendRequestSerial();
    void sendRequestLength();
    void sendRequestData();
    void processDives();
    bool readDive(const QByteArray &record);
    void completeImport();
    void cleanup();
    void finish(End end, const QString &message = QString());
    void pollCancel();
    void startStep(int milliseconds);

    Timing m_timing;
    QEventLoop *m_loop = nullptr;
    std::unique_ptr<THLowEnergyCentral> m_central;
    QString m_peripheral;
    std::optional<Characteristic> m_control;
    std::optional<Characteristic> m_write;
    int m_servicesPending = 0;
    int m_state = 0;
    QByteArray m_buffer;
    quint32 m_timestamp = 0;
    THUserData m_record;
    bool m_ended = false;
    bool m_cleanedUp = false;
    bool m_notifying = false;
    QTimer *m_stepTimer = nullptr;
};

#pragma once

#include "bluetooth/THLowEnergyCentral.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

class THBluetoothLEImporter;

// The link of a THBluetoothLEImporter, living on the importer's link thread: it makes the
// central there, scans for the member's names, connects, discovers services and characteristics,
// switches notifications on, tells the importer when the computer is ready (or why it is not),
// passes notified values into the importer's receive buffer and writes commands in the order
// they were given. Each step until the first notification is held to the importer's step time.
class THBluetoothLELink : public QObject {
    Q_OBJECT
public:
    explicit THBluetoothLELink(THBluetoothLEImporter *importer);
    ~THBluetoothLELink() override;

    // On the link thread.
    void start();
    void write(const QByteArray &bytes);
    // Notifications off and the connection cancelled; only the first call does anything.
    void cleanup();

private:
    using Characteristic = THLowEnergyCentral::Characteristic;
    enum class Step { None, Scan, Connect, Discovery, Notify };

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
    void startStep(Step step);
    void stepTimedOut();
    void fail(const QString &message, bool downloadError = false);
    QString prefix() const;

    THBluetoothLEImporter *m_importer;
    std::unique_ptr<THLowEnergyCentral> m_central;
    QString m_peripheral;
    std::optional<Characteristic> m_write;
    std::optional<Characteristic> m_notify;
    int m_servicesPending = 0;
    bool m_started = false;
    bool m_cleanedUp = false;
    bool m_scanning = false;
    Step m_step = Step::None;
    QTimer m_stepTimer;
};

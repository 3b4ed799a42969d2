#pragma once

// Links in front of a simulated Shearwater computer, for tests of the transports: what the
// host sends goes to the computer at once; what the computer sends reaches the transport from
// the event loop, as a radio would bring it. FakeDiveCANConnection delivers each of the
// computer's frames whole (as the Bluetooth LE link does); with a split set it cuts them into
// parts (as a classic serial channel may).

#include "bluetooth/DeviceConnection.h"
#include "simulators/SimulatedShearwater.h"

#include <QList>
#include <functional>

class FakeDiveCANConnection : public DeviceConnection {
    Q_OBJECT
public:
    explicit FakeDiveCANConnection(ShearwaterSim::SimulatedShearwater &computer, QObject *parent = nullptr);
    ~FakeDiveCANConnection() override;

    void connect() override;
    void disconnect() override;
    void send(const QByteArray &bytes) override;
    bool isDeviceConnected() const override { return m_connected; }
    int deviceTransportProtocol() const override { return ProtocolDiveCAN; }
    QString peripheralName() const override { return QStringLiteral("Petrel"); }

    // Cuts every frame of the computer into the parts this gives (their sizes, in order; the
    // rest of the frame is one more part). Empty: whole frames.
    std::function<QList<qsizetype>(const QByteArray &frame)> split;

    // Everything the host sent, in order.
    QList<QByteArray> sent;
    int disconnects = 0;

private:
    void fromComputer(const QByteArray &bytes);

    ShearwaterSim::SimulatedShearwater &m_computer;
    bool m_connected = false;
};

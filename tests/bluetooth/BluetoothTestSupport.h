#pragma once

// Shared pieces of the Bluetooth tests: recorders of what a transport hands its delegate and of
// the statuses a link or transport reports, and a DiveCAN transport wired to a simulated
// computer through a fake link.

#include "bluetooth/DeviceTransportDelegate.h"
#include "bluetooth/DiveCANTransportCB.h"
#include "bluetooth/DiveCANTransportIO.h"
#include "bluetooth/ShearwaterStatusReporter.h"
#include "download/THDownloadTestSupport.h"
#include "simulators/FakeDiveCANConnection.h"
#include "simulators/SimulatedShearwater.h"
#include "parsers/support/ShearwaterEncoder.h"
#include "support/THTestSupport.h"

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <ostream>

namespace BluetoothTest {

// Every call a transport makes on its delegate, in order, as text: "complete",
// "progress:<direction>,<done>,<total>", "manifest:<size>", "dive:<size>", "raw:<hex>".
class RecordingTransportDelegate : public DeviceTransportDelegate {
public:
    void commandComplete() override { calls.append(QStringLiteral("complete")); }
    void transferProgress(int direction, int complete, int total) override
    {
        calls.append(QStringLiteral("progress:%1,%2,%3").arg(direction).arg(complete).arg(total));
    }
    void manifestReceived(const QByteArray &data) override
    {
        manifest = data;
        calls.append(QStringLiteral("manifest:%1").arg(data.size()));
    }
    void diveReceived(const QByteArray &data) override
    {
        dive = data;
        calls.append(QStringLiteral("dive:%1").arg(data.size()));
    }
    void rawDataReceived(const QByteArray &data) override
    {
        calls.append(QStringLiteral("raw:%1").arg(QString::fromLatin1(data.toHex())));
    }
    int completions() const { return int(calls.count(QStringLiteral("complete"))); }

    QStringList calls;
    QByteArray manifest;
    QByteArray dive;
};

// The statuses a reporter sends, in order, as "Info:<status>" and "Error:<status>"; with a
// delegate recorder given, they go into its list so that the order of both shows.
class StatusRecorder {
public:
    explicit StatusRecorder(ShearwaterStatusReporter *reporter, QStringList *into = nullptr)
        : m_into(into ? into : &statuses)
    {
        QObject::connect(
            reporter, &ShearwaterStatusReporter::info, reporter,
            [this](const QString &s) { m_into->append(QStringLiteral("Info:") + s); }, Qt::DirectConnection);
        QObject::connect(
            reporter, &ShearwaterStatusReporter::error, reporter,
            [this](const QString &s) { m_into->append(QStringLiteral("Error:") + s); }, Qt::DirectConnection);
    }
    QStringList statuses;

private:
    QStringList *m_into;
};

// A transport of either kind on a fake link in front of a simulated computer, all recorded.
struct TransportRig {
    explicit TransportRig(bool lowEnergy)
    {
        link = std::make_unique<FakeDiveCANConnection>(computer);
        if (lowEnergy)
            transport = std::make_unique<DiveCANTransportCB>();
        else
            transport = std::make_unique<DiveCANTransportIO>();
        transport->setDelegate(&delegate);
        transport->setDeviceConnection(link.get());
        statuses = std::make_unique<StatusRecorder>(transport.get(), &delegate.calls);
        link->connect();
    }
    ~TransportRig()
    {
        transport->setDeviceConnection(nullptr);
        transport.reset();
        link.reset();
    }

    // Sends the line and turns the event loop until the command completed (false when it did
    // not within the time).
    bool run(const QString &line, int timeoutMs = 5000)
    {
        const int before = delegate.completions();
        transport->sendCommand(line);
        return THTest::waitUntil([&] { return delegate.completions() > before; }, timeoutMs);
    }

    // The diagnostic-service messages the host sent, as hexadecimal text.
    QStringList sentMessages() const
    {
        QStringList out;
        for (const auto &frame : computer.frames)
            out.append(QString::fromLatin1(frame.data.toHex()));
        return out;
    }

    ShearwaterSim::SimulatedShearwater computer;
    std::unique_ptr<FakeDiveCANConnection> link;
    std::unique_ptr<DiveCANTransport> transport;
    RecordingTransportDelegate delegate;
    std::unique_ptr<StatusRecorder> statuses;
};

// Small dives in the native format, newest first, two hours apart.
inline std::vector<ShearwaterSim::Dive> smallDives(int count)
{
    std::vector<ShearwaterSim::Dive> dives;
    for (int i = 0; i < count; ++i) {
        ShearwaterTest::PnfLog log;
        log.opening0(1700000000 - quint32(i) * 7200).final(8);
        ShearwaterSim::Dive d;
        d.plainLog = log.plain();
        d.number = quint16(30 - i);
        d.start = 1700000000 - quint32(i) * 7200;
        dives.push_back(d);
    }
    return dives;
}

// Only the statuses of a call list, in order.
inline QStringList statusesOf(const QStringList &calls)
{
    QStringList out;
    for (const QString &c : calls)
        if (c.startsWith(QLatin1String("Info:")) || c.startsWith(QLatin1String("Error:")))
            out.append(c);
    return out;
}

}

/*
 * Links a transport under test straight to a simulated computer. The host's bytes are recorded and
 * handed over within send(); the computer's answers and drops are posted to the event loop, and
 * both are ignored if the link is no longer connected by the time they run. The hooks last from
 * constructor to destructor, so the computer must outlive the connection.
 */
#include "FakeDiveCANConnection.h"

#include <QPointer>

FakeDiveCANConnection::FakeDiveCANConnection(ShearwaterSim::SimulatedShearwater &computer, QObject *parent)
    : DeviceConnection(parent), m_computer(computer)
{
    m_computer.onSend = [this](const QByteArray &bytes) { fromComputer(bytes); };
    m_computer.onDrop = [this] {
        QPointer<FakeDiveCANConnection> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->m_connected) {
                    self->m_connected = false;
                    self->deviceDisconnected();
                }
            },
            Qt::QueuedConnection);
    };
}

FakeDiveCANConnection::~FakeDiveCANConnection()
{
    m_computer.onSend = nullptr;
    m_computer.onDrop = nullptr;
}

void FakeDiveCANConnection::connect()
{
    m_connected = true;
    m_computer.resetSession();
}

void FakeDiveCANConnection::disconnect()
{
    ++disconnects;
    m_connected = false;
}

void FakeDiveCANConnection::send(const QByteArray &bytes)
{
    sent.append(bytes);
    m_computer.receive(bytes);
}

void FakeDiveCANConnection::fromComputer(const QByteArray &bytes)
{
    QList<QByteArray> parts;
    qsizetype at = 0;
    if (split) {
        for (const qsizetype size : split(bytes)) {
            // Stops at a size that would reach the end, so the last part is never empty: sizes 4
            // and 6 for a 10-byte frame give 4 bytes here and the remaining 6 below.
            if (size <= 0 || at + size >= bytes.size())
                break;
            parts.append(bytes.mid(at, size));
            at += size;
        }
    }
    parts.append(bytes.mid(at));
    for (const QByteArray &part : parts) {
        QMetaObject::invokeMethod(
            this,
            [this, part] {
                if (m_connected)
                    deliver(part);
            },
            Qt::QueuedConnection);
    }
}

/*
 * Stands in for the classic Bluetooth radio in tests. The world holds the devices, the switches
 * that make a step fail and the record of calls, and its radios answer from these. Inquiry,
 * pairing and channel results are posted to the radio's own event queue, so they arrive after the
 * call that asked for them has returned. An open channel hooks the radio to the device's simulated
 * computer: writes reach it at once, its bytes come back as posted pieces. The mutex guards the
 * count of radios and nothing else.
 */
#include "FakeClassicBluetooth.h"

#include "bluetooth/THBluetoothAdapters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

FakeClassicWorld::~FakeClassicWorld()
{
    // The maker holds a pointer to this world, so it goes before the wait.
    uninstall();
    // A radio still there belongs to a run still going: the world waits for it however long it
    // takes (said after a while, since the test should have ended the run first), turning the
    // events of the application's thread, which the run may wait for.
    const bool turnsEvents =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    const QDeadlineTimer said(10000);
    bool warned = false;
    while (!radiosGone()) {
        if (!warned && said.hasExpired()) {
            qWarning("A fake classic Bluetooth world is being destroyed while one of its radios is still there; it "
                     "waits.");
            warned = true;
        }
        if (turnsEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

bool FakeClassicWorld::radiosGone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_radios == 0;
}

void FakeClassicWorld::install()
{
    m_installed = true;
    THBluetoothAdapters::setClassicMaker(
        [this] { return std::unique_ptr<THClassicBluetooth>(std::make_unique<FakeClassicBluetooth>(*this)); });
}

void FakeClassicWorld::uninstall()
{
    // A world that never installed its maker leaves the one in place alone.
    if (m_installed)
        THBluetoothAdapters::setClassicMaker(nullptr);
    m_installed = false;
}

FakeClassicDevice &FakeClassicWorld::addDevice(const QString &address, const QString &name,
                                               ShearwaterSim::SimulatedShearwater *computer)
{
    FakeClassicDevice d;
    d.address = address;
    d.name = name;
    d.computer = computer;
    // Adding at the end of a deque keeps references to its elements valid, so devices handed out
    // earlier, and a radio's m_open, survive later additions.
    m_devices.push_back(d);
    return m_devices.back();
}

FakeClassicDevice *FakeClassicWorld::device(const QString &address)
{
    for (FakeClassicDevice &d : m_devices)
        if (d.address == address)
            return &d;
    return nullptr;
}

FakeClassicBluetooth::FakeClassicBluetooth(FakeClassicWorld &world) : m_world(world)
{
    std::lock_guard<std::mutex> lock(m_world.m_mutex);
    ++m_world.m_radios;
}

FakeClassicBluetooth::~FakeClassicBluetooth()
{
    // The computer's hooks hold this radio's pointer and must be emptied before it goes.
    closeChannel();
    // The last use of the world: once it is told, the world may go.
    std::lock_guard<std::mutex> lock(m_world.m_mutex);
    --m_world.m_radios;
}

void FakeClassicBluetooth::later(std::function<void()> call)
{
    // The radio is the context of the posted call, so calls still waiting when it is destroyed are
    // dropped.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

bool FakeClassicBluetooth::startInquiry()
{
    ++m_world.inquiries;
    if (!m_world.inquiryStarts)
        return false;
    // The devices are picked now; a change of inRange before the signal goes out no longer counts.
    QList<Device> found;
    for (const FakeClassicDevice &d : m_world.m_devices)
        if (d.inRange)
            found.append(Device{d.address, d.name});
    later([this, found] { Q_EMIT inquiryFinished(found); });
    return true;
}

bool FakeClassicBluetooth::openConnection(const QString &address)
{
    m_world.connections.append(address);
    const FakeClassicDevice *d = m_world.device(address);
    return d && d->inRange;
}

void FakeClassicBluetooth::closeConnection(const QString &)
{
    ++m_world.closes;
}

bool FakeClassicBluetooth::isPaired(const QString &address) const
{
    const FakeClassicDevice *d = m_world.device(address);
    return d && d->paired;
}

void FakeClassicBluetooth::requestPairing(const QString &address)
{
    m_world.pairings.append(address);
    later([this, address] {
        // Looked up when the call runs, so an unknown address ends as a failed pairing. A failure
        // leaves paired as it was.
        FakeClassicDevice *d = m_world.device(address);
        const bool ok = d && d->pairingSucceeds;
        if (ok)
            d->paired = true;
        Q_EMIT pairingFinished(address, ok);
    });
}

void FakeClassicBluetooth::openChannel(const QString &address, int)
{
    m_world.channels.append(address);
    later([this, address] {
        FakeClassicDevice *d = m_world.device(address);
        if (!d || !d->inRange || !d->channelOpens) {
            Q_EMIT channelOpened(false);
            return;
        }
        m_open = d;
        if (d->computer) {
            d->computer->resetSession();
            d->computer->onSend = [this](const QByteArray &bytes) { fromComputer(bytes); };
            d->computer->onDrop = [this] {
                // Posted because closeChannel() empties onDrop, which must not happen while that
                // very function runs. If the host closes the channel first, m_open is null and
                // channelClosed is not emitted.
                later([this] {
                    if (!m_open)
                        return;
                    closeChannel();
                    Q_EMIT channelClosed();
                });
            };
        }
        Q_EMIT channelOpened(true);
    });
}

void FakeClassicBluetooth::closeChannel()
{
    // The hooks are reached through m_open, so they are emptied before it is. A second call does
    // nothing.
    if (m_open && m_open->computer) {
        m_open->computer->onSend = nullptr;
        m_open->computer->onDrop = nullptr;
    }
    m_open = nullptr;
}

bool FakeClassicBluetooth::write(const QByteArray &bytes)
{
    if (!m_open)
        return false;
    m_world.written.append(bytes);
    if (m_open->computer)
        m_open->computer->receive(bytes);
    return true;
}

void FakeClassicBluetooth::fromComputer(const QByteArray &bytes)
{
    // A part size of zero or less would keep the loop from advancing. With 1000, a message of 2500
    // bytes arrives as 1000, 1000 and 500.
    const int part = qMax(1, m_world.partSize);
    for (qsizetype at = 0; at < bytes.size(); at += part) {
        const QByteArray piece = bytes.mid(at, part);
        later([this, piece] {
            if (m_open)
                Q_EMIT dataReceived(piece);
        });
    }
}

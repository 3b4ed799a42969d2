/*
 * Drives the link as a chain of central signals: each handler checks the report, makes the next
 * request and starts the next step, from the radio's state through scan, connection, services and
 * characteristics to the notification report that calls linkReady. One timer covers whichever step
 * is running. From then on, notified values go to the importer and write() sends its commands
 * through the same central. cleanup() sets m_cleanedUp, after which the handlers start no further
 * step, and the failure paths call it before they report. The importer's m_connected is the one
 * field written here directly, under the importer's own lock.
 */
#include "THBluetoothLELink.h"

#include "bluetooth/THBluetoothAdapters.h"
#include "bluetooth/THBluetoothLEImporter.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"

THBluetoothLELink::THBluetoothLELink(THBluetoothLEImporter *importer) : m_importer(importer)
{
    // A child, so that it moves to the link thread with the link.
    m_stepTimer.setParent(this);
    m_stepTimer.setSingleShot(true);
    QObject::connect(&m_stepTimer, &QTimer::timeout, this, &THBluetoothLELink::stepTimedOut);
}

// Signals are cut before the central is destroyed, so nothing it emits while going down can reach
// a link that is itself half destroyed. The connection is not cancelled here; that is the work of
// cleanup().
THBluetoothLELink::~THBluetoothLELink()
{
    if (m_central) {
        QObject::disconnect(m_central.get(), nullptr, this, nullptr);
        m_central.reset();
    }
}

QString THBluetoothLELink::prefix() const
{
    return m_importer->member().logPrefix;
}

// The central is made here and not in the constructor, so that it is created on the thread that
// runs the link. All signals are connected before central->start(), otherwise the first state
// report, which sets off the scan, could be missed.
void THBluetoothLELink::start()
{
    m_central = THBluetoothAdapters::makeLowEnergyCentral();
    THLowEnergyCentral *central = m_central.get();
    QObject::connect(central, &THLowEnergyCentral::stateChanged, this, &THBluetoothLELink::stateChanged);
    QObject::connect(central, &THLowEnergyCentral::peripheralDiscovered, this, &THBluetoothLELink::discovered);
    QObject::connect(central, &THLowEnergyCentral::peripheralConnected, this, &THBluetoothLELink::connected);
    QObject::connect(central, &THLowEnergyCentral::peripheralConnectFailed, this,
                     [this](const QString &, const QString &error) {
                         THLog(QStringLiteral("%1 Failed to connect: %2").arg(prefix(), error));
                         cleanup();
                         fail(error);
                     });
    QObject::connect(central, &THLowEnergyCentral::servicesDiscovered, this, &THBluetoothLELink::servicesDiscovered);
    QObject::connect(central, &THLowEnergyCentral::characteristicsDiscovered, this,
                     &THBluetoothLELink::characteristicsDiscovered);
    QObject::connect(central, &THLowEnergyCentral::notificationStateChanged, this,
                     &THBluetoothLELink::notificationStateChanged);
    QObject::connect(central, &THLowEnergyCentral::valueUpdated, this, &THBluetoothLELink::valueUpdated);
    // A refused write is only logged: the importer is not told, and the link stays up.
    QObject::connect(central, &THLowEnergyCentral::valueWritten, this,
                     [this](const QString &, const Characteristic &, const QString &error) {
                         if (!error.isEmpty())
                             THLog(QStringLiteral("%1 The computer refused a write: %2").arg(prefix(), error));
                     });
    QObject::connect(central, &THLowEnergyCentral::peripheralDisconnected, this, &THBluetoothLELink::disconnected);
    central->start();
}

// Stopping the timer first keeps a step that has already failed from being reported a second time
// as a time-out. No call in this file sets downloadError, so it stays false for failures of the
// link.
void THBluetoothLELink::fail(const QString &message, bool downloadError)
{
    m_stepTimer.stop();
    m_importer->linkFailed(message, downloadError);
}

void THBluetoothLELink::startStep(Step step)
{
    m_step = step;
    // Starting a running timer begins its interval anew, so time left over is not carried on: with
    // a limit of 60000 ms, a computer found after 50 s still gets the full 60 s to connect.
    m_stepTimer.start(m_importer->stepTimeout());
}

void THBluetoothLELink::stepTimedOut()
{
    THLog(QStringLiteral("%1 A step of the connection took too long.").arg(prefix()));
    const Step step = m_step;
    cleanup();
    switch (step) {
    case Step::Scan:
        fail(THLocalized(QStringLiteral("BluetoothScanTimedOut")));
        break;
    case Step::Connect:
        fail(THLocalized(QStringLiteral("BluetoothConnectTimedOut")));
        break;
    case Step::Discovery:
        fail(THLocalized(QStringLiteral("BluetoothDiscoveryFailed")));
        break;
    default:
        fail(THLocalized(QStringLiteral("BluetoothNotifyTimedOut")));
        break;
    }
}

// ---- Finding and connecting --------------------------------------------------------------------------

void THBluetoothLELink::stateChanged(int state)
{
    THLog(QStringLiteral("%1 CM State: %2").arg(prefix()).arg(state));
    if (m_cleanedUp)
        return;
    if (state == THLowEnergyCentral::StateUnsupported) {
        cleanup();
        fail(THLocalized(QStringLiteral("NoBluetoothLE")));
        return;
    }
    // Any other state than on: wait for the next change (Bluetooth switched on later starts the
    // scan).
    if (state != THLowEnergyCentral::StatePoweredOn || !m_peripheral.isEmpty() || m_scanning)
        return;
    THLog(QStringLiteral("%1 Scanning for devices...").arg(prefix()));
    // Keeps a repeated powered-on report from starting a second scan, and tells cleanup() that
    // there is a scan to stop. The scan's time limit begins only here, so waiting for the radio to
    // come on does not use it up.
    m_scanning = true;
    m_central->scanForPeripherals();
    startStep(Step::Scan);
}

void THBluetoothLELink::discovered(const QString &identifier, const QString &name)
{
    THLog(QStringLiteral("%1 Discovered '%2'").arg(prefix(), name));
    if (m_cleanedUp || identifier == m_peripheral || name.isEmpty() || !m_importer->acceptsName(name))
        return;
    // Set before the connection is requested, because the later handlers drop reports whose
    // identifier differs from it.
    m_peripheral = identifier;
    m_importer->setPeripheralName(name);
    THLog(QStringLiteral("%1 Connecting to '%2'").arg(prefix(), name));
    m_central->connectPeripheral(identifier);
    m_central->stopScan();
    m_scanning = false;
    startStep(Step::Connect);
}

void THBluetoothLELink::connected(const QString &identifier)
{
    if (identifier != m_peripheral || m_cleanedUp)
        return;
    THLog(QStringLiteral("%1 Connected to %2").arg(prefix(), m_central->peripheralName(identifier)));
    m_importer->updateProgressWithString(QStringLiteral("Connected!"));
    {
        // The import thread shares this flag, hence the lock; its scope closes before the central
        // is called again.
        std::lock_guard<std::mutex> lock(m_importer->m_mutex);
        m_importer->m_connected = true;
    }
    m_central->discoverServices(identifier, {});
    startStep(Step::Discovery);
}

void THBluetoothLELink::servicesDiscovered(const QString &identifier, const QList<QBluetoothUuid> &services,
                                           const QString &error)
{
    if (identifier != m_peripheral || m_cleanedUp)
        return;
    if (!error.isEmpty() || services.isEmpty()) {
        THLog(QStringLiteral("%1 Service discovery error: %2").arg(prefix(), error));
        cleanup();
        fail(THLocalized(QStringLiteral("BluetoothDiscoveryFailed")));
        return;
    }
    // Counts the answers still due, one per service. With three services it goes 3, 2, 1, 0, and
    // only the third answer gets past the check that ends the discovery.
    m_servicesPending = int(services.size());
    for (const QBluetoothUuid &service : services) {
        THLog(QStringLiteral("%1 Discovered service %2").arg(prefix(), service.toString()));
        m_central->discoverCharacteristics(identifier, service);
    }
}

void THBluetoothLELink::characteristicsDiscovered(const QString &identifier, const QBluetoothUuid &,
                                                  const QList<Characteristic> &characteristics, const QString &error)
{
    if (identifier != m_peripheral || m_cleanedUp)
        return;
    // An error from a single service ends the link, even when another service has already supplied
    // the characteristics.
    if (!error.isEmpty()) {
        THLog(QStringLiteral("discover char error: %1").arg(error));
        cleanup();
        fail(THLocalized(QStringLiteral("BluetoothDiscoveryFailed")));
        return;
    }
    std::optional<Characteristic> write;
    std::optional<Characteristic> notify;
    QList<Characteristic> enable;
    // Called once per service with empty results. A service that offers nothing leaves earlier
    // choices alone, while a later match replaces them.
    m_importer->chooseCharacteristics(characteristics, write, notify, enable);
    if (write) {
        THLog(QStringLiteral("Setting char write: %1").arg(write->uuid.toString()));
        m_write = write;
    }
    if (notify)
        m_notify = notify;
    for (const Characteristic &c : enable)
        m_central->setNotifyValue(identifier, c, true);
    // Once every service has been looked at, a computer without the characteristic that answers
    // cannot be read.
    if (--m_servicesPending > 0)
        return;
    // Only the notifying characteristic is required. Without one for writing the link still comes
    // up, and write() logs and drops what it is given.
    if (!m_notify) {
        cleanup();
        fail(THLocalized(QStringLiteral("BluetoothDiscoveryFailed")));
        return;
    }
    startStep(Step::Notify);
}

void THBluetoothLELink::notificationStateChanged(const QString &identifier, const Characteristic &characteristic,
                                                 bool notifying, const QString &)
{
    if (identifier != m_peripheral)
        return;
    if (m_started)
        return; // later reports change nothing
    THLog(QStringLiteral("%1 %2 notify=%3").arg(prefix(), characteristic.uuid.toString()).arg(int(notifying)));
    // Of several characteristics switched on, only the report for the chosen one counts. A report
    // that it is not notifying leaves the timer running, so the step's time limit then ends the
    // attempt.
    if (m_cleanedUp || !m_notify || characteristic.uuid != m_notify->uuid || !notifying)
        return;
    m_started = true;
    m_stepTimer.stop();
    m_importer->linkReady();
}

void THBluetoothLELink::valueUpdated(const QString &identifier, const Characteristic &, const QByteArray &value,
                                     const QString &error)
{
    if (identifier != m_peripheral)
        return;
    // A failed update is dropped without ending the link.
    if (!error.isEmpty()) {
        THLog(QStringLiteral("didUpdateValue error: %1").arg(error));
        return;
    }
    m_importer->received(value);
}

void THBluetoothLELink::disconnected(const QString &identifier)
{
    // cleanup() sets m_cleanedUp before it cancels the connection, so a disconnection asked for
    // here is not mistaken for a lost link.
    if (identifier != m_peripheral || m_cleanedUp)
        return;
    THLog(QStringLiteral("%1 The computer dropped the connection.").arg(prefix()));
    m_stepTimer.stop();
    m_importer->linkLost();
}

// ---- Writing and ending -------------------------------------------------------------------------------

void THBluetoothLELink::write(const QByteArray &bytes)
{
    if (m_cleanedUp || m_peripheral.isEmpty() || !m_write) {
        THLog(QStringLiteral("%1 No connection for a write.").arg(prefix()));
        return;
    }
    m_central->writeValue(m_peripheral, *m_write, bytes, m_importer->member().writeWithResponse);
}

void THBluetoothLELink::cleanup()
{
    if (m_cleanedUp)
        return;
    // Set before anything else, so that signals raised by the calls below find the link already
    // closed.
    m_cleanedUp = true;
    m_stepTimer.stop();
    THLog(QStringLiteral("%1 Cleaning up.").arg(prefix()));
    if (!m_central)
        return;
    if (m_scanning)
        m_central->stopScan();
    m_scanning = false;
    // With no computer chosen there was no connection, so nothing remains to undo.
    if (m_peripheral.isEmpty())
        return;
    // Notifications go off while the connection still stands and m_notify is still set; both are
    // given up just after.
    if (m_notify)
        m_central->setNotifyValue(m_peripheral, *m_notify, false);
    m_notify.reset();
    m_write.reset();
    m_central->cancelPeripheralConnection(m_peripheral);
    {
        std::lock_guard<std::mutex> lock(m_importer->m_mutex);
        m_importer->m_connected = false;
    }
    THLog(QStringLiteral("%1 Disconnected.").arg(prefix()));
}

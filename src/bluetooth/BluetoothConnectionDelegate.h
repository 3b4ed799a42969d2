#pragma once

#include <QString>

// What a link tells its connector. Every call has an empty default, so a connector implements
// the ones it needs.
class BluetoothConnectionDelegate {
public:
    virtual ~BluetoothConnectionDelegate() = default;

    // The link is ready for a transport (for the classic link: the protocol is known).
    virtual void deviceConnected() {}
    // The link lost the computer, or was ended.
    virtual void deviceDisconnected() {}
    // Bluetooth LE: the computer's data characteristic notifies; name is its advertised name.
    virtual void deviceActuallyConnected(const QString &name) { Q_UNUSED(name); }
    // Bluetooth LE is not available on this computer.
    virtual void connectionNotSupported() {}
};

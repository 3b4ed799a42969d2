#pragma once

#include <QByteArray>

// What a transport tells its connector. Every call has an empty default.
class DeviceTransportDelegate {
public:
    virtual ~DeviceTransportDelegate() = default;

    // The command is over, successfully or not.
    virtual void commandComplete() {}
    // Progress of a transfer: direction 0 from the computer, 1 to it.
    virtual void transferProgress(int direction, int complete, int total)
    {
        Q_UNUSED(direction);
        Q_UNUSED(complete);
        Q_UNUSED(total);
    }
    // The data of an upload command ("upload"), of a packed upload ("uploadcompressed"), and the
    // raw positive reply of a read.
    virtual void manifestReceived(const QByteArray &data) { Q_UNUSED(data); }
    virtual void diveReceived(const QByteArray &data) { Q_UNUSED(data); }
    virtual void rawDataReceived(const QByteArray &data) { Q_UNUSED(data); }
};

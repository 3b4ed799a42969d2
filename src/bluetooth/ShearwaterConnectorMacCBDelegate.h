#pragma once

#include <QByteArray>
#include <QString>

// What the Bluetooth LE connector tells its importer. The first six are required; the rest have
// empty defaults.
class ShearwaterConnectorMacCBDelegate {
public:
    virtual ~ShearwaterConnectorMacCBDelegate() = default;

    // The link is usable; name is the computer's Bluetooth name ("Petrel" reported as "Petrel 2").
    virtual void deviceConnected(const QString &name) = 0;
    // The data of an "uploadcompressed", of an "upload", and the raw positive reply of an "rdbi".
    virtual void deviceDidUploadDive(const QByteArray &data) = 0;
    virtual void deviceDidUploadManifest(const QByteArray &data) = 0;
    virtual void deviceDidUploadRawData(const QByteArray &data) = 0;
    // The link lost the computer.
    virtual void deviceDisconnected() = 0;
    // This computer has no Bluetooth LE.
    virtual void connectionNotSupported() = 0;

    // Fraction done of a transfer from the computer (0 when nothing is known yet).
    virtual void deviceDidMakeProgress(double fraction) { Q_UNUSED(fraction); }
    // Every status of the link or the transport; an error first as a change, then as an error.
    virtual void deviceStatusDidChange(int code, const QString &message)
    {
        Q_UNUSED(code);
        Q_UNUSED(message);
    }
    virtual void deviceStatusDidError(int code, const QString &message)
    {
        Q_UNUSED(code);
        Q_UNUSED(message);
    }
    // After every progress report: the last status message any connector received.
    virtual void ReceiveDataNotice(const QByteArray &lastStatus) { Q_UNUSED(lastStatus); }
};

#pragma once

#include <QString>
#include <QStringList>

// A serial-port pattern as importers write it, matched to this system's ports.
//
// Importers name their cables by the ports' traditional names: "/dev/tty.usbserial*" (any
// USB-serial adapter), "/dev/tty.usbserial-ST000001" (the adapter with that serial number),
// "/dev/tty.usbmodem*" (a USB modem-class device), "/dev/tty.SLAB_USBtoUART" (a Silicon Labs
// adapter), "/dev/tty.OSTC*" (a port named after the computer). A trailing "*" makes a prefix.
// Here those become:
//   usbserial            -> the ttyUSB<n> nodes
//   usbserial-<serial>   -> a serial/by-id link whose serial-number field equals <serial>
//                           (begins with it, for a pattern with "*")
//   usbmodem...          -> the ttyACM<n> nodes
//   Divecomputer...      -> the rfcomm<n> nodes (a paired Bluetooth computer's port)
//   SLAB_USBtoUART       -> a serial/by-id link of a Silicon Labs (CP210x) adapter
//   KeyUSA.., USA19H..   -> a serial/by-id link of a Keyspan adapter
//   NERD.., Perdix.., Petrel.. -> the rfcomm<n> nodes (a Shearwater computer bound with rfcomm)
//   any other name       -> a serial/by-id link whose name contains it (letter case ignored)
// A pattern that is already a path of this system ("/dev/ttyUSB*", "/dev/rfcomm0") is taken as
// it stands. Paths under "/dev" are looked for under the importer's device root.
class THSerialPortPattern {
public:
    THSerialPortPattern(const QString &pattern, const QString &deviceRoot);

    // True for a pattern with "*" (the first matching candidate is taken).
    bool isWildcard() const { return m_wildcard; }
    // The port of the candidates (paths under the device root) that the pattern names first;
    // a plain path pattern names the path when something exists there. Empty when none.
    QString firstMatch(const QStringList &candidates) const;
    // True when the candidate path is one the pattern names.
    bool matches(const QString &candidate) const;

    // The serial-number field of a serial/by-id link name ("usb-FTDI_FT232R_USB_UART_ST000001-
    // if00-port0" -> "ST000001"); empty when the name has none.
    static QString serialOfByIdName(const QString &name);

private:
    enum class Kind { Path, Node, ByIdSerial, ByIdContains };

    QString m_deviceRoot;
    bool m_wildcard = false;
    Kind m_kind = Kind::Path;
    QString m_value; // the path, node prefix or serial number
    QStringList m_contains; // for ByIdContains
};

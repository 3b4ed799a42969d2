#pragma once

#include <QString>
#include <QStringList>

// Dive-computer makers' logos and the serial ports where a download cable may sit. Every
// function may be called from any thread.
namespace THUtilities {

// ---- Makers' logos -------------------------------------------------------------------------

// The stem of the logo of the maker whose name is the lower-cased first word of a computer's
// name ("dive" -> "diverite", "heinrichsweikamp" -> "hw", the other 34 known makers map to
// themselves); empty for any other word.
QString manufacturerLogoStem(const QString &firstWord);

// The resource path of the logo ":/logos/manufacturer_<stem>[_select].svg" for a computer's
// name, found by the lower-cased text before its first blank. Empty when the name has no first
// word, the word names no known maker, or there is no such image.
QString manufacturerBaseImageFilenameForComputer(const QString &computerName, bool selected);
// The same, not selected.
QString manufacturerImageFilenameForComputer(const QString &computerName);

// ---- Serial ports --------------------------------------------------------------------------

// True when a port's name (a device node or a /dev/serial/by-id link name) may be a download
// cable. Refused are names that begin with "Bluetooth", "UEROLL", "UEBOOM", "KeySerial",
// "modem", "Nokia", "Predator" or "lpss-serial" (a by-id name is tested after its bus prefix
// such as "usb-", and also whole) and names that contain "Wireles", "Jawbone",
// "Bluetooth-Incoming", "iPhone" or "iPad-" anywhere. Comparisons are case-sensitive.
bool isPossibleSerialPortName(const QString &name);

// The serial ports under devRoot (normally "/dev"): the device nodes ttyUSB*, ttyACM* and
// rfcomm* in natural order (ttyUSB2 before ttyUSB10), then the links of serial/by-id in name
// order, each as a path under devRoot. A link refused by isPossibleSerialPortName also takes
// the node it points to out of the list (a phone or headset is known by its by-id name, not by
// its node). Writes "[Core] Returning Possibles: (<paths>)" to the log.
QStringList possibleSerialPortsInFolder(const QString &devRoot);
// possibleSerialPortsInFolder("/dev").
QStringList possibleSerialPorts();

}

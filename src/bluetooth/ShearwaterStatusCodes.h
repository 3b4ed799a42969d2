#pragma once

#include <QString>

// The status strings the Shearwater links and transports report: a decimal code, a comma and an
// English message. Info statuses report progress and success, error statuses failures; each
// entry belongs to one kind only. Entries with "%" directives are completed with
// ShearwaterStatusCodes::format before they are reported.
namespace ShearwaterStatusCodes {

inline const QString waitTimedOut = QStringLiteral("50,Wait for dive computer response timed out.");
inline const QString commandFormat = QStringLiteral("55,Command format not recognized.");
inline const QString connecting = QStringLiteral("100,Connecting to dive computer...");
inline const QString shearwaterConnection = QStringLiteral("105,Shearwater connection to dive computer.");
inline const QString diveCANConnection = QStringLiteral("106,Dive CAN connection to dive computer.");
inline const QString scanning = QStringLiteral("110,Scanning for dive computer...");
inline const QString scanFound = QStringLiteral("115,Scan found dive computer.");
inline const QString connectingPrevious = QStringLiteral("125,Connecting to previous dive computer.");
inline const QString irdaNotAvailable = QStringLiteral("150,IrDA adapter not available.");
inline const QString radioNotAvailable = QStringLiteral("151,Bluetooth radio not available.");
inline const QString connectFailed = QStringLiteral("160,Connect to dive computer failed.");
inline const QString connectTimedOut = QStringLiteral("170,Connect to dive computer timed out.");
inline const QString scanFoundNone = QStringLiteral("175,Scan found no dive computers.");
inline const QString alreadyConnected = QStringLiteral("180,Dive computer already connected.");
inline const QString scanFailed = QStringLiteral("190,Scan for dive computer failed.");
inline const QString downloading = QStringLiteral("200,Downloading from dive computer...");
inline const QString downloadComplete = QStringLiteral("205,Download from dive computer complete.");
inline const QString downloadFailed = QStringLiteral("255,Download from dive computer failed.");
inline const QString writeFileFailed = QStringLiteral("265,Write download data to file failed.");
inline const QString downloadChecksum = QStringLiteral("270,Download data failed checksum.");
inline const QString downloadTimedOut = QStringLiteral("275,Download from dive computer timed out.");
inline const QString sending = QStringLiteral("305,Sending to dive computer...");
inline const QString sendComplete = QStringLiteral("310,Send to dive computer complete.");
inline const QString sendFailed = QStringLiteral("350,Send to dive computer failed.");
inline const QString sendRejected = QStringLiteral("355,Send rejected by dive computer.");
inline const QString sendSizeRejected = QStringLiteral("360,Send data size rejected by dive computer.");
inline const QString sendCRC = QStringLiteral("365,Send data failed CRC check.");
inline const QString readSendFile = QStringLiteral("370,Read send data from file failed.");
inline const QString sendVersionRejected = QStringLiteral("375,Send data version rejected by dive computer.");
inline const QString listing = QStringLiteral("400,Listing Dive CAN devices...");
inline const QString deviceFound = QStringLiteral("405,%X, %@, %X %@, %@, DF=%d %X %X, UL=%d %X %X");
inline const QString devicesFound = QStringLiteral("410,%d device(s) found.");
inline const QString deviceListFailed = QStringLiteral("425,Could not retrive device list.");
inline const QString udsSent = QStringLiteral("500,UDS message sent.");
inline const QString udsReply = QStringLiteral("501,%@");
inline const QString udsError = QStringLiteral("505,UDS message error.");
inline const QString udsText = QStringLiteral("506,%@");
inline const QString wdbiSent = QStringLiteral("510,WDBI message sent.");
inline const QString wdbiSuccess = QStringLiteral("511,WDBI returned successfully.");
inline const QString wdbiError = QStringLiteral("515,WDBI message error.");
inline const QString wdbiNegative = QStringLiteral("516,WDBI returned a negative response.");
inline const QString rdbiSent = QStringLiteral("520,RDBI message sent.");
inline const QString rdbiReply = QStringLiteral("521,%@");
inline const QString rdbiError = QStringLiteral("525,RDBI message error.");
inline const QString rdbiNegative = QStringLiteral("526,RDBI returned a negative response.");

// One argument of format: a number or a text.
struct Argument {
    Argument(qint64 number) : isText(false), value(number) {}
    Argument(const QString &textValue) : isText(true), text(textValue) {}
    bool isText;
    qint64 value = 0;
    QString text;
};

// The entry with its directives filled in order: %X upper-case hexadecimal, %d decimal, %@ text
// (an empty text for a missing one). "%%" is a percent sign. Directives without an argument are
// left out.
QString format(const QString &entry, std::initializer_list<Argument> arguments);

// A status string taken apart at its first comma: the code is the whole number at the start of
// the left part (0 when there is none), the message everything after the comma, further commas
// included. A string without a comma is code 0 with the whole string as its message.
struct Status {
    int code = 0;
    QString message;
};
Status split(const QString &status);

}

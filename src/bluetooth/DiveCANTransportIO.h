#pragma once

#include "bluetooth/DiveCANTransport.h"

// The DiveCAN transport of the classic Bluetooth path. Its link delivers bytes as the serial
// channel brings them, so a frame may come in parts. Commands: "devicelist T", "upload T ADDR
// SIZE PATH" (the memory into a file), "download T ADDR PATH" (a file to the computer), "rdbi T
// ID", "wdbi T ID BYTE..." and "uds T BYTE BYTE...". Results reach the caller as files,
// statuses and commandComplete only.
class DiveCANTransportIO : public DiveCANTransport {
    Q_OBJECT
public:
    explicit DiveCANTransportIO(QObject *parent = nullptr) : DiveCANTransport(false, parent) {}
};

#pragma once

#include "bluetooth/DiveCANTransport.h"

// The DiveCAN transport of the Bluetooth LE path. Its link delivers whole frames. Commands:
// "devicelist T", "upload T ADDR SIZE" (handed over as a manifest), "uploadcompressed T ADDR
// SIZE FORMAT" (handed over as a dive, complete when the packed stream ends), "manifest T ADDR
// PATH" (1,536 bytes into a file), "rdbi T ID" (the raw reply is handed over too), "wdbi T ID
// BYTE..." and "uds T BYTE BYTE...". Numbers are hexadecimal; the command word ignores case.
class DiveCANTransportCB : public DiveCANTransport {
    Q_OBJECT
public:
    explicit DiveCANTransportCB(QObject *parent = nullptr) : DiveCANTransport(true, parent) {}
};

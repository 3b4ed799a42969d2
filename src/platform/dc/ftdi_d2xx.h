#pragma once

// FTDI USB-serial cables through the operations of FTDI's D2XX library (FT_SetVIDPID,
// FT_CreateDeviceInfoList, FT_Open, FT_Read ...), with the same meaning, carried out by
// libftdi1 over libusb. Cables are listed by USB vendor and product id: FTDI's own ids
// (0x0403 with 0x6001, 0x6010, 0x6011, 0x6014, 0x6015) and every pair registered with
// FT_SetVIDPID.
//
// Every function may be called from any thread; one opened cable is used by one thread at a
// time. Each answers FT_OK (0) on success.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef unsigned int DWORD;
typedef unsigned long ULONG;
typedef unsigned short USHORT;
typedef unsigned char UCHAR;
typedef ULONG FT_STATUS;
typedef void *FT_HANDLE;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// FT_Purge masks.
#define FT_PURGE_RX 1
#define FT_PURGE_TX 2
// FT_SetFlowControl values.
#define FT_FLOW_NONE 0x0000
#define FT_FLOW_RTS_CTS 0x0100
#define FT_FLOW_DTR_DSR 0x0200
#define FT_FLOW_XON_XOFF 0x0400
// FT_SetDataCharacteristics values.
#define FT_BITS_8 8
#define FT_BITS_7 7
#define FT_STOP_BITS_1 0
#define FT_STOP_BITS_2 2
#define FT_PARITY_NONE 0
#define FT_PARITY_ODD 1
#define FT_PARITY_EVEN 2
#define FT_PARITY_MARK 3
#define FT_PARITY_SPACE 4

// Adds a vendor/product pair to the ids that are listed.
FT_STATUS FT_SetVIDPID(DWORD vid, DWORD pid);
// Lists the attached cables; *count gets their number. The list stays until the next call.
FT_STATUS FT_CreateDeviceInfoList(DWORD *count);
// An entry of the last list: id (vendor in the high 16 bits, product in the low 16 bits),
// location, serial number (up to 16 bytes with the terminator) and description (up to 64).
// Every pointer may be null. *handle is null (the entry is not open through it).
FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD *flags, DWORD *type, DWORD *id, DWORD *location, void *serialNumber,
                                 void *description, FT_HANDLE *handle);
// Opens the entry of the last list at index.
FT_STATUS FT_Open(int index, FT_HANDLE *handle);
FT_STATUS FT_Close(FT_HANDLE handle);
// Reads bytesToRead bytes, waiting up to the read timeout; *bytesReturned counts what came
// (fewer when the timeout passed; the answer is still FT_OK).
FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned);
FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, DWORD bytesToWrite, DWORD *bytesWritten);
// Bytes waiting to be read and bytes not yet sent.
FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD *rxBytes, DWORD *txBytes, DWORD *eventStatus);
FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask);
// Milliseconds; 0 returns at once with what is there, 0xFFFFFFFF or more waits without end.
FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity);
FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff);
FT_STATUS FT_SetDtr(FT_HANDLE handle);
FT_STATUS FT_ClrDtr(FT_HANDLE handle);
FT_STATUS FT_SetRts(FT_HANDLE handle);
FT_STATUS FT_ClrRts(FT_HANDLE handle);
FT_STATUS FT_SetBreakOn(FT_HANDLE handle);
FT_STATUS FT_SetBreakOff(FT_HANDLE handle);

// ---- The cable access underneath ------------------------------------------------------------
// The functions above work through a backend: libftdi1 by default. Tests put a backend of
// simulated cables in its place.

struct FT_ListedCable {
    DWORD id = 0; // vendor << 16 | product
    DWORD location = 0;
    std::string serialNumber;
    std::string description;
};

// One opened cable. read returns at once with what has arrived (possibly nothing).
class FT_Cable {
public:
    virtual ~FT_Cable() = default;
    virtual FT_STATUS read(unsigned char *buffer, DWORD size, DWORD *got) = 0;
    virtual FT_STATUS write(const unsigned char *buffer, DWORD size, DWORD *written) = 0;
    virtual FT_STATUS queueStatus(DWORD *rxBytes, DWORD *txBytes) = 0;
    virtual FT_STATUS purge(ULONG mask) = 0;
    virtual FT_STATUS setBaudRate(ULONG baudRate) = 0;
    virtual FT_STATUS setDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) = 0;
    virtual FT_STATUS setFlowControl(USHORT flowControl, UCHAR xon, UCHAR xoff) = 0;
    virtual FT_STATUS setDtr(bool on) = 0;
    virtual FT_STATUS setRts(bool on) = 0;
    virtual FT_STATUS setBreak(bool on) = 0;
    virtual FT_STATUS close() = 0;
};

class FT_Backend {
public:
    virtual ~FT_Backend() = default;
    // The attached cables whose ids are among the pairs (vendor << 16 | product), in a stable
    // order.
    virtual FT_STATUS list(const std::vector<DWORD> &ids, std::vector<FT_ListedCable> &cables) = 0;
    // Opens the cable at index of the last list.
    virtual FT_STATUS open(DWORD index, std::unique_ptr<FT_Cable> &cable) = 0;
};

// Replaces the backend (null: libftdi1 again) and forgets the registered pairs and the list.
void FT_SetBackend(std::shared_ptr<FT_Backend> backend);

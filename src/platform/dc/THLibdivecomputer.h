#pragma once

// The one door to libdivecomputer, the library that speaks the transfer protocols of most dive
// computers. Its headers are included by THLibdivecomputer.cpp alone, the one file that calls the
// library's dc_* functions; the device layer's own names live in namespace thdc. This interface
// uses plain numbers: statuses, families, transports, events and log levels carry the values
// both sides publish (0 success, -7 timeout, -10 cancelled ...).
//
// A device is opened over a Peer, which is the program's side of the conversation: the byte
// stream the library reads and writes (the layer's own serial, FTDI, USB-HID or Bluetooth
// stream), the library's log, its events, the cancel question and each dive the walk delivers.
// Every call of a device, and every call it makes back into its Peer, happens on the thread that
// called into the device.
//
// Built without libdivecomputer, isAvailable() is false and open answers -1 (unsupported).

#include <cstddef>
#include <string>
#include <vector>

namespace THLibdivecomputer {

// True when the program was built with libdivecomputer.
bool isAvailable();
// The library's version ("0.10.0-devel"); empty without it.
std::string version();

// An event of the library, with its values: progress (current, maximum), device information
// (model, firmware, serial), clock (device time; host ticks in `ticks`) or vendor bytes.
struct Event {
    unsigned int type = 0; // 1 waiting, 2 progress, 4 device information, 8 clock, 16 vendor
    unsigned int values[3] = {0, 0, 0};
    long long ticks = 0;
    const unsigned char *data = nullptr;
    unsigned int size = 0;
};

class Peer {
public:
    virtual ~Peer() = default;

    // ---- The stream. The answers are statuses; the settings use the published numbers
    // (parity 0 none ... 4 space; stop bits 0 one, 1 one and a half, 2 two; flow control
    // 0 none, 1 hardware, 2 software; directions 1 input, 2 output).
    virtual int setTimeout(int milliseconds) = 0;
    virtual int setBreak(unsigned int value) = 0;
    virtual int setDtr(unsigned int value) = 0;
    virtual int setRts(unsigned int value) = 0;
    virtual int getLines(unsigned int *value) = 0;
    virtual int getAvailable(size_t *value) = 0;
    virtual int configure(unsigned int baudrate, unsigned int databits, int parity, int stopbits, int flowcontrol) = 0;
    virtual int poll(int timeout) = 0;
    virtual int read(void *data, size_t size, size_t *actual) = 0;
    virtual int write(const void *data, size_t size, size_t *actual) = 0;
    virtual int ioctl(unsigned int request, void *data, size_t size) = 0;
    virtual int flush() = 0;
    virtual int purge(int direction) = 0;
    virtual int sleep(unsigned int milliseconds) = 0;

    // ---- The device.
    // One line of the library's log (level 1 error ... 5 all).
    virtual void log(int level, const char *file, unsigned int line, const char *function, const char *message) = 0;
    virtual void event(const Event &event) = 0;
    // Asked between transfers; true stops the transfer with -10.
    virtual bool cancelled() = 0;
    // One dive of a walk, newest first; 0 ends the walk (a success), anything else goes on.
    virtual int dive(const unsigned char *data, unsigned int size, const unsigned char *fingerprint,
                     unsigned int fsize) = 0;
};

// The computer to open: its family and model number as the layer's descriptor gives them, and
// its maker's and product's names, by which the library's own descriptor is chosen.
struct Computer {
    unsigned int family = 0;
    unsigned int model = 0;
    std::string vendor;
    std::string product;
};

// A computer as the library lists it.
struct Listed {
    std::string vendor;
    std::string product;
    unsigned int family = 0;
    unsigned int model = 0;
    unsigned int transports = 0; // the published bits
};

// Every computer the installed library lists, in its order (empty without it).
std::vector<Listed> listed();

// How the library's descriptor for a computer was found.
enum class Match {
    None, // the library lists no computer of the family
    Name, // same family, maker and product (ignoring case)
    Model, // same family and model number
    FamilyLast, // neither: the family's last, which open() logs as a miss
};
// The library's descriptor that open() takes for the computer, and how it was found.
Match find(const Computer &computer, Listed *out);

class Device;

// Opens the computer over the peer's stream of the transport (the published bits: 1 serial,
// 2 USB, 4 USB-HID, 16 Bluetooth, 32 Bluetooth LE), the library logging at loglevel (0 none ...
// 5 all) into the peer. The library's descriptor is the one of the family whose vendor and
// product equal the computer's (ignoring case), else the family's one of the same model
// number, else the family's last, which is logged to the peer as a miss (find() tells which).
// On success *out holds the device; the peer must outlive it.
int open(Device **out, const Computer &computer, unsigned int transport, Peer *peer, int loglevel);
// Closes the device (the computer is told the session ends, where its protocol has such a word)
// and frees it, whatever the answer. Null is allowed. The peer's stream stays open: its owner
// closes it.
int close(Device *device);

int setFingerprint(Device *device, const unsigned char *data, unsigned int size);
// Gives the device a fingerprint of the size its family takes, every byte of it the one given.
int setFingerprintFilled(Device *device, unsigned char byte);
int read(Device *device, unsigned int address, unsigned char *data, unsigned int size);
int write(Device *device, unsigned int address, const unsigned char *data, unsigned int size);
// The whole memory, into memory (replacing what it held).
int dump(Device *device, std::vector<unsigned char> &memory);
// Walks the dives into the peer's dive().
int foreach (Device *device);
int timesync(Device *device, int year, int month, int day, int hour, int minute, int second, int zoneOffset);
// Shows the text on a Heinrichs Weikamp Frog's screen.
int frogDisplay(Device *device, const char *text);
// The handshake a Reefnet Sensus Ultra sent when the session began.
int sensusUltraHandshake(Device *device, unsigned char *data, unsigned int size);

}

#pragma once

// A dive computer at the far end of a serial line, for tests and benchmarks: a pseudo-terminal
// whose terminal side (path()) the program opens as its serial port, while a thread on the
// controller side hands every byte the program writes to the computer's protocol (receive) and
// sends the computer's answers back. The computers are written from what each protocol must say
// on the wire, byte by byte.
//
// The line knows the speed and framing the program set on the port; a computer answers only at
// its own speed, as a real one does. Paced, the answers take the time their bits take on such a
// line. goSilentAfter() pulls the cable: from then on nothing more comes back and what the
// program writes is lost. pauseAfter() has the computer stop midway and then go on;
// loseAfter() loses some of its bytes on the way.
// Everything the program wrote is kept for the test to read.
//
// The line is the far end of its port for the program's reads (thdc::serial_far_end): a read
// times out only once the computer owes nothing, that is, it has taken in everything the program
// wrote (purges included), answered it, and keeps no pause that is over. So a time-out always
// stands for the computer's silence, however late the line's thread runs on a loaded machine,
// and a pause ends on what the program does (how long it has waited in vain, its next request,
// its next purge), never on the clock.
//
// A computer whose interface clears the line before it answers can watch the program's purges
// (watchPurges): the line then learns when the program threw away what it had received. An
// interface that sends a byte of its own as the line comes up sends it once the program has
// opened the port and set it raw (sendOnceOpened).

#include "simulators/device/SimulatedDevice.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimulatedLine : private thdc::serial_far_end {
public:
    SimulatedLine();
    ~SimulatedLine() override;
    SimulatedLine(const SimulatedLine &) = delete;
    SimulatedLine &operator=(const SimulatedLine &) = delete;

    // The serial port's path; empty when no pseudo-terminal could be made.
    const std::string &path() const { return m_path; }

    // Starts and stops the computer's thread. A computer's constructor starts it; its
    // destructor stops it before its own members go.
    void start();
    void stop();

    // The speed the program set on the port (0 while it set none the line knows).
    unsigned int baudrate() const;
    // Bits one byte takes on the line as the program framed it (start, data, parity, stop).
    unsigned int bitsPerByte() const;

    // Answers take the time they take at the line's speed.
    void setPaced(bool paced) { m_paced = paced; }
    // The cable is pulled once the computer has sent this many bytes in all (-1: never).
    void goSilentAfter(long long bytes) { m_silentAfter = bytes; }
    // How a pause ends: once the program has waited the milliseconds in vain for the computer
    // (its reads that timed out meanwhile, added up: a pause longer than one time-out outlasts
    // that read, and a protocol that waits longer still rides it out); when the program next
    // writes to the line (asks again); when it next throws away what it received (purges); or
    // never (the computer is gone for good, though it still takes in what the program writes).
    enum class Resume { Waited, NextWrite, NextPurge, Never };
    // Once the computer has sent this many bytes in all, it sends nothing until the pause ends,
    // then the rest (once). It takes in what the program writes meanwhile; its answers follow
    // the rest.
    void pauseAfter(long long bytes, int milliseconds) { pauseAfter(bytes, Resume::Waited, milliseconds); }
    void pauseAfter(long long bytes, Resume resume, int milliseconds = 0)
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_resume = resume;
        m_pauseMs = milliseconds;
        m_pauseAfter = bytes;
    }
    // Once the computer has sent this many bytes in all, the next count bytes it sends are lost
    // on the way (once): a brief loss of contact.
    void loseAfter(long long bytes, long long count)
    {
        m_lossCount = count;
        m_lossAfter = bytes;
    }
    // Once the computer has sent this many bytes in all, the line's thread stops running for the
    // milliseconds (once), as on a loaded machine that does not schedule it: unlike a pause, the
    // computer still owes the rest, and the program's reads wait for it.
    void stallAfter(long long bytes, int milliseconds)
    {
        m_stallMs = milliseconds;
        m_stallAfter = bytes;
    }
    // The pauses and stalls that came.
    int pauses() const { return m_pauses; }
    int stalls() const { return m_stalls; }
    // Whether the bytes of sendOnceOpened went out.
    bool sentOnceOpened() const { return m_openedSent; }
    bool isSilent() const;
    long long bytesSent() const { return m_sent; }

    // Everything the program wrote so far.
    std::vector<std::uint8_t> written() const;

protected:
    // Whether the computer is about to speak unasked (a computer that greets the program once
    // the line is set up): the program's read waits for it. Called on any thread.
    virtual bool aboutToSpeak() const { return false; }
    // The bytes the program wrote, on the line's thread, as they arrive.
    virtual void receive(const std::uint8_t *data, size_t size) = 0;
    // Called on the line's thread whenever the program has written nothing for a moment (about
    // 20 ms), for computers that speak first.
    virtual void idle() {}
    // Reports the program's purges of its input to inputPurged (call before start()).
    void watchPurges();
    // Sends these bytes, once, as soon as a program holds the port open and has set it raw, not
    // waiting for the program to write (call before start()).
    void sendOnceOpened(std::vector<std::uint8_t> bytes) { m_onOpened = std::move(bytes); }
    // Called on the line's thread when the program threw away what it had received. The line
    // reports a purge before bytes that were written before it but not yet handed to receive:
    // bytesWaiting says whether any wait.
    virtual void inputPurged(bool bytesWaiting) { (void)bytesWaiting; }
    // Sends bytes to the program (from receive only). Paced, it takes their time on the line;
    // a pulled cable swallows what is past the cut.
    void send(const std::vector<std::uint8_t> &bytes);

private:
    void run();
    bool owes(long long waited) override;
    bool inputPending() const;
    // Sends the bytes a pause held back, on the line's thread, once the pause is over.
    void releaseHeld();
    // The program did what ends a pause that resumes on it.
    void resumeOn(Resume event);
    void wake();
    bool programSetRaw() const;
    void sendNow(const std::vector<std::uint8_t> &bytes);
    bool writeAll(const std::uint8_t *data, size_t size);

    int m_controller = -1;
    int m_wake = -1; // an eventfd that wakes the line's thread
    // Between the line's thread taking in the program's bytes and having answered them.
    std::atomic<bool> m_busy{false};
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paced{false};
    std::atomic<long long> m_silentAfter{-1};
    std::atomic<long long> m_pauseAfter{-1};
    std::atomic<int> m_pauses{0};
    // The pause: how it ends, the bytes it holds back, what the program waited through it.
    mutable std::mutex m_holdMutex;
    Resume m_resume = Resume::Waited;
    int m_pauseMs = 0;
    bool m_holding = false;
    bool m_releasing = false;
    std::vector<std::uint8_t> m_held;
    long long m_waitedInPause = 0;
    long long m_holdStartMs = 0;
    std::atomic<long long> m_stallAfter{-1};
    std::atomic<int> m_stallMs{0};
    std::atomic<int> m_stalls{0};
    std::atomic<long long> m_lossAfter{-1};
    std::atomic<long long> m_lossCount{0};
    bool m_packetMode = false;
    std::vector<std::uint8_t> m_onOpened;
    std::atomic<bool> m_openedSent{false};
    std::atomic<long long> m_sent{0};
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_written;
};

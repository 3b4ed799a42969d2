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
// program writes is lost. pauseAfter() has the computer stop midway for a while and then go on;
// loseAfter() loses some of its bytes on the way.
// Everything the program wrote is kept for the test to read.
//
// A computer whose interface clears the line before it answers can watch the program's purges
// (watchPurges): the line then learns when the program threw away what it had received. An
// interface that sends a byte of its own as the line comes up sends it once the program has
// opened the port and set it raw (sendOnceOpened).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimulatedLine {
public:
    SimulatedLine();
    virtual ~SimulatedLine();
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
    // Once the computer has sent this many bytes in all, it sends nothing for the milliseconds,
    // then the rest (once). What the program writes meanwhile waits for the computer.
    void pauseAfter(long long bytes, int milliseconds)
    {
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
    // The pauses that came.
    int pauses() const { return m_pauses; }
    // Whether the bytes of sendOnceOpened went out.
    bool sentOnceOpened() const { return m_openedSent; }
    bool isSilent() const;
    long long bytesSent() const { return m_sent; }

    // Everything the program wrote so far.
    std::vector<std::uint8_t> written() const;

protected:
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
    bool programSetRaw() const;
    void sendNow(const std::vector<std::uint8_t> &bytes);
    bool writeAll(const std::uint8_t *data, size_t size);

    int m_controller = -1;
    std::string m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paced{false};
    std::atomic<long long> m_silentAfter{-1};
    std::atomic<long long> m_pauseAfter{-1};
    std::atomic<int> m_pauseMs{0};
    std::atomic<int> m_pauses{0};
    std::atomic<long long> m_lossAfter{-1};
    std::atomic<long long> m_lossCount{0};
    bool m_packetMode = false;
    std::vector<std::uint8_t> m_onOpened;
    std::atomic<bool> m_openedSent{false};
    std::atomic<long long> m_sent{0};
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_written;
};

#include "SimulatedLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

unsigned int speedOf(speed_t speed)
{
    switch (speed) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    default:
        return 0;
    }
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}

SimulatedLine::SimulatedLine()
{
    m_controller = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_controller < 0)
        return;
    if (grantpt(m_controller) != 0 || unlockpt(m_controller) != 0) {
        ::close(m_controller);
        m_controller = -1;
        return;
    }
    m_path = ptsname(m_controller);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SimulatedLine::~SimulatedLine()
{
    stop();
    if (m_controller >= 0)
        ::close(m_controller);
    if (m_wake >= 0)
        ::close(m_wake);
}

void SimulatedLine::watchPurges()
{
    int on = 1;
    if (m_controller >= 0 && !m_thread.joinable() && ::ioctl(m_controller, TIOCPKT, &on) == 0)
        m_packetMode = true;
}

void SimulatedLine::start()
{
    if (m_controller < 0 || m_thread.joinable())
        return;
    m_stop = false;
    thdc::serial_far_end_add(m_path, this);
    m_thread = std::thread([this] { run(); });
}

void SimulatedLine::stop()
{
    if (m_thread.joinable())
        thdc::serial_far_end_remove(m_path);
    m_stop = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void SimulatedLine::wake()
{
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
}

bool SimulatedLine::inputPending() const
{
    // Readable: bytes the program wrote, or news of its purge (in packet mode). Polling also
    // hands over bytes the kernel still holds on their way.
    struct pollfd fd {
        m_controller, POLLIN, 0
    };
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

bool SimulatedLine::owes(long long waited)
{
    if (isSilent())
        return false; // the cable is pulled: nothing more comes
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        if (m_holding) {
            if (m_releasing)
                return true;
            if (m_resume != Resume::Waited)
                return inputPending(); // what the program wrote may end the pause
            // Only the waiting since the pause began counts.
            m_waitedInPause += std::min(waited, std::max(0LL, nowMs() - m_holdStartMs));
            if (m_waitedInPause < m_pauseMs)
                return false;
            m_releasing = true;
            wake();
            return true;
        }
    }
    // Whatever the line's thread has not taken in yet, then whatever it is answering: checked in
    // this order, the thread marks itself busy before it takes bytes in.
    if (inputPending() || m_busy)
        return true;
    if (!m_onOpened.empty() && !m_openedSent && programSetRaw())
        return true;
    return aboutToSpeak();
}

void SimulatedLine::releaseHeld()
{
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        if (!m_holding)
            return;
        m_releasing = true;
        bytes = std::move(m_held);
        m_held.clear();
    }
    sendNow(bytes);
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_holding = false;
    m_releasing = false;
}

unsigned int SimulatedLine::baudrate() const
{
    struct termios settings {};
    if (m_controller < 0 || tcgetattr(m_controller, &settings) != 0)
        return 0;
    return speedOf(cfgetospeed(&settings));
}

unsigned int SimulatedLine::bitsPerByte() const
{
    struct termios settings {};
    if (m_controller < 0 || tcgetattr(m_controller, &settings) != 0)
        return 10;
    unsigned int data = 8;
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        data = 5;
        break;
    case CS6:
        data = 6;
        break;
    case CS7:
        data = 7;
        break;
    default:
        break;
    }
    return 1 + data + ((settings.c_cflag & PARENB) ? 1 : 0) + ((settings.c_cflag & CSTOPB) ? 2 : 1);
}

bool SimulatedLine::programSetRaw() const
{
    // The controller side reads the settings the program gave the terminal side.
    struct termios settings {};
    return m_controller >= 0 && tcgetattr(m_controller, &settings) == 0 && !(settings.c_lflag & ICANON);
}

bool SimulatedLine::isSilent() const
{
    const long long cut = m_silentAfter;
    return cut >= 0 && m_sent >= cut;
}

std::vector<std::uint8_t> SimulatedLine::written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

void SimulatedLine::run()
{
    std::uint8_t buffer[4096];
    while (!m_stop) {
        struct pollfd fds[2] = {{m_controller, POLLIN, 0}, {m_wake, POLLIN, 0}};
        struct pollfd &fd = fds[0];
        const bool awaitingOpen = !m_onOpened.empty() && !m_openedSent;
        m_busy = false;
        int ready = ::poll(fds, m_wake >= 0 ? 2 : 1, awaitingOpen ? 1 : 20);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
            ready -= 1;
        }
        m_busy = true;
        {
            std::unique_lock<std::mutex> lock(m_holdMutex);
            if (m_holding && m_releasing) {
                lock.unlock();
                releaseHeld(); // the program waited the pause out
            }
        }
        if (awaitingOpen && !(fd.revents & POLLHUP) && programSetRaw()) {
            // The program holds the port and has made it raw: the interface's own byte comes now.
            m_openedSent = true;
            writeAll(m_onOpened.data(), m_onOpened.size());
        }
        if (ready <= 0) {
            if (!isSilent())
                idle();
            continue;
        }
        if (!(fd.revents & POLLIN)) {
            // No program holds the port open: wait for the next one.
            m_busy = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        ssize_t n = ::read(m_controller, buffer, sizeof buffer);
        if (n <= 0) {
            m_busy = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::uint8_t *bytes = buffer;
        if (m_packetMode) {
            // Each read starts with a control byte: 0 before the program's bytes, else news of
            // the terminal side alone (reported ahead of bytes written before it).
            const std::uint8_t control = buffer[0];
            bytes += 1;
            n -= 1;
            if (control != TIOCPKT_DATA) {
                int waiting = 0;
                ::ioctl(m_controller, FIONREAD, &waiting);
                if (control & TIOCPKT_FLUSHREAD) {
                    resumeOn(Resume::NextPurge);
                    if (!isSilent())
                        inputPurged(waiting > 0);
                }
                continue;
            }
            if (n <= 0)
                continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written.insert(m_written.end(), bytes, bytes + n);
        }
        resumeOn(Resume::NextWrite);
        if (!isSilent())
            receive(bytes, size_t(n));
    }
}

void SimulatedLine::resumeOn(Resume event)
{
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        if (!m_holding || m_resume != event)
            return;
        m_releasing = true;
    }
    releaseHeld();
}

void SimulatedLine::send(const std::vector<std::uint8_t> &bytes)
{
    {
        // A pause holds back everything after it, in order.
        std::lock_guard<std::mutex> lock(m_holdMutex);
        if (m_holding) {
            m_held.insert(m_held.end(), bytes.begin(), bytes.end());
            return;
        }
    }
    const long long loss = m_lossAfter;
    if (loss >= 0 && loss >= m_sent && loss < m_sent + (long long)bytes.size()) {
        // The bytes before the loss, then those after it; the lost ones count as sent.
        m_lossAfter = -1;
        const size_t before = size_t(loss - m_sent);
        const size_t after = std::min(bytes.size(), before + size_t(m_lossCount.load()));
        send(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(before)));
        m_sent += (long long)(after - before);
        send(std::vector<std::uint8_t>(bytes.begin() + long(after), bytes.end()));
        return;
    }
    const long long stall = m_stallAfter;
    if (stall >= 0 && stall >= m_sent && stall < m_sent + (long long)bytes.size()) {
        // The bytes before the stall, then the thread does not run for a while, then the rest.
        const size_t before = size_t(stall - m_sent);
        m_stallAfter = -1;
        sendNow(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(before)));
        ++m_stalls;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_stallMs.load());
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        send(std::vector<std::uint8_t>(bytes.begin() + long(before), bytes.end()));
        return;
    }
    const long long pause = m_pauseAfter;
    if (pause >= 0 && pause >= m_sent && pause < m_sent + (long long)bytes.size()) {
        // The computer stops after the bytes before the pause; the rest waits for its end.
        const size_t before = size_t(pause - m_sent);
        m_pauseAfter = -1;
        sendNow(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(before)));
        ++m_pauses;
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_holding = true;
        m_releasing = false;
        m_waitedInPause = 0;
        m_holdStartMs = nowMs();
        m_held.assign(bytes.begin() + long(before), bytes.end());
        return;
    }
    sendNow(bytes);
}

void SimulatedLine::sendNow(const std::vector<std::uint8_t> &bytes)
{
    size_t allowed = bytes.size();
    const long long cut = m_silentAfter;
    if (cut >= 0)
        allowed = size_t(std::clamp<long long>(cut - m_sent, 0, (long long)bytes.size()));
    if (!m_paced) {
        writeAll(bytes.data(), allowed);
        m_sent += (long long)allowed;
        return;
    }
    // Paced: a few bytes at a time, each batch when its bits would have left a real line.
    using Clock = std::chrono::steady_clock;
    const unsigned int speed = std::max(1u, baudrate());
    const auto perByte = std::chrono::nanoseconds(1000000000LL * bitsPerByte() / speed);
    auto due = Clock::now();
    constexpr size_t kBatch = 16;
    for (size_t at = 0; at < allowed && !m_stop; at += kBatch) {
        const size_t count = std::min(kBatch, allowed - at);
        due += perByte * count;
        std::this_thread::sleep_until(due);
        if (!writeAll(bytes.data() + at, count))
            return;
        m_sent += (long long)count;
    }
}

bool SimulatedLine::writeAll(const std::uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size && !m_stop) {
        const ssize_t n = ::write(m_controller, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EIO)
            return false;
        // The program has not read what went before: wait for room. When it closed the port,
        // the rest is lost, as on a line nobody listens to.
        struct pollfd fd {
            m_controller, POLLOUT, 0
        };
        ::poll(&fd, 1, 20);
        if (fd.revents & POLLHUP)
            return false;
    }
    return done == size;
}

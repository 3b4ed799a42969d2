#include "simulators/device/PacedLine.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace thdc {

paced_line::paced_line(unsigned int baud, unsigned int bitsPerCharacter)
    : m_bytesPerSecond(double(baud) / double(bitsPerCharacter ? bitsPerCharacter : 10))
{
    m_controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_controller < 0)
        return;
    char name[256] = {};
    if (grantpt(m_controller) != 0 || unlockpt(m_controller) != 0 || ptsname_r(m_controller, name, sizeof name) != 0) {
        ::close(m_controller);
        m_controller = -1;
        return;
    }
    m_path = name;
    // The terminal side is raw from the start: bytes that arrive before the device layer opens
    // the port are kept as they are (a cooked line would swallow flow-control, erase and signal
    // characters and translate line ends).
    const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0) {
        struct termios raw {};
        if (tcgetattr(terminal, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(terminal, TCSANOW, &raw);
        }
        ::close(terminal);
    }
    serial_far_end_add(m_path, this);
    m_writer = std::thread([this] { run(); });
}

paced_line::~paced_line()
{
    if (!m_path.empty())
        serial_far_end_remove(m_path);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    if (m_controller >= 0)
        ::close(m_controller);
}

void paced_line::feed(const std::vector<unsigned char> &bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.insert(m_queue.end(), bytes.begin(), bytes.end());
    }
    m_wake.notify_all();
}

bool paced_line::owes(long long)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_stopping && (m_writing || !m_queue.empty());
}

void paced_line::run()
{
    using clock = std::chrono::steady_clock;
    // Bytes leave in small slices on a schedule: the n-th byte of a busy line leaves n
    // character times after the line became busy.
    constexpr size_t slice = 16;
    clock::time_point busySince;
    double sentSinceBusy = 0;
    bool busy = false;
    for (;;) {
        std::vector<unsigned char> chunk;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_writing = false;
            if (m_queue.empty())
                busy = false;
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            const size_t n = std::min(slice, m_queue.size());
            chunk.assign(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
            m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
            m_writing = true;
        }
        if (!busy) {
            busy = true;
            busySince = clock::now();
            sentSinceBusy = 0;
        }
        sentSinceBusy += double(chunk.size());
        std::this_thread::sleep_until(busySince
                                      + std::chrono::duration_cast<clock::duration>(
                                          std::chrono::duration<double>(sentSinceBusy / m_bytesPerSecond)));
        size_t done = 0;
        while (done < chunk.size()) {
            const ssize_t n = ::write(m_controller, chunk.data() + done, chunk.size() - done);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
            // The port's buffer is full: wait until the reader takes some, or the line stops.
            struct pollfd entry {
                m_controller, POLLOUT, 0
            };
            ::poll(&entry, 1, 50);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
        }
    }
}

} // namespace thdc

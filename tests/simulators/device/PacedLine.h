#pragma once

#include "simulators/device/SimulatedDevice.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace thdc {

// A serial cable at a real line rate, for simulated computers: a pseudo-terminal pair whose
// terminal side the device layer opens as a serial port, while a thread writes the bytes the
// simulated computer sends into the other side no faster than the line would carry them (baud
// divided by the bits of one character: 10 for 8N1). A simulated device in paced mode
// (simulation_config::pacedReads) reads what it delivers from the port, so a download over
// it takes the time the real cable would. A read of the port times out only once the line has
// delivered every byte it was fed (serial_far_end).
class paced_line : private serial_far_end {
public:
    explicit paced_line(unsigned int baud, unsigned int bitsPerCharacter = 10);
    ~paced_line() override;
    paced_line(const paced_line &) = delete;
    paced_line &operator=(const paced_line &) = delete;

    bool isValid() const { return m_controller >= 0 && !m_path.empty(); }
    // The terminal side, to open with serial_open.
    const std::string &path() const { return m_path; }
    // Queues bytes for the line; they leave at the line rate, after those queued before.
    void feed(const std::vector<unsigned char> &bytes);
    // Bytes per second the line carries.
    double bytesPerSecond() const { return m_bytesPerSecond; }

private:
    void run();
    bool owes(long long waited) override;

    int m_controller = -1;
    std::string m_path;
    double m_bytesPerSecond;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<unsigned char> m_queue;
    bool m_writing = false; // a slice taken from the queue is on its way
    bool m_stopping = false;
    std::thread m_writer;
};

} // namespace thdc

// Serial ports through termios: raw mode, exclusive use, reads that wait with poll() up to the
// stream's timeout.

#include "THDcDriver.h"
#include "THDcHooks.h"

#include "platform/THLocalization.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <new>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace thdc {

namespace {

// Opens a serial port for one user at a time, puts it in raw mode and serves it as an iostream_t,
// with errno values turned into statuses. serial_open claims the port and hands the descriptor,
// with the settings it found there, to a SerialStream, whose close puts those settings back. The
// descriptor is non-blocking, so reads and writes leave the waiting to waitFor. When opening is
// refused, serial_refusal and serial_access_advice work out from the port's owner, group and mode
// what the user can do about it.
status_t statusFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return STATUS_NODEVICE;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
        return STATUS_NOACCESS;
    case ENOMEM:
        return STATUS_NOMEMORY;
    case EINVAL:
    case ENOTTY:
        return STATUS_UNSUPPORTED;
    default:
        return STATUS_IO;
    }
}

// Counts from a clock that setting the date does not move, so that deadlines hold; only the
// difference between two results means something. 12 s and 345678901 ns give 12 * 1000 + 345 =
// 12345.
long long monotonicMilliseconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// B0 is a real termios value that asks for a hang-up, so the caller must look at known before it
// uses the speed. Rates are matched exactly: 9600 gives B9600, 9601 sets known to false.
speed_t speedForBaudrate(unsigned int baudrate, bool &known)
{
    known = true;
    switch (baudrate) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    case 1152000:
        return B1152000;
    case 1500000:
        return B1500000;
    case 2000000:
        return B2000000;
    default:
        known = false;
        return B0;
    }
}

// How long a read or purge waits on for a stand-in that still owes bytes (THDcHooks.h) before
// it takes the line as silent all the same, and how often it asks again meanwhile.
constexpr long long kOwedLimitMs = 30000;
constexpr int kOwedSliceMs = 10;

// close is what gives up the descriptor, and with it the lock and the exclusive mode, so it has to
// run before the stream goes, and no call on the port may follow it.
struct SerialStream : iostream_t {
    SerialStream(context_t *ctx, int descriptor, const struct termios &saved, const char *portName)
        : iostream_t(ctx, TRANSPORT_SERIAL), fd(descriptor), original(saved), name(portName)
    {
    }

    // Whether a stand-in at the far end still owes bytes (only tests install one).
    bool farEndOwes(long long waited) const
    {
        const hooks *standIns = installed_hooks();
        return standIns && standIns->serial_owes && standIns->serial_owes(name.c_str(), waited);
    }

    // Must come straight after the failed call: errno is copied first because logging may change
    // it, and both the log line and the status use that copy.
    status_t fail(const char *what)
    {
        const int error = errno;
        THDC_LOG_ERROR(context, "%s failed (%i: %s)", what, error, std::strerror(error));
        return statusFromErrno(error);
    }

    // Negative waits without end, 0 makes a read return at once with what is there, and a positive
    // value is milliseconds. A read spends it once over the whole call, a write anew for each
    // wait.
    status_t setTimeout(int value) override
    {
        timeout = value;
        return STATUS_SUCCESS;
    }

    // A line without modem control (a pseudo-terminal, as a Bluetooth serial link or a test's
    // computer gives) has no break, DTR or RTS to set: the request is taken without effect, as a
    // stream without such lines answers, so that protocols which power their cable through them
    // still run there.
    bool hasNoModemControl(int error) const { return error == ENOTTY || error == EINVAL; }

    status_t setBreak(unsigned int value) override
    {
        if (::ioctl(fd, value ? TIOCSBRK : TIOCCBRK, nullptr) != 0) {
            if (hasNoModemControl(errno)) {
                THDC_LOG_DEBUG(context, "The line has no break to set");
                return STATUS_SUCCESS;
            }
            return fail("Setting the break");
        }
        return STATUS_SUCCESS;
    }

    status_t setModemLine(int bit, unsigned int value, const char *what)
    {
        if (::ioctl(fd, value ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
            if (hasNoModemControl(errno)) {
                THDC_LOG_DEBUG(context, "%s: the line has no modem control", what);
                return STATUS_SUCCESS;
            }
            return fail(what);
        }
        return STATUS_SUCCESS;
    }
    status_t setDtr(unsigned int value) override { return setModemLine(TIOCM_DTR, value, "Setting DTR"); }
    status_t setRts(unsigned int value) override { return setModemLine(TIOCM_RTS, value, "Setting RTS"); }

    // Unlike setBreak and setModemLine, this does not pass over a line without modem control:
    // there are no states to report, so ENOTTY comes back as STATUS_UNSUPPORTED and *value stays
    // untouched.
    status_t getLines(unsigned int *value) override
    {
        int bits = 0;
        if (::ioctl(fd, TIOCMGET, &bits) != 0)
            return fail("Reading the modem lines");
        unsigned int lines = 0;
        if (bits & TIOCM_CAR)
            lines |= LINE_DCD;
        if (bits & TIOCM_CTS)
            lines |= LINE_CTS;
        if (bits & TIOCM_DSR)
            lines |= LINE_DSR;
        if (bits & TIOCM_RNG)
            lines |= LINE_RNG;
        *value = lines;
        return STATUS_SUCCESS;
    }

    status_t getAvailable(size_t *value) override
    {
        int count = 0;
        if (::ioctl(fd, FIONREAD, &count) != 0)
            return fail("Counting the received bytes");
        *value = count > 0 ? static_cast<size_t>(count) : 0;
        return STATUS_SUCCESS;
    }

    // Builds the settings in a local copy and applies them with one tcsetattr at the end, so a
    // value refused on the way leaves the port as it was. The copy starts from the port's current
    // settings, so flags an earlier configure may have left are cleared before each case sets its
    // own.
    status_t configure(unsigned int baudrate, unsigned int databits, parity_t parity, stopbits_t stopbits,
                       flowcontrol_t flowcontrol) override
    {
        struct termios tty {};
        if (tcgetattr(fd, &tty) != 0)
            return fail("Reading the line settings");
        cfmakeraw(&tty);
        tty.c_cflag |= CLOCAL | CREAD;
        tty.c_cc[VMIN] = 0;
        tty.c_cc[VTIME] = 0;

        bool known = false;
        const speed_t speed = speedForBaudrate(baudrate, known);
        if (!known) {
            THDC_LOG_ERROR(context, "Unsupported baud rate %u", baudrate);
            return STATUS_UNSUPPORTED;
        }
        if (cfsetispeed(&tty, speed) != 0 || cfsetospeed(&tty, speed) != 0)
            return fail("Setting the baud rate");

        tty.c_cflag &= ~CSIZE;
        switch (databits) {
        case 5:
            tty.c_cflag |= CS5;
            break;
        case 6:
            tty.c_cflag |= CS6;
            break;
        case 7:
            tty.c_cflag |= CS7;
            break;
        case 8:
            tty.c_cflag |= CS8;
            break;
        default:
            THDC_LOG_ERROR(context, "Unsupported number of data bits %u", databits);
            return STATUS_INVALIDARGS;
        }

        tty.c_cflag &= ~(PARENB | PARODD | CMSPAR);
        // An IGNPAR left from an earlier PARITY_NONE would drop bytes with a wrong parity bit.
        // With it and PARMRK clear and INPCK set, termios delivers such a byte as 0, so its place
        // in the data is kept.
        tty.c_iflag &= ~(IGNPAR | PARMRK | INPCK);
        switch (parity) {
        case PARITY_NONE:
            tty.c_iflag |= IGNPAR;
            break;
        case PARITY_ODD:
            tty.c_cflag |= PARENB | PARODD;
            tty.c_iflag |= INPCK;
            break;
        case PARITY_EVEN:
            tty.c_cflag |= PARENB;
            tty.c_iflag |= INPCK;
            break;
        // CMSPAR makes the parity bit constant: with PARODD it is 1 (mark), without PARODD it is 0
        // (space).
        case PARITY_MARK:
            tty.c_cflag |= PARENB | PARODD | CMSPAR;
            tty.c_iflag |= INPCK;
            break;
        case PARITY_SPACE:
            tty.c_cflag |= PARENB | CMSPAR;
            tty.c_iflag |= INPCK;
            break;
        default:
            return STATUS_INVALIDARGS;
        }

        switch (stopbits) {
        case STOPBITS_ONE:
            tty.c_cflag &= ~CSTOPB;
            break;
        case STOPBITS_TWO:
            tty.c_cflag |= CSTOPB;
            break;
        case STOPBITS_ONEPOINTFIVE:
        default:
            THDC_LOG_ERROR(context, "Unsupported number of stop bits %i", stopbits);
            return STATUS_UNSUPPORTED;
        }

        tty.c_cflag &= ~CRTSCTS;
        tty.c_iflag &= ~(IXON | IXOFF | IXANY);
        switch (flowcontrol) {
        case FLOWCONTROL_NONE:
            break;
        case FLOWCONTROL_HARDWARE:
            tty.c_cflag |= CRTSCTS;
            break;
        case FLOWCONTROL_SOFTWARE:
            tty.c_iflag |= IXON | IXOFF;
            break;
        default:
            return STATUS_INVALIDARGS;
        }

        if (tcsetattr(fd, TCSANOW, &tty) != 0)
            return fail("Applying the line settings");
        return STATUS_SUCCESS;
    }

    // Waits until the port is readable (or writable) or the milliseconds pass; negative waits
    // without end. SUCCESS, TIMEOUT, or an error.
    status_t waitFor(short events, int milliseconds)
    {
        struct pollfd entry {};
        entry.fd = fd;
        entry.events = events;
        for (;;) {
            const int result = ::poll(&entry, 1, milliseconds);
            if (result > 0) {
                if (entry.revents & (POLLERR | POLLNVAL)) {
                    THDC_LOG_ERROR(context, "The port reported an error");
                    return STATUS_IO;
                }
                // Bytes received before a hang-up may still be queued; as long as the awaited
                // event is reported too, the caller goes on and can fetch them.
                if ((entry.revents & POLLHUP) && !(entry.revents & events)) {
                    THDC_LOG_ERROR(context, "The port hung up");
                    return STATUS_IO;
                }
                return STATUS_SUCCESS;
            }
            if (result == 0)
                return STATUS_TIMEOUT;
            if (errno != EINTR)
                return fail("Waiting for the port");
        }
    }

    status_t poll(int milliseconds) override { return waitFor(POLLIN, milliseconds); }

    // Reads until size bytes are in, the time-out ends or an error comes. *actual is set on each
    // of these ways out: a time-out after 5 of 8 bytes gives STATUS_TIMEOUT with 5 in *actual.
    status_t read(void *data, size_t size, size_t *actual) override
    {
        auto *bytes = static_cast<unsigned char *>(data);
        size_t got = 0;
        const long long started = monotonicMilliseconds();
        // One deadline for the whole call, which arriving bytes do not move: with a time-out of
        // 1000 begun at 5000 it is 6000, and a wait entered at 5400 lasts at most 600 ms.
        const long long deadline = timeout > 0 ? started + timeout : 0;
        long long askedAt = started;
        // The time-out ran out and the far end owes nothing: one more look at the port, then the
        // read times out.
        bool silent = false;
        status_t status = STATUS_SUCCESS;
        while (got < size) {
            const ssize_t n = ::read(fd, bytes + got, size - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
                silent = false;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Past this test n is 0 or the error says that nothing is there. With VMIN and VTIME
            // at 0 a result of 0 means an empty queue, not an end of file.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                status = fail("Reading");
                break;
            }
            // Nothing there now: wait for more.
            int wait = -1;
            if (timeout == 0) {
                status = STATUS_TIMEOUT;
                break;
            }
            if (timeout > 0) {
                const long long now = monotonicMilliseconds();
                long long left = deadline - now;
                if (left <= 0) {
                    if (silent) {
                        status = STATUS_TIMEOUT;
                        break;
                    }
                    // The time since the last question, or since the read began for the first one,
                    // so the spans do not overlap: with a time-out of 1000 the first is about 1000
                    // ms, the following ones about 10 each.
                    const long long waited = now - askedAt;
                    askedAt = now;
                    if (now - deadline >= kOwedLimitMs || !farEndOwes(waited)) {
                        // Bytes may have come between the empty read above and this answer; going
                        // round once more picks them up, and silent makes a second empty read
                        // final.
                        silent = true;
                        continue;
                    }
                    left = kOwedSliceMs;
                }
                wait = static_cast<int>(left);
            }
            status = waitFor(POLLIN, wait);
            if (status == STATUS_TIMEOUT)
                status = STATUS_SUCCESS; // the loop reads and looks at the time-out again
            else if (status != STATUS_SUCCESS)
                break;
        }
        *actual = got;
        return status;
    }

    // Stops early only at an error or a time-out, with the bytes taken so far in *actual. Taken
    // means queued in the kernel, not yet sent on the line; flush waits for that.
    status_t write(const void *data, size_t size, size_t *actual) override
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        size_t done = 0;
        status_t status = STATUS_SUCCESS;
        while (done < size) {
            const ssize_t n = ::write(fd, bytes + done, size - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The output queue is full. The time-out starts afresh with each such wait, so a
                // long write may last longer than timeout as a whole while the queue keeps
                // draining.
                status = waitFor(POLLOUT, timeout);
                if (status != STATUS_SUCCESS)
                    break;
                continue;
            }
            status = fail("Writing");
            break;
        }
        *actual = done;
        return status;
    }

    status_t flush() override
    {
        while (tcdrain(fd) != 0) {
            if (errno != EINTR)
                return fail("Draining the output");
        }
        return STATUS_SUCCESS;
    }

    status_t purge(direction_t direction) override
    {
        int queue = TCIOFLUSH;
        if (direction == DIRECTION_INPUT)
            queue = TCIFLUSH;
        else if (direction == DIRECTION_OUTPUT)
            queue = TCOFLUSH;
        else if (direction != DIRECTION_ALL)
            return STATUS_INVALIDARGS;
        if (queue != TCOFLUSH) {
            // A stand-in that still owes bytes sends them first, as a computer answering at once
            // would have before the purge.
            const long long started = monotonicMilliseconds();
            // With no descriptors poll() is a plain sleep of 1 ms between the questions. The time
            // waited is given as 0, as no caller's time-out runs here.
            while (monotonicMilliseconds() - started < kOwedLimitMs && farEndOwes(0))
                ::poll(nullptr, 0, 1);
        }
        if (tcflush(fd, queue) != 0)
            return fail("Purging");
        return STATUS_SUCCESS;
    }

    // Each step runs even if an earlier one failed, so the descriptor is given up in any case; the
    // first failure noted is the one returned.
    status_t close() override
    {
        status_t status = STATUS_SUCCESS;
        // EIO is what a terminal that has hung up answers, and there is nothing left to restore on
        // it, so it does not count as a failure.
        if (tcsetattr(fd, TCSANOW, &original) != 0 && errno != EIO)
            status = fail("Restoring the line settings");
        ::ioctl(fd, TIOCNXCL, nullptr);
        if (::close(fd) != 0 && status == STATUS_SUCCESS)
            status = fail("Closing");
        return status;
    }

    const int fd;
    const struct termios original;
    const std::string name;
    int timeout = -1;
};

}

namespace {

// The number stands in when the group has no entry or its entry does not fit the buffer, so the
// advice still has something to name.
QString groupName(gid_t gid)
{
    struct group entry {};
    struct group *found = nullptr;
    char buffer[1024];
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->gr_name)
        return QString::fromUtf8(found->gr_name);
    return QString::number(gid);
}

QString userName(uid_t uid)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromUtf8(found->pw_name);
    return QString::number(uid);
}

}

bool serial_access_group(const std::string &group)
{
    // The groups Linux systems give their serial ports (Debian's and Fedora's dialout, Arch's
    // uucp, openSUSE's and others' serial) and USB devices (plugdev). Any other group a port
    // may have (root, tty, an administrators' group) is no group to join for it.
    static const char *const groups[] = {"dialout", "uucp", "serial", "plugdev"};
    for (const char *name : groups) {
        if (group == name)
            return true;
    }
    return false;
}

// The first check that holds picks the text. Mode 0660 with group dialout names that group; 0666
// with a group not on the list gives SerialPortNoAccessRule; 0660 with owner root and group tty
// has no group to join and no rights for others, so it names the owner, root.
std::string serial_access_advice(const std::string &port, unsigned int mode, const std::string &owner,
                                 const std::string &group)
{
    const QString path = QString::fromStdString(port);
    if ((mode & S_IRGRP) && (mode & S_IWGRP) && serial_access_group(group))
        return THLocalized(QStringLiteral("SerialPortNoAccess")).arg(path, QString::fromStdString(group)).toStdString();
    // A port everyone may use that is still refused: the rights do not say why.
    if ((mode & S_IROTH) && (mode & S_IWOTH))
        return THLocalized(QStringLiteral("SerialPortNoAccessRule")).arg(path).toStdString();
    const QString who = (mode & S_IRUSR) && (mode & S_IWUSR) ? QString::fromStdString(owner) : QStringLiteral("root");
    return THLocalized(QStringLiteral("SerialPortNoAccessOwner")).arg(path, who).toStdString();
}

// Errors without advice of their own give an empty text, which callers must test for before
// logging. The error is an argument because errno may have changed by the time this runs.
std::string serial_refusal(int error, const char *name)
{
    const QString port = QString::fromUtf8(name ? name : "");
    switch (error) {
    case EACCES:
    case EPERM: {
        // Who may use a port the diver was refused: joining the owning group helps only when
        // that group may read and write the port and is one the system hands serial ports to;
        // otherwise only its owner (or root) may, and the udev rule that hands the port to the
        // user at the desktop is the way.
        struct stat rights {};
        if (!name || ::stat(name, &rights) != 0)
            return THLocalized(QStringLiteral("SerialPortNoAccessRule")).arg(port).toStdString();
        return serial_access_advice(name, unsigned(rights.st_mode), userName(rights.st_uid).toStdString(),
                                    groupName(rights.st_gid).toStdString());
    }
    case EBUSY:
    case EWOULDBLOCK:
        return THLocalized(QStringLiteral("SerialPortBusy")).arg(port).toStdString();
    default:
        return {};
    }
}

// On success the caller gets the stream in *out, and its close undoes the claim. On a failure past
// the argument check *out is null and nothing stays open.
status_t serial_open(iostream_t **out, context_t *context, const char *name)
{
    if (!out || !name || !*name)
        return STATUS_INVALIDARGS;
    *out = nullptr;
    THDC_LOG_INFO(context, "Open: name=%s", name);

    // O_NONBLOCK keeps the open from waiting for a carrier and stays on for read and write.
    // O_NOCTTY keeps the port from becoming the program's controlling terminal, and O_CLOEXEC
    // keeps programs started later from holding the port and its lock.
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        THDC_LOG_ERROR(context, "Opening %s failed (%i: %s)", name, error, std::strerror(error));
        if (const std::string advice = serial_refusal(error, name); !advice.empty())
            THDC_LOG_ERROR(context, "%s", advice.c_str());
        return statusFromErrno(error);
    }
    // errno is copied before logging and closing can change it; closing also drops the lock.
    // ENOTTY from a name that is no terminal would come out as STATUS_UNSUPPORTED, the answer
    // configure gives for a refused setting, so it becomes STATUS_IO here.
    auto refuse = [&](const char *what) {
        const int error = errno;
        THDC_LOG_ERROR(context, "%s of %s failed (%i: %s)", what, name, error, std::strerror(error));
        if (const std::string advice = serial_refusal(error, name); !advice.empty())
            THDC_LOG_ERROR(context, "%s", advice.c_str());
        ::close(fd);
        const status_t status = statusFromErrno(error);
        return status == STATUS_UNSUPPORTED ? STATUS_IO : status;
    };

    // One user at a time: an advisory lock against other programs, and the tty's own
    // exclusive mode against further opens.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse("Locking");
    // Read only once the lock is held, so that these are not the settings of another holder in the
    // middle of a transfer. close writes them back.
    struct termios original {};
    if (tcgetattr(fd, &original) != 0)
        return refuse("Reading the line settings"); // not a terminal device
    if (::ioctl(fd, TIOCEXCL, nullptr) != 0)
        return refuse("Claiming");

    struct termios raw = original;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        ::ioctl(fd, TIOCNXCL, nullptr);
        return refuse("Setting raw mode");
    }

    *out = new (std::nothrow) SerialStream(context, fd, original, name);
    if (!*out) {
        // No stream exists that could close the port, so the changes made above are undone here,
        // the settings first while the descriptor is still open.
        tcsetattr(fd, TCSANOW, &original);
        ::ioctl(fd, TIOCNXCL, nullptr);
        ::close(fd);
        return STATUS_NOMEMORY;
    }
    return STATUS_SUCCESS;
}

} // namespace thdc

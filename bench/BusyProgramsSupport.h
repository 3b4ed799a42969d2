#pragma once

// Other programs busy beside a bench, as on a diver's computer that builds, copies or backs up
// meanwhile: two loops that only compute and one that writes a file of 64 MB again and again,
// synced to the disk after every megabyte. They run on the processors the bench may use (they
// inherit its set: run the bench under `taskset -c <two cores>`) and end with the object that
// started them (killed and waited for; the kernel kills them too when the bench dies).
//
// Each is a program of its own: the bench's program started afresh (posix_spawn) with an argument
// naming its part, which its main hands to BusyPrograms::runIfAsked before anything else. A child
// made with fork() would share the bench's memory, copy on write: the window's first writes to its
// heap after the fork would each copy a page first, a cost no diver's window has.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class BusyPrograms {
public:
    // Starts the programs; they are busy when this returns. The writer's file (scratch) is
    // removed at once: the writer keeps it open, and it goes with the writer.
    explicit BusyPrograms(const QString &scratch)
    {
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        int started[2];
        if (length <= 0 || ::pipe2(started, O_CLOEXEC) != 0)
            return;
        self[length] = '\0';
        // Above the numbers the programs find them at, so that no move overwrites another.
        aboveChildNumbers(started[0]);
        aboveChildNumbers(started[1]);
        const QByteArray path = QFile::encodeName(scratch);
        int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file >= 0) {
            ::unlink(path.constData());
            aboveChildNumbers(file);
        }
        const QByteArray parent = QByteArray::number(qint64(::getpid()));
        for (int program = 0; program < 3; ++program) {
            const bool writer = program == 2;
            const char *part = writer ? kWriter : kLoop;
            if (writer && file < 0)
                continue;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // The pipe that tells the bench the program runs, and the writer's file, at known
            // numbers; every other descriptor of the bench is closed on exec.
            posix_spawn_file_actions_adddup2(&actions, started[1], kStartedFd);
            if (writer)
                posix_spawn_file_actions_adddup2(&actions, file, kFileFd);
            char *argv[] = {self, const_cast<char *>(part), const_cast<char *>(parent.constData()), nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0)
                m_children.push_back(pid);
            posix_spawn_file_actions_destroy(&actions);
        }
        ::close(started[1]);
        if (file >= 0)
            ::close(file);
        // One byte from each program once it runs (an end of file: one ended before).
        char byte;
        for (size_t got = 0; got < m_children.size();) {
            const ssize_t n = ::read(started[0], &byte, 1);
            if (n == 1)
                ++got;
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(started[0]);
    }
    ~BusyPrograms()
    {
        for (const pid_t pid : m_children)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_children)
            ::waitpid(pid, nullptr, 0);
    }
    BusyPrograms(const BusyPrograms &) = delete;
    BusyPrograms &operator=(const BusyPrograms &) = delete;

    // In a program BusyPrograms started: runs its part and never returns. Elsewhere: nothing.
    static void runIfAsked(int argc, char **argv)
    {
        if (argc != 3 || (std::strcmp(argv[1], kLoop) != 0 && std::strcmp(argv[1], kWriter) != 0))
            return;
        // Ends with the bench, also when the bench ends without killing it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (qint64(::getppid()) != std::strtoll(argv[2], nullptr, 10))
            _exit(0);
        const char running = 1;
        if (::write(kStartedFd, &running, 1) != 1)
            _exit(1);
        ::close(kStartedFd);
        if (std::strcmp(argv[1], kLoop) == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        std::vector<char> block(size_t(1) << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 31);
        for (;;) {
            // 64 MB into the file, from an empty file each time, synced after each megabyte.
            if (::ftruncate(kFileFd, 0) != 0 || ::lseek(kFileFd, 0, SEEK_SET) != 0)
                _exit(1);
            for (int mb = 0; mb < 64; ++mb) {
                if (::write(kFileFd, block.data(), block.size()) < 0)
                    _exit(1);
                ::fsync(kFileFd);
            }
        }
    }

private:
    static void aboveChildNumbers(int &fd)
    {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        if (moved >= 0) {
            ::close(fd);
            fd = moved;
        }
    }
    static constexpr const char *kLoop = "--busy-program=loop";
    static constexpr const char *kWriter = "--busy-program=writer";
    static constexpr int kFileFd = 3;
    static constexpr int kStartedFd = 4;
    std::vector<pid_t> m_children;
};

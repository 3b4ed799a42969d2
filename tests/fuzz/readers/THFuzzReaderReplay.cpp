// Replays a reader's fuzz corpus (tests/fuzz/readers/corpus/<reader>): every input must be read
// without fault, within a second of processor time and 64 MB of new memory. Processor time
// rather than elapsed time, so that a busy machine running many tests at once does not fail an
// input that does a bounded amount of work. Run by CTest for every corpus folder:
//
//   fuzz_reader_replay <reader> <corpus folder>

#include "THFuzzReaders.h"

#include "platform/THLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

namespace {

// A second, stretched like every wait of the tests by THALVON_TEST_TIMEOUT_SCALE (the sanitizer
// builds run several times slower).
const qint64 kTimeLimitMs = 1000 * qMax(1, qEnvironmentVariableIntValue("THALVON_TEST_TIMEOUT_SCALE"));
// 64 MiB. ThreadSanitizer keeps a shadow of every byte the program touches, and the process's peak
// memory counts it: a reading that grows by 23 MiB grows the peak by 124 MiB there, so the limit is
// eight times as wide in that build.
#if defined(__SANITIZE_THREAD__)
constexpr long kMemoryLimitKiB = 8 * 64 * 1024;
#else
constexpr long kMemoryLimitKiB = 64 * 1024;
#endif

// Processor time the whole process has used (readers may work on threads of their own).
qint64 processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <reader> <corpus folder>\n", argv[0]);
        return 2;
    }
    const THFuzzReaders::Reader *reader = THFuzzReaders::readerNamed(QString::fromLocal8Bit(argv[1]));
    if (!reader) {
        std::fprintf(stderr, "no reader named %s\n", argv[1]);
        return 2;
    }
    // Damaged inputs make the readers log a great deal; none of it is the subject here.
    THLogging::setSink([](const QString &) {});

    THFuzzReaders::prepare();

    const QDir folder(QString::fromLocal8Bit(argv[2]));
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    int inputs = 0;
    int failures = 0;
    for (const QString &name : files) {
        QFile file(folder.filePath(name));
        if (name.endsWith(QLatin1String(".md")) || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray input = file.readAll();
        ++inputs;
        const long memoryBefore = peakMemoryKiB();
        const qint64 started = processCpuMs();
        reader->read(input);
        const qint64 elapsed = processCpuMs() - started;
        const long grown = peakMemoryKiB() - memoryBefore;
        if (qEnvironmentVariableIntValue("THALVON_REPLAY_VERBOSE") == 1)
            std::printf("%s: %lld ms, %ld KiB more memory\n", qPrintable(name), elapsed, grown);
        if (elapsed > kTimeLimitMs || grown > kMemoryLimitKiB) {
            std::fprintf(stderr, "%s/%s (%lld bytes): over its limits — %lld ms, %ld KiB more memory\n", reader->name,
                         qPrintable(name), qint64(input.size()), elapsed, grown);
            ++failures;
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "the corpus %s is empty\n", argv[2]);
        return 1;
    }
    std::printf("%s: %d inputs, %d over their limits\n", reader->name, inputs, failures);
    return failures == 0 ? 0 : 1;
}

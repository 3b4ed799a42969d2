// Replays a decoder's fuzz corpus (tests/fuzz/corpus/<decoder>): every input must decode without
// fault, within a second of processor time and 64 MB of new memory, into no more samples, events
// and tank rows than the decoder's figure per byte of input allows. Processor time rather than
// elapsed time, so that a busy machine running many tests at once does not fail an input that
// does a bounded amount of work. Run by CTest for every decoder:
//
//   fuzz_corpus_replay <decoder> <corpus folder>

#include "THFuzzDecoders.h"

#include "platform/THLog.h"

#include <QCoreApplication>
#include <QDir>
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

// Processor time this thread has used, in milliseconds.
qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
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
        std::fprintf(stderr, "usage: %s <decoder> <corpus folder>\n", argv[0]);
        return 2;
    }
    const THFuzz::Decoder *decoder = THFuzz::decoderNamed(QString::fromLocal8Bit(argv[1]));
    if (!decoder) {
        std::fprintf(stderr, "no decoder named %s\n", argv[1]);
        return 2;
    }
    // Damaged inputs make the decoders log a great deal; none of it is the subject here.
    THLogging::setSink([](const QString &) {});

    const QDir folder(QString::fromLocal8Bit(argv[2]));
    const QStringList files = folder.entryList(QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "the corpus %s is empty\n", argv[2]);
        return 1;
    }
    // THALVON_REPLAY_VERBOSE=1 prints what every input decoded to.
    const bool verbose = qEnvironmentVariableIntValue("THALVON_REPLAY_VERBOSE") == 1;
    int failures = 0;
    for (const QString &name : files) {
        QFile file(folder.filePath(name));
        if (name.endsWith(QLatin1String(".md")) || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray input = file.readAll();
        const long memoryBefore = peakMemoryKiB();
        const qint64 started = threadCpuMs();
        const THDecodedDive dive = decoder->decode(input);
        const qint64 elapsed = threadCpuMs() - started;
        const long grown = peakMemoryKiB() - memoryBefore;
        const qint64 items = qint64(dive.samples.size() + dive.events.size() + dive.tanks.size());
        const qint64 allowed = qint64(decoder->outputPerByte) * std::max<qint64>(input.size(), 1);
        auto fail = [&](const char *what) {
            std::fprintf(stderr, "%s/%s (%lld bytes): %s — %lld ms, %ld KiB more memory, %lld items\n", decoder->name,
                         qPrintable(name), qint64(input.size()), what, elapsed, grown, items);
            ++failures;
        };
        if (verbose)
            std::printf("%s: result %d, %zu samples, %zu events, %zu tank rows, %lld ms\n", qPrintable(name),
                        int(dive.result), dive.samples.size(), dive.events.size(), dive.tanks.size(), elapsed);
        if (elapsed > kTimeLimitMs)
            fail("over the time limit");
        else if (grown > kMemoryLimitKiB)
            fail("over the memory limit");
        else if (items > allowed)
            fail("more output than the input can carry");
    }
    std::printf("%s: %lld inputs, %d over their limits\n", decoder->name, qint64(files.size()), failures);
    return failures == 0 ? 0 : 1;
}

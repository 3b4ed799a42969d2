// The libFuzzer entry of one reader (THALVON_FUZZ_READER names it), built with the option
// THALVON_FUZZ: each input is a whole file as the corpus replay reads it.

#include "THFuzzReaders.h"

#include "platform/THLog.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    THLogging::setSink([](const QString &) {});
    THFuzzReaders::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const THFuzzReaders::Reader *reader = THFuzzReaders::readerNamed(QStringLiteral(THALVON_FUZZ_READER));
    if (!reader)
        __builtin_trap();
    reader->read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}

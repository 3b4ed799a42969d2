// The libFuzzer entry of one decoder (THALVON_FUZZ_DECODER names it), built with the option
// THALVON_FUZZ: inputs as the corpus replay reads them (a selector byte, then the dive).

#include "THFuzzDecoders.h"

#include "platform/THLog.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    THLogging::setSink([](const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const THFuzz::Decoder *decoder = THFuzz::decoderNamed(QStringLiteral(THALVON_FUZZ_DECODER));
    if (!decoder)
        __builtin_trap();
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const THDecodedDive dive = decoder->decode(input);
    // A decoded dive never holds more than its input can carry.
    const std::size_t items = dive.samples.size() + dive.events.size() + dive.tanks.size();
    if (items > std::size_t(decoder->outputPerByte) * (size > 0 ? size : 1))
        __builtin_trap();
    return 0;
}

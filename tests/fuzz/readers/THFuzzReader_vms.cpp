// VMS rebreather XML documents: the sniffing the window does, then the dive with its rows and
// gas segments.

#include "THFuzzReaders.h"

#include "foreign/vms/THVmsDecoder.h"

namespace {

void readVms(const QByteArray &input)
{
    if (!THVmsDecoder::isVmsDocument(input))
        return;
    const std::optional<THVmsDive> dive = THVmsDecoder::decode(input);
    (void)dive;
}

}

TH_FUZZ_READER("vms", readVms);

// Suunto DM4 dive documents: one XML document per dive with its profile blobs in Base64.

#include "THFuzzReaders.h"

#include "download/THSuuntoFiles.h"

namespace {

void readDm4Document(const QByteArray &input)
{
    THSuuntoFileDive dive;
    QString error;
    THSuuntoFiles::decodeDM4Document(input, dive, &error);
}

}

TH_FUZZ_READER("dm4xml", readDm4Document);

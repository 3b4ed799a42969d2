// One dive document of a Suunto SDE archive, as the archive's entry holds it: read within the
// samples an archive may bring, then decoded into a dive. The SDE reader fuzzes the archive
// around it, where the zip's compression and checksums keep mutations from reaching the document.

#include "THFuzzReaders.h"

#include "download/THSDMDocument.h"
#include "download/THSuuntoFiles.h"

namespace {

void readSdmDocument(const QByteArray &input)
{
    THSDMDocument document;
    if (!THSDMDocument::read(input, document, nullptr))
        return;
    const THSuuntoFileDive dive = THSuuntoFiles::decodeSDM(document);
    (void)dive;
}

}

TH_FUZZ_READER("sdm", readSdmDocument);

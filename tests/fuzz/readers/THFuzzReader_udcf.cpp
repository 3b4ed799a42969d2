// UDCF files: the UDCF importer reads a whole ".udcf" file into a fresh logbook.

#include "THFuzzReaders.h"

#include "interchange/THImporter_UDCF.h"

namespace THFuzzInterchange {
// In THFuzzReader_uddf.cpp.
void importInto(const std::shared_ptr<THImporter> &importer, const QString &type, const QByteArray &input,
                const QString &suffix);
}

namespace {

void readUDCF(const QByteArray &input)
{
    THFuzzInterchange::importInto(std::make_shared<THImporter_UDCF>(), THImporter_UDCF::importerType, input,
                                  QStringLiteral(".udcf"));
}

}

TH_FUZZ_READER("udcf", readUDCF);

// The logbook's own XML files: the importer reads a whole file into a fresh logbook.

#include "THFuzzReaders.h"

#include "interchange/THImporter_ThalvonXML.h"

namespace THFuzzInterchange {
// In THFuzzReader_uddf.cpp.
void importInto(const std::shared_ptr<THImporter> &importer, const QString &type, const QByteArray &input,
                const QString &suffix);
}

namespace {

void readOwnXML(const QByteArray &input)
{
    auto importer = std::make_shared<THImporter_ThalvonXML>();
    importer->setDocuments({THFuzzReaders::inputFile(input, QStringLiteral(".xml"))});
    THFuzzInterchange::importInto(importer, THImporter_ThalvonXML::importerType, input, QStringLiteral(".xml"));
}

}

TH_FUZZ_READER("ownxml", readOwnXML);

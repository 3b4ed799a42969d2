// The maker's older XML logbook, read as its importer reads it: streamed, with the preferences,
// gear items and dives of the top level decoded one by one.

#include "THFuzzReaders.h"

#include "foreign/oldxml/THOldXmlDecoder.h"
#include "interchange/THXMLStreamReader.h"

namespace {

void readOldXml(const QByteArray &input)
{
    THXMLStreamReader reader(THFuzzReaders::inputFile(input, QStringLiteral(".xml")));
    reader.setPartNames(QStringLiteral("dive"), QStringLiteral("samples"));
    bool metric = false;
    int position = 0;
    reader.read(&THOldXmlDecoder::logbookElementAction, [&](const THXMLNode &node) {
        if (node.isIgnoringCase("prefs")) {
            metric = THOldXmlDecoder::isMetric(node);
        } else if (node.isIgnoringCase("gear")) {
            const THOldXmlGear gear = THOldXmlDecoder::gearFromNode(node);
            (void)gear;
        } else {
            const THOldXmlDive dive = THOldXmlDecoder::diveFromNode(node, metric, ++position);
            (void)dive;
        }
        return true;
    });
}

}

TH_FUZZ_READER("oldxml", readOldXml);

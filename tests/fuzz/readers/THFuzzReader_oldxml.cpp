// The maker's older XML logbook, read as its importer reads it: streamed, with the preferences,
// gear items and dives of the top level decoded one by one.

#include "THFuzzReaders.h"

#include "foreign/oldxml/THOldXmlDecoder.h"
#include "interchange/THXMLStreamReader.h"

#include <strings.h>

namespace {

void readOldXml(const QByteArray &input)
{
    THXMLStreamReader reader(THFuzzReaders::inputFile(input, QStringLiteral(".xml")));
    reader.setPartNames(QStringLiteral("dive"), QStringLiteral("samples"));
    bool metric = false;
    int position = 0;
    reader.read(
        [](const std::vector<const char *> &path) {
            if (path.size() == 1)
                return THXMLStreamReader::Action::Descend;
            const char *name = path.back();
            if (path.size() == 2
                && (strcasecmp(name, "prefs") == 0 || strcasecmp(name, "gear") == 0 || strcasecmp(name, "dive") == 0))
                return THXMLStreamReader::Action::Collect;
            return THXMLStreamReader::Action::Skip;
        },
        [&](const THXMLNode &node) {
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

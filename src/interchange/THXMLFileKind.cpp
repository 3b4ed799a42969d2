#include "THXMLFileKind.h"

#include "interchange/THCatalogueLists.h"
#include "interchange/THXMLLogbook.h"
#include "interchange/THXMLStreamReader.h"

namespace THXMLFileKinds {

THXMLFileSignature signatureOfFile(const QString &path)
{
    THXMLStreamReader reader(path);
    // The prolog and the root's start tag are usually within the first few hundred bytes.
    reader.setChunkSize(4096);
    THXMLStreamReader::Limits limits;
    limits.maxText = 64 * 1024;
    reader.setLimits(limits);
    reader.read([](const std::vector<const char *> &) { return THXMLStreamReader::Action::Stop; },
                [](const THXMLNode &) { return false; });
    THXMLFileSignature signature;
    signature.bytesRead = reader.bytesRead();
    // A refused document type or a limit hit at the root leaves nothing to tell the kind by.
    const THXMLStreamReader::Error error = reader.error();
    if (reader.rootName().isEmpty()
        || (error != THXMLStreamReader::Error::None && error != THXMLStreamReader::Error::Truncated
            && error != THXMLStreamReader::Error::Malformed))
        return signature;
    signature.parsed = true;
    signature.rootName = reader.rootName();
    signature.rootNamespaces = reader.rootNamespaces();
    signature.systemIdentifier = reader.doctypeSystemIdentifier();
    signature.hasUID = reader.hasRootAttribute("UID");
    return signature;
}

THXMLFileKind kindOfSignature(const THXMLFileSignature &signature)
{
    if (!signature.parsed)
        return THXMLFileKind::Shearwater;
    if (signature.rootNamespaces.contains(suuntoNamespace))
        return THXMLFileKind::SuuntoDM;
    const QString &id = signature.systemIdentifier;
    if (id == olderLogbookSystemIdentifier)
        return THXMLFileKind::OlderLogbook;
    if (signature.rootName.compare(QLatin1String("uddf"), Qt::CaseInsensitive) == 0)
        return THXMLFileKind::UDDF;
    if (id == THXMLLogbook::doctypeSystemIdentifier)
        return THXMLFileKind::ThalvonLogbook;
    if (id == THSitesList::doctypeSystemIdentifier)
        return THXMLFileKind::SitesList;
    if (id == THCrittersList::doctypeSystemIdentifier)
        return THXMLFileKind::CrittersList;
    if (signature.hasUID)
        return THXMLFileKind::VMS;
    return THXMLFileKind::Shearwater;
}

}

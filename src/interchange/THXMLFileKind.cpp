#include "THXMLFileKind.h"

#include "interchange/THCatalogueLists.h"
#include "interchange/THXMLLogbook.h"
#include "interchange/THXMLStreamReader.h"
#include "platform/THLocalization.h"

#include <cstring>

namespace THXMLFileKinds {

namespace {

// The kind the root's start tag names, before any child is read.
THXMLFileKind kindOfStart(const THXMLFileSignature &signature)
{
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
    return THXMLFileKind::Unrecognised;
}

}

THXMLFileSignature signatureOfFile(const QString &path)
{
    THXMLStreamReader reader(path);
    // The prolog and the root's start tag are usually within the first few hundred bytes.
    reader.setChunkSize(4096);
    reader.setMaxBytes(headBytes);
    THXMLStreamReader::Limits limits;
    limits.maxText = 64 * 1024;
    reader.setLimits(limits);
    THXMLFileSignature signature;
    auto fillStart = [&signature, &reader] {
        signature.rootName = reader.rootName();
        signature.rootNamespaces = reader.rootNamespaces();
        signature.systemIdentifier = reader.doctypeSystemIdentifier();
        signature.hasUID = reader.hasRootAttribute("UID");
    };
    reader.read(
        [&](const std::vector<const char *> &elements) {
            if (elements.size() == 1) {
                // The root: its start names the kind, or its children are looked through.
                fillStart();
                return kindOfStart(signature) == THXMLFileKind::Unrecognised ? THXMLStreamReader::Action::Descend
                                                                             : THXMLStreamReader::Action::Stop;
            }
            if (std::strcmp(elements.back(), "diveLog") == 0) {
                signature.hasDiveLog = true;
                return THXMLStreamReader::Action::Stop;
            }
            return THXMLStreamReader::Action::Skip;
        },
        [](const THXMLNode &) { return false; });
    signature.bytesRead = reader.bytesRead();
    // A refused document type or a limit hit at the root leaves nothing to tell the kind by.
    const THXMLStreamReader::Error error = reader.error();
    const bool rootRead = !reader.rootName().isEmpty() && !signature.rootName.isEmpty();
    if (!rootRead
        || (!signature.hasDiveLog && kindOfStart(signature) != THXMLFileKind::Unrecognised
            && error != THXMLStreamReader::Error::None && error != THXMLStreamReader::Error::Truncated
            && error != THXMLStreamReader::Error::Malformed)) {
        THXMLFileSignature none;
        none.bytesRead = signature.bytesRead;
        // A file that could not be read or was refused says why; one with no XML in it is told by
        // the caller.
        if (error == THXMLStreamReader::Error::Open || error == THXMLStreamReader::Error::InternalSubset
            || error == THXMLStreamReader::Error::Markup)
            none.failure = reader.errorMessage();
        return none;
    }
    signature.parsed = true;
    return signature;
}

THXMLFileKind kindOfSignature(const THXMLFileSignature &signature)
{
    if (!signature.parsed)
        return THXMLFileKind::Unrecognised;
    const THXMLFileKind kind = kindOfStart(signature);
    if (kind != THXMLFileKind::Unrecognised)
        return kind;
    return signature.hasDiveLog ? THXMLFileKind::Shearwater : THXMLFileKind::Unrecognised;
}

QString reasonUnrecognised(const THXMLFileSignature &signature)
{
    if (!signature.parsed)
        return signature.failure.isEmpty() ? THLocalized(QStringLiteral("XMLKindNotXML")) : signature.failure;
    // A logbook of our own that lost its document type line says so: it is the likely mistake.
    if (signature.systemIdentifier.isEmpty() && signature.rootName == QLatin1String(THXMLLogbook::rootElement))
        return THLocalized(QStringLiteral("XMLKindNoDoctype")).arg(signature.rootName);
    return THLocalized(QStringLiteral("XMLKindUnknown"))
        .arg(signature.rootName, signature.systemIdentifier.isEmpty()
                                     ? THLocalized(QStringLiteral("XMLKindNoDocumentType"))
                                     : signature.systemIdentifier);
}
}

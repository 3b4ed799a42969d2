/*
 * Streams XML files into plain lists of entries. Each reader gives THXMLStreamReader two
 * callbacks: the first sees the path of element names and decides whether to collect, enter or
 * skip an element, the second turns each collected node into an entry. finish then maps the
 * reader's error to a Result. The sites and critters readers share readElements and append
 * straight to the caller's list, while the KML reader gathers its placemarks first and hands them
 * over only after a complete read.
 */
#include "THCatalogueListReader.h"

#include "interchange/THCatalogueLists.h"
#include "interchange/THXMLStreamReader.h"

#include <cmath>
#include <cstring>

namespace THCatalogueListReader {

namespace {

using Action = THXMLStreamReader::Action;

// The lists are small; a part or text larger than these is not one of ours.
THXMLStreamReader::Limits listLimits()
{
    THXMLStreamReader::Limits limits;
    limits.maxPartBytes = qint64(1) << 20;
    limits.maxChildren = 10000;
    return limits;
}

Result finish(const THXMLStreamReader &reader)
{
    switch (reader.error()) {
    case THXMLStreamReader::Error::None:
        return {};
    case THXMLStreamReader::Error::Open:
        return {Status::Unreadable, reader.errorMessage()};
    default:
        return {Status::Invalid, reader.errorMessage()};
    }
}

// Collects every element named element whose parent is named parent.
Result readElements(const QString &path, const char *parent, const char *element,
                    const std::function<void(const THXMLNode &)> &take)
{
    THXMLStreamReader reader(path);
    reader.setLimits(listLimits());
    reader.setPartNames(QString::fromLatin1(element), QStringLiteral("child elements"));
    reader.read(
        [parent, element](const std::vector<const char *> &names) {
            // The root has no parent to compare, hence n >= 2. Elements that do not match are
            // entered, so a matching pair is found at any depth; a well-formed file without one
            // ends as Read with nothing taken.
            const size_t n = names.size();
            if (n >= 2 && !std::strcmp(names[n - 1], element) && !std::strcmp(names[n - 2], parent))
                return Action::Collect;
            return Action::Descend;
        },
        [&take](const THXMLNode &node) {
            take(node);
            return true;
        });
    return finish(reader);
}

bool finiteNumber(const QString &text, double *value)
{
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    return true;
}

}

double numberFromText(const QString &text)
{
    double value = 0;
    return finiteNumber(text, &value) ? value : 0;
}

Result readSitesList(const QString &path, QList<THSitesListEntry> *sites)
{
    // Entries are appended while the file is being read, so those ahead of a later error stay in
    // the list, and only the status tells that it is incomplete.
    return readElements(path, THSitesList::rootElement, THSitesList::siteElement, [sites](const THXMLNode &node) {
        THSitesListEntry entry;
        entry.country = node.textAt("country");
        entry.location = node.textAt("location");
        entry.name = node.textAt("name");
        entry.bodyOfWater = node.textAt("bodyOfWater");
        entry.waterType = node.textAt("waterType");
        entry.difficulty = node.textAt("difficulty");
        entry.latitude = numberFromText(node.textAt("latitude"));
        entry.longitude = numberFromText(node.textAt("longitude"));
        sites->append(entry);
    });
}

Result readCrittersList(const QString &path, QList<THCrittersListEntry> *critters)
{
    return readElements(path, THCrittersList::rootElement, THCrittersList::critterElement,
                        [critters](const THXMLNode &node) {
                            THCrittersListEntry entry;
                            // Missing and empty names and species are the same: an empty text.
                            entry.name = node.textAt("name");
                            if (entry.name.isNull())
                                entry.name = QLatin1String("");
                            entry.species = node.textAt("species");
                            if (entry.species.isNull())
                                entry.species = QLatin1String("");
                            entry.size = numberFromText(node.textAt("size"));
                            entry.category = node.textAt("category");
                            critters->append(entry);
                        });
}

Result readKMLPlacemarks(const QString &path, QList<THKMLPlacemark> *placemarks)
{
    QList<THKMLPlacemark> inFolders;
    QList<THKMLPlacemark> inDocument;
    int documents = 0;
    THXMLStreamReader reader(path);
    reader.setLimits(listLimits());
    reader.setPartNames(QStringLiteral("Placemark"), QStringLiteral("child elements"));
    bool inFolder = false;
    reader.read(
        [&](const std::vector<const char *> &names) {
            const size_t n = names.size();
            if (n == 1)
                return Action::Descend;
            // The counter is reached only for an element named Document: the first one finds 0 and
            // is entered, the second finds 1 and is skipped with all it holds.
            if (n == 2) {
                // Only the root's first Document is read.
                if (std::strcmp(names[1], "Document") != 0 || documents++ > 0)
                    return Action::Skip;
                return Action::Descend;
            }
            // A Folder is entered at depth 3 only; one inside another Folder has n == 4 and is
            // skipped. A Placemark with n == 4 therefore lies in a Folder directly below the
            // Document.
            if (n == 3 && !std::strcmp(names[2], "Folder"))
                return Action::Descend;
            if (!std::strcmp(names[n - 1], "Placemark") && (n == 3 || n == 4)) {
                // Kept for the second callback, which gets the node but not its path. It relies on
                // that callback running before the next Placemark is classified.
                inFolder = n == 4;
                return Action::Collect;
            }
            return Action::Skip;
        },
        [&](const THXMLNode &node) {
            THKMLPlacemark placemark;
            placemark.name = node.textAt("name");
            if (const THXMLNode *point = node.child("Point")) {
                // The text 8.5,47.25,400 gives longitude 8.5 and latitude 47.25, and the third
                // part is ignored. If either number fails, the placemark is still listed, but
                // without a position.
                const QStringList parts = point->textAt("coordinates").trimmed().split(QLatin1Char(','));
                double longitude = 0, latitude = 0;
                if (parts.size() >= 2 && finiteNumber(parts.at(0), &longitude)
                    && finiteNumber(parts.at(1), &latitude)) {
                    placemark.hasPosition = true;
                    placemark.longitude = longitude;
                    placemark.latitude = latitude;
                }
            }
            (inFolder ? inFolders : inDocument).append(placemark);
            return true;
        });
    const Result result = finish(reader);
    // The caller's list is replaced, not added to, and after an error it keeps what it held.
    if (result.status == Status::Read)
        *placemarks = inFolders + inDocument;
    return result;
}

}

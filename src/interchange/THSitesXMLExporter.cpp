/*
 * Turns a list of dive sites into an XML document, either in memory or in a file on disk. Both
 * ways go through the same internal writer, so their content is the same for the same list. That
 * writer keeps the order it is given: a caller who wants the listed order passes the sites through
 * the sorting function first. Text content is filtered for characters XML cannot hold just before
 * it is written. The site pointers are used without a null check, so a list must hold none.
 */
#include "THSitesXMLExporter.h"

#include "THCatalogueLists.h"

#include "model/THDiveSite.h"
#include "platform/THLog.h"
#include "model/THEntityKeys.h"

#include <QBuffer>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>

namespace THSitesXMLExporter {

namespace {

// Absent values come first, then plain (case-sensitive) text order.
int compareValues(const QVariant &a, const QVariant &b)
{
    // Two absent values count as equal, so the sort moves on to its next key.
    const bool aAbsent = !a.isValid() || a.isNull();
    const bool bAbsent = !b.isValid() || b.isNull();
    if (aAbsent || bAbsent)
        return aAbsent == bAbsent ? 0 : (aAbsent ? -1 : 1);
    return a.toString().compare(b.toString(), Qt::CaseSensitive);
}

// Surrogates fall between the ranges, so a lone UTF-16 half fails here.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// An element with text only; an empty text still gives a start and an end tag.
void writeTextElement(QXmlStreamWriter &xml, const QString &name, const QString &text)
{
    xml.writeStartElement(name);
    xml.writeCharacters(xmlSafeText(text));
    xml.writeEndElement();
}

void writeDocument(QIODevice *device, const QList<THDiveSite *> &sites)
{
    QXmlStreamWriter xml(device);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeDTD(QStringLiteral("<!DOCTYPE %1 SYSTEM \"%2\">")
                     .arg(QLatin1String(THSitesList::rootElement), THSitesList::doctypeSystemIdentifier));
    xml.writeStartElement(QLatin1String(THSitesList::rootElement));
    writeTextElement(xml, QStringLiteral("schema"), QLatin1String(schemaVersion));
    for (THDiveSite *site : sites) {
        xml.writeStartElement(QLatin1String(THSitesList::siteElement));
        // These elements are named as the site's keys.
        for (const QString &key : {THDiveSiteKeys::country, THDiveSiteKeys::location, THDiveSiteKeys::name,
                                   THDiveSiteKeys::bodyOfWater, THDiveSiteKeys::waterType, THDiveSiteKeys::difficulty})
            writeTextElement(xml, key, site->valueForKey(key).toString());
        writeTextElement(xml, QStringLiteral("latitude"), site->displayLatitude());
        writeTextElement(xml, QStringLiteral("longitude"), site->displayLongitude());
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
}

}

QList<THDiveSite *> sortedSites(QList<THDiveSite *> sites)
{
    // Stable, so sites equal in all three keys keep the order they came in.
    std::stable_sort(sites.begin(), sites.end(), [](const THDiveSite *a, const THDiveSite *b) {
        for (const QString &key : {THDiveSiteKeys::country, THDiveSiteKeys::location, THDiveSiteKeys::name}) {
            const int order = compareValues(a->valueForKey(key), b->valueForKey(key));
            if (order != 0)
                return order < 0;
        }
        return false;
    });
    return sites;
}

QString xmlSafeText(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair encodes a code point from 0x10000 to 0x10FFFF, all allowed in XML, so both
        // halves are copied unchecked; the extra increment skips the low half. U+1F600, stored as
        // D83D DE00, is kept whole, while D83D alone is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe += c;
            safe += text.at(++i);
            continue;
        }
        if (!c.isSurrogate() && isXmlChar(c.unicode()))
            safe += c;
    }
    return safe;
}

QByteArray documentForSites(const QList<THDiveSite *> &sites)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    writeDocument(&buffer, sites);
    return data;
}

bool writeSites(const QList<THDiveSite *> &sites, const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        THLog(QStringLiteral("[Sites] Error writing %1: %2").arg(path, file.errorString()));
        return false;
    }
    writeDocument(&file, sites);
    // The target is replaced only by commit(); returning before it discards the temporary file.
    // The error is checked first, so a failed write never reaches the commit.
    if (file.error() != QFileDevice::NoError || !file.commit()) {
        if (error)
            *error = file.errorString();
        THLog(QStringLiteral("[Sites] Error writing %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

}

/*
 * Turns gear items and dive sites into UTF-8 text held in memory; writing it to disk is left to
 * the caller. Values are read from the managed objects by key, then pass through small helpers
 * that format or escape them for the target. Neither export sorts its input, so a caller that
 * wants the sites ordered passes them through sortedSites first.
 */
#include "THCatalogueExport.h"

#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "model/THGearItem.h"
#include "util/THUtilities.h"

#include <algorithm>

namespace THCatalogueExport {

namespace {

QString text(const THManagedObject *object, const QString &key)
{
    return object->valueForKey(key).toString();
}

// The value 5" hose becomes "5"" hose". Commas and line breaks stay as they are, since the
// surrounding quotes keep them within one field.
QString quoted(const QString &value)
{
    QString doubled = value;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QString number(const THManagedObject *object, const QString &key)
{
    // asprintf ignores the locale, so the decimal sign is a point. A decimal comma would split
    // this unquoted number over two columns.
    return QString::asprintf("%.2f", object->valueForKey(key).toDouble());
}

QString date(const QVariant &value)
{
    return value.isValid() && !value.isNull() ? THUtilities::stringFromDate(value.toDateTime()) : QString();
}

// The text without the characters an XML 1.0 document cannot hold (control characters other than
// tab, line feed and carriage return; lone surrogates; U+FFFE and U+FFFF).
QString xmlCharacters(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Both halves of a valid pair are copied together and the index moves past the second;
        // tested singly, each half would be dropped as a surrogate.
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(value.at(++i));
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed =
            (u >= 0x20 || u == 0x9 || u == 0xA || u == 0xD) && !c.isSurrogate() && u != 0xFFFE && u != 0xFFFF;
        if (allowed)
            out.append(c);
    }
    return out;
}

// Returns a negative, zero or positive order. With only a missing the result is 0 - 1 = -1, so a
// comes first; with both missing it is 0 and the next key decides. Present texts compare by code
// unit, so "Zebra" sorts before "apple".
int compareTexts(const QVariant &a, const QVariant &b)
{
    const bool aMissing = a.isNull() || !a.isValid();
    const bool bMissing = b.isNull() || !b.isValid();
    if (aMissing || bMissing)
        return int(bMissing) - int(aMissing);
    return a.toString().compare(b.toString());
}

}

QByteArray gearCSV(const QList<THGearItem *> &items)
{
    QString out = QStringLiteral("Manufacturer, Name, Type, Serial, Weight, Purchase Date, Purchase Price, Shop, "
                                 "Warranty, Last Service\n");
    for (const THGearItem *item : items) {
        out += quoted(text(item, THGearItemKeys::manufacturer));
        out += QLatin1String(", ") + quoted(text(item, THGearItemKeys::name));
        out += QLatin1String(", ") + quoted(text(item, THGearItemKeys::type));
        out += QLatin1String(", ") + quoted(text(item, THGearItemKeys::serial));
        // Numbers are written without quotes, unlike the texts and dates around them.
        out += QLatin1String(", ") + number(item, THGearItemKeys::weight);
        out += QLatin1String(", ") + quoted(date(item->valueForKey(THGearItemKeys::datePurchase)));
        out += QLatin1String(", ") + number(item, THGearItemKeys::price);
        out += QLatin1String(", ") + quoted(text(item, THGearItemKeys::purchasedFrom));
        out += QLatin1String(", ") + quoted(text(item, THGearItemKeys::warranty));
        // An item without a valid last service date still gets an empty quoted field, which keeps
        // the row at ten columns.
        const QDateTime last = item->lastService();
        out += QLatin1String(", ") + quoted(last.isValid() ? THUtilities::stringFromDate(last) : QString());
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}

// The list is taken by value, so the caller's own order is untouched.
QList<THDiveSite *> sortedSites(QList<THDiveSite *> sites)
{
    // The first key that differs decides. Sites equal in all three keys must compare as false both
    // ways, as std::stable_sort requires, and they keep their incoming order.
    std::stable_sort(sites.begin(), sites.end(), [](const THDiveSite *a, const THDiveSite *b) {
        for (const QString &key : {THDiveSiteKeys::country, THDiveSiteKeys::location, THDiveSiteKeys::name}) {
            const int order = compareTexts(a->valueForKey(key), b->valueForKey(key));
            if (order != 0)
                return order < 0;
        }
        return false;
    });
    return sites;
}

QByteArray sitesKML(const QList<THDiveSite *> &sites)
{
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                                 "  <Document>\n"
                                 "    <name>Thalvon</name>\n"
                                 "    <Folder>\n"
                                 "    <name>All Sites</name>\n");
    for (const THDiveSite *site : sites) {
        QString name = xmlCharacters(text(site, THDiveSiteKeys::name));
        // The ampersand has to go first: replaced later, it would turn the "&lt;" made for a "<"
        // into "&amp;lt;".
        name.replace(QLatin1Char('&'), QLatin1String("&amp;"));
        name.replace(QLatin1Char('<'), QLatin1String("&lt;"));
        name.replace(QLatin1Char('>'), QLatin1String("&gt;"));
        QString description;
        const QString notes = xmlCharacters(text(site, THDiveSiteKeys::notes));
        if (!notes.isEmpty()) {
            // "]]>" would end the section early: it is split over two sections.
            QString inside = notes;
            // Notes of a]]>b come out as <![CDATA[a]]]]><![CDATA[>b]]>, which a parser joins back
            // into the same text. Entities are not decoded inside CDATA, so the notes need no
            // other escaping.
            inside.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
            description = QStringLiteral("<![CDATA[") + inside + QStringLiteral("]]>");
        }
        out += QStringLiteral("      <Placemark>\n");
        out += QStringLiteral("        <name>%1</name>\n").arg(name);
        out += QStringLiteral("        <description>%1</description>\n").arg(description);
        out += QStringLiteral("        <Point>\n");
        // KML puts longitude before latitude. Both are formatted without the locale, because a
        // decimal comma would read as the separator between them.
        out += QStringLiteral("          <coordinates>%1,%2</coordinates>\n")
                   .arg(QString::asprintf("%.6f", site->valueForKey(THDiveSiteKeys::gpsLon).toDouble()),
                        QString::asprintf("%.6f", site->valueForKey(THDiveSiteKeys::gpsLat).toDouble()));
        out += QStringLiteral("        </Point>\n");
        out += QStringLiteral("      </Placemark>\n");
    }
    out += QStringLiteral("    </Folder>\n  </Document>\n</kml>\n");
    return out.toUtf8();
}

}

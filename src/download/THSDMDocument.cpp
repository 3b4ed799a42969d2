#include "THSDMDocument.h"

#include "download/THSmallXMLDocument.h"

#include <algorithm>
#include <cstring>

QString THSDMSample::value(const QString &name) const
{
    if (name == QLatin1String("SAMPLETIME"))
        return sampleTime;
    if (name == QLatin1String("DEPTH"))
        return depth;
    if (name == QLatin1String("PRESSURE"))
        return pressure;
    if (name == QLatin1String("TEMPERATURE"))
        return temperature;
    if (name == QLatin1String("BOOKMARK"))
        return bookmark;
    if (name == QLatin1String("BOOKMARKTYPE"))
        return bookmarkType;
    return QString();
}

namespace {

// The field of a sample that an element of that name fills; null for the others.
QString *sampleField(THSDMSample &sample, const char *name, bool *seen)
{
    static const char *const names[] = {"SAMPLETIME", "DEPTH", "PRESSURE", "TEMPERATURE", "BOOKMARK", "BOOKMARKTYPE"};
    QString *const fields[] = {&sample.sampleTime,  &sample.depth,    &sample.pressure,
                               &sample.temperature, &sample.bookmark, &sample.bookmarkType};
    for (int i = 0; i < 6; ++i) {
        if (std::strcmp(name, names[i]) == 0) {
            // Only the first element of a name counts.
            if (seen[i])
                return nullptr;
            seen[i] = true;
            return fields[i];
        }
    }
    return nullptr;
}

// The positive whole number an element of the header holds (the first of that name before the
// first sample, its text as written), 0 when absent or not a plain number.
qint64 headerNumber(QByteArrayView header, QByteArrayView name)
{
    const QByteArray open = QByteArray("<") + name.toByteArray() + '>';
    const qsizetype at = header.indexOf(open);
    if (at < 0)
        return 0;
    QByteArrayView text = header.sliced(at + open.size());
    const qsizetype end = text.indexOf('<');
    if (end < 0)
        return 0;
    text = text.first(end).trimmed();
    if (text.isEmpty() || text.size() > 9)
        return 0;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

}

int THSDMDocument::samplesHeaderAllows(const QByteArray &bytes, int maxSamples)
{
    const qsizetype first = bytes.indexOf("<SAMPLE>");
    const QByteArrayView header = QByteArrayView(bytes).first(first < 0 ? bytes.size() : first);
    // A dive computer records one sample per interval of the dive, and Dive Manager adds a few at
    // the surface (a Vyper's dive of 1890 s at 30 s holds 65): four times the larger of the two
    // counts, and a hundred more, leave room for any real dive and none for one of thousands of
    // times its header's.
    const qint64 count = headerNumber(header, "SAMPLECNT");
    const qint64 interval = headerNumber(header, "SAMPLEINTERVAL");
    const qint64 duration = headerNumber(header, "DIVETIMESEC");
    const qint64 timed = interval > 0 && duration > 0 ? duration / interval + 1 : 0;
    const qint64 given = std::max(count, timed);
    if (given <= 0)
        return maxSamples;
    return int(std::min<qint64>(given * 4 + 100, maxSamples));
}

bool THSDMDocument::read(const QByteArray &bytes, THSDMDocument &document, QString *error, int maxSamples)
{
    document = THSDMDocument();
    // The samples are counted in the text first: a document past the bound is refused before it
    // is parsed at all (one in a wide encoding is held to the bound as it is read, below).
    const qsizetype counted = bytes.count("<SAMPLE>");
    if (counted > maxSamples) {
        if (error)
            *error = QStringLiteral("The dive has more than %1 samples.").arg(maxSamples);
        return false;
    }
    // The samples' list is made once at its size rather than grown and copied sample by sample.
    document.samples.reserve(counted);
    pugi::xml_document xml;
    if (!THSmallXMLDocument::load(bytes, xml, error))
        return false;
    const pugi::xml_node message = xml.document_element().child("MSG");
    if (!message) {
        if (error)
            *error = QStringLiteral("The document holds no dive (no MSG element).");
        return false;
    }
    for (const pugi::xml_node &element : message.children()) {
        if (element.type() != pugi::node_element)
            continue;
        if (std::strcmp(element.name(), "SAMPLE") == 0) {
            if (document.samples.size() >= maxSamples) {
                if (error)
                    *error = QStringLiteral("The dive has more than %1 samples.").arg(maxSamples);
                return false;
            }
            THSDMSample sample;
            bool seen[6] = {};
            for (const pugi::xml_node &field : element.children()) {
                if (field.type() != pugi::node_element)
                    continue;
                if (QString *value = sampleField(sample, field.name(), seen))
                    *value = THSmallXMLDocument::firstChildText(field);
            }
            document.samples.append(std::move(sample));
            continue;
        }
        const QString name = QString::fromUtf8(element.name());
        if (!document.fields.contains(name))
            document.fields.insert(name, THSmallXMLDocument::firstChildText(element));
    }
    return true;
}

#include "THSDMDocument.h"

#include "download/THSmallXMLDocument.h"

bool THSDMDocument::read(const QByteArray &bytes, THSDMDocument &document, QString *error, int maxSamples)
{
    document = THSDMDocument();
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
        const QString name = QString::fromUtf8(element.name());
        if (name == QLatin1String("SAMPLE")) {
            if (document.samples.size() >= maxSamples) {
                if (error)
                    *error = QStringLiteral("The dive has more than %1 samples.").arg(maxSamples);
                return false;
            }
            QHash<QString, QString> sample;
            for (const pugi::xml_node &field : element.children()) {
                const QString fieldName = QString::fromUtf8(field.name());
                if (field.type() == pugi::node_element && !sample.contains(fieldName))
                    sample.insert(fieldName, THSmallXMLDocument::firstChildText(field));
            }
            document.samples.append(sample);
            continue;
        }
        if (!document.fields.contains(name))
            document.fields.insert(name, THSmallXMLDocument::firstChildText(element));
    }
    return true;
}

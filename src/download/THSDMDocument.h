#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// One dive file of a Suunto SDE archive (the SDM dive format), as text: the fields are the child
// elements of MSG, read by name (the first element of each name, its first child's text; an
// element without text reads as a null text, a missing one is absent); every SAMPLE element
// gives one sample's fields the same way. The values are read as the decoder needs them.
struct THSDMDocument {
    QHash<QString, QString> fields;
    QList<QHash<QString, QString>> samples;

    // The first element's text, null when absent or empty.
    QString value(const QString &name) const { return fields.value(name); }
    bool has(const QString &name) const { return fields.contains(name); }

    // Reads a document (see THSmallXMLDocument for the encoding and safety). False with *error
    // set when it is not XML, has no MSG element, or holds more than maxSamples samples.
    static bool read(const QByteArray &bytes, THSDMDocument &document, QString *error, int maxSamples = 100000);
};

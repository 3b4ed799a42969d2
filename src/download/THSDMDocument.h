#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// One SAMPLE element of an SDM dive file: the texts of the fields the decoder reads (the first
// element of each name); null when the sample has no such element or it has no text.
struct THSDMSample {
    QString sampleTime, depth, pressure, temperature, bookmark, bookmarkType;

    // The field of that element name ("SAMPLETIME" ...), null for any other name.
    QString value(const QString &name) const;
};
Q_DECLARE_TYPEINFO(THSDMSample, Q_RELOCATABLE_TYPE);

// One dive file of a Suunto SDE archive (the SDM dive format), as text: the fields are the child
// elements of MSG, read by name (the first element of each name, its first child's text; an
// element without text reads as a null text, a missing one is absent); every SAMPLE element
// gives one sample's fields the same way. The values are read as the decoder needs them.
struct THSDMDocument {
    QHash<QString, QString> fields;
    // Kept lean: a dive may hold tens of thousands of samples.
    QList<THSDMSample> samples;

    // The first element's text, null when absent or empty.
    QString value(const QString &name) const { return fields.value(name); }
    bool has(const QString &name) const { return fields.contains(name); }

    // Reads a document (see THSmallXMLDocument for the encoding and safety). False with *error
    // set when it is not XML, has no MSG element, or holds more than maxSamples samples.
    static bool read(const QByteArray &bytes, THSDMDocument &document, QString *error, int maxSamples = 100000);

    // How many samples the dive's own header allows, read from the text before its first SAMPLE
    // element without parsing it: SAMPLECNT and DIVETIMESEC / SAMPLEINTERVAL, with a wide margin
    // for surface and bookmark samples, never more than maxSamples; maxSamples when the header
    // gives neither.
    static int samplesHeaderAllows(const QByteArray &bytes, int maxSamples = 100000);
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Writes binary property lists for tests: objects in the order added (the first is the top),
// references by that order, four-byte offsets and two-byte references.
namespace THPlistTest {

class BinaryList {
public:
    // Objects; each answers its index.
    int array(const QList<int> &references);
    int dictionary(const QList<std::pair<int, int>> &keyValueReferences);
    int string(const QString &text); // ASCII
    int data(const QByteArray &bytes);
    int real(double value);
    int raw(const QByteArray &object);

    QByteArray bytes() const;

    // A list of raw objects, the first the top.
    static QByteArray withObjects(const QList<QByteArray> &objects);
    // An array of data items.
    static QByteArray dataArray(const QList<QByteArray> &items);
    // The keyed archive of a location: "$objects" = ["$null", {latitude, longitude}].
    static QByteArray keyedLocation(double latitude, double longitude);

private:
    static QByteArray marker(int type, qsizetype count);
    QList<QByteArray> m_objects;
};

// Little-endian float items as DiveMate's profile blobs hold them, with `lead` bytes before the
// float.
QByteArray floatItem(float value, int lead = 0);

}

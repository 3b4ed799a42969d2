#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// Reads property lists, Apple's format of other programs' stored values, in both encodings: the
// binary one ("bplist00") and the XML one. Values become QVariant: dictionaries QVariantMap,
// arrays (and sets) QVariantList, data QByteArray, strings QString, integers qint64 (unsigned
// beyond that range as quint64), reals double, booleans bool, dates QDateTime (UTC), archive
// references THPropertyList::Uid.
//
// The bytes come from outside: every offset, count and size is checked against the data before
// it is read, the number of objects and the nesting are capped, an object that contains itself
// is refused, and an object referred to many times is read once. XML lists are read without a
// DTD or entities of their own.
namespace THPropertyList {

struct Uid {
    quint64 value = 0;
};

// The largest list read, the most objects of a binary list, and the deepest nesting.
inline constexpr qsizetype kMaximumSize = 64 * 1024 * 1024;
inline constexpr quint64 kMaximumObjects = 1'000'000;
inline constexpr int kMaximumDepth = 128;

// The value at the top of the list; nothing (with *error) when the data is not a property list
// within the limits.
std::optional<QVariant> read(const QByteArray &data, QString *error = nullptr);

}

Q_DECLARE_METATYPE(THPropertyList::Uid)

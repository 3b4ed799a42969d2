#pragma once

#include <QString>
#include <QVariant>

// The stored types of attributes. Values travel as QVariant with one canonical type per
// attribute type (see THAttributeDescription::canonicalValue); an absent value (nil) is an
// invalid QVariant and is stored as NULL, distinct from 0, "" or an empty blob.
enum class THAttributeType {
    Integer16, // int, range -32768..32767
    Integer32, // int
    Integer64, // qlonglong
    Double, // double
    Float, // float
    Boolean, // bool
    String, // QString
    Date, // QDateTime (UTC, millisecond precision)
    Binary, // QByteArray
};

// One stored attribute of an entity: its name, type, whether it may be absent, the value a new
// object starts with, and whether it is a large blob loaded on first access instead of with the
// rest of the row. Built with the fluent setters:
//   THAttributeDescription("samples", THAttributeType::Binary).setLazy(true)
class THAttributeDescription {
public:
    THAttributeDescription() = default;
    THAttributeDescription(QString name, THAttributeType type);

    const QString &name() const { return m_name; }
    THAttributeType attributeType() const { return m_type; }

    // Optional attributes may be absent when saved (the default). A non-optional attribute
    // absent at save makes the save fail with THStoreErrorMissingValue.
    bool isOptional() const { return m_optional; }
    THAttributeDescription &setOptional(bool optional);

    // The value an inserted object starts with; absent unless set.
    const QVariant &defaultValue() const { return m_default; }
    THAttributeDescription &setDefaultValue(const QVariant &value);

    // Lazy attributes are left out of fetches and read with one query on first access.
    bool isLazy() const { return m_lazy; }
    THAttributeDescription &setLazy(bool lazy);

    // Converts value to this attribute's canonical type. Absent (an invalid QVariant, a null
    // QString or QByteArray, an invalid QDateTime, NaN) stays absent and is accepted. Numbers convert between the
    // numeric types (integers must be whole and in range); texts, dates and blobs must already be of their type. *ok is
    // false when the value does not fit; the result is then absent.
    QVariant canonicalValue(const QVariant &value, bool *ok) const;

    static QString typeName(THAttributeType type);

private:
    QString m_name;
    THAttributeType m_type = THAttributeType::String;
    bool m_optional = true;
    bool m_lazy = false;
    QVariant m_default;
};

#pragma once

#include "THManagedObjectModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

// One object's part of a recorded save, named by entity and `uuid` rather than by the store's
// keys, so that it means the same in every copy of the logbook:
// - an insert holds every attribute and every to-one link (by the target's uuid, empty for
//   none), and the members of its many-to-many relationships;
// - an update holds the attributes and to-one links that changed, with their new values, and
//   the many-to-many members added and removed;
// - a deletion holds only the object's name.
// Large lazy attributes of a local save are listed in `deferred` instead of being copied: their
// value is read from the store when the record is published.
struct THChangeRecord {
    enum class Kind : quint8 { Insert = 1, Update = 2, Delete = 3 };
    struct Member {
        QString relationship;
        QString uuid;
        bool added = true;
    };

    Kind kind = Kind::Insert;
    QString entity;
    QString uuid;
    std::vector<std::pair<QString, QVariant>> attributes;
    QStringList deferred;
    std::vector<std::pair<QString, QString>> toOne;
    std::vector<Member> toMany;

    // A compact binary form (little-endian lengths, UTF-8 texts, typed values).
    QByteArray encode() const;
    // Reads a record written by encode from bytes that may come from outside: every length is
    // checked against what is left, and every name and value against the model (entity,
    // attribute and its type, relationship and its kind, uuids of sane length). False with *why
    // when anything does not fit; *record is then unusable.
    static bool decode(const QByteArray &bytes, const THManagedObjectModel &model, THChangeRecord *record,
                       QString *why);

    bool operator==(const THChangeRecord &other) const;
};

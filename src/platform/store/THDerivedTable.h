#pragma once

#include "THAttributeDescription.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

class THEntityDescription;
class THManagedObject;

// Values computed from an object's stored data and from objects related to it, kept in the
// store file beside the object's row, so that lists and summaries over thousands of objects read
// them with SQL instead of computing each one (a dive's consumption needs its whole profile
// decoded). Declared on the owner's entity (THEntityDescription::addDerivedTable); the store
// keeps them right:
//
// - every write of an input (a row of an input entity written, inserted or deleted, in one of
//   the declared keys) drops the values of the owners it reaches through the declared path, in
//   the same transaction as the write, whatever context or connection writes it;
// - a context's save computes the values of the owners it holds in memory whose inputs it
//   changed (through `compute`) and writes them in the same transaction; owners reached only
//   through a to-many path (a tank used by many dives) are dropped and computed later; an owner
//   an undo brings back after its deletion was saved gets the values the store held for it
//   then, when every input is still what they were computed from (and no other writer has
//   written inputs since the context first used the store);
// - values missing from the table (an older file, an owner reached through a to-many path) are
//   computed by whoever reads them (THSQLiteStore::writeDerivedValues guards against writing
//   values computed from inputs that changed meanwhile).
//
// The table is "ZV_<name>_<version>": raising the version drops every value kept by the older
// computation (its table is removed when a writer meets it).
struct THDerivedTableDescription {
    struct Column {
        QString name; // an identifier
        THAttributeType type = THAttributeType::Double;
    };
    struct Input {
        QString entity; // the entity whose rows the values read
        QStringList keys; // its attributes and to-one relationships read; empty: any
        // The relationships from that entity to the owner, in order (empty for the owner
        // itself). A to-many step may be taken only where its inverse is to-one.
        QStringList path;
    };

    QString name; // an identifier
    int version = 1;
    std::vector<Column> columns;
    std::vector<Input> inputs;
    // The owner's values in column order, from the object as its context holds it; nothing when
    // they cannot be computed now (they are then computed when next read).
    std::function<std::optional<QVariantList>(const THManagedObject *owner)> compute;

    QString table() const { return QStringLiteral("ZV_%1_%2").arg(name).arg(version); }
    // A column's name in that table (beside "Z_PK", the owner's key).
    static QString columnName(const Column &column) { return QStringLiteral("Z") + column.name; }
};

// One declared input as the store follows it (made by model validation): which writes of which
// entity reach which owners, and how.
struct THDerivedInput {
    const THEntityDescription *owner = nullptr;
    int table = 0; // index in the owner's derivedTables()
    const THEntityDescription *entity = nullptr;
    bool anyKey = true;
    std::vector<bool> attributes; // per attribute of entity: an input
    std::vector<bool> relationships; // per relationship of entity: an input
    std::vector<int> path; // relationship indexes from entity to the owner
    bool throughToMany = false; // the path has a to-many step
    // The owners' keys for the row of entity whose key is bound to the one '?' (empty when the
    // row is the owner).
    QString ownerKeysSQL;
};

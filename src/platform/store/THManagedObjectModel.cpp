/*
 * Collects entity descriptions, then checks them once and works out how each is stored. Entities
 * are copied in through addEntity until validate runs; from then on changes are refused and the
 * first verdict is kept. validate works in passes that build on each other: names, then
 * relationship targets and inverses, then tables, columns and slots, then derived-key
 * dependencies, and last the derived tables, whose SQL needs the finished storage. The version
 * hash is computed from names and types and is compared with the one in a store's metadata.
 */
#include "THManagedObjectModel.h"

#include "THPersistentStoreCoordinator.h"
#include "THStoreError.h"
#include "platform/THLog.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

THManagedObjectModel::THManagedObjectModel(QString versionName) : m_versionName(std::move(versionName)) {}

void THManagedObjectModel::setVersionName(const QString &name)
{
    if (m_validated) {
        THLog(QStringLiteral("[Store] The model is validated; its version name stays %1").arg(m_versionName));
        return;
    }
    m_versionName = name;
}

const THEntityDescription *THManagedObjectModel::addEntity(const THEntityDescription &entity)
{
    if (m_validated) {
        THLog(QStringLiteral("[Store] The model is validated; entity %1 not added").arg(entity.name()));
        return nullptr;
    }
    if (entityForName(entity.name())) {
        THLog(QStringLiteral("[Store] The model already has an entity %1").arg(entity.name()));
        return nullptr;
    }
    // The model owns its copy, so later edits to the caller's description have no effect here.
    // Each copy is a separate heap object: its address stays the same when m_entities grows, which
    // m_byName, the returned pointer and the links set by validate rely on.
    auto copy = std::make_unique<THEntityDescription>(entity);
    copy->m_model = this;
    // Taken before the push, so the first entity gets 0 and the number is its position in
    // m_entities. derivedInputsOfEntity is looked up by the same number.
    copy->m_modelIndex = int(m_entities.size());
    copy->rebuildIndex();
    m_entities.push_back(std::move(copy));
    m_byName.insert(entity.name(), m_entities.back().get());
    return m_entities.back().get();
}

const THEntityDescription *THManagedObjectModel::entityForName(const QString &name) const
{
    // An unknown name gives a null pointer.
    return m_byName.value(name);
}

QStringList THManagedObjectModel::entityNames() const
{
    QStringList names;
    for (const auto &e : m_entities)
        names.append(e->name());
    return names;
}

std::vector<const THEntityDescription *> THManagedObjectModel::entities() const
{
    std::vector<const THEntityDescription *> out;
    for (const auto &e : m_entities)
        out.push_back(e.get());
    return out;
}

namespace {

bool isIdentifier(const QString &name)
{
    // From 1 to 128 characters, starting with a letter. Names that pass are put between double
    // quotes in SQL text further down, and this pattern lets no quote, space or dot through.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,127}$"));
    return re.match(name).hasMatch();
}

}

bool THManagedObjectModel::validate(THError *error)
{
    // Coordinators of several threads may validate a shared model at the same time.
    QMutexLocker lock(&m_validation);
    // A caller that waited for the lock finds the work done and gets the stored verdict, with the
    // same error if it failed.
    if (m_validated) {
        if (!m_valid)
            THSetError(error, m_validationError);
        return m_valid;
    }
    // Set before the checks, so a failure is as final as a success: addEntity refuses from here
    // on, and a rejected model cannot be mended and validated again.
    m_validated = true;
    auto fail = [&](const QString &detail) {
        m_valid = false;
        m_validationError = THMakeStoreError(THStoreErrorInvalidModel, detail);
        THLog(QStringLiteral("[Store] Invalid model %1: %2").arg(m_versionName, detail));
        THSetError(error, m_validationError);
        return false;
    };

    if (m_entities.empty())
        return fail(QStringLiteral("the model has no entities"));

    // Table names taken so far, in lower case because SQLite ignores letter case in them. The set
    // starts with the reserved names and is shared by all the later passes, so entity, lazy, join
    // and derived tables are checked against each other. An entity V_generation passes as an
    // identifier but is refused later, since its table would be ZV_generation.
    QSet<QString> tables{QStringLiteral("z_metadata"), QStringLiteral("z_primarykey"), QStringLiteral("zv_generation")};
    QSet<QString> entityNamesFolded;
    for (auto &ep : m_entities) {
        THEntityDescription &e = *ep;
        if (!isIdentifier(e.name()))
            return fail(QStringLiteral("entity name \"%1\" is not an identifier").arg(e.name()));
        if (entityNamesFolded.contains(e.name().toLower()))
            return fail(QStringLiteral("entity name %1 differs from another only in letter case").arg(e.name()));
        entityNamesFolded.insert(e.name().toLower());

        // One set for both attributes and relationships of the entity, so an attribute "Album" and
        // a relationship "album" clash: both could ask for the same column.
        QSet<QString> props;
        auto checkProperty = [&](const QString &name) -> bool {
            if (!isIdentifier(name))
                return false;
            const QString folded = name.toLower();
            if (props.contains(folded))
                return false;
            props.insert(folded);
            return true;
        };
        for (const auto &a : e.m_attributes) {
            if (!checkProperty(a.name()))
                return fail(QStringLiteral("attribute \"%1\" of %2 is not an identifier or is a duplicate")
                                .arg(a.name(), e.name()));
            if (a.isLazy() && a.attributeType() != THAttributeType::Binary
                && a.attributeType() != THAttributeType::String)
                return fail(
                    QStringLiteral("attribute %1 of %2: only blobs and texts can be lazy").arg(a.name(), e.name()));
            bool ok = true;
            // Only the success flag matters here; the converted value is dropped and the
            // description keeps its default as given.
            a.canonicalValue(a.defaultValue(), &ok);
            if (!ok)
                return fail(QStringLiteral("default value of %1.%2 does not fit its type").arg(e.name(), a.name()));
        }
        for (const auto &r : e.m_relationships)
            if (!checkProperty(r.name()))
                return fail(QStringLiteral("relationship \"%1\" of %2 is not an identifier or is a duplicate")
                                .arg(r.name(), e.name()));
        for (auto it = e.m_derived.constBegin(); it != e.m_derived.constEnd(); ++it)
            if (e.hasProperty(it.key()))
                return fail(QStringLiteral("derived key %1 of %2 is also a stored key").arg(it.key(), e.name()));
    }

    // Relationships: destinations, inverses, storage.
    for (auto &ep : m_entities) {
        THEntityDescription &e = *ep;
        for (auto &r : e.m_relationships) {
            THEntityDescription *dest = nullptr;
            for (auto &cand : m_entities)
                if (cand->name() == r.destinationEntityName())
                    dest = cand.get();
            if (!dest)
                return fail(QStringLiteral("relationship %1.%2 leads to unknown entity %3")
                                .arg(e.name(), r.name(), r.destinationEntityName()));
            const int inv = dest->relationshipIndex(r.inverseName());
            if (inv < 0)
                return fail(QStringLiteral("relationship %1.%2 has no inverse %3 on %4")
                                .arg(e.name(), r.name(), r.inverseName(), dest->name()));
            const THRelationshipDescription &ir = dest->m_relationships[size_t(inv)];
            // The inverse must point back by both name and entity. If Album.tracks names
            // Track.album, then Track.album has to name tracks and lead to Album; otherwise the
            // two sides would disagree about which column or join table holds the link.
            if (ir.inverseName() != r.name() || ir.destinationEntityName() != e.name())
                return fail(QStringLiteral("relationships %1.%2 and %3.%4 are not inverses of each other")
                                .arg(e.name(), r.name(), dest->name(), ir.name()));
            // A to-one relationship may be its own inverse, as in a symmetric pair. A to-many one
            // may not, because the join table could not tell its two sides apart.
            if (&ir == &r && r.isToMany())
                return fail(QStringLiteral("relationship %1.%2 is its own to-many inverse").arg(e.name(), r.name()));
            // Plain pointers into the model's own entities and their relationship vectors. They
            // hold as long as the entities live and those vectors are not resized.
            r.m_destinationEntity = dest;
            r.m_inverseRelationship = &ir;
        }
    }

    // A separate pass, because the layout follows the inverse pointers, and an entity's inverse
    // may belong to one that comes later in the list.
    for (auto &ep : m_entities) {
        THEntityDescription &e = *ep;
        THEntityDescription::Storage &s = e.m_storage;
        s = {};
        s.table = QStringLiteral("Z") + e.name();
        if (tables.contains(s.table.toLower()))
            return fail(QStringLiteral("table name %1 is taken").arg(s.table));
        tables.insert(s.table.toLower());
        for (size_t i = 0; i < e.m_attributes.size(); ++i) {
            s.attributeColumns.append(QStringLiteral("Z") + e.m_attributes[i].name());
            if (e.m_attributes[i].isLazy()) {
                // A lazy attribute has no slot in the row; its value has a table of its own.
                // attributeSlot and lazyIndex both keep one entry per attribute. For title, cover
                // (lazy) and year, counting slots from 0, the slots are 0, -1, 1 and the lazy
                // indexes -1, 0, -1.
                s.attributeSlot.push_back(-1);
                s.lazyIndex.push_back(int(s.lazyAttributes.size()));
                s.lazyAttributes.push_back(int(i));
                const QString table = QStringLiteral("ZB_") + e.name() + QLatin1Char('_') + e.m_attributes[i].name();
                // Different names can join to the same text: attribute C of entity A_B and
                // attribute B_C of entity A both give ZB_A_B_C. The second one is refused.
                if (tables.contains(table.toLower()))
                    return fail(QStringLiteral("table name %1 is taken").arg(table));
                tables.insert(table.toLower());
                s.lazyTables.append(table);
            } else {
                s.attributeSlot.push_back(s.slotCount++);
                s.lazyIndex.push_back(-1);
            }
            if (e.m_attributes[i].name() == QLatin1String("uuid")
                && e.m_attributes[i].attributeType() == THAttributeType::String)
                s.uuidAttribute = int(i);
        }
        for (const auto &r : e.m_relationships) {
            const THRelationshipDescription &ir = *r.inverseRelationship();
            // To-one relationships take the slots after the attributes, as their value is a single
            // key in the row. To-many ones have none.
            s.relationshipSlot.push_back(r.isToMany() ? -1 : s.slotCount++);
            // Each branch appends exactly one entry to all three lists, empty where it does not
            // apply, so a relationship's index works in each of them.
            if (!r.isToMany()) {
                s.relationshipColumns.append(QStringLiteral("Z") + r.name());
                s.joinTables.append(QString());
                s.joinOwnerSide.push_back(false);
            } else if (!ir.isToMany()) {
                // The many side of a one-to-many stores nothing itself; the link is the column of
                // the to-one inverse in the other entity's table.
                s.relationshipColumns.append(QString());
                s.joinTables.append(QString());
                s.joinOwnerSide.push_back(false);
            } else {
                // Many-to-many: one join table named after the side whose (entity, name) sorts
                // first; that side's keys are column Z_A, the other side's Z_B.
                const QString mine = e.name() + QLatin1Char('_') + r.name();
                const QString theirs = r.destinationEntityName() + QLatin1Char('_') + ir.name();
                // Both sides compute the same name, but only the owner registers it, or the second
                // side would find it taken. For Track.tags and Tag.tracks, "Tag_tracks" sorts
                // before "Track_tags", so the table is Z_Tag_tracks, Tag is the owner and Track
                // gets false.
                const bool owner = mine <= theirs;
                const QString table = QStringLiteral("Z_") + (owner ? mine : theirs);
                s.relationshipColumns.append(QString());
                s.joinTables.append(table);
                s.joinOwnerSide.push_back(owner);
                if (owner) {
                    if (tables.contains(table.toLower()))
                        return fail(QStringLiteral("table name %1 is taken").arg(table));
                    tables.insert(table.toLower());
                }
            }
        }
    }

    // Derived-key dependencies.
    for (auto &ep : m_entities) {
        THEntityDescription &e = *ep;
        // Cleared for all entities before any is filled, since the next loop also writes into the
        // destination entity's m_remoteAffects. Clearing inside that loop could wipe entries
        // already added by an earlier entity.
        e.m_affects.clear();
        e.m_remoteAffects.clear();
    }
    for (auto &ep : m_entities) {
        THEntityDescription &e = *ep;
        for (auto it = e.m_derived.constBegin(); it != e.m_derived.constEnd(); ++it) {
            const QString &derived = it.key();
            for (const QString &path : it.value()) {
                const QStringList parts = path.split(QLatin1Char('.'));
                // A plain key may itself be a derived key. Only the direct dependency is recorded;
                // chains are not expanded here.
                if (parts.size() == 1) {
                    if (!e.hasProperty(path) && !e.isDerivedKey(path))
                        return fail(
                            QStringLiteral("derived key %1.%2 depends on unknown key %3").arg(e.name(), derived, path));
                    if (!e.m_affects[path].contains(derived))
                        e.m_affects[path].append(derived);
                    continue;
                }
                const int ri = e.relationshipIndex(parts[0]);
                if (parts.size() != 2 || ri < 0)
                    return fail(
                        QStringLiteral("derived key %1.%2: key path %3 must be a key or go through one relationship")
                            .arg(e.name(), derived, path));
                const THRelationshipDescription &r = e.m_relationships[size_t(ri)];
                // The cast is allowed because the destination is one of this model's own entities,
                // created non-const in addEntity.
                auto *dest = const_cast<THEntityDescription *>(r.destinationEntity());
                if (!dest->hasProperty(parts[1]) && !dest->isDerivedKey(parts[1]))
                    return fail(
                        QStringLiteral("derived key %1.%2 depends on unknown key %3").arg(e.name(), derived, path));
                // A path through a relationship is recorded twice. If Track.label depends on
                // "artist.name", Track.m_affects["artist"] gets label for a changed link, and
                // Artist.m_remoteAffects["name"] gets label with the index of the inverse, which
                // leads from the artist back to its tracks.
                if (!e.m_affects[parts[0]].contains(derived))
                    e.m_affects[parts[0]].append(derived);
                const int inverseIndex = dest->relationshipIndex(r.inverseName());
                dest->m_remoteAffects[parts[1]].append({inverseIndex, derived});
            }
        }
    }

    // Derived tables: names, columns and the paths from each input to its owner.
    m_derivedInputs.clear();
    // One list per entity, empty when no derived table reads it.
    m_derivedInputsByEntity.assign(m_entities.size(), {});
    for (auto &ep : m_entities) {
        THEntityDescription &owner = *ep;
        for (size_t t = 0; t < owner.m_derivedTables.size(); ++t) {
            const THDerivedTableDescription &table = owner.m_derivedTables[t];
            if (!isIdentifier(table.name) || table.version < 1 || table.columns.empty())
                return fail(QStringLiteral("derived table \"%1\" of %2 needs a name, a version and columns")
                                .arg(table.name, owner.name()));
            if (tables.contains(table.table().toLower()))
                return fail(QStringLiteral("table name %1 is taken").arg(table.table()));
            tables.insert(table.table().toLower());
            // The key column is reserved from the start, so a declared column Z_PK is refused as a
            // duplicate in any letter case.
            QSet<QString> columns{QStringLiteral("z_pk")};
            for (const auto &column : table.columns) {
                if (!isIdentifier(column.name) || columns.contains(column.name.toLower()))
                    return fail(QStringLiteral("derived table %1: column \"%2\" is not an identifier or is a duplicate")
                                    .arg(table.name, column.name));
                columns.insert(column.name.toLower());
            }
            for (const auto &input : table.inputs) {
                THDerivedInput in;
                in.owner = &owner;
                in.table = int(t);
                in.entity = entityForName(input.entity);
                if (!in.entity)
                    return fail(
                        QStringLiteral("derived table %1 reads unknown entity %2").arg(table.name, input.entity));
                // An input that lists no keys sets anyKey and leaves all the flags below false.
                // Otherwise the flags, placed by attribute and relationship index, mark just the
                // keys it names.
                in.anyKey = input.keys.isEmpty();
                in.attributes.assign(in.entity->attributes().size(), false);
                in.relationships.assign(in.entity->relationships().size(), false);
                for (const QString &key : input.keys) {
                    bool isRelationship = false;
                    int index = -1;
                    if (!in.entity->lookupProperty(key, &isRelationship, &index))
                        return fail(QStringLiteral("derived table %1 reads unknown key %2.%3")
                                        .arg(table.name, input.entity, key));
                    (isRelationship ? in.relationships : in.attributes)[size_t(index)] = true;
                }
                // The owners' keys, one step at a time from the row's own key.
                const THEntityDescription *at = in.entity;
                // The query grows outwards, each step wrapping the one before, so a single
                // placeholder remains however long the path is. From Track through album and
                // artist, the inner part selects "Zalbum" from "ZTrack" for the given key, and the
                // outer one selects "Zartist" from "ZAlbum" for those results.
                QString keys = QStringLiteral("?");
                for (const QString &step : input.path) {
                    const int r = at->relationshipIndex(step);
                    if (r < 0)
                        return fail(QStringLiteral("derived table %1: %2 has no relationship %3")
                                        .arg(table.name, at->name(), step));
                    const THRelationshipDescription &relationship = at->m_relationships[size_t(r)];
                    const THEntityDescription *next = relationship.destinationEntity();
                    // The next key is in a column of the current entity's own table.
                    if (!relationship.isToMany()) {
                        keys = QStringLiteral("SELECT \"%1\" FROM \"%2\" WHERE Z_PK IN (%3)")
                                   .arg(at->storage().relationshipColumns[r], at->storage().table, keys);
                    } else if (!relationship.inverseRelationship()->isToMany()) {
                        // Here the rows at the far end hold the key. From Album through tracks
                        // this selects Z_PK from "ZTrack" where "Zalbum" is among the keys so far,
                        // so one input row may lead to several owners.
                        const int inverse = next->relationshipIndex(relationship.inverseName());
                        keys = QStringLiteral("SELECT Z_PK FROM \"%1\" WHERE \"%2\" IN (%3)")
                                   .arg(next->storage().table, next->storage().relationshipColumns[inverse], keys);
                        in.throughToMany = true;
                    } else {
                        return fail(QStringLiteral("derived table %1: the path through %2.%3 is many-to-many")
                                        .arg(table.name, at->name(), step));
                    }
                    // The index counts within the entity the path has reached at this step, so the
                    // path must be read in order from in.entity.
                    in.path.push_back(r);
                    at = next;
                }
                // An empty path passes only when the input entity is the owner itself.
                if (at != &owner)
                    return fail(QStringLiteral("derived table %1: the path from %2 does not lead to %3")
                                    .arg(table.name, input.entity, owner.name()));
                // Without a path the row's own key is already the owner's key, and ownerKeysSQL is
                // left unset.
                if (!in.path.empty())
                    in.ownerKeysSQL = keys;
                // The position is the list's size before the push, which becomes this input's
                // index. It must come first also because the next line moves the input away.
                m_derivedInputsByEntity[size_t(in.entity->indexInModel())].push_back(int(m_derivedInputs.size()));
                m_derivedInputs.push_back(std::move(in));
            }
        }
    }

    // Reached only when no check failed. After a failure m_hash stays empty and the layout may be
    // half built.
    m_valid = true;
    m_hash = versionHash();
    return true;
}

QString THManagedObjectModel::versionHash() const
{
    // The cache is filled only by a successful validate. Until then each call computes the hash
    // afresh, because entities can still be added.
    if (!m_hash.isEmpty())
        return m_hash;
    QStringList lines;
    std::vector<const THEntityDescription *> sorted = entities();
    // Sorting by name, and the properties within each entity below, makes the hash independent of
    // the order in which they were added.
    std::sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return a->name() < b->name(); });
    for (const THEntityDescription *e : sorted) {
        lines.append(QStringLiteral("E:") + e->name());
        QStringList props;
        // Only names, types and relationship ends enter the text, as in
        // "R:tracks:Track:album:many". Defaults, laziness, derived keys, derived tables and the
        // version name do not, so changing those leaves the hash the same.
        for (const auto &a : e->attributes())
            props.append(QStringLiteral("A:%1:%2").arg(a.name(), THAttributeDescription::typeName(a.attributeType())));
        for (const auto &r : e->relationships())
            props.append(QStringLiteral("R:%1:%2:%3:%4")
                             .arg(r.name(), r.destinationEntityName(), r.inverseName(),
                                  r.isToMany() ? QStringLiteral("many") : QStringLiteral("one")));
        props.sort();
        lines.append(props);
    }
    const QByteArray digest =
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

bool THManagedObjectModel::isCompatibleWithStoreMetadata(const QVariantMap &metadata) const
{
    const QString stored = metadata.value(THStoreMetadataKey::VersionHash).toString();
    // Metadata without a hash gives an empty string and counts as incompatible.
    return !stored.isEmpty() && stored == versionHash();
}

#include "THManagedObject.h"

#include "THEntityDescription.h"
#include "THManagedObjectContext.h"
#include "THManagedObjectContextPrivate.h"
#include "platform/THLog.h"

#include <QMutex>
#include <QSet>

#include <atomic>

namespace {

std::atomic<int> nextObserverToken{1};

QString typeNameOf(const QVariant &value)
{
    return value.isValid() ? QString::fromLatin1(value.metaType().name()) : QStringLiteral("absent");
}

std::atomic<THManagedObject::UnknownKeyHandler> unknownKeyHandler{nullptr};

bool isKeyOf(const THEntityDescription *entity, const QString &key)
{
    return entity->hasProperty(key) || entity->isDerivedKey(key) || key == THManagedObject::objectIDKey();
}

void reportUnknownKey(const THEntityDescription *entity, const QString &key)
{
    if (const THManagedObject::UnknownKeyHandler handler = unknownKeyHandler.load()) {
        handler(entity->name(), key);
        return;
    }
    Q_ASSERT_X(false, "THManagedObject", qPrintable(QStringLiteral("%1 has no key %2").arg(entity->name(), key)));
    // Released builds read such a key as absent, as they always did, and say so once.
    static QMutex mutex;
    static QSet<QString> reported;
    {
        QMutexLocker lock(&mutex);
        const QString name = entity->name() + QLatin1Char('.') + key;
        if (reported.contains(name))
            return;
        reported.insert(name);
    }
    THLog(QStringLiteral("[Store] %1 has no key %2").arg(entity->name(), key));
}

// Reports key unless it is a key of the entity.
void checkKey(const THEntityDescription *entity, const QString &key)
{
    if (!isKeyOf(entity, key))
        reportUnknownKey(entity, key);
}

}

const QString &THManagedObject::objectIDKey()
{
    static const QString key = QStringLiteral("objectID");
    return key;
}

void THManagedObject::setUnknownKeyHandler(UnknownKeyHandler handler)
{
    unknownKeyHandler.store(handler);
}

THManagedObject::THManagedObject() : d(std::make_unique<THManagedObjectPrivate>()) {}

THManagedObject::~THManagedObject() = default;

// The context internals of an object, or null when the object is not usable on this thread.
#define TH_CONTEXT_OR(operation, fallback)                                                                             \
    THManagedObjectContextPrivate *c = d->context ? d->context->d.get() : nullptr;                                     \
    if (!c || !d->entity || !c->checkThread(operation))                                                                \
        return fallback;                                                                                               \
    const THManagedObjectContextPrivate::ShownReads shownReads(c);                                                     \
    auto *self = const_cast<THManagedObject *>(this);                                                                  \
    Q_UNUSED(self)

THManagedObjectID THManagedObject::objectID() const
{
    if (!d->context || !d->entity)
        return {};
    return d->context->d->idOf(this);
}

qint64 THManagedObject::primaryKey() const
{
    return d->context && d->entity ? d->pk : 0;
}

const THEntityDescription *THManagedObject::entity() const
{
    return d->entity;
}

THManagedObjectContext *THManagedObject::managedObjectContext() const
{
    switch (d->state) {
    case THObjectState::New:
    case THObjectState::Persistent:
    case THObjectState::Deleted:
        return d->context;
    default:
        return nullptr;
    }
}

QVariant THManagedObject::valueForKey(const QString &key) const
{
    TH_CONTEXT_OR("valueForKey", QVariant());
    bool isRelationship = false;
    int index = -1;
    if (!d->entity->lookupProperty(key, &isRelationship, &index)) {
        // Predicates compare objects by identity through this key.
        if (key == objectIDKey())
            return QVariant::fromValue(objectID());
        if (!d->entity->isDerivedKey(key))
            reportUnknownKey(d->entity, key);
        return derivedValueForKey(key);
    }
    c->fireFault(self);
    if (!isRelationship)
        return c->attribute(self, index);
    const THRelationshipDescription &r = d->entity->relationships()[size_t(index)];
    if (!r.isToMany())
        return THKVC::fromObject(c->objectFor(r.destinationEntity(), c->toOne(self, index)));
    THObjectList list;
    const std::vector<qint64> keys = c->members(self, index);
    list.reserve(qsizetype(keys.size()));
    for (qint64 k : keys)
        if (THManagedObject *o = c->objectFor(r.destinationEntity(), k))
            list.append(o);
    return THKVC::fromObjects(list);
}

bool THManagedObject::isKnownKey(const QString &key) const
{
    return d->entity && isKeyOf(d->entity, key);
}

bool THManagedObject::setValueForKey(const QString &key, const QVariant &value)
{
    TH_CONTEXT_OR("setValueForKey", false);
    if (d->state != THObjectState::New && d->state != THObjectState::Persistent) {
        checkKey(d->entity, key);
        THLog(QStringLiteral("[Store] %1: %2 not set, the object is deleted").arg(description(), key));
        return false;
    }
    bool isRelationship = false;
    int index = -1;
    if (!d->entity->lookupProperty(key, &isRelationship, &index)) {
        checkKey(d->entity, key);
        THLog(QStringLiteral("[Store] %1 has no stored key %2").arg(d->entity->name(), key));
        return false;
    }
    c->fireFault(self);
    if (!isRelationship) {
        const THAttributeDescription &a = d->entity->attributes()[size_t(index)];
        bool ok = true;
        const QVariant canonical = a.canonicalValue(value, &ok);
        if (!ok) {
            THLog(QStringLiteral("[Store] %1.%2 (%3) refused a value of type %4")
                      .arg(d->entity->name(), key, THAttributeDescription::typeName(a.attributeType()),
                           typeNameOf(value)));
            return false;
        }
        if (!c->readForAttribute(self, index))
            return false;
        c->setAttributeRaw(self, index, canonical);
        return true;
    }
    const THRelationshipDescription &r = d->entity->relationships()[size_t(index)];
    if (!r.isToMany()) {
        if (THValue::isNull(value))
            return setObjectForKey(key, nullptr);
        auto *target = dynamic_cast<THManagedObject *>(THKVC::objectFromValue(value));
        if (!target) {
            THLog(QStringLiteral("[Store] %1.%2 refused a value that is not an object").arg(d->entity->name(), key));
            return false;
        }
        return setObjectForKey(key, target);
    }
    QList<THManagedObject *> objects;
    for (const QVariant &member : THKVC::collectionMembers(value)) {
        auto *target = dynamic_cast<THManagedObject *>(THKVC::objectFromValue(member));
        if (!target) {
            THLog(QStringLiteral("[Store] %1.%2 refused a member that is not an object").arg(d->entity->name(), key));
            return false;
        }
        objects.append(target);
    }
    return setObjectsForKey(key, objects);
}

QVariant THManagedObject::primitiveValueForKey(const QString &key) const
{
    TH_CONTEXT_OR("primitiveValueForKey", QVariant());
    const int index = d->entity->attributeIndex(key);
    if (index < 0)
        return valueForKey(key);
    return c->attribute(self, index);
}

bool THManagedObject::setPrimitiveValueForKey(const QString &key, const QVariant &value)
{
    TH_CONTEXT_OR("setPrimitiveValueForKey", false);
    const int index = d->entity->attributeIndex(key);
    if (index < 0) {
        checkKey(d->entity, key);
        THLog(QStringLiteral("[Store] %1 has no attribute %2 for a primitive write").arg(d->entity->name(), key));
        return false;
    }
    bool ok = true;
    const QVariant canonical = d->entity->attributes()[size_t(index)].canonicalValue(value, &ok);
    if (!ok) {
        THLog(
            QStringLiteral("[Store] %1.%2 refused a value of type %3").arg(d->entity->name(), key, typeNameOf(value)));
        return false;
    }
    if (!c->readForAttribute(self, index))
        return false;
    THObjectEdits &edits = c->edits(self);
    if (d->entity->storage().lazyIndex[size_t(index)] >= 0) {
        c->loadLazy(self, index);
        THLazyValue &slot = c->lazySlot(self, index);
        if (!slot.hasCommitted && d->hasRow) {
            slot.committed = slot.value;
            slot.hasCommitted = true;
        }
        slot.value = canonical;
    } else {
        edits.attributes[size_t(index)] = canonical;
    }
    edits.stamped[size_t(index)] = true;
    return true;
}

namespace {

// Checks that a relationship exists with the wanted cardinality.
const THRelationshipDescription *relationshipOf(const THEntityDescription *entity, const QString &key, bool toMany,
                                                int *index)
{
    *index = entity->relationshipIndex(key);
    if (*index < 0) {
        checkKey(entity, key);
        THLog(QStringLiteral("[Store] %1 has no relationship %2").arg(entity->name(), key));
        return nullptr;
    }
    const THRelationshipDescription *r = &entity->relationships()[size_t(*index)];
    if (r->isToMany() != toMany) {
        THLog(QStringLiteral("[Store] %1.%2 is a %3 relationship")
                  .arg(entity->name(), key, r->isToMany() ? QStringLiteral("to-many") : QStringLiteral("to-one")));
        return nullptr;
    }
    return r;
}

bool acceptable(const THManagedObject *owner, const THRelationshipDescription &r, const THManagedObject *target)
{
    if (!target)
        return false;
    if (target->entity() != r.destinationEntity()) {
        THLog(QStringLiteral("[Store] %1.%2 takes %3, not %4")
                  .arg(owner->entity()->name(), r.name(), r.destinationEntityName(),
                       target->entity() ? target->entity()->name() : QStringLiteral("?")));
        return false;
    }
    if (target->managedObjectContext() != owner->managedObjectContext() || target->isDeleted()) {
        THLog(QStringLiteral("[Store] %1.%2: %3 is deleted or belongs to another context")
                  .arg(owner->entity()->name(), r.name(), target->description()));
        return false;
    }
    return true;
}

}

THManagedObject *THManagedObject::objectForKey(const QString &key) const
{
    TH_CONTEXT_OR("objectForKey", nullptr);
    int index = -1;
    const THRelationshipDescription *r = relationshipOf(d->entity, key, false, &index);
    if (!r)
        return nullptr;
    c->fireFault(self);
    return c->objectFor(r->destinationEntity(), c->toOne(self, index));
}

bool THManagedObject::setObjectForKey(const QString &key, THManagedObject *object)
{
    TH_CONTEXT_OR("setObjectForKey", false);
    int index = -1;
    const THRelationshipDescription *r = relationshipOf(d->entity, key, false, &index);
    if (!r || (d->state != THObjectState::New && d->state != THObjectState::Persistent))
        return false;
    if (object && !acceptable(this, *r, object))
        return false;
    if (!c->readForLink(self, index, object ? QList<THManagedObject *>{object} : QList<THManagedObject *>()))
        return false;
    c->setToOne(self, index, object);
    return true;
}

QList<THManagedObject *> THManagedObject::objectsForKey(const QString &key) const
{
    QList<THManagedObject *> list;
    TH_CONTEXT_OR("objectsForKey", list);
    int index = -1;
    const THRelationshipDescription *r = relationshipOf(d->entity, key, true, &index);
    if (!r)
        return list;
    const std::vector<qint64> keys = c->members(self, index);
    list.reserve(qsizetype(keys.size()));
    for (qint64 k : keys)
        if (THManagedObject *o = c->objectFor(r->destinationEntity(), k))
            list.append(o);
    return list;
}

int THManagedObject::countForKey(const QString &key) const
{
    TH_CONTEXT_OR("countForKey", 0);
    int index = -1;
    if (!relationshipOf(d->entity, key, true, &index))
        return 0;
    return int(c->members(self, index).size());
}

bool THManagedObject::containsObjectForKey(const QString &key, const THManagedObject *object) const
{
    TH_CONTEXT_OR("containsObjectForKey", false);
    int index = -1;
    const THRelationshipDescription *r = relationshipOf(d->entity, key, true, &index);
    if (!r || !object || object->entity() != r->destinationEntity() || object->d->context != d->context)
        return false;
    return THContainsSorted(c->members(self, index), object->d->pk);
}

bool THManagedObject::addObjectForKey(const QString &key, THManagedObject *object)
{
    TH_CONTEXT_OR("addObjectForKey", false);
    int index = -1;
    const THRelationshipDescription *r = relationshipOf(d->entity, key, true, &index);
    if (!r || (d->state != THObjectState::New && d->state != THObjectState::Persistent)
        || !acceptable(this, *r, object))
        return false;
    if (!c->readForLink(self, index, {object}))
        return false;
    c->addToMany(self, index, object);
    return true;
}

bool THManagedObject::removeObjectForKey(const QString &key, THManagedObject *object)
{
    TH_CONTEXT_OR("removeObjectForKey", false);
    int index = -1;
    const THRelationshipDescription *r = relationshipOf(d->entity, key, true, &index);
    if (!r || !object || object->entity() != r->destinationEntity() || object->d->context != d->context)
        return false;
    if (d->state != THObjectState::New && d->state != THObjectState::Persistent)
        return false;
    if (!c->readForLink(self, index, {object}))
        return false;
    c->removeToMany(self, index, object);
    return true;
}

bool THManagedObject::setObjectsForKey(const QString &key, const QList<THManagedObject *> &objects)
{
    TH_CONTEXT_OR("setObjectsForKey", false);
    int index = -1;
    const THRelationshipDescription *r = relationshipOf(d->entity, key, true, &index);
    if (!r || (d->state != THObjectState::New && d->state != THObjectState::Persistent))
        return false;
    std::vector<qint64> keys;
    for (THManagedObject *o : objects) {
        if (!acceptable(this, *r, o))
            return false;
        keys.push_back(o->d->pk);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (!c->readForLink(self, index, objects, true))
        return false;
    c->setToManyKeys(self, index, keys);
    return true;
}

bool THManagedObject::isInserted() const
{
    return d->state == THObjectState::New;
}

bool THManagedObject::isUpdated() const
{
    return d->inUpdated;
}

bool THManagedObject::isDeleted() const
{
    return d->state == THObjectState::Deleted;
}

bool THManagedObject::isFault() const
{
    return d->fault;
}

bool THManagedObject::hasChanges() const
{
    return isInserted() || isUpdated() || isDeleted();
}

QVariantMap THManagedObject::changedValues() const
{
    QVariantMap out;
    TH_CONTEXT_OR("changedValues", out);
    if (!d->edits)
        return out;
    const size_t na = d->entity->attributes().size();
    for (size_t i = 0; i < d->edits->changed.size(); ++i) {
        if (!d->edits->changed[i])
            continue;
        const QString &key = i < na ? d->entity->attributes()[i].name() : d->entity->relationships()[i - na].name();
        out.insert(key, valueForKey(key));
    }
    return out;
}

QStringList THManagedObject::changedKeys() const
{
    QStringList out;
    TH_CONTEXT_OR("changedKeys", out);
    if (!d->edits)
        return out;
    const size_t na = d->entity->attributes().size();
    for (size_t i = 0; i < d->edits->changed.size(); ++i)
        if (d->edits->changed[i])
            out.append(i < na ? d->entity->attributes()[i].name() : d->entity->relationships()[i - na].name());
    return out;
}

QVariant THManagedObject::committedValueForKey(const QString &key) const
{
    TH_CONTEXT_OR("committedValueForKey", QVariant());
    bool isRelationship = false;
    int index = -1;
    if (!d->entity->lookupProperty(key, &isRelationship, &index)) {
        checkKey(d->entity, key);
        return {};
    }
    if (!d->hasRow)
        return {};
    c->fireFault(self);
    const size_t na = d->entity->attributes().size();
    if (!isRelationship)
        return c->committedAttribute(self, index);
    const THRelationshipDescription &r = d->entity->relationships()[size_t(index)];
    if (!r.isToMany())
        return THKVC::fromObject(c->objectFor(r.destinationEntity(), c->committedToOne(self, index)));
    std::vector<qint64> keys;
    if (d->isChanged(na + size_t(index)) && d->toMany && d->toMany[size_t(index)].hasCommitted)
        keys = d->toMany[size_t(index)].committed;
    else if (d->isChanged(na + size_t(index)))
        keys = c->storeToMany(self, index);
    else
        keys = c->members(self, index);
    THObjectList list;
    for (qint64 k : keys)
        if (THManagedObject *o = c->objectFor(r.destinationEntity(), k))
            list.append(o);
    return THKVC::fromObjects(list);
}

int THManagedObject::addObserver(const QString &key, Observer callback)
{
    TH_CONTEXT_OR("addObserver", 0);
    checkKey(d->entity, key);
    const int token = nextObserverToken.fetch_add(1);
    d->observers.push_back({token, key, std::move(callback)});
    ++c->observerCount;
    return token;
}

void THManagedObject::removeObserver(int token)
{
    TH_CONTEXT_OR("removeObserver", );
    for (auto it = d->observers.begin(); it != d->observers.end(); ++it) {
        if (it->token == token) {
            d->observers.erase(it);
            --c->observerCount;
            return;
        }
    }
}

void THManagedObject::willChangeValueForKey(const QString &key)
{
    if (d->entity)
        checkKey(d->entity, key);
}

void THManagedObject::didChangeValueForKey(const QString &key)
{
    TH_CONTEXT_OR("didChangeValueForKey", );
    checkKey(d->entity, key);
    c->notify(self, key);
}

QString THManagedObject::description() const
{
    if (!d->entity)
        return QStringLiteral("<THManagedObject>");
    return QStringLiteral("<%1 %2>").arg(d->entity->name(), objectID().URIRepresentation());
}

QVariant THManagedObject::derivedValueForKey(const QString &key) const
{
    Q_UNUSED(key);
    return {};
}

void THManagedObject::awakeFromInsert() {}
void THManagedObject::awakeFromFetch() {}
void THManagedObject::willSave() {}
void THManagedObject::prepareForDeletion() {}
void THManagedObject::didTurnIntoFault() {}

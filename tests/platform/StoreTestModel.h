#pragma once

#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectModel.h"
#include "platform/store/THPersistentStoreCoordinator.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A small logbook-shaped model for the store tests:
//   Dive  (class TestDive) -- site     --> Site.dives        (to-one / to-many, Site side Deny)
//         -- tanks    --> Tank.dive          (one-to-many, Cascade from the dive)
//         -- buddies  <-> Buddy.dives        (many-to-many, Nullify)
//         -- signature <-> Signature.dive    (one-to-one, Cascade from the dive)
// Dive holds one attribute of every type, a lazy blob "samples" and the derived keys
// "displayName" (name), "label" (displayName), "airStart" (tanks.airStart).
namespace StoreTest {

THManagedObjectModelPtr model();
// One validated copy of the model, for looking at its storage layout.
const THManagedObjectModel &layout();

class TestDive : public THManagedObject {
public:
    // How many TestDive objects exist (made by any context and not destroyed yet).
    static inline int alive = 0;
    TestDive() { ++alive; }
    ~TestDive() override { --alive; }
    int willSaveCalls = 0;
    int faultCalls = 0;

protected:
    QVariant derivedValueForKey(const QString &key) const override;
    void awakeFromInsert() override;
    void willSave() override;
    void prepareForDeletion() override;
    void didTurnIntoFault() override;
};

// A temporary folder with a store file path in it and helpers to open coordinators/contexts.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    Fixture();
    THPersistentStoreCoordinatorPtr coordinator(const QVariantMap &options = {}, THError *error = nullptr) const;
    std::unique_ptr<THManagedObjectContext> context(THConcurrencyType type = THConcurrencyType::MainQueue) const;
};

QByteArray fileBytes(const QString &path);
THManagedObject *insert(THManagedObjectContext &context, const QString &entity, const QVariantMap &values = {});
THManagedObject *fetchOne(THManagedObjectContext &context, const QString &entity, const QString &key,
                          const QVariant &value);

}

/*
 * Filters and relays an object context's change notices through the default notification center;
 * the id from observe is what stopObserving needs to end the relay.
 */
#include "THCatalogueChanges.h"

#include "platform/THNotificationCenter.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THManagedObjectID.h"

#include <QObject>
#include <QPointer>

namespace THCatalogueChanges {

bool insertsOrDeletes(const QVariantMap &userInfo, const QStringList &entityNames)
{
    // A missing list reads as empty, and updates alone give false.
    for (const char *kind : {"inserted", "deleted"})
        for (const QVariant &id : userInfo.value(QString::fromLatin1(kind)).toList())
            if (entityNames.contains(id.value<THManagedObjectID>().entityName()))
                return true;
    return false;
}

int observe(THManagedObjectContext *context, QObject *owner, std::function<void(const QVariantMap &)> changed)
{
    if (!context)
        return 0;
    // Once owner is gone the guard is null and notices are dropped, but the registration itself
    // lasts until stopObserving.
    return THNotificationCenter::defaultCenter().addObserver(
        THManagedObjectContextObjectsDidChangeNotification,
        [guard = QPointer<QObject>(owner), changed = std::move(changed)](const THNotification &note) {
            if (guard)
                changed(note.userInfo);
        },
        context);
}

void stopObserving(int &id)
{
    if (id)
        THNotificationCenter::defaultCenter().removeObserver(id);
    // Makes a second stop with the same variable harmless.
    id = 0;
}

}

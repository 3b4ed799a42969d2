#pragma once

#include <QStringList>
#include <QVariantMap>
#include <functional>

class QObject;
class THManagedObjectContext;

// Reading the store's change notices in the catalogue views.
namespace THCatalogueChanges {

// True when the notice's "inserted" or "deleted" lists hold an object of one of the entities: the
// number of items a view shows (its bottom label) can only change then.
bool insertsOrDeletes(const QVariantMap &userInfo, const QStringList &entityNames);

// Calls changed with the user info of each change notice of context while owner lives; the
// observer's id for stopObserving (0 without a context).
int observe(THManagedObjectContext *context, QObject *owner, std::function<void(const QVariantMap &)> changed);
// Stops the observer (nothing for 0) and sets id to 0.
void stopObserving(int &id);

}

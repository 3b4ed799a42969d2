#pragma once

#include <QStringList>
#include <QVariantMap>

// Reading the store's change notices in the catalogue views.
namespace THCatalogueChanges {

// True when the notice's "inserted" or "deleted" lists hold an object of one of the entities: the
// number of items a view shows (its bottom label) can only change then.
bool insertsOrDeletes(const QVariantMap &userInfo, const QStringList &entityNames);

}

#include "THCatalogueChanges.h"

#include "platform/store/THManagedObjectID.h"

namespace THCatalogueChanges {

bool insertsOrDeletes(const QVariantMap &userInfo, const QStringList &entityNames)
{
    for (const char *kind : {"inserted", "deleted"})
        for (const QVariant &id : userInfo.value(QString::fromLatin1(kind)).toList())
            if (entityNames.contains(id.value<THManagedObjectID>().entityName()))
                return true;
    return false;
}

}

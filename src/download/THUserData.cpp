#include "THUserData.h"

QString THUserData::model() const
{
    return QStringLiteral("%1 %2").arg(brand, justModel);
}

QString THUserData::dataSource() const
{
    return customDataSource.isNull() ? model() : customDataSource;
}

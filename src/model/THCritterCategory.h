#pragma once

#include "platform/store/THManagedObject.h"

#include <QList>

class THCritter;

// A category of critters (entity "CritterCategory"); its critters point to it through their
// `relationshipCritterToCritterCategory`.
class THCritterCategory : public THManagedObject {
public:
    static QString entityName() { return QStringLiteral("CritterCategory"); }

    QString name() const;
    QList<THCritter *> critters() const;

protected:
    void awakeFromInsert() override;
};

#pragma once

#include "views/catalogue/kit/THControllerTableModel.h"

// The critter table of the critters view's table mode: the critters controller's arranged
// objects, one row each, in the columns of columnKeys.
class THCrittersTableModel : public THControllerTableModel {
    Q_OBJECT
public:
    THCrittersTableModel(THArrayController *controller, QObject *parent = nullptr);
    // The keys the columns show and sort by, in column order.
    static QStringList columnKeys();
    QVariant data(const QModelIndex &index, int role) const override;
};

#pragma once

#include "views/catalogue/kit/THControllerTableModel.h"

// The gear table of the gear view's table mode: the gear controller's arranged objects, one row
// each, in the columns of columnKeys (disabled items too).
class THGearTableModel : public THControllerTableModel {
    Q_OBJECT
public:
    THGearTableModel(THArrayController *controller, QObject *parent = nullptr);
    // The keys of the columns, in their order (the keys the table sorts by).
    static QStringList columnKeys();
    QVariant data(const QModelIndex &index, int role) const override;
};

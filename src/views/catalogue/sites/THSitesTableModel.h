#pragma once

#include "views/catalogue/kit/THControllerTableModel.h"

// The table of the sites view's table mode: the sites controller's arranged objects, one row
// each, in the columns of columnKeys.
class THSitesTableModel : public THControllerTableModel {
    Q_OBJECT
public:
    THSitesTableModel(THArrayController *controller, QObject *parent = nullptr);
    // The keys of the columns, in their order (the keys the table sorts by).
    static QStringList columnKeys();
    QVariant data(const QModelIndex &index, int role) const override;
};

#pragma once

#include "views/catalogue/kit/THControllerTableModel.h"

// The critter table of the critters view's table mode: the critters controller's arranged
// objects, one row each, in the columns of columnKeys.
class THCrittersTableModel : public THCatalogueTableModel<THCrittersTableModel> {
    Q_OBJECT
public:
    using THCatalogueTableModel::THCatalogueTableModel;
    // The columns (keys and titles), in their order.
    static QList<Column> columns();
    QVariant data(const QModelIndex &index, int role) const override;
};

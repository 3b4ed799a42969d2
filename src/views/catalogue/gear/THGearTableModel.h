#pragma once

#include "views/catalogue/kit/THControllerTableModel.h"

// The gear table of the gear view's table mode: the gear controller's arranged objects, one row
// each, in the columns of columnKeys (disabled items too).
class THGearTableModel : public THCatalogueTableModel<THGearTableModel> {
    Q_OBJECT
public:
    using THCatalogueTableModel::THCatalogueTableModel;
    // The columns (keys and titles), in their order.
    static QList<Column> columns();
    QVariant data(const QModelIndex &index, int role) const override;
};

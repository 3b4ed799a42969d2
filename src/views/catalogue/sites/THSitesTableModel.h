#pragma once

#include "views/catalogue/kit/THControllerTableModel.h"

// The table of the sites view's table mode: the sites controller's arranged objects, one row
// each, in the columns of columnKeys.
class THSitesTableModel : public THCatalogueTableModel<THSitesTableModel> {
    Q_OBJECT
public:
    using THCatalogueTableModel::THCatalogueTableModel;
    // The columns (keys and titles), in their order.
    static QList<Column> columns();
    QVariant data(const QModelIndex &index, int role) const override;
};

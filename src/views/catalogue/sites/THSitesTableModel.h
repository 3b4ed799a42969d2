#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

class QTableView;
class THArrayController;

// The table of the sites view's table mode: the sites controller's arranged objects, one row
// each, in the columns of columnKeys.
class THSitesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    THSitesTableModel(THArrayController *controller, QObject *parent = nullptr);
    // The keys of the columns, in their order (the keys the table sorts by).
    static QStringList columnKeys();
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool isResetting() const { return m_resetting; }
    // Selects the controller's selected rows in table.
    void syncSelection(QTableView *table);
    // Redraws every row (after a change of units or of the objects' values).
    void refresh();

private:
    QPointer<THArrayController> m_controller;
    bool m_resetting = false;
};

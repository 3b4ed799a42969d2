#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

class QTableView;
class THArrayController;

// The critter table of the critters view's table mode: the critters controller's arranged
// objects, one row each, in the columns of columnKeys.
class THCrittersTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    THCrittersTableModel(THArrayController *controller, QObject *parent = nullptr);
    // The keys the columns show and sort by, in column order.
    static QStringList columnKeys();
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // True while the rows are being replaced (the table's selection is not the diver's then).
    bool isResetting() const { return m_resetting; }
    // Selects the controller's selected rows in table.
    void syncSelection(QTableView *table);

private:
    QPointer<THArrayController> m_controller;
    bool m_resetting = false;
};

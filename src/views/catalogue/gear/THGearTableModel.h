#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

class QTableView;
class THArrayController;

// The gear table of the gear view's table mode: the gear controller's arranged objects, one row
// each, in the columns of columnKeys (disabled items too).
class THGearTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    THGearTableModel(THArrayController *controller, QObject *parent = nullptr);
    // The keys of the columns, in their order (the keys the table sorts by).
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

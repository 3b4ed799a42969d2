#pragma once

#include "THControllerTableModel.h"

#include "platform/store/THSortDescriptor.h"

#include <QList>
#include <QPointer>
#include <QTableView>
#include <QString>
#include <QStringList>
#include <functional>

class QObject;
class THArrayController;

// The table of a catalogue view's table mode: one row per arranged object of the view's array
// controller, selected as whole rows, the selection handed over both ways (the controller's is the
// one that counts), a double click opening the selection's panel. A click on a column header
// orders the rows by that column, ascending, and the next click on it the other way; the order is
// stored in the view's setting as "key asc" or "key desc" and shown by the header's sort mark.
class THCatalogueTable {
public:
    // The table of controller's objects, its columns' keys and the setting its order is kept in.
    THCatalogueTable(THArrayController *controller, QStringList keys, QString sortSetting);

    // Makes the table, named objectName, over a Model of the controller (the model's parent is the
    // table); open runs on a double click, in owner's lifetime.
    template <typename Model> QTableView *make(const QString &objectName, QObject *owner, std::function<void()> open)
    {
        QTableView *table = create(objectName);
        connectTable(new Model(m_controller, table), owner, std::move(open));
        return table;
    }
    QTableView *table() const { return m_table; }
    THControllerTableModel *model() const { return m_model; }
    const QStringList &keys() const { return m_keys; }

    // Orders by one of the columns' keys, stores the order and marks the column; an unknown key
    // changes nothing.
    void setSort(const QString &key, bool ascending);
    // The stored order: its lines ("key direction") of the table's keys, in order. A direction
    // other than "desc" counts as ascending, unless exactDirections asks for "asc" or "desc"
    // (other lines are left out then).
    QList<THSortDescriptor> storedSort(bool exactDirections = false) const;
    // Orders the controller by sort and marks its first key's column.
    void showSort(const QList<THSortDescriptor> &sort);
    // Takes the sort mark off every column.
    void clearSortMark();

private:
    QTableView *create(const QString &objectName);
    void connectTable(THControllerTableModel *model, QObject *owner, std::function<void()> open);
    void markColumn(const QString &key, bool ascending);

    QPointer<THArrayController> m_controller;
    QStringList m_keys;
    QString m_sortSetting;
    QPointer<QTableView> m_table;
    QPointer<THControllerTableModel> m_model;
};

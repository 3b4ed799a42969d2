#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <initializer_list>

class QTableView;
class THArrayController;
class THManagedObject;

// The table of a catalogue list's table mode: an array controller's arranged objects, one row each,
// in fixed columns named by keys, with localised titles. It follows the controller's content, and
// hands the controller's selection to the table; each list gives its cells' values in data().
class THControllerTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A column: the key of its values (which the table sorts by) and its title.
    struct Column {
        QString key;
        QString title;
    };
    THControllerTableModel(THArrayController *controller, const QList<Column> &columns, QObject *parent = nullptr);
    static QStringList keysOf(const QList<Column> &columns);
    // The columns of a list of keys each followed by its title.
    static QList<Column> columnsOf(std::initializer_list<const char *> keysAndTitles);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // True while the rows are being replaced (the table's selection is not the diver's then).
    bool isResetting() const { return m_resetting; }
    // Selects the controller's selected rows in table.
    void syncSelection(QTableView *table);
    // Redraws every row (after a change of units or of the objects' values).
    void refresh();

protected:
    // The object of index's row and the key of its column; nullptr and empty outside the rows.
    THManagedObject *objectAt(const QModelIndex &index) const;
    QString keyAt(const QModelIndex &index) const { return m_keys.value(index.column()); }

private:
    QPointer<THArrayController> m_controller;
    QStringList m_keys;
    QStringList m_titles;
    bool m_resetting = false;
};

// The table model of one list: Kind gives its columns (a static columns()) and its cells' values.
template <typename Kind> class THCatalogueTableModel : public THControllerTableModel {
public:
    explicit THCatalogueTableModel(THArrayController *controller, QObject *parent = nullptr)
        : THControllerTableModel(controller, Kind::columns(), parent)
    {
    }
    // The keys of the columns, in their order.
    static QStringList columnKeys() { return keysOf(Kind::columns()); }
};

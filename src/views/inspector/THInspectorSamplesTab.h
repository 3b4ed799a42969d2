#pragma once

#include "samples/THSampleCache.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QAbstractTableModel>
#include <QMap>

class THManagedObject;
class THTableView;

// The raw samples of the single edited dive, in display units, with the dive's events placed on
// their rows.
class THRawSamplesModel : public QAbstractTableModel {
public:
    // The column identifiers, in their order.
    static QStringList columnIdentifiers();

    void setSamples(THSampleList samples, QMap<int, THManagedObject *> events);
    const QMap<int, THManagedObject *> &events() const { return m_events; }
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The value a cell shows: a number (depth, pressure, temperature), a text, or nothing.
    QVariant value(int row, const QString &identifier) const;

private:
    THSampleList m_samples;
    QMap<int, THManagedObject *> m_events;
};

// The Samples tab: the raw table ("No Profile Available", "Multiple Dives Selected") and Copy,
// which puts the table on the clipboard as comma-separated text.
class THInspectorSamplesTab : public QObject, public THInspectorTab {
    Q_OBJECT
public:
    explicit THInspectorSamplesTab(THViewControllerInspector *inspector);

    QWidget *page() override;
    void refresh() override;

    THTableView *tableViewRaw() const { return m_table; }
    THRawSamplesModel *model() const { return m_model; }
    // The table as text: fields by the shown column order, numbers "%.2f", texts in double
    // quotes with inner quotes doubled, nothing for no value; fields joined by ", ", rows by
    // "\n". Empty without samples.
    QString copyText() const;
    // Puts copyText on the clipboard (nothing happens without samples).
    void copyRawData();

private:
    THViewControllerInspector *m_inspector;
    QWidget *m_page = nullptr;
    THTableView *m_table = nullptr;
    THRawSamplesModel *m_model = nullptr;
};

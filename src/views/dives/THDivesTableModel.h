#pragma once

#include "app/THArrayController.h"
#include "views/dives/THDiveTableColumns.h"
#include "views/dives/THNumberFormat.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>

#include <functional>

class THDive;
struct THDiveFigures;

// The dive table's rows: the arranged dives of the window's dive list model, one column per
// entry of the column table (hidden ones included). Values are read when a row is shown, so a
// profile is decoded only for the rows on screen.
class THDivesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit THDivesTableModel(THArrayController *dives, QObject *parent = nullptr);

    THArrayController *dives() const { return m_dives; }
    THDive *dive(int row) const;
    const THDiveTableColumn &columnAt(int column) const;
    int columnOf(const QString &identifier) const;

    // The number formats for the setting "units": pressures "00.00" in metric, "#,#00" otherwise;
    // temperatures "#,#00" in imperial, "00.00" otherwise.
    void updateNumberFormatters(int units);
    const THNumberFormat &numberFormat(THDiveTableColumn::Format format) const;
    // A title shown instead of the column's own (the narrow number columns).
    void setHeaderTitle(int column, const QString &title);
    // Every cell is read again (units, tags renamed ...).
    void reloadAll();
    // The cells of one column in some rows.
    void reloadCells(const QList<int> &rows, int column);

    // Where a row's figures of its profile come from (see THDiveTableColumn::fromFigures).
    enum class Figures {
        AtHand, // the figures given are the dive's
        AskTheDive, // the dive works them out itself (it changed since they were read)
        NotYet, // they are being read: the cell stays empty until the column is shown again
    };
    using FiguresSource = std::function<Figures(const THDive &dive, THDiveFigures *figures)>;
    // Without one, every row's figures are worked out by its dive.
    void setFiguresSource(FiguresSource source) { m_figures = std::move(source); }
    // The cells of the columns of the profile's figures, in every row (their figures came).
    void reloadFigures();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QPointer<THArrayController> m_dives;
    QHash<int, THNumberFormat> m_formats;
    QHash<int, QString> m_titles;
    FiguresSource m_figures;
};

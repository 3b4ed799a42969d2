/*
 * Serves the dives of a THArrayController to Qt's views as table rows, with one column per entry
 * of THDiveTableColumns::all(). It keeps no cell values: data() finds the dive, has the store read
 * it if it is still a fault, and takes the value from the column's callbacks. A change in the
 * controller's arrangement resets the whole model, while the reload methods only announce changed
 * cells, so that the view asks data() for them again.
 */
#include "THDivesTableModel.h"

#include "app/THArrayController.h"
#include "model/THDive.h"
#include "model/THDiveFigures.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"

#include <algorithm>

THDivesTableModel::THDivesTableModel(THArrayController *dives, QObject *parent)
    : QAbstractTableModel(parent), m_dives(dives)
{
    // Fills m_formats for units 0, so that the pressure columns have a format even before the
    // setting is applied.
    updateNumberFormatters(0);
    if (m_dives)
        connect(m_dives, &THArrayController::arrangedObjectsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
}

THDive *THDivesTableModel::dive(int row) const
{
    // m_dives is a QPointer and turns null when the controller is destroyed, so it is tested at
    // each use. Callers must expect null for a row out of range and for an object that isn't a
    // THDive.
    if (!m_dives || row < 0 || row >= m_dives->count())
        return nullptr;
    return dynamic_cast<THDive *>(m_dives->arrangedObjects().at(row));
}

const THDiveTableColumn &THDivesTableModel::columnAt(int column) const
{
    // An index out of range is moved to the nearest column, so -1 gives the first one.
    return THDiveTableColumns::all().at(qBound(0, column, int(THDiveTableColumns::all().size()) - 1));
}

int THDivesTableModel::columnOf(const QString &identifier) const
{
    const QList<THDiveTableColumn> &columns = THDiveTableColumns::all();
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns[i].identifier == identifier)
            return int(i);
    // Test for -1 before passing the result on: columnAt(-1) would quietly answer with the first
    // column.
    return -1;
}

// Only replaces the formats and emits nothing; call reloadAll() afterwards to have visible cells
// drawn with them. The two tests differ on purpose of the units: 0 gives "00.00" for both kinds, 1
// gives "#,#00" for both, and another value such as 2 mixes them.
void THDivesTableModel::updateNumberFormatters(int units)
{
    using Format = THDiveTableColumn::Format;
    const THNumberFormat pressure(units == 0 ? QStringLiteral("00.00") : QStringLiteral("#,#00"));
    const THNumberFormat temperature(units == 1 ? QStringLiteral("#,#00") : QStringLiteral("00.00"));
    for (Format format : {Format::StartPressure, Format::EndPressure, Format::UsedPressure})
        m_formats.insert(int(format), pressure);
    for (Format format : {Format::AirTemperature, Format::HighTemperature, Format::LowTemperature})
        m_formats.insert(int(format), temperature);
}

const THNumberFormat &THDivesTableModel::numberFormat(THDiveTableColumn::Format format) const
{
    // Returned for formats without an entry, such as None; it is static because the method returns
    // a reference.
    static const THNumberFormat none;
    const auto found = m_formats.constFind(int(format));
    return found == m_formats.constEnd() ? none : *found;
}

void THDivesTableModel::setHeaderTitle(int column, const QString &title)
{
    if (m_titles.value(column) == title)
        return;
    m_titles.insert(column, title);
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

void THDivesTableModel::reloadAll()
{
    // Without rows the last index would be invalid, so nothing is emitted.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void THDivesTableModel::reloadFigures()
{
    if (rowCount() == 0)
        return;
    const QList<THDiveTableColumn> &columns = THDiveTableColumns::all();
    // One signal per column, because the figures columns aren't all adjacent; a single range from
    // first to last would also reload the temperatures between bottom time and SAC rate.
    for (qsizetype c = 0; c < columns.size(); ++c)
        if (columns[c].fromFigures)
            Q_EMIT dataChanged(index(0, int(c)), index(rowCount() - 1, int(c)));
}

void THDivesTableModel::reloadCells(const QList<int> &rows, int column)
{
    // Rows outside the current range are skipped, so a list collected before the table shrank does
    // no harm.
    for (int row : rows)
        if (row >= 0 && row < rowCount())
            Q_EMIT dataChanged(index(row, column), index(row, column));
}

int THDivesTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() || !m_dives ? 0 : m_dives->count();
}

int THDivesTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(THDiveTableColumns::all().size());
}

QVariant THDivesTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const THDiveTableColumn &column = columnAt(index.column());
    // Answered before the dive is looked up, so asking for the alignment never reads from the
    // store.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter | (column.numeric ? Qt::AlignRight : Qt::AlignLeft));
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    const THDive *d = dive(index.row());
    if (!d || !d->managedObjectContext())
        return QVariant();
    if (d->isFault()) {
        // A dive not read yet: it and the rows about it on screen are read together.
        constexpr int kRowsRead = 64;
        // Starts 8 rows above the wanted one: row 100 reads rows 92 to 155, row 3 reads 0 to 63.
        // mid() shortens the range at the end of the list.
        const int first = std::max(0, index.row() - kRowsRead / 8);
        d->managedObjectContext()->readFaults(m_dives->arrangedObjects().mid(first, kRowsRead));
    }
    // A dive whose row cannot be read (a damaged logbook file) has no values to show: its cells
    // stay empty rather than showing those of an empty dive, and say why.
    if (!d->managedObjectContext()->existingObjectWithID(d->objectID()))
        return role == Qt::ToolTipRole ? QVariant(THLocalized(QStringLiteral("DiveUnreadable"))) : QVariant();
    QVariant value;
    // The profile's figures are the store's, read for every dive off the window's thread: a page
    // of rows decodes no profile. A dive changed since works them out itself.
    THDiveFigures figures;
    // The source is asked only for columns that have fromFigures, and only if one is set;
    // otherwise the dive is asked. NotYet leaves the value invalid, so the cell is empty until
    // reloadFigures() makes the view ask again.
    switch (column.fromFigures && m_figures ? m_figures(*d, &figures) : Figures::AskTheDive) {
    case Figures::AtHand:
        value = column.fromFigures(figures);
        break;
    case Figures::AskTheDive:
        value = column.value(*d);
        break;
    case Figures::NotYet:
        break;
    }
    if (column.format == THDiveTableColumn::Format::None || !value.isValid())
        return value;
    return numberFormat(column.format).format(value.toDouble());
}

QVariant THDivesTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        const auto title = m_titles.constFind(section);
        return title != m_titles.constEnd() ? *title : THLocalized(columnAt(section).titleKey);
    }
    // The tooltip keeps the column's own title even where setHeaderTitle() has replaced the one
    // displayed.
    if (role == Qt::ToolTipRole)
        return THLocalized(columnAt(section).titleKey);
    return QVariant();
}

Qt::ItemFlags THDivesTableModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

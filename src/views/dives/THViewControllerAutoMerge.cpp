/*
 * Shows pairs of dives in a table, each with a check box, and merges them on request. The entries
 * live in the widget, and the inner model reads them there without a copy, so every change to them
 * has to be announced through the model. Ticking a box goes from the view to the model, from there
 * to the widget, and back as a change signal. Double clicks and the finished merge are reported to
 * the delegate, if one is set.
 */
#include "THViewControllerAutoMerge.h"

#include "model/THDive.h"
#include "model/THDiveSite.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "util/THUtilities.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

// Holds no data of its own, only a pointer to the widget that owns it. Whoever changes the
// widget's entries must call changed for one check box or reset for the whole list, or the view
// keeps showing the old state.
class THViewControllerAutoMerge::Model : public QAbstractTableModel {
public:
    explicit Model(THViewControllerAutoMerge *owner) : QAbstractTableModel(owner), m_owner(owner) {}
    int rowCount(const QModelIndex &parent) const override
    {
        // A valid parent is a cell, and cells of a flat table have no children.
        return parent.isValid() ? 0 : int(m_owner->m_data.size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_owner->m_data.size())
            return QVariant();
        const THMergeEntry &entry = m_owner->m_data.at(index.row());
        // The merge column answers for the check state alone, so it shows a box without text.
        if (index.column() == ColumnMerge)
            return role == Qt::CheckStateRole ? QVariant(entry.merge ? Qt::Checked : Qt::Unchecked) : QVariant();
        if (role != Qt::DisplayRole)
            return QVariant();
        const CellTexts texts = textsForDive(index.column() == ColumnA ? entry.source : entry.target);
        // Always three lines, even when a text is empty; the fixed row height set in the widget's
        // constructor is reckoned for three.
        return QStringList{texts.location, texts.dataSource, texts.date}.join(QLatin1Char('\n'));
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || index.column() != ColumnMerge || role != Qt::CheckStateRole)
            return false;
        // The model does not write the flag itself. The widget's method stores it and calls
        // changed, so a click and a call from code take the same path.
        m_owner->toggleMergeCheckbox(index.row(), value.toInt() == Qt::Checked);
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == ColumnMerge)
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        switch (section) {
        case ColumnMerge:
            return THLocalized(QStringLiteral("AutoMergeColumnMerge"));
        case ColumnA:
            return THLocalized(QStringLiteral("AutoMergeColumnManual"));
        case ColumnB:
            return THLocalized(QStringLiteral("AutoMergeColumnTarget"));
        default:
            return QVariant();
        }
    }
    void changed(int row)
    {
        Q_EMIT dataChanged(index(row, ColumnMerge), index(row, ColumnMerge), {Qt::CheckStateRole});
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    THViewControllerAutoMerge *m_owner;
};

THViewControllerAutoMerge::THViewControllerAutoMerge(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("autoMergeView"));
    auto *layout = new QVBoxLayout(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("autoMergeTable"));
    m_model = new Model(this);
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // This stops editors from opening, not the check boxes: the item delegate passes their clicks
    // to setData without an editor.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(true);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Room for the three lines of a dive cell plus 10 pixels. Heights are fixed, so rows are not
    // measured by their content.
    m_table->verticalHeader()->setDefaultSectionSize(3 * m_table->fontMetrics().lineSpacing() + 10);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnMerge, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnA, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(ColumnB, QHeaderView::Stretch);
    connect(m_table, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { handleDoubleClick(index.row(), index.column()); });
    layout->addWidget(m_table);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_mergeButton = new QPushButton(THLocalized(QStringLiteral("AutoMergePerform")), this);
    m_mergeButton->setObjectName(QStringLiteral("autoMergeButton"));
    m_mergeButton->setDefault(true);
    connect(m_mergeButton, &QPushButton::clicked, this, [this] { performMerge(); });
    buttons->addWidget(m_mergeButton);
    layout->addLayout(buttons);
}

void THViewControllerAutoMerge::setData(const QList<THMergeEntry> &entries)
{
    m_data = entries;
    // The number of rows may differ, so the view is made to read everything anew, which also drops
    // its selection.
    m_model->reset();
}

THViewControllerAutoMerge::CellTexts THViewControllerAutoMerge::textsForDive(const THDive *dive)
{
    CellTexts texts;
    // No dive gives three empty texts, so the cell stays blank instead of showing "No Site".
    if (!dive)
        return texts;
    const auto *site = dynamic_cast<const THDiveSite *>(dive->objectForKey(THDiveKeys::relationshipDiveSite));
    texts.location = site ? site->formattedDisplayNameReverse() : QStringLiteral("No Site");
    texts.dataSource = QStringLiteral("Source: %1").arg(dive->valueForKey(THDiveKeys::dataSource).toString());
    // The medium date and the time with seconds.
    QString time = QLocale().timeFormat(QLocale::ShortFormat);
    // The short time format may lack seconds, so they are put after the minutes: "HH:mm" becomes
    // "HH:mm:ss", and "h:mm AP" becomes "h:mm:ss AP". A format that already has them is left
    // alone.
    if (!time.contains(QLatin1String("ss")))
        time.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    const QDateTime date = dive->date();
    // The number fills the first place. Date and time then go in together by one call, so a
    // percent sign in the date text cannot be taken for a place to fill.
    texts.date =
        QStringLiteral("Dive #%1; %2 %3")
            .arg(dive->valueForKey(THDiveKeys::diveNumber).toLongLong())
            .arg(THUtilities::mediumDateFormatter().stringFromDate(date), QLocale().toString(date.time(), time));
    return texts;
}

void THViewControllerAutoMerge::toggleMergeCheckbox(int row, bool merge)
{
    // A row outside the list is ignored, and no change is signalled.
    if (row < 0 || row >= m_data.size())
        return;
    m_data[row].merge = merge;
    m_model->changed(row);
}

void THViewControllerAutoMerge::handleDoubleClick(int row, int column)
{
    // Needs both a row in range and a delegate. A double click in the merge column passes this
    // check but matches neither dive column, so nothing is reported.
    if (row < 0 || row >= m_data.size() || !m_delegate)
        return;
    if (column == ColumnA)
        m_delegate->mergeControllerDidSelectDive(this, m_data[row].source);
    else if (column == ColumnB)
        m_delegate->mergeControllerDidSelectDive(this, m_data[row].target);
}

void THViewControllerAutoMerge::performMerge()
{
    // The whole list is handed over, ticked or not, with each entry's merge flag in it. The
    // outcome is stored before the delegate is told, so it is already in place when the delegate
    // is called.
    m_outcome = THAutoMerge::performMerge(m_data);
    if (m_delegate)
        m_delegate->mergeControllerDidPerformMerge(this);
}

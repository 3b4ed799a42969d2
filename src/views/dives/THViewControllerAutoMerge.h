#pragma once

#include "views/dives/THAutoMerge.h"
#include "views/dives/THMergeEntry.h"

#include <QAbstractTableModel>
#include <QList>
#include <QWidget>

class QPushButton;
class QTableView;
class THDive;
class THViewControllerAutoMerge;

// What the merge panel tells the dive list.
class THViewControllerAutoMergeDelegate {
public:
    virtual ~THViewControllerAutoMergeDelegate() = default;
    // A double click on a dive of a pair: the dive list shows that dive.
    virtual void mergeControllerDidSelectDive(THViewControllerAutoMerge *controller, THDive *dive) = 0;
    // The ticked pairs were merged: the panel can go.
    virtual void mergeControllerDidPerformMerge(THViewControllerAutoMerge *controller) = 0;
};

// The content of the "Auto Merge" panel: one row per pair found (a tick, the hand-entered dive,
// the dive that receives its details) and the merge button.
class THViewControllerAutoMerge : public QWidget {
    Q_OBJECT
public:
    // The columns, by identifier: "columnMerge", "columnA" (the hand-entered dive), "columnB".
    enum Column { ColumnMerge, ColumnA, ColumnB, ColumnCount };

    explicit THViewControllerAutoMerge(QWidget *parent = nullptr);

    const QList<THMergeEntry> &data() const { return m_data; }
    void setData(const QList<THMergeEntry> &entries);
    THViewControllerAutoMergeDelegate *delegate() const { return m_delegate; }
    void setDelegate(THViewControllerAutoMergeDelegate *delegate) { m_delegate = delegate; }
    QTableView *tableView() const { return m_table; }
    QPushButton *mergeButton() const { return m_mergeButton; }

    // The three lines of a dive's cell: its site (or "No Site"), "Source: <data source>" and
    // "Dive #<number>; <medium date and time>".
    struct CellTexts {
        QString location;
        QString dataSource;
        QString date;
    };
    static CellTexts textsForDive(const THDive *dive);

    // A row's tick.
    void toggleMergeCheckbox(int row, bool merge);
    // A double click: the source (column A) or target (column B) of the row is shown.
    void handleDoubleClick(int row, int column);
    // Merges the ticked pairs, then tells the delegate.
    void performMerge();
    const THAutoMerge::Outcome &lastOutcome() const { return m_outcome; }

private:
    class Model;
    QList<THMergeEntry> m_data;
    THViewControllerAutoMergeDelegate *m_delegate = nullptr;
    QTableView *m_table;
    Model *m_model;
    QPushButton *m_mergeButton;
    THAutoMerge::Outcome m_outcome;
};

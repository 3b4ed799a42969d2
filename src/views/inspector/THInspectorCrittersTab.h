#pragma once

#include "views/inspector/THViewControllerInspector.h"

#include <QList>
#include <QString>

class QLineEdit;
class THInspectorList;
class THManagedObject;

// The Critters tab: the critters seen on the edited dives (their own and those identified on
// their photos) and the other critters of the logbook by category, filtered by a search text,
// with a row that creates a critter named by that text.
class THInspectorCrittersTab : public QObject, public THInspectorTab {
    Q_OBJECT
public:
    static inline const QString pasteboardType = QStringLiteral("THPasteboardTypeCritter");

    explicit THInspectorCrittersTab(THViewControllerInspector *inspector);

    // A row: a header text, the create row, or a Critter.
    struct Row {
        enum Kind { Header, Create, Critter } kind = Critter;
        QString text;
        THManagedObject *critter = nullptr;
    };

    QWidget *page() override;
    void refresh() override { refreshCritters(); }

    void refreshCritters();
    const QList<Row> &crittersSpotted() const { return m_spotted; }
    const QList<Row> &crittersAvailable() const { return m_available; }
    QLineEdit *filterField() const { return m_filter; }
    THInspectorList *spottedTable() const { return m_spottedTable; }
    THInspectorList *availableTable() const { return m_availableTable; }

    // The create row's button: the critter named by the search text, found or made, on every
    // edited dive (one undo step); the search text is emptied.
    void crittersTableCreateButtonPressed();
    bool addAvailableRows(const QList<int> &rows);
    // Takes the critters off the edited dives and off every photo of theirs.
    void deleteCritters(const QList<THManagedObject *> &critters);
    void crittersTableDeleteButtonPressed();
    void pressedDeleteOnSpottedTable();

private:
    QList<THManagedObject *> selectedSpotted() const;
    void fillTables();

    THViewControllerInspector *m_inspector;
    QWidget *m_page = nullptr;
    QLineEdit *m_filter = nullptr;
    THInspectorList *m_spottedTable = nullptr;
    THInspectorList *m_availableTable = nullptr;
    QList<Row> m_spotted;
    QList<Row> m_available;
};

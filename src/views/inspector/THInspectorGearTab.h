#pragma once

#include "views/inspector/THInspectorCell.h"
#include "views/inspector/THViewControllerInspector.h"

#include <QList>
#include <QString>

class QCheckBox;
class QPushButton;
class THInspectorList;
class THManagedObject;

// The Gear tab: the gear of the edited dives, and the gear groups and items that can still be
// added (dragged across). Changes apply to every edited dive; with no dive the lists keep the rows
// of the previous selection.
class THInspectorGearTab : public QObject, public THInspectorTab, public THViewControllerTextFieldDelegate {
    Q_OBJECT
public:
    static inline const QString pasteboardType = QStringLiteral("THGearPasteboardType");

    explicit THInspectorGearTab(THViewControllerInspector *inspector);

    // A row of the available list: a header text, a GearGroup or a GearItem.
    struct Row {
        QString header;
        THManagedObject *object = nullptr;
        bool isHeader() const { return !object; }
    };

    QWidget *page() override;
    void refresh() override { refreshGear(); }

    void refreshGear();
    void toggleGearPreference();
    const QList<THManagedObject *> &gearSelected() const { return m_selected; }
    const QList<Row> &gearAvailable() const { return m_available; }
    THInspectorList *gearTable() const { return m_gearTable; }
    THInspectorList *availableTable() const { return m_availableTable; }
    QCheckBox *ownerCheckBox() const { return m_owner; }
    QCheckBox *disabledCheckBox() const { return m_disabled; }

    // Adds the items of the available rows (a group brings its items) to every edited dive.
    bool addAvailableRows(const QList<int> &rows);
    // Removes the gear of the gear table's selected rows from every edited dive; the Delete key
    // asks first.
    void gearTableDeleteButtonPressed();
    void pressedDeleteOnGearTable();
    void createGroup(QWidget *sender);
    void controllerClickedActionButton(THViewControllerTextField *controller) override;

private:
    void fillTables();
    QList<THDive *> dives() const { return m_inspector->dives(); }

    THViewControllerInspector *m_inspector;
    QWidget *m_page = nullptr;
    THInspectorList *m_gearTable = nullptr;
    THInspectorList *m_availableTable = nullptr;
    QCheckBox *m_owner = nullptr;
    QCheckBox *m_disabled = nullptr;
    QPushButton *m_createGroup = nullptr;
    QList<THManagedObject *> m_selected;
    QList<Row> m_available;
};

#pragma once

#include "views/inspector/THViewControllerInspector.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <optional>

class QComboBox;
class QCheckBox;
class QLabel;
class QMimeData;
class QPushButton;
class THGas;
class THInspectorList;
class THTank;
class THTankAndGas;

// The Gases tab: the first edited dive's cylinder rows in their order, the tank library and the
// gas library. New rows go to every edited dive; one library tank is the default for new rows;
// rows are removed with their buttons (or Delete after confirmation) and reordered by dragging;
// a library tank or gas shows the dives that use it in the dive list.
class THInspectorTabGases : public QObject, public THInspectorTab {
    Q_OBJECT
public:
    static inline const QString kPasteboardType = QStringLiteral("THTankPasteboardType");

    explicit THInspectorTabGases(THViewControllerInspector *inspector);

    QWidget *page() override;
    void refresh() override;
    void unitsChanged() override;

    // The pick lists and unit labels the rows' controls use.
    static QStringList supplyTypes();
    static QStringList tankTypes();
    static QString pressureUnitString();
    static QString tankSizeUnits();

    // The rows as the tables show them.
    const QList<THTankAndGas *> &tanksAndGases() const { return m_rows; }
    const QList<THTank *> &tanks() const { return m_tanks; }
    const QList<THGas *> &gases() const { return m_gases; }

    // One new row on every edited dive (one undo step, not saved).
    void addNewTank();
    // The tank just marked default becomes the only one.
    void updateDefaultTanks(THTank *selected);
    // The selected rows of a table go at once (one undo step).
    void tankAndGasTableDeleteButtonPressed();
    void tankTableDeleteButtonPressed();
    void gasTableDeleteButtonPressed();
    // The Delete key: the same after confirmation.
    void pressedDeleteOnTable(THInspectorList *table);
    // Reordering by a drop at row r of the rows at the given indexes; false when refused.
    bool acceptDrop(const QList<int> &indexes, int row);
    // The dive list shows the dives using the first selected tank or gas; the status text.
    QString viewDivesForSelectedTank();
    QString viewDivesForSelectedGas();

    THInspectorList *tableViewTanksAndGases() const { return m_rowsTable; }
    THInspectorList *tableViewTanks() const { return m_tanksTable; }
    THInspectorList *tableViewGases() const { return m_gasesTable; }
    QLabel *pressureUnitLabel() const { return m_pressureLabel; }
    QLabel *tankSizeUnitLabel() const { return m_sizeLabel; }
    QComboBox *tankChooser() const { return m_rowTank; }
    QComboBox *gasChooser() const { return m_rowGas; }
    QComboBox *supplyTypeChooser() const { return m_rowSupply; }
    QCheckBox *defaultTankCheckBox() const { return m_default; }
    // The field editing a key of the selected row ("airStart", "airEnd", "duration"), tank
    // ("name", "size", "workingPressure", "type") or gas ("name", "oxygen", "helium", "maxppO2",
    // "minppO2"); null for other keys.
    QWidget *rowField(const QString &key) const { return m_rowFields.value(key); }
    QWidget *tankField(const QString &key) const { return m_tankFields.value(key); }
    QWidget *gasField(const QString &key) const { return m_gasFields.value(key); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshTables();
    void refreshEditors();
    void buildEditors(class QVBoxLayout *layout, class QFormLayout *rowEditor);
    // Writes a field's text into the selected object (one undo step).
    void commitField(const QString &table, const QString &key, const QString &text);
    void removeSelected(THInspectorList *table);
    // Shows the dives whose keyPath reaches object, titled with the object's titleKey.
    QString viewDivesUsing(THManagedObject *object, const QString &keyPath, const QString &titleKey);
    THTankAndGas *selectedRow() const;
    THTank *selectedTank() const;
    THGas *selectedGas() const;

    THViewControllerInspector *m_inspector;
    QWidget *m_page = nullptr;
    THInspectorList *m_rowsTable = nullptr;
    THInspectorList *m_tanksTable = nullptr;
    THInspectorList *m_gasesTable = nullptr;
    QLabel *m_pressureLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QComboBox *m_rowTank = nullptr;
    QComboBox *m_rowGas = nullptr;
    QComboBox *m_rowSupply = nullptr;
    QCheckBox *m_default = nullptr;
    QCheckBox *m_rowDouble = nullptr;
    QHash<QString, QWidget *> m_rowFields;
    QHash<QString, QWidget *> m_tankFields;
    QHash<QString, QWidget *> m_gasFields;
    QList<THTankAndGas *> m_rows;
    QList<THTank *> m_tanks;
    QList<THGas *> m_gases;
    bool m_refreshing = false;
};

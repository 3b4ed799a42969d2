/*
 * Edits the tank rows of a dive together with the libraries of tanks and gases they refer to. A
 * refresh reads the objects into three member lists, rebuilds the three tables from them in the
 * same order, and then fills the editors from the selection, so a table row number is also an
 * index into its list. Edits travel the other way: a widget signal finds the selected object,
 * changes it inside a named undo step and refreshes the tables. A shared flag is set while widgets
 * are being filled, so that their signals are not taken for edits. The page must exist before the
 * tables are used, which refresh ensures.
 */
#include "THInspectorTabGases.h"

#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THGas.h"
#include "model/THTank.h"
#include "model/THTankAndGas.h"
#include "platform/THLocalization.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THKeyValueCoding.h"
#include "platform/store/THPredicate.h"
#include "util/THConversionFunctions.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorCell.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THInspectorList.h"

#include <QCheckBox>
#include <QDropEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Gives the entity's objects that have type T and are not deleted, sorted by display name, or an
// empty list without a context. The comparison goes by character code, so "Zeta" comes before
// "alpha". Objects with equal names keep the order of the fetch.
template <typename T> QList<T *> fetchAll(THManagedObjectContext *context, const QString &entity)
{
    QList<T *> list;
    if (!context)
        return list;
    THError error;
    for (THManagedObject *o : context->executeFetchRequest(THFetchRequest(entity), &error))
        if (auto *t = dynamic_cast<T *>(o); t && !t->isDeleted())
            list.append(t);
    std::stable_sort(list.begin(), list.end(), [](T *a, T *b) { return a->displayName() < b->displayName(); });
    return list;
}

// The text a field showed when the tab was last filled in: leaving the field with the same
// text is no edit (the shown numbers are rounded, so writing them back would change the values).
const char *const kShownText = "thShownText";

// Tells whether leaving a field should write it. The modified flag is set by typing and not by
// setText. It is cleared here because editingFinished comes both on Return and on loss of focus,
// and the second signal must not commit the same text again. Typing 208 over a shown 207 and then
// going back to 207 counts as no change.
bool typedChange(QLineEdit *edit)
{
    if (!edit->isModified())
        return false;
    edit->setModified(false);
    return edit->text() != edit->property(kShownText).toString();
}

// A missing pressure shows as a dash so that it can be told from a real zero. Values are rounded
// to whole units: 199.6 gives "200".
QString pressureText(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'f', 0) : QStringLiteral("–");
}
} // namespace

THInspectorTabGases::THInspectorTabGases(THViewControllerInspector *inspector) : m_inspector(inspector) {}

QStringList THInspectorTabGases::supplyTypes()
{
    return THUtilities::supplyTypes();
}

QStringList THInspectorTabGases::tankTypes()
{
    return {THLocalized(QStringLiteral("TankAluminium")), THLocalized(QStringLiteral("TankCarbon")),
            THLocalized(QStringLiteral("TankSteel"))};
}

// Zero in the setting means metric and any other value imperial. The setting is read on each call,
// so a later refresh picks up a change of units.
QString THInspectorTabGases::pressureUnitString()
{
    return THLocalized(THSettings::shared().intValue(QStringLiteral("units")) == 0
                           ? QStringLiteral("PressureMetric")
                           : QStringLiteral("PressureImperial"));
}

QString THInspectorTabGases::tankSizeUnits()
{
    return THLocalized(THSettings::shared().intValue(QStringLiteral("units")) == 0
                           ? QStringLiteral("TankSizeMetric")
                           : QStringLiteral("TankSizeImperial"));
}

// Builds the widgets and their connections once and returns the same page afterwards. No data is
// loaded here; the tables stay empty until refreshTables runs.
QWidget *THInspectorTabGases::page()
{
    if (m_page)
        return m_page;
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("inspectorGases"));
    auto *layout = new QVBoxLayout(m_page);

    // Adds a bold heading to the layout and, when given a place to store it, a "+" button beside
    // it. A null pointer asks for a heading alone. The title is escaped because the label reads it
    // as rich text, where "&" or "<" would be taken as markup.
    auto header = [&](const QString &title, QPushButton **add) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()));
        row->addWidget(label, 1);
        if (add) {
            *add = new QPushButton(QStringLiteral("+"));
            (*add)->setFixedWidth(32);
            row->addWidget(*add);
        }
        layout->addLayout(row);
    };
    QPushButton *addRow = nullptr;
    header(THLocalized(QStringLiteral("GasesTankRows")), &addRow);
    addRow->setObjectName(QStringLiteral("buttonAddTank"));
    addRow->setToolTip(THLocalized(QStringLiteral("GasesAddTank")));
    m_rowsTable = new THInspectorList(QStringLiteral("tableViewTanksAndGases"));
    layout->addWidget(m_rowsTable, 2);

    auto *editor = new QFormLayout;
    m_rowTank = new QComboBox;
    m_rowTank->setObjectName(QStringLiteral("rowTank"));
    m_rowGas = new QComboBox;
    m_rowGas->setObjectName(QStringLiteral("rowGas"));
    m_rowSupply = new QComboBox;
    m_rowSupply->setObjectName(QStringLiteral("rowSupplyType"));
    m_rowSupply->addItems(supplyTypes());
    editor->addRow(THLocalized(QStringLiteral("GasesTank")), m_rowTank);
    editor->addRow(THLocalized(QStringLiteral("GasesGas")), m_rowGas);
    editor->addRow(THLocalized(QStringLiteral("GasesSupplyType")), m_rowSupply);
    m_pressureLabel = new QLabel;
    m_pressureLabel->setObjectName(QStringLiteral("pressureUnitString"));
    // Adds the remaining row fields to the form and then puts the form into the layout. The
    // pressure label has to exist by now, because it becomes one of the form's rows.
    buildEditors(layout, editor);

    header(THLocalized(QStringLiteral("GasesTankLibrary")), nullptr);
    m_tanksTable = new THInspectorList(QStringLiteral("tableViewTanks"));
    layout->addWidget(m_tanksTable, 1);
    auto *tankEditor = new QFormLayout;
    for (const QString &key : {THTankKeys::name, THTankKeys::size, THTankKeys::workingPressure}) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("tank.") + key);
        m_tankFields.insert(key, edit);
        tankEditor->addRow(THLocalized(QStringLiteral("GasesTank.") + key), edit);
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] {
            if (typedChange(edit))
                commitField(QStringLiteral("tank"), key, edit->text());
        });
    }
    auto *type = new QComboBox;
    type->setObjectName(QStringLiteral("tank.type"));
    // The blank first entry stands for no type. refreshEditors also falls back to it when the
    // stored type is none of the choices.
    type->addItem(QString());
    type->addItems(tankTypes());
    m_tankFields.insert(THTankKeys::type, type);
    tankEditor->addRow(THLocalized(QStringLiteral("GasesTank.type")), type);
    // This signal comes only from a choice by the user, so filling the box from code does not
    // reach this handler. It also comes when the current entry is chosen again, hence the
    // comparison with the stored type, which avoids an undo step that changes nothing.
    connect(type, &QComboBox::activated, this, [this, type](int index) {
        if (THTank *tank = selectedTank();
            tank && tank->valueForKey(THTankKeys::type).toString() != type->itemText(index))
            commitField(QStringLiteral("tank"), THTankKeys::type, type->itemText(index));
    });
    layout->addLayout(tankEditor);
    auto *tankRow = new QHBoxLayout;
    m_default = new QCheckBox(THLocalized(QStringLiteral("GasesDefaultTank")));
    m_default->setObjectName(QStringLiteral("buttonDefaultTank"));
    m_sizeLabel = new QLabel;
    m_sizeLabel->setObjectName(QStringLiteral("tankSizeUnits"));
    auto *tankDives = new QPushButton(THLocalized(QStringLiteral("GasesShowDives")));
    tankDives->setObjectName(QStringLiteral("buttonTankDives"));
    tankRow->addWidget(m_default);
    tankRow->addWidget(m_sizeLabel, 1);
    tankRow->addWidget(tankDives);
    layout->addLayout(tankRow);

    header(THLocalized(QStringLiteral("GasesGasLibrary")), nullptr);
    m_gasesTable = new THInspectorList(QStringLiteral("tableViewGases"));
    layout->addWidget(m_gasesTable, 1);
    auto *gasEditor = new QFormLayout;
    for (const QString &key :
         {THGasKeys::name, THGasKeys::oxygen, THGasKeys::helium, THGasKeys::maxppO2, THGasKeys::minppO2}) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("gas.") + key);
        m_gasFields.insert(key, edit);
        gasEditor->addRow(THLocalized(QStringLiteral("GasesGas.") + key), edit);
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] {
            if (typedChange(edit))
                commitField(QStringLiteral("gas"), key, edit->text());
        });
    }
    layout->addLayout(gasEditor);
    auto *gasDives = new QPushButton(THLocalized(QStringLiteral("GasesShowDives")));
    gasDives->setObjectName(QStringLiteral("buttonGasDives"));
    layout->addWidget(gasDives, 0, Qt::AlignRight);

    connect(addRow, &QPushButton::clicked, this, [this] { addNewTank(); });
    connect(tankDives, &QPushButton::clicked, this, [this] { viewDivesForSelectedTank(); });
    connect(gasDives, &QPushButton::clicked, this, [this] { viewDivesForSelectedGas(); });
    // Unlike a click signal, toggled also fires when refreshEditors sets the box, so the
    // refreshing flag must be checked before writing. The selected tank gets its new state first,
    // then updateDefaultTanks takes the mark off the other tanks and refreshes.
    connect(m_default, &QCheckBox::toggled, this, [this](bool on) {
        THTank *tank = selectedTank();
        if (m_refreshing || !tank)
            return;
        THInspectorCompletion::undoStep(m_inspector->managedObjectContext(),
                                        THLocalized(QStringLiteral("GasesDefaultTank")),
                                        [&] { tank->setValueForKey(THTankKeys::isDefault, on); });
        updateDefaultTanks(tank);
    });
    // Shared path for the three boxes of the row editor: finds the selected row, applies the
    // change under the given undo name and rebuilds the tables. The change is held by reference
    // inside the step, so it has to run before this function returns.
    auto rowEdit = [this](const QString &action, const std::function<void(THTankAndGas *)> &change) {
        THTankAndGas *row = selectedRow();
        if (m_refreshing || !row)
            return;
        THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), action, [&] { change(row); });
        refreshTables();
    };
    // A choice is written only when it changes the row.
    connect(m_rowTank, &QComboBox::activated, this, [this, rowEdit](int index) {
        // Entry 0 is "no tank", so the tanks start at entry 1: choosing entry 3 takes
        // m_tanks.at(2). Entry 0 leaves the pointer null, which clears the row's tank.
        THTank *tank = index > 0 && index <= m_tanks.size() ? m_tanks.at(index - 1) : nullptr;
        if (THTankAndGas *row = selectedRow(); row && row->tank() != tank)
            rowEdit(THLocalized(QStringLiteral("GasesTank")),
                    [tank](THTankAndGas *r) { r->setRelationshipTank(tank); });
    });
    connect(m_rowGas, &QComboBox::activated, this, [this, rowEdit](int index) {
        // Same shift by one as for the tanks, with entry 0 clearing the gas.
        THGas *gas = index > 0 && index <= m_gases.size() ? m_gases.at(index - 1) : nullptr;
        if (THTankAndGas *row = selectedRow(); row && row->gas() != gas)
            rowEdit(THLocalized(QStringLiteral("GasesGas")),
                    [gas](THTankAndGas *r) { r->setObjectForKey(THTankAndGasKeys::relationshipGas, gas); });
    });
    connect(m_rowSupply, &QComboBox::activated, this, [this, rowEdit](int index) {
        const QString supply = m_rowSupply->itemText(index);
        // The comparison is with the stored text exactly as written. A row that holds "open
        // circuit" in small letters is therefore rewritten when the matching choice is picked,
        // although the box already showed it.
        if (THTankAndGas *row = selectedRow();
            row && row->valueForKey(THTankAndGasKeys::supplyType).toString() != supply)
            rowEdit(THLocalized(QStringLiteral("GasesSupplyType")),
                    [supply](THTankAndGas *r) { r->setValueForKey(THTankAndGasKeys::supplyType, supply); });
    });

    // Rows are dragged within their own table only; the drop checks the indexes it is given.
    m_rowsTable->setDragSource(kPasteboardType, [](const QList<int> &rows) { return rows; });
    // The table names itself as the permitted source. The target row is read from the property
    // that eventFilter keeps up to date, and acceptDrop checks it along with the indexes.
    m_rowsTable->setDropTarget(kPasteboardType, m_rowsTable, [this](const QList<int> &rows) {
        return acceptDrop(rows, m_rowsTable->property("thDropRow").toInt());
    });
    // The list hands over only the dragged indexes; the row the drop lands on is noted here first.
    m_rowsTable->viewport()->installEventFilter(this);
    // The Delete key goes through pressedDeleteOnTable, which asks first. The remove buttons in
    // the cells do not take this path.
    m_rowsTable->setDeleteHandler([this] { pressedDeleteOnTable(m_rowsTable); });
    m_tanksTable->setDeleteHandler([this] { pressedDeleteOnTable(m_tanksTable); });
    m_gasesTable->setDeleteHandler([this] { pressedDeleteOnTable(m_gasesTable); });
    for (THInspectorList *table : {m_rowsTable, m_tanksTable, m_gasesTable}) {
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // The cells are widgets of their own and do not follow the list's selection, so it is
        // copied to them here. While refreshTables is rebuilding, the call to refreshEditors
        // returns at once, and the editors are filled a single time at the end.
        connect(table, &QListWidget::itemSelectionChanged, this, [this, table] {
            for (int row = 0; row < table->count(); ++row)
                if (THInspectorCell *cell = table->cellAt(row))
                    cell->setSelected(table->item(row)->isSelected());
            refreshEditors();
        });
    }
    return m_page;
}

bool THInspectorTabGases::eventFilter(QObject *watched, QEvent *event)
{
    if (m_rowsTable && watched == m_rowsTable->viewport()
        && (event->type() == QEvent::Drop || event->type() == QEvent::DragMove)) {
        // A drag-move event derives from the drop event, so one cast serves both types.
        const QPoint at = static_cast<QDropEvent *>(event)->position().toPoint();
        const QModelIndex index = m_rowsTable->indexAt(at);
        // Below the last row the drop means "append", which is the index one past the end.
        int row = int(m_rows.size());
        if (index.isValid()) {
            const QRect r = m_rowsTable->visualRect(index);
            // The upper half of a row means before it and the lower half after it. For row 2
            // covering y 40 to 59 the centre is 49, so y 49 gives 2 and y 50 gives 3.
            row = index.row() + (at.y() > r.center().y() ? 1 : 0);
        }
        m_rowsTable->setProperty("thDropRow", row);
    }
    // The event is only observed. Passing it on lets the list handle the drop itself, by which
    // time the property already holds the row.
    return QObject::eventFilter(watched, event);
}

void THInspectorTabGases::refresh()
{
    page();
    refreshTables();
}

void THInspectorTabGases::unitsChanged()
{
    // Pressures and unit labels are turned into text when the widgets are filled, so a change of
    // units needs a full refill.
    refresh();
}

// With several rows selected, the editors work on the first one the list reports. The bound check
// matters because m_rows can be shorter than the table for a moment while refreshTables runs. Null
// means there is nothing to edit, and the callers test for it.
THTankAndGas *THInspectorTabGases::selectedRow() const
{
    const QList<int> rows = m_rowsTable->selectedRows();
    return rows.isEmpty() || rows.first() >= m_rows.size() ? nullptr : m_rows.at(rows.first());
}

THTank *THInspectorTabGases::selectedTank() const
{
    const QList<int> rows = m_tanksTable->selectedRows();
    return rows.isEmpty() || rows.first() >= m_tanks.size() ? nullptr : m_tanks.at(rows.first());
}

THGas *THInspectorTabGases::selectedGas() const
{
    const QList<int> rows = m_gasesTable->selectedRows();
    return rows.isEmpty() || rows.first() >= m_gases.size() ? nullptr : m_gases.at(rows.first());
}

// Reloads the three lists, rebuilds the tables and boxes from them and ends by filling the
// editors. It runs after the edits made here, since a new name or order can move an object to
// another index. Pointers and indexes taken from the lists earlier should not be relied on after
// this call.
void THInspectorTabGases::refreshTables()
{
    m_refreshing = true;
    // Remembered as positions, not as objects, because the table items are about to be destroyed.
    // After a reorder the same positions are selected again, whichever rows now stand there.
    const QList<int> selectedRows = m_rowsTable->selectedRows();
    m_rows.clear();
    const QList<THDive *> &dives = m_inspector->dives();
    if (!dives.isEmpty()) {
        // Only the first edited dive supplies the rows shown, even when several dives are being
        // edited. addNewTank, by contrast, adds a row to every one of them.
        for (THManagedObject *o : dives.first()->objectsForKey(THDiveKeys::relationshipTanksAndGases))
            if (auto *row = dynamic_cast<THTankAndGas *>(o); row && !row->isDeleted())
                m_rows.append(row);
        // A stable sort keeps rows that share an order number in the sequence the dive returned
        // them.
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [](THTankAndGas *a, THTankAndGas *b) { return a->order() < b->order(); });
    }
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    m_tanks = fetchAll<THTank>(context, THTank::entityName());
    m_gases = fetchAll<THGas>(context, THGas::entityName());

    m_rowsTable->clearRows();
    for (THTankAndGas *row : std::as_const(m_rows)) {
        THInspectorCell *cell = m_rowsTable->addRow(QStringLiteral("InspectorTankAndGasCell"), false);
        const QString tank = row->tank() ? row->tank()->displayName() : THLocalized(QStringLiteral("GasesNoTank"));
        const QString gas = row->gas() ? row->gas()->displayName() : THLocalized(QStringLiteral("GasesNoGas"));
        // Tank and gas go in through one call with two arguments, so a "%2" inside a tank's name
        // is not mistaken for a placeholder. Order 1 with tank "Steel 12" and gas "Air" gives "1.
        // Steel 12 · Air".
        cell->setLines(QStringLiteral("%1. %2 · %3").arg(row->order()).arg(tank, gas),
                       QStringLiteral("%1 → %2 %3 · %4 · %5")
                           .arg(pressureText(row->displayAirStart()), pressureText(row->displayAirEnd()),
                                pressureUnitString(), row->displayDuration(),
                                row->valueForKey(THTankAndGasKeys::supplyType).toString()));
        connect(cell->buttonRemove(), &QToolButton::clicked, this, [this] { tankAndGasTableDeleteButtonPressed(); });
    }
    m_tanksTable->clearRows();
    for (THTank *tank : std::as_const(m_tanks)) {
        THInspectorCell *cell = m_tanksTable->addRow(QStringLiteral("InspectorTankCell"), false);
        QStringList details{tank->displaySize()};
        if (const QString type = tank->valueForKey(THTankKeys::type).toString(); !type.isEmpty())
            details << type;
        cell->setLines(tank->displayName() + (tank->isDefault() ? QStringLiteral(" ★") : QString()),
                       details.join(QStringLiteral(" · ")));
        connect(cell->buttonRemove(), &QToolButton::clicked, this, [this] { tankTableDeleteButtonPressed(); });
    }
    m_gasesTable->clearRows();
    for (THGas *gas : std::as_const(m_gases)) {
        THInspectorCell *cell = m_gasesTable->addRow(QStringLiteral("InspectorGasCell"), false);
        cell->setLines(gas->displayName(), gas->displayGasContent());
        connect(cell->buttonRemove(), &QToolButton::clicked, this, [this] { gasTableDeleteButtonPressed(); });
    }
    for (int row : selectedRows)
        if (row < m_rowsTable->count())
            m_rowsTable->item(row)->setSelected(true);

    m_rowTank->clear();
    // This extra entry at the top is why box indexes run one ahead of m_tanks. The change handler
    // and refreshEditors both depend on that shift, and the gas box below works the same way.
    m_rowTank->addItem(THLocalized(QStringLiteral("GasesNoTank")));
    for (THTank *tank : std::as_const(m_tanks))
        m_rowTank->addItem(tank->displayName());
    m_rowGas->clear();
    m_rowGas->addItem(THLocalized(QStringLiteral("GasesNoGas")));
    for (THGas *gas : std::as_const(m_gases))
        m_rowGas->addItem(gas->displayName());
    m_pressureLabel->setText(pressureUnitString());
    m_sizeLabel->setText(tankSizeUnits());
    // The flag must be off before the next call, because refreshEditors returns at once while it
    // is set.
    m_refreshing = false;
    refreshEditors();
}

namespace {

// Expects the box to begin with the same choices in the same order, as page fills it, because an
// index in the list is used directly as an index in the box. With three choices, an unknown stored
// name becomes entry 3. An empty name leaves the box with no entry selected.
void showSupply(QComboBox *box, const QStringList &choices, const QString &stored)
{
    // The choices are the localised names; a row may hold one written otherwise ("Open Circuit"
    // from another program or an older logbook), which shows as its choice. A name that is none
    // of them shows as it is, after the choices, until another is chosen.
    while (box->count() > choices.size())
        box->removeItem(box->count() - 1);
    const QString wanted = stored.trimmed();
    int index = -1;
    for (qsizetype i = 0; i < choices.size() && index < 0; ++i)
        if (choices[i].compare(wanted, Qt::CaseInsensitive) == 0)
            index = int(i);
    if (index < 0 && !wanted.isEmpty()) {
        box->addItem(stored);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

}

// Fills the editors from the selected row, tank and gas, and disables those that have no object.
// The flag is set throughout because setting a check box sends the same signal as a click, which
// would otherwise write the value straight back.
void THInspectorTabGases::refreshEditors()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    THTankAndGas *row = selectedRow();
    for (QComboBox *box : {m_rowTank, m_rowGas, m_rowSupply})
        box->setEnabled(row != nullptr);
    if (row) {
        // An object missing from the list has index -1, which the added one turns into 0, the
        // "none" entry. The third tank in the list has index 2 and selects entry 3.
        m_rowTank->setCurrentIndex(row->tank() ? int(m_tanks.indexOf(row->tank())) + 1 : 0);
        m_rowGas->setCurrentIndex(row->gas() ? int(m_gases.indexOf(row->gas())) + 1 : 0);
        showSupply(m_rowSupply, supplyTypes(), row->valueForKey(THTankAndGasKeys::supplyType).toString());
    }
    // An unset value shows as an empty field rather than "0", so it stays distinct from a stored
    // zero. commitField keeps the same distinction when an empty field is written.
    auto number = [](const QVariant &v, int decimals) {
        return v.isValid() && !v.isNull() ? QString::number(v.toDouble(), 'f', decimals) : QString();
    };
    // Fills a line edit or a box, whichever the widget is. A line edit with the focus keeps its
    // text, so a refresh does not overwrite what is being typed. The shown text is recorded only
    // together with a real update, because typedChange compares against it. A text the box does
    // not contain selects its first entry.
    auto setText = [](QWidget *w, const QString &text, bool enabled) {
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            if (!edit->hasFocus()) {
                edit->setText(text);
                edit->setProperty(kShownText, text);
            }
        } else if (auto *box = qobject_cast<QComboBox *>(w)) {
            box->setCurrentIndex(std::max(0, box->findText(text)));
        }
        w->setEnabled(enabled);
    };
    setText(m_rowFields.value(THTankAndGasKeys::airStart),
            row && row->displayAirStart() ? QString::number(*row->displayAirStart(), 'f', 0) : QString(), row);
    setText(m_rowFields.value(THTankAndGasKeys::airEnd),
            row && row->displayAirEnd() ? QString::number(*row->displayAirEnd(), 'f', 0) : QString(), row);
    setText(m_rowFields.value(THTankAndGasKeys::duration), row ? row->displayDuration() : QString(), row);
    m_rowDouble->setEnabled(row != nullptr);
    m_rowDouble->setChecked(row && row->valueForKey(THTankAndGasKeys::isDouble).toBool());

    THTank *tank = selectedTank();
    m_default->setEnabled(tank != nullptr);
    m_default->setChecked(tank && tank->isDefault());
    setText(m_tankFields.value(THTankKeys::name), tank ? tank->displayName() : QString(), tank);
    // The size is shown as stored, with one decimal, and commitField writes it back without
    // conversion too. The working pressure below is converted in both directions.
    setText(m_tankFields.value(THTankKeys::size), tank ? number(tank->valueForKey(THTankKeys::size), 1) : QString(),
            tank);
    // A working pressure of zero or less counts as not given and leaves the field empty.
    setText(m_tankFields.value(THTankKeys::workingPressure),
            tank && tank->workingPressure() > 0
                ? QString::number(THConversionFunctions::convertedPressure(tank->workingPressure()), 'f', 0)
                : QString(),
            tank);
    setText(m_tankFields.value(THTankKeys::type), tank ? tank->valueForKey(THTankKeys::type).toString() : QString(),
            tank);
    THGas *gas = selectedGas();
    setText(m_gasFields.value(THGasKeys::name), gas ? gas->valueForKey(THGasKeys::name).toString() : QString(), gas);
    // The partial pressures show two decimals, the fractions none.
    for (const auto &[key, decimals] : {std::pair{THGasKeys::oxygen, 0}, std::pair{THGasKeys::helium, 0},
                                        std::pair{THGasKeys::maxppO2, 2}, std::pair{THGasKeys::minppO2, 2}})
        setText(m_gasFields.value(key), gas ? number(gas->valueForKey(key), decimals) : QString(), gas);
    m_refreshing = false;
}

// Adds the row's text fields, the double check box and the unit label to the form, then places the
// form in the page. The keys name the fields in m_rowFields, where refreshEditors looks them up.
void THInspectorTabGases::buildEditors(QVBoxLayout *layout, QFormLayout *editor)
{
    for (const QString &key : {THTankAndGasKeys::airStart, THTankAndGasKeys::airEnd, THTankAndGasKeys::duration}) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("row.") + key);
        m_rowFields.insert(key, edit);
        editor->addRow(THLocalized(QStringLiteral("GasesRow.") + key), edit);
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] {
            if (typedChange(edit))
                commitField(QStringLiteral("row"), key, edit->text());
        });
    }
    m_rowDouble = new QCheckBox(THLocalized(QStringLiteral("GasesRow.isDouble")));
    m_rowDouble->setObjectName(QStringLiteral("row.isDouble"));
    editor->addRow(QString(), m_rowDouble);
    connect(m_rowDouble, &QCheckBox::toggled, this, [this](bool on) {
        // The state travels as text to fit commitField, which reads any non-empty text as true.
        // commitField also does the check for a refresh in progress, so none is needed here.
        commitField(QStringLiteral("row"), THTankAndGasKeys::isDouble, on ? QStringLiteral("1") : QString());
    });
    editor->addRow(THLocalized(QStringLiteral("GasesPressureUnits")), m_pressureLabel);
    layout->addLayout(editor);
}

// Writes one field of the selected row, tank or gas, chosen by the table name; any name other than
// "row" or "tank" means the gas. Nothing happens during a refresh or without a selection.
// Otherwise the text is checked, written in one undo step and read back through refreshTables.
void THInspectorTabGases::commitField(const QString &table, const QString &key, const QString &text)
{
    if (m_refreshing)
        return;
    THManagedObject *object = table == QLatin1String("row")    ? static_cast<THManagedObject *>(selectedRow())
                              : table == QLatin1String("tank") ? static_cast<THManagedObject *>(selectedTank())
                                                               : static_cast<THManagedObject *>(selectedGas());
    if (!object)
        return;
    const QString trimmed = text.trimmed();
    bool ok = false;
    // The conversion uses the C locale, so "12.5" is read and "12,5" is refused. It also accepts
    // words such as "inf" and "nan", which is why the value is tested for being finite before use.
    const double value = trimmed.toDouble(&ok);
    // A number field left empty clears the value; one that does not read as a number is left alone.
    const QVariant number = trimmed.isEmpty() ? QVariant() : ok && std::isfinite(value) ? QVariant(value) : QVariant();
    // Names, tank types, durations and the double flag are taken as texts; every other field reads as a number.
    const bool textField = key == THTankKeys::name || key == THTankKeys::type || key == THTankAndGasKeys::duration
                           || key == THTankAndGasKeys::isDouble;
    // An unreadable number ends here without an undo step. Filling the editors again brings the
    // stored value back, unless the field still has the focus.
    if (!trimmed.isEmpty() && !textField && !number.isValid()) {
        refreshEditors();
        return;
    }
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), THLocalized(QStringLiteral("GasesEdit")), [&] {
        // The object's real type decides which setters apply. The closure uses the local variables
        // by reference, so it has to run before this method returns.
        if (auto *row = dynamic_cast<THTankAndGas *>(object)) {
            if (key == THTankAndGasKeys::airStart)
                row->setDisplayAirStart(number);
            else if (key == THTankAndGasKeys::airEnd)
                row->setDisplayAirEnd(number);
            else if (key == THTankAndGasKeys::duration)
                row->setDisplayDuration(trimmed);
            else if (key == THTankAndGasKeys::isDouble)
                row->setIsDouble(!trimmed.isEmpty());
        } else if (auto *tank = dynamic_cast<THTank *>(object)) {
            if (key == THTankKeys::name)
                tank->setDisplayName(trimmed);
            else if (key == THTankKeys::workingPressure)
                tank->setValueForKey(key, number.isValid() ? QVariant(
                                              THConversionFunctions::convertedPressureForSaveWithDisplayValue(value))
                                                           : QVariant());
            else
                tank->setValueForKey(key, key == THTankKeys::type ? QVariant(trimmed) : number);
        } else if (auto *gas = dynamic_cast<THGas *>(object)) {
            if (key == THGasKeys::name)
                gas->setDisplayName(trimmed);
            else
                gas->setValueForKey(key, number);
        }
    });
    refreshTables();
}

// ---- Rows --------------------------------------------------------------------------------------

void THInspectorTabGases::addNewTank()
{
    // Gives every edited dive a new row, all in one undo step, so a single undo takes them back
    // together. Without a dive or a context nothing is done.
    const QList<THDive *> &dives = m_inspector->dives();
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    if (dives.isEmpty() || !context)
        return;
    THTank *defaultTank = nullptr;
    // The tanks come sorted by name, so if several are marked as default the first by name is
    // used. With none marked, the new row starts without a tank.
    for (THTank *tank : fetchAll<THTank>(context, THTank::entityName()))
        if (tank->isDefault()) {
            defaultTank = tank;
            break;
        }
    THInspectorCompletion::undoStep(context, THLocalized(QStringLiteral("GasesAddTank")), [&] {
        for (THDive *dive : dives) {
            const QList<THTankAndGas *> rows = dive->tanksAndGases();
            // The durations are summed before the new row is inserted. A dive of 3000 with rows of
            // 1200 and 900 leaves 900 for the new row, while rows adding up to 3200 leave 0
            // instead of -200.
            double covered = 0;
            for (THTankAndGas *row : rows)
                covered += row->valueForKey(THTankAndGasKeys::duration).toDouble();
            auto *row =
                static_cast<THTankAndGas *>(context->insertNewObjectForEntityForName(THTankAndGas::entityName()));
            if (!row)
                return; // refused: the step is given up whole
            row->setValueForKey(THTankAndGasKeys::order, int(rows.size()) + 1);
            if (defaultTank)
                row->setRelationshipTank(defaultTank);
            // Only the time no cylinder covers yet; never less than none.
            row->setDuration(std::max(0.0, dive->valueForKey(THDiveKeys::totalDuration).toDouble() - covered));
            dive->addObjectForKey(THDiveKeys::relationshipTanksAndGases, row);
        }
    });
    refreshTables();
}

// Takes the default mark off every tank except the given one, whose own mark is left as it is; the
// caller sets that beforehand. Tanks that are not marked are not written, so they do not become
// part of the undo step.
void THInspectorTabGases::updateDefaultTanks(THTank *selected)
{
    if (!selected)
        return;
    THInspectorCompletion::undoStep(
        m_inspector->managedObjectContext(), THLocalized(QStringLiteral("GasesDefaultTank")), [&] {
            for (THTank *tank : fetchAll<THTank>(m_inspector->managedObjectContext(), THTank::entityName()))
                if (tank != selected && tank->isDefault())
                    tank->setValueForKey(THTankKeys::isDefault, false);
        });
    refreshTables();
}

// Removes the selected entries of the given table in one undo step. The table pointer decides
// which list the indexes refer to, and an index past the end of that list is ignored.
void THInspectorTabGases::removeSelected(THInspectorList *table)
{
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    const QList<int> rows = table->selectedRows();
    if (!context || rows.isEmpty())
        return;
    THInspectorCompletion::undoStep(context, THLocalized(QStringLiteral("GasesRemove")), [&] {
        // The member lists do not change inside this loop, so the indexes stay valid in whatever
        // order they come. Only the refresh afterwards rebuilds the lists.
        for (int index : rows) {
            if (table == m_rowsTable && index < m_rows.size()) {
                THTankAndGas *row = m_rows.at(index);
                // The row is taken out of its dive before it is deleted, so the dive does not go
                // on listing it.
                if (THDive *dive = row->dive())
                    dive->removeObjectForKey(THDiveKeys::relationshipTanksAndGases, row);
                context->deleteObject(row);
            } else if (table == m_tanksTable && index < m_tanks.size()) {
                context->deleteObject(m_tanks.at(index));
            } else if (table == m_gasesTable && index < m_gases.size()) {
                context->deleteObject(m_gases.at(index));
            }
        }
    });
    refreshTables();
}

// Works on the table's selection and removes it at once, without the question that the Delete key
// brings.
void THInspectorTabGases::tankAndGasTableDeleteButtonPressed()
{
    removeSelected(m_rowsTable);
}

void THInspectorTabGases::tankTableDeleteButtonPressed()
{
    removeSelected(m_tanksTable);
}

void THInspectorTabGases::gasTableDeleteButtonPressed()
{
    removeSelected(m_gasesTable);
}

void THInspectorTabGases::pressedDeleteOnTable(THInspectorList *table)
{
    // The selection is tested first, so no question appears when there is nothing to delete.
    if (table->selectedRows().isEmpty() || !THUtilities::confirmDelete())
        return;
    removeSelected(table);
}

// Moves the given rows in front of position row and numbers the result from 1. False means the
// drop was refused and nothing was changed.
bool THInspectorTabGases::acceptDrop(const QList<int> &indexes, int row)
{
    if (m_inspector->dives().isEmpty() || indexes.isEmpty())
        return false;
    const int count = int(m_rows.size());
    // Indexes come from outside the program: every one must name a row, each once.
    QList<int> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    // Once sorted, the first and last index bound all the others, and duplicates stand side by
    // side. The target may equal the count, which means after the last row.
    if (sorted.first() < 0 || sorted.last() >= count || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()
        || row < 0 || row > count)
        return false;
    QList<THTankAndGas *> working = m_rows;
    QList<THTankAndGas *> moved;
    for (int index : sorted) {
        moved.append(working.at(index));
        // The taken places are emptied rather than removed, so the target still counts in the old
        // positions. Moving rows 0 and 2 of A B C D to position 4 gives _ B _ D A C, and dropping
        // the gaps leaves B D A C. The moved rows keep their order among themselves.
        working[index] = nullptr;
    }
    for (int i = 0; i < moved.size(); ++i)
        working.insert(row + i, moved.at(i));
    working.removeAll(nullptr);
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), THLocalized(QStringLiteral("GasesReorder")),
                                    [&] {
                                        // All rows are renumbered, which also closes gaps in the
                                        // old numbers. m_rows itself is left alone, and the
                                        // refresh reads it back in the new order.
                                        for (int i = 0; i < working.size(); ++i)
                                            working.at(i)->setValueForKey(THTankAndGasKeys::order, i + 1);
                                    });
    refreshTables();
    return true;
}

// ---- Dives using a tank or gas --------------------------------------------------------------------

QString THInspectorTabGases::viewDivesUsing(THManagedObject *object, const QString &keyPath, const QString &titleKey)
{
    // Filters the dive list to the dives that refer to the object through the key path, and
    // returns the caption. The result is empty when the object, the context or the predicate is
    // missing. If only the dive list cannot be reached, the caption is still returned.
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    if (!object || !context)
        return QString();
    THError error;
    // The path passes through the dive's many tank rows, so ANY makes a dive match as soon as one
    // row refers to the object. The same predicate serves the count and the filter, so both use
    // the same condition.
    THPredicatePtr predicate = THPredicate::predicateWithFormat(QStringLiteral("(ANY %K == %@)"),
                                                                {keyPath, THKVC::fromObject(object)}, &error);
    if (!predicate)
        return QString();
    THFetchRequest request(THDive::entityName());
    request.setPredicate(predicate);
    const qint64 n = context->countForFetchRequest(request, &error);
    // One match reads "Showing 1 dive using …", while 0 or 3 take the plural "dives". The name
    // goes in last, so a percent sign in it cannot be taken for a placeholder.
    const QString text = QStringLiteral("Showing %1 dive%2 using %3")
                             .arg(n)
                             .arg(n == 1 ? QString() : QStringLiteral("s"))
                             .arg(object->valueForKey(titleKey).toString());
    if (THWindowController *wc = m_inspector->windowController())
        if (auto *dives = dynamic_cast<THViewControllerDives *>(wc->viewControllerDives()))
            dives->filterDivesUsingTemporaryPredicate(predicate, text);
    return text;
}

QString THInspectorTabGases::viewDivesForSelectedTank()
{
    // The key path leads from the dive over its rows to their tank. Without a selected tank a null
    // object is passed, and the result is an empty text.
    return viewDivesUsing(selectedTank(),
                          THDiveKeys::relationshipTanksAndGases + u'.' + THTankAndGasKeys::relationshipTank,
                          THTankKeys::displayName);
}

QString THInspectorTabGases::viewDivesForSelectedGas()
{
    return viewDivesUsing(selectedGas(),
                          THDiveKeys::relationshipTanksAndGases + u'.' + THTankAndGasKeys::relationshipGas,
                          THGasKeys::displayName);
}

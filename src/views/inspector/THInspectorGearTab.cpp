/*
 * Shows the gear used on the edited dives beside the groups and items that can still be added, and
 * lets the diver add, remove and group gear. refreshGear works out m_selected and m_available from
 * the dives, the store and two settings, and fillTables draws them row for row, so a row number is
 * also an index into its list. Adding, removing and grouping run inside
 * THInspectorCompletion::undoStep and end in refreshGear. A new group takes two steps: createGroup
 * opens the inspector's text field controller, and controllerClickedActionButton makes the group
 * from the selected rows when that controller calls back.
 */
#include "THInspectorGearTab.h"

#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THInspectorList.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString showDisabledKey = QStringLiteral("THPreferenceShowDisabledGear");
const QString diversOnlyKey = QStringLiteral("THPreferenceShowDiversGearOnly");

QString displayValue(THManagedObject *item)
{
    return item->valueForKey(THGearItemKeys::displayValue).toString();
}

void sortByDisplayValue(QList<THManagedObject *> &items)
{
    std::stable_sort(items.begin(), items.end(), [](THManagedObject *a, THManagedObject *b) {
        return displayValue(a).compare(displayValue(b)) < 0;
    });
}

}

THInspectorGearTab::THInspectorGearTab(THViewControllerInspector *inspector)
    : QObject(inspector), m_inspector(inspector)
{
}

QWidget *THInspectorGearTab::page()
{
    if (m_page)
        return m_page;
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("tabGear"));
    auto *layout = new QVBoxLayout(m_page);
    auto *split = new QSplitter(Qt::Horizontal);
    m_gearTable = new THInspectorList(QStringLiteral("tableViewGear"));
    m_availableTable = new THInspectorList(QStringLiteral("tableViewGearAvailable"));
    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(new QLabel(QStringLiteral("Gear Used")));
    leftLayout->addWidget(m_gearTable, 1);
    m_createGroup = new QPushButton(QStringLiteral("New Group..."));
    m_createGroup->setObjectName(QStringLiteral("buttonCreateGroup"));
    leftLayout->addWidget(m_createGroup);
    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_availableTable, 1);
    m_owner = new QCheckBox;
    m_owner->setObjectName(QStringLiteral("buttonGearOwner"));
    m_disabled = new QCheckBox(QStringLiteral("Show Disabled Gear"));
    m_disabled->setObjectName(QStringLiteral("buttonGearDisabled"));
    rightLayout->addWidget(m_owner);
    rightLayout->addWidget(m_disabled);
    split->addWidget(left);
    split->addWidget(right);
    layout->addWidget(split);

    // Headings are dropped from a drag, while groups and single items may both go;
    // addAvailableRows tells them apart.
    m_availableTable->setDragSource(pasteboardType, [this](const QList<int> &rows) {
        QList<int> kept;
        for (int row : rows)
            if (row >= 0 && row < m_available.size() && !m_available.at(row).isHeader())
                kept.append(row);
        return kept;
    });
    m_gearTable->setDropTarget(pasteboardType, m_availableTable,
                               [this](const QList<int> &rows) { return addAvailableRows(rows); });
    m_gearTable->setDeleteHandler([this] { pressedDeleteOnGearTable(); });
    connect(m_gearTable, &QListWidget::itemSelectionChanged, this,
            [this] { refreshSelectionButtonsForTable(m_gearTable); });
    // The setting is stored before the refresh, because refreshGear reads it from THSettings and
    // not from the box.
    connect(m_owner, &QCheckBox::toggled, this, [this](bool on) {
        THSettings::shared().setValue(diversOnlyKey, on);
        toggleGearPreference();
    });
    connect(m_disabled, &QCheckBox::toggled, this, [this](bool on) {
        THSettings::shared().setValue(showDisabledKey, on);
        toggleGearPreference();
    });
    connect(m_createGroup, &QPushButton::clicked, this, [this] { createGroup(m_createGroup); });
    return m_page;
}

void THInspectorGearTab::toggleGearPreference()
{
    refreshGear();
}

void THInspectorGearTab::refreshGear()
{
    page();
    // Without an edited dive nothing is rebuilt: both lists and tables keep what they last showed.
    const QList<THDive *> edited = dives();
    if (edited.isEmpty())
        return;
    const bool showDisabled = THSettings::shared().boolValue(showDisabledKey);
    const bool diversOnly = THSettings::shared().boolValue(diversOnlyKey);
    // The first dive's diver stands for all edited dives, in the label and in the owner filter.
    // Without a diver the label is neutral and the filter has no effect, even if its box is
    // ticked.
    THManagedObject *diver = edited.first()->objectForKey(THDiveKeys::relationshipDiver);
    {
        // setChecked emits toggled when the state changes, which would store the setting and start
        // refreshGear again from within itself.
        const QSignalBlocker a(m_owner), b(m_disabled);
        m_owner->setChecked(diversOnly);
        m_disabled->setChecked(showDisabled);
    }
    m_owner->setText(
        diver ? QStringLiteral("Only Show %1's Gear").arg(diver->valueForKey(THDiverKeys::firstName).toString())
              : QStringLiteral("Only Show Gear For This Diver"));

    // The union of the dives' gear, and what every dive has.
    m_selected.clear();
    // Items common to all dives are not offered again. With mask and fins on the first dive and
    // only the mask on the second, m_selected holds both and common the mask, so the fins stay
    // available and can be added to the second dive.
    QList<THManagedObject *> common;
    for (int i = 0; i < edited.size(); ++i) {
        const QList<THManagedObject *> gear = edited.at(i)->objectsForKey(THDiveKeys::relationshipGearItems);
        for (THManagedObject *item : gear)
            if (!m_selected.contains(item))
                m_selected.append(item);
        if (i == 0)
            common = gear;
        else
            common.erase(std::remove_if(common.begin(), common.end(),
                                        [&](THManagedObject *item) { return !gear.contains(item); }),
                         common.end());
    }
    sortByDisplayValue(m_selected);

    THManagedObjectContext *context = m_inspector->managedObjectContext();
    QList<THManagedObject *> items;
    QList<THManagedObject *> groups;
    if (context) {
        for (THManagedObject *item : context->executeFetchRequest(THFetchRequest(THGearItem::entityName()))) {
            // Both settings only thin out the available items: disabled gear that a dive uses is
            // still listed as used.
            if (!showDisabled && item->valueForKey(THGearItemKeys::disabled).toBool())
                continue;
            // Owners are compared as objects, so an item that has no owner is hidden as well while
            // the filter is on.
            if (diversOnly && diver && item->objectForKey(THGearItemKeys::relationshipOwner) != diver)
                continue;
            if (common.contains(item))
                continue;
            items.append(item);
        }
        // Groups are fetched whole: neither the two settings nor the gear on the dives hides one.
        THFetchRequest request(THGearGroup::entityName());
        request.setSortDescriptors({THSortDescriptor(THGearGroupKeys::name)});
        groups = context->executeFetchRequest(request);
    }
    sortByDisplayValue(items);
    m_available.clear();
    // A heading is added only when something follows it. Two groups and three items give seven
    // rows: heading 0, groups 1 and 2, heading 3, items 4 to 6.
    if (!groups.isEmpty()) {
        m_available.append(Row{QStringLiteral("Available Groups"), nullptr});
        for (THManagedObject *group : std::as_const(groups))
            m_available.append(Row{{}, group});
    }
    if (!items.isEmpty()) {
        m_available.append(Row{QStringLiteral("Available Gear"), nullptr});
        for (THManagedObject *item : std::as_const(items))
            m_available.append(Row{{}, item});
    }
    fillTables();
}

// The gear table has no heading rows, so its row n is m_selected.at(n); in the available table the
// headings count, as they do in m_available.
void THInspectorGearTab::fillTables()
{
    // The selection survives the rebuild by row number and not by item, and numbers past the new
    // end are let go. This is why gearTableDeleteButtonPressed clears the selection first:
    // otherwise the items moving up into the freed rows would be selected.
    const QList<int> keep = m_gearTable->selectedRows();
    m_gearTable->clearRows();
    for (THManagedObject *item : std::as_const(m_selected)) {
        THInspectorCell *cell = m_gearTable->addRow(QStringLiteral("InspectorGearCell"), false);
        cell->setLines(displayValue(item), item->valueForKey(THGearItemKeys::displayTypeAndSerial).toString());
        const QString path = item->valueForKey(THGearItemKeys::image).toString().isEmpty()
                                 ? QString()
                                 : item->valueForKey(THGearItemKeys::imageFullPath).toString();
        THInspectorThumbnails::showInCell(cell, path);
        connect(cell->buttonRemove(), &QToolButton::clicked, this, [this] { gearTableDeleteButtonPressed(); });
    }
    for (int row : keep)
        if (row < m_gearTable->count())
            m_gearTable->item(row)->setSelected(true);
    refreshSelectionButtonsForTable(m_gearTable);

    m_availableTable->clearRows();
    for (const Row &row : std::as_const(m_available)) {
        if (row.isHeader()) {
            m_availableTable->addRow(QStringLiteral("InspectorGearCellGroup"), true)->setLines(row.header, QString());
            continue;
        }
        THInspectorCell *cell = m_availableTable->addRow(QStringLiteral("InspectorGearCellAvailable"), false);
        THManagedObject *object = row.object;
        const bool group = object->entity() && dynamic_cast<THGearGroup *>(object);
        if (group) {
            const QString name = object->valueForKey(THGearGroupKeys::name).toString();
            cell->setLines(name.isEmpty() ? QStringLiteral("Unknown Group") : name,
                           object->valueForKey(THGearGroupKeys::itemCount).toString());
        } else {
            const QString value = displayValue(object);
            cell->setLines(value.isEmpty() ? QStringLiteral("Unnamed Item") : value,
                           object->valueForKey(THGearItemKeys::displayTypeAndSerial).toString());
        }
        // Pictures by their full path: a group's and an item's pictures of one file name each show their own.
        const QString &imageKey = group ? THGearGroupKeys::image : THGearItemKeys::image;
        const QString &fullPathKey = group ? THGearGroupKeys::imageFullPath : THGearItemKeys::imageFullPath;
        const QString path = object->valueForKey(imageKey).toString().isEmpty()
                                 ? QString()
                                 : object->valueForKey(fullPathKey).toString();
        THInspectorThumbnails::showInCell(cell, path);
    }
}

// Puts the gear of the given available rows on every edited dive as one undo step. All rows are
// resolved before the first change, so a refused drop leaves the dives untouched.
bool THInspectorGearTab::addAvailableRows(const QList<int> &rows)
{
    const QList<THDive *> edited = dives();
    if (edited.isEmpty())
        return false;
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QList<THManagedObject *> items;
    for (int row : std::as_const(sorted)) {
        // Rows that are not in the list, or headers, refuse the whole drop.
        if (row < 0 || row >= m_available.size() || m_available.at(row).isHeader())
            return false;
        THManagedObject *object = m_available.at(row).object;
        // A group stands for its items and is itself never linked to a dive here. Dropping a group
        // of mask and fins together with the mask's own row yields two items, as duplicates are
        // left out.
        const QList<THManagedObject *> brought = dynamic_cast<THGearGroup *>(object)
                                                     ? object->objectsForKey(THGearGroupKeys::relationshipGearItems)
                                                     : QList<THManagedObject *>{object};
        for (THManagedObject *item : brought)
            if (!items.contains(item))
                items.append(item);
    }
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), QStringLiteral("Add Gear"), [&] {
        for (THDive *dive : edited)
            for (THManagedObject *item : std::as_const(items))
                if (!dive->containsObjectForKey(THDiveKeys::relationshipGearItems, item))
                    dive->addObjectForKey(THDiveKeys::relationshipGearItems, item);
    });
    refreshGear();
    return true;
}

// Takes the selected gear off every edited dive, also where only some of them had it. The objects
// are copied out of m_selected first, since that list is rebuilt at the end.
void THInspectorGearTab::gearTableDeleteButtonPressed()
{
    const QList<THDive *> edited = dives();
    QList<THManagedObject *> items;
    for (int row : m_gearTable->selectedRows())
        if (row < m_selected.size())
            items.append(m_selected.at(row));
    if (edited.isEmpty() || items.isEmpty())
        return;
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), QStringLiteral("Remove Gear"), [&] {
        for (THDive *dive : edited)
            for (THManagedObject *item : std::as_const(items))
                dive->removeObjectForKey(THDiveKeys::relationshipGearItems, item);
    });
    m_gearTable->clearSelection();
    refreshGear();
}

// The question belongs to the delete handler alone; the remove buttons act at once.
void THInspectorGearTab::pressedDeleteOnGearTable()
{
    if (THUtilities::confirmDelete())
        gearTableDeleteButtonPressed();
}

// Only asks for the name; the group is made in controllerClickedActionButton. The controller comes
// from the inspector, so the delegate and the texts are set anew each time it is opened from here.
void THInspectorGearTab::createGroup(QWidget *sender)
{
    if (dives().isEmpty())
        return;
    THViewControllerTextField *controller = m_inspector->textFieldController();
    controller->setDelegate(this);
    controller->setPlaceholderText(QStringLiteral("New group name"));
    controller->setButtonName(QStringLiteral("Create"));
    controller->popup(sender);
}

void THInspectorGearTab::controllerClickedActionButton(THViewControllerTextField *controller)
{
    const QString name = controller->textField()->text().trimmed();
    controller->close();
    QList<THManagedObject *> items;
    // The rows selected now count, not those selected when the field was opened. With none
    // selected or a blank name the controller just closes and no group is made.
    for (int row : m_gearTable->selectedRows())
        if (row < m_selected.size())
            items.append(m_selected.at(row));
    if (items.isEmpty() || name.isEmpty())
        return;
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    THInspectorCompletion::undoStep(context, QStringLiteral("New Gear Group"), [&] {
        // Null means the store refused the insert; undoStep then takes the step back and tells the
        // diver, so there is nothing more to do here.
        THManagedObject *group = context->insertNewObjectForEntityForName(THGearGroup::entityName());
        if (!group)
            return;
        group->setValueForKey(THGearGroupKeys::name, name);
        for (THManagedObject *item : std::as_const(items))
            group->addObjectForKey(THGearGroupKeys::relationshipGearItems, item);
    });
    refreshGear();
}

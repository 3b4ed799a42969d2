/*
 * Shows the critters of the edited dives beside the other critters that match a search text, and
 * lets the diver put them on the dives or take them off. refreshCritters gathers objects from the
 * dives and the store into m_spotted and m_available, and fillTables draws one table row for each
 * entry, so a row number is also an index into its list. Commands from buttons, Return, drops and
 * the delete handler change the dives inside THInspectorCompletion::undoStep and then refresh. The
 * tables and the search field exist only after page has run once.
 */
#include "THInspectorCrittersTab.h"

#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"
#include "views/inspector/THInspectorCell.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THInspectorList.h"

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString displayName(THManagedObject *critter)
{
    return critter->valueForKey(THCritterKeys::displayName).toString();
}

// A critter without a category gives an empty text, which sorts before every name, so such
// critters lead the available list.
QString categoryName(THManagedObject *critter)
{
    THManagedObject *category = critter->objectForKey(THCritterKeys::relationshipCritterToCritterCategory);
    return category ? category->valueForKey(THCritterCategoryKeys::name).toString() : QString();
}

}

THInspectorCrittersTab::THInspectorCrittersTab(THViewControllerInspector *inspector)
    : QObject(inspector), m_inspector(inspector)
{
}

QWidget *THInspectorCrittersTab::page()
{
    if (m_page)
        return m_page;
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("tabCritters"));
    auto *layout = new QVBoxLayout(m_page);
    auto *split = new QSplitter(Qt::Horizontal);
    m_spottedTable = new THInspectorList(QStringLiteral("tableViewCritters"));
    m_availableTable = new THInspectorList(QStringLiteral("tableViewCrittersAvailable"));
    m_filter = new QLineEdit;
    m_filter->setObjectName(QStringLiteral("textFieldFilterCritters"));
    m_filter->setPlaceholderText(QStringLiteral("Search"));
    m_filter->setClearButtonEnabled(true);
    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_filter);
    rightLayout->addWidget(m_availableTable, 1);
    split->addWidget(m_spottedTable);
    split->addWidget(right);
    layout->addWidget(split);

    // Only critter rows may leave the table: a header or the create row has no object that could
    // be put on a dive.
    m_availableTable->setDragSource(pasteboardType, [this](const QList<int> &rows) {
        QList<int> kept;
        for (int row : rows)
            if (row >= 0 && row < m_available.size() && m_available.at(row).kind == Row::Critter)
                kept.append(row);
        return kept;
    });
    m_spottedTable->setDropTarget(pasteboardType, m_availableTable,
                                  [this](const QList<int> &rows) { return addAvailableRows(rows); });
    m_spottedTable->setDeleteHandler([this] { pressedDeleteOnSpottedTable(); });
    connect(m_spottedTable, &QListWidget::itemSelectionChanged, this,
            [this] { refreshSelectionButtonsForTable(m_spottedTable); });
    // Each change of the text fetches anew, as both the create row and the matches depend on it.
    // Clearing the field in code takes this path too.
    connect(m_filter, &QLineEdit::textChanged, this, [this] { refreshCritters(); });
    connect(m_filter, &QLineEdit::returnPressed, this, [this] {
        if (!m_filter->text().trimmed().isEmpty())
            crittersTableCreateButtonPressed();
    });
    return m_page;
}

void THInspectorCrittersTab::refreshCritters()
{
    // The search field and both tables are used below, so they have to be built first even if the
    // tab was never opened.
    page();
    const QList<THDive *> edited = m_inspector->dives();
    QList<THManagedObject *> spotted;
    for (THDive *dive : edited) {
        // A critter counts once however often it occurs: one seen on the first dive and on a photo
        // of the second gives a single row.
        for (THManagedObject *critter : dive->objectsForKey(THDiveKeys::relationshipDiveToCritter))
            if (!spotted.contains(critter))
                spotted.append(critter);
        for (THManagedObject *photo : dive->objectsForKey(THDiveKeys::relationshipDiveImages))
            for (THManagedObject *critter : photo->objectsForKey(THDiveImageKeys::relationshipDiveImageToCritter))
                if (!spotted.contains(critter))
                    spotted.append(critter);
    }
    // The comparison goes by character codes and not by locale: "Zebra goby" comes before
    // "angelfish". Critters of equal name keep the order in which they were collected.
    std::stable_sort(spotted.begin(), spotted.end(),
                     [](THManagedObject *a, THManagedObject *b) { return displayName(a).compare(displayName(b)) < 0; });
    // The header is row 0 even when nothing was spotted, so the first critter is row 1 and
    // selectedSpotted has to skip the header.
    m_spotted = {Row{Row::Header, QStringLiteral("Critters Spotted"), nullptr}};
    for (THManagedObject *critter : std::as_const(spotted))
        m_spotted.append(Row{Row::Critter, {}, critter});

    const QString search = m_filter->text();
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    QList<THManagedObject *> candidates;
    if (context) {
        THFetchRequest request(THCritter::entityName());
        // An empty field sets no predicate and so fetches all critters. Otherwise %K takes the
        // attribute and %@ the text, and [cd] ignores case and diacritics: "clown" finds a critter
        // by name or by species.
        if (!search.isEmpty()) {
            THError error;
            // The search text is a value, never part of the predicate's text.
            request.setPredicate(THPredicate::predicateWithFormat(
                QStringLiteral("%K CONTAINS[cd] %@ OR %K CONTAINS[cd] %@"),
                {THCritterKeys::name, search, THCritterKeys::species, search}, &error));
        }
        candidates = context->executeFetchRequest(request);
    }
    // Whatever is spotted is taken out here whether or not it matches the search, which keeps a
    // critter from standing in both lists.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](THManagedObject *critter) { return spotted.contains(critter); }),
                     candidates.end());
    // The category has to be the first sort key, because the loop that sets the headers only looks
    // at the one before. Fish, Coral, Fish becomes Coral, Fish, Fish and gives two headers and
    // three critters; unsorted, Fish would get two headers.
    std::stable_sort(candidates.begin(), candidates.end(), [](THManagedObject *a, THManagedObject *b) {
        const int byCategory = categoryName(a).compare(categoryName(b));
        return byCategory != 0 ? byCategory < 0 : displayName(a).compare(displayName(b)) < 0;
    });
    m_available.clear();
    if (!search.isEmpty())
        m_available.append(Row{Row::Create, search, nullptr});
    QString lastHeader;
    for (THManagedObject *critter : std::as_const(candidates)) {
        QString header = categoryName(critter);
        if (header.isEmpty())
            header = QStringLiteral("Uncategorised");
        if (header != lastHeader) {
            m_available.append(Row{Row::Header, header, nullptr});
            lastHeader = header;
        }
        m_available.append(Row{Row::Critter, {}, critter});
    }
    fillTables();
}

// Draws both lists entry for entry and in order, headers included. Skipping or adding a row here
// would make selections and drops point at the wrong objects.
void THInspectorCrittersTab::fillTables()
{
    const auto fillCritter = [](THInspectorCell *cell, THManagedObject *critter) {
        cell->setLines(displayName(critter), critter->valueForKey(THCritterKeys::displaySpecies).toString());
        const QString path = critter->valueForKey(THCritterKeys::displayImageFullPath).toString();
        THInspectorThumbnails::showInCell(cell, path);
    };
    m_spottedTable->clearRows();
    for (const Row &row : std::as_const(m_spotted)) {
        if (row.kind == Row::Header) {
            m_spottedTable->addRow(QStringLiteral("InspectorCritterSpottedCellGroup"), true)
                ->setLines(row.text, QString());
            continue;
        }
        THInspectorCell *cell = m_spottedTable->addRow(QStringLiteral("InspectorCritterCell"), false);
        fillCritter(cell, row.critter);
        // The button does not know its row: it removes the critters selected in the table at the
        // time of the click.
        connect(cell->buttonRemove(), &QToolButton::clicked, this, [this] { crittersTableDeleteButtonPressed(); });
    }
    m_availableTable->clearRows();
    for (const Row &row : std::as_const(m_available)) {
        switch (row.kind) {
        case Row::Header:
            m_availableTable->addRow(QStringLiteral("InspectorCritterCellGroup"), true)->setLines(row.text, QString());
            break;
        case Row::Create: {
            THInspectorCell *cell = m_availableTable->addRow(QStringLiteral("InspectorCritterAvailable"), false);
            // With only the enabled flag the row can be neither selected nor dragged, while its
            // button still takes clicks.
            m_availableTable->item(m_availableTable->count() - 1)->setFlags(Qt::ItemIsEnabled);
            cell->setLines(row.text, QStringLiteral("Add new critter"));
            cell->setImage(QIcon(QStringLiteral(":/icons/critter_add.svg")).pixmap(100, 100));
            cell->buttonCreate()->setVisible(true);
            connect(cell->buttonCreate(), &QToolButton::clicked, this, [this] { crittersTableCreateButtonPressed(); });
            break;
        }
        case Row::Critter:
            fillCritter(m_availableTable->addRow(QStringLiteral("InspectorCritterAvailable"), false), row.critter);
            break;
        }
    }
}

void THInspectorCrittersTab::crittersTableCreateButtonPressed()
{
    const QList<THDive *> edited = m_inspector->dives();
    const QString name = m_filter->text().trimmed();
    if (edited.isEmpty() || name.isEmpty())
        return;
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    THInspectorCompletion::undoStep(context, QStringLiteral("Add Critter"), [&] {
        THError error;
        THManagedObject *critter = THUtilities::critterWithName(name, context, &error);
        if (!critter) {
            THLog(QStringLiteral("[VCD] No critter for %1: %2").arg(name, error.toString()));
            return;
        }
        // Dives that have the critter already are skipped, so with several edited dives only the
        // missing links are added.
        for (THDive *dive : edited)
            if (!dive->containsObjectForKey(THDiveKeys::relationshipDiveToCritter, critter))
                dive->addObjectForKey(THDiveKeys::relationshipDiveToCritter, critter);
    });
    m_filter->clear();
    refreshCritters();
}

// Puts the critters of the given available rows on every edited dive as one undo step. All rows
// are checked before the first change, so one header, create row or number out of range refuses
// the whole drop and leaves the dives as they were.
bool THInspectorCrittersTab::addAvailableRows(const QList<int> &rows)
{
    const QList<THDive *> edited = m_inspector->dives();
    if (edited.isEmpty())
        return false;
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QList<THManagedObject *> critters;
    for (int row : std::as_const(sorted)) {
        if (row < 0 || row >= m_available.size() || m_available.at(row).kind != Row::Critter)
            return false;
        critters.append(m_available.at(row).critter);
    }
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), QStringLiteral("Add Critter"), [&] {
        for (THDive *dive : edited)
            for (THManagedObject *critter : std::as_const(critters))
                if (!dive->containsObjectForKey(THDiveKeys::relationshipDiveToCritter, critter))
                    dive->addObjectForKey(THDiveKeys::relationshipDiveToCritter, critter);
    });
    refreshCritters();
    return true;
}

void THInspectorCrittersTab::deleteCritters(const QList<THManagedObject *> &critters)
{
    const QList<THDive *> edited = m_inspector->dives();
    if (edited.isEmpty() || critters.isEmpty())
        return;
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), QStringLiteral("Remove Critter"), [&] {
        for (THDive *dive : edited)
            for (THManagedObject *critter : critters) {
                // Both places have to be cleared: refreshCritters also collects critters from the
                // photos, so one left on a photo would be listed as spotted again.
                dive->removeObjectForKey(THDiveKeys::relationshipDiveToCritter, critter);
                for (THManagedObject *photo : dive->objectsForKey(THDiveKeys::relationshipDiveImages))
                    photo->removeObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter);
            }
    });
    // The selected rows are those of the list before the removal; after the refresh the same
    // numbers may stand for other critters.
    m_spottedTable->clearSelection();
    refreshCritters();
}

QList<THManagedObject *> THInspectorCrittersTab::selectedSpotted() const
{
    QList<THManagedObject *> critters;
    for (int row : m_spottedTable->selectedRows())
        if (row < m_spotted.size() && m_spotted.at(row).kind == Row::Critter)
            critters.append(m_spotted.at(row).critter);
    return critters;
}

void THInspectorCrittersTab::crittersTableDeleteButtonPressed()
{
    deleteCritters(selectedSpotted());
}

// Asks first and then goes the same way as the remove button, which acts without a question.
void THInspectorCrittersTab::pressedDeleteOnSpottedTable()
{
    if (THUtilities::confirmDelete())
        crittersTableDeleteButtonPressed();
}

// Smart logbooks: the sheet with the criteria editor that makes and edits them, and the
// duplicate and remove commands of their context menu in the source list.

#include "THWindowController+Search.h"

#include "app/THArrayController.h"
#include "app/THBaseNode.h"
#include "app/THEditStep.h"
#include "app/THNodeType.h"
#include "app/THSourceListModel.h"
#include "app/THSourceListView.h"
#include "app/THWindowControllerShell.h"
#include "model/THDiveLog.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"

#include <QAbstractItemDelegate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Runs one window-modal sheet, built on first use and kept for later ones, and writes what it
// holds to the store and the source list. Opening the sheet empties it; editing an existing
// logbook then loads the stored filter and sets editingPredicateUuid, and that uuid alone tells
// the save whether to change a logbook or make a new one. Saving, copying and removing keep the
// same order: the store is changed inside a THEditStep, and the tree is touched only once the step
// has ended well. Entries are added and removed with selectingInternally raised, so that
// selections made in passing are not taken for the diver's choice.
const QString kSmartLogName = QStringLiteral("name");
const QString kSmartLogUuid = QStringLiteral("uuid");
const QString kSmartLogSortOrder = QStringLiteral("sortOrder");
const QString kSmartLogPredicate = QStringLiteral("predicate");

// The maker lives in a function so that it is constructed at the first call, whichever comes
// first, a registration or a question. Until one is registered it is an empty function, which
// tests as false.
THWindowController::PredicateEditorMaker &editorMaker()
{
    static THWindowController::PredicateEditorMaker maker;
    return maker;
}

}

// An empty maker switches editing off: the sheet does not open and the menu's edit command is
// greyed. A later registration does not change a sheet that is already built, because the maker is
// called only while building it.
void THWindowController::registerPredicateEditorMaker(PredicateEditorMaker maker)
{
    editorMaker() = std::move(maker);
}

bool THWindowController::canEditSmartLogs()
{
    return bool(editorMaker());
}

QDialog *THWindowController::predicatePanel() const
{
    return m_search ? m_search->panel.data() : nullptr;
}

THWindowController::PredicateEditor *THWindowController::predicateEditor() const
{
    // The editor is a child of the panel and is deleted with it, so its pointer is handed out only
    // while the panel exists.
    return m_search && m_search->panel ? m_search->editor : nullptr;
}

void THWindowController::setUpSmartLogCommands()
{
    THSourceListView *view = m_shell->outlineView;
    if (!view)
        return;
    // Without this policy the view does not emit customContextMenuRequested, and the handler below
    // would not run.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint &position) {
        QModelIndex index = view->indexAt(position);
        if (!index.isValid()) // the menu key: the current row
            index = view->currentIndex();
        // Nodes that are not smart logbooks give a null menu, so nothing pops up for sections,
        // tags and the like.
        if (QMenu *menu = menuForSourceListNode(m_shell->model->nodeForIndex(index))) {
            menu->exec(view->viewport()->mapToGlobal(view->visualRect(index).center()));
            // The window is the menu's parent, so without this each opening would leave one more
            // menu alive until the window closes.
            menu->deleteLater();
        }
    });
    // The title edit of a new smart logbook ends also when the diver keeps the name as it is;
    // the source list goes back to following the logbook's changes.
    connect(view->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        // The delegate reports the end of any title edit; the flag picks out the one savePredicate
        // started. It is cleared before the call because rebuilds are held back while it is set.
        if (m_shell->editingNewPredicateTitle) {
            m_shell->editingNewPredicateTitle = false;
            managedObjectsChanged(nullptr);
        }
    });
}

// The caller owns the returned menu. The node only decides whether there is a menu: the commands
// look up selectedNode() when they are triggered, not the node passed in here.
QMenu *THWindowController::menuForSourceListNode(const THNodePtr &node)
{
    if (!node || node->nodeDataType() != THNodeType::Divelog)
        return nullptr;
    auto *menu = new QMenu(THLocalized(QStringLiteral("Smart DiveLog")), m_window.get());
    menu->setObjectName(QStringLiteral("smartDiveLogMenu"));
    QAction *edit = menu->addAction(THLocalized(QStringLiteral("EditDiveLog")));
    edit->setEnabled(bool(editorMaker()));
    connect(edit, &QAction::triggered, this, [this] { editSelectedDiveLog(); });
    menu->addSeparator();
    connect(menu->addAction(THLocalized(QStringLiteral("DuplicateDiveLog"))), &QAction::triggered, this,
            [this] { copySelectedDiveLog(); });
    connect(menu->addAction(THLocalized(QStringLiteral("RemoveDiveLog"))), &QAction::triggered, this,
            [this] { removePredicate(); });
    return menu;
}

// ---- The sheet ---------------------------------------------------------------------------------

namespace {

// The panel's height for a number of editor rows: the rows and the panel's own parts.
int panelHeightForRows(QDialog *panel, QScrollArea *scroll, qint64 rows, int rowHeight)
{
    // Takes the scroll area's own hint out of the panel's and puts the rows in its place. With
    // hints of 200 and 90 and three rows of 28, the height is 200 - 90 + 84 + 16 = 210.
    return panel->sizeHint().height() - scroll->sizeHint().height() + int(rows) * rowHeight + 16;
}

}

// Opens the sheet empty and ready for a new logbook. To edit one, the stored filter and the uuid
// have to be set after this call, since it clears both.
void THWindowController::showPredicatePanel()
{
    Search *state = search();
    if (!editorMaker())
        return;
    if (!state->panel) {
        auto *panel = new QDialog(m_window.get());
        panel->setObjectName(QStringLiteral("predicatePanel"));
        panel->setWindowTitle(THLocalized(QStringLiteral("Smart DiveLog")));
        panel->setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(panel);
        layout->addWidget(new QLabel(THLocalized(QStringLiteral("SmartLogPanelMessage")), panel));
        state->editor = editorMaker()();
        state->editor->setParent(panel);
        // The callback can already fire while the sheet is being put together;
        // predicateEditorChanged then returns at once, because state->panel is set only further
        // down.
        state->editor->rowsChanged = [this] { predicateEditorChanged(); };
        state->editorScroll = new QScrollArea(panel);
        state->editorScroll->setWidgetResizable(true);
        state->editorScroll->setWidget(state->editor);
        state->editorScroll->setMinimumHeight(state->editor->rowHeight() + 16);
        layout->addWidget(state->editorScroll, 1);
        auto *buttons = new QDialogButtonBox(panel);
        QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
        cancel->setObjectName(QStringLiteral("predicateCancel"));
        QPushButton *save =
            buttons->addButton(THLocalized(QStringLiteral("SaveSmartLog")), QDialogButtonBox::AcceptRole);
        save->setObjectName(QStringLiteral("predicateSave"));
        save->setDefault(true);
        layout->addWidget(buttons);
        connect(save, &QPushButton::clicked, this, [this] { savePredicate(); });
        connect(cancel, &QPushButton::clicked, this, [this] { cancelSmartDivelog(); });
        // Escape and the window's close box cancel.
        connect(panel, &QDialog::rejected, this, [this] {
            // Also reached while the window is being taken down, when the search state may already
            // be gone.
            if (m_search)
                m_search->editingPredicateUuid.clear();
        });
        state->panel = panel;
        // The first size is made for previousOutlineViewRowCount rows, because later resizing
        // works from the difference to that count. Starting from another number of rows would
        // leave the panel off by that difference for good.
        panel->resize(760, panelHeightForRows(panel, state->editorScroll, state->previousOutlineViewRowCount,
                                              state->editor->rowHeight()));
    }
    // Clears what the last use left in the editor. The call that follows puts in a first row if
    // the editor is left without one.
    state->editor->setObjectValue(nullptr);
    predicateEditorChanged();
    state->editingPredicateUuid.clear();
    // open() returns at once instead of waiting for the sheet to close, which is why
    // editSelectedDiveLog can go on filling the editor afterwards.
    state->panel->open();
}

void THWindowController::predicateEditorChanged()
{
    Search *state = search();
    PredicateEditor *editor = state->editor;
    if (!editor || !state->panel)
        return;
    // The editor is not left without a row, as the diver would have nothing to start from.
    if (editor->numberOfRows() == 0) {
        // Adding the row calls back here; that call sizes the panel.
        editor->addRow();
        return;
    }
    const qint64 rows = editor->numberOfRows();
    if (rows == state->previousOutlineViewRowCount)
        return;
    resizePredicatePanel(rows);
}

// Works from the panel's present height, so a size the diver dragged it to is kept and only the
// change in rows is added. Going from 2 to 5 rows of 28 turns 400 into 484, and going back to 2
// gives 400 again.
void THWindowController::resizePredicatePanel(qint64 rows)
{
    Search *state = search();
    QDialog *panel = state->panel;
    const int d = int(std::abs(rows - state->previousOutlineViewRowCount)) * state->editor->rowHeight();
    // The top edge stays: the panel grows or shrinks at the bottom.
    QRect frame = panel->geometry();
    frame.setHeight(rows > state->previousOutlineViewRowCount ? frame.height() + d : frame.height() - d);
    if (panel->isVisible())
        panel->setGeometry(frame);
    else
        panel->resize(frame.size());
    // Set last, since both the distance and the direction above are taken from the old count.
    state->previousOutlineViewRowCount = rows;
}

// The order matters: showPredicatePanel empties the editor and clears the uuid, so the filter and
// the uuid are put in after it. Set earlier, they would be lost, and saving would make a second
// logbook.
void THWindowController::editSelectedDiveLog()
{
    const THNodePtr node = selectedNode();
    if (!node || node->nodeDataType() != THNodeType::Divelog || !editorMaker())
        return;
    showPredicatePanel();
    Search *state = search();
    // Smart logbooks stored with the older key names open with the current ones.
    THPredicatePtr stored = node->predicate();
    if (stored) {
        const THPredicatePtr renamed = stored->predicateByReplacingLeftKeyPathsFromMapping(
            {{QStringLiteral("types"), QStringLiteral("relationshipDiveTypes.name")},
             {QStringLiteral("tags"), QStringLiteral("relationshipTags.name")}});
        // Renaming drops what it cannot rename; the editor keeps every part instead.
        if (renamed && renamed->referencedKeyPaths().size() == stored->referencedKeyPaths().size())
            stored = renamed;
    }
    state->editor->setObjectValue(stored);
    // From here on savePredicate changes this logbook instead of inserting one.
    state->editingPredicateUuid = node->uuid();
    predicateEditorChanged();
}

void THWindowController::cancelSmartDivelog()
{
    if (!m_search || !m_search->panel)
        return;
    m_search->editingPredicateUuid.clear();
    m_search->panel->reject();
}

// Stores the sheet's filter, then brings the tree, the dive list and the badge in line. When the
// store refuses the change, the method returns before accept(), so the sheet stays open with the
// diver's criteria still in it.
void THWindowController::savePredicate()
{
    Search *state = search();
    if (!state->panel || !state->editor)
        return;
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    const THPredicatePtr predicate = state->editor->objectValue();
    const bool editing = !state->editingPredicateUuid.isEmpty();
    QString name;
    QString uuid;
    qint64 sortOrder = 0;
    THManagedObject *log = nullptr;
    {
        THEditStep step(context,
                        THLocalized(editing ? QStringLiteral("UndoEditSmartLog") : QStringLiteral("UndoNewSmartLog")));
        if (editing) {
            // A smart logbook removed while its sheet was open is not made again.
            log = diveLogWithUuid(state->editingPredicateUuid);
            uuid = state->editingPredicateUuid;
            if (log) {
                name = log->valueForKey(kSmartLogName).toString();
                sortOrder = qint32(log->valueForKey(kSmartLogSortOrder).toLongLong());
            }
        } else {
            log = context->insertNewObjectForEntityForName(THDiveLog::entityName());
            if (!log) {
                step.end(); // refused: given up, and the diver is told why
                return;
            }
            name = THLocalized(QStringLiteral("UntitledDiveLog"));
            // The counter holds the next free number: at 6 the new logbook gets 6 and the counter
            // moves to 7, which places it after the others.
            sortOrder = m_shell->diveLogSortMax++;
            uuid = log->valueForKey(kSmartLogUuid).toString();
            log->setValueForKey(kSmartLogName, name);
            log->setValueForKey(kSmartLogSortOrder, sortOrder);
        }
        if (log)
            log->setValueForKey(kSmartLogPredicate, predicate ? predicate->predicateFormat() : QString());
        // A change the store refused is taken back whole (the diver is told why).
        if (!step.end())
            return;
    }
    // A failed save is shown; the smart logbook stays and is saved with the next save.
    saveAction();

    // Stays null when the section is hidden in the settings; the branches below then leave the
    // tree alone.
    THNodePtr section;
    for (const THNodePtr &node : contents())
        if (node->nodeTitle() == THSourceListSection::DiveLogs)
            section = node;
    THNodePtr leaf;
    if (section && editing) {
        for (const THNodePtr &child : section->childNodes())
            if (child->uuid() == uuid)
                child->setPredicate(predicate);
    } else if (section) {
        // addChildWithKeys inserts under the selected node, so the section has to be selected
        // first.
        ++m_shell->selectingInternally;
        selectNode(section);
        // A logbook without a filter is stored as empty text, and fillSection makes no entry for
        // those either.
        if (predicate) {
            leaf = addChildWithKeys({{QStringLiteral("type"), THNodeType::Divelog},
                                     {QStringLiteral("count"), divesCountForPredicate(predicate)},
                                     {QStringLiteral("title"), name},
                                     {kSmartLogUuid, uuid},
                                     {kSmartLogSortOrder, sortOrder},
                                     {kSmartLogPredicate, QVariant::fromValue(predicate)}},
                                    false);
        }
        --m_shell->selectingInternally;
    }
    // The sheet is window-modal and would keep the keyboard from the list, so it closes before the
    // title editor opens.
    state->panel->accept();

    if (section && editing) {
        // The edited logbook stays selected, so no selection change comes along to refresh the
        // dive list; the new filter is set by hand.
        divesController()->setFilterPredicate(predicate);
        updateBottomStatisticsLabel();
        updateDiveLogBadgesMatchingUUID(uuid);
    } else if (section) {
        // The new entry was selected with selectingInternally raised, which held back the usual
        // reaction, so the filter is set here as well.
        divesController()->setFilterPredicate(predicate);
        updateBottomStatisticsLabel();
        if (leaf) {
            // The diver names the new smart logbook in place; rebuilds wait for the name.
            m_shell->editingNewPredicateTitle = true;
            const QModelIndex index = m_shell->model->indexForNode(leaf.get());
            m_shell->outlineView->setFocus();
            m_shell->outlineView->setCurrentIndex(index);
            m_shell->outlineView->edit(index);
        }
    } else if (!editing && log) {
        // DIVE LOGS is hidden: the name is asked for in a dialog.
        const QString typed = askSmartLogName();
        // The logbook was already saved under its provisional name, so the typed one needs a save
        // of its own.
        log->setValueForKey(kSmartLogName, typed.isEmpty() ? QStringLiteral("New Smart Log") : typed);
        saveAction();
    }
    // accept() does not emit rejected, so the handler that clears the uuid on cancelling does not
    // run here.
    state->editingPredicateUuid.clear();
}

// Blocks until the dialog closes. How it was closed is not looked at: Escape returns the text in
// the field just as the button does, and an emptied field returns an empty string for the caller
// to replace.
QString THWindowController::askSmartLogName()
{
    QDialog dialog(m_window.get());
    dialog.setObjectName(QStringLiteral("smartLogNameAlert"));
    dialog.setWindowTitle(THLocalized(QStringLiteral("NameSmartLog")));
    auto *layout = new QVBoxLayout(&dialog);
    auto *message = new QLabel(THLocalized(QStringLiteral("NameSmartLog")), &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(THLocalized(QStringLiteral("NameSmartLogDescription")), &dialog));
    auto *field = new QLineEdit(THLocalized(QStringLiteral("NewSmartLog")), &dialog);
    field->setObjectName(QStringLiteral("smartLogName"));
    field->setFixedSize(200, 24);
    field->selectAll();
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *ok = buttons->addButton(THLocalized(QStringLiteral("Ok")), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.exec();
    return field->text();
}

// ---- Duplicate and remove ------------------------------------------------------------------------

void THWindowController::copySelectedDiveLog()
{
    // Copies the filter and gives the copy its own uuid, a free name and the next sort number.
    // With the section hidden, the copy is stored but nothing is selected.
    const THNodePtr node = selectedNode();
    THManagedObjectContext *context = managedObjectContext();
    if (!node || node->nodeDataType() != THNodeType::Divelog || !context)
        return;
    const THPredicatePtr predicate = node->predicate();
    const QString name = nameForCopyOfLogWithName(node->nodeTitle());
    const qint64 sortOrder = m_shell->diveLogSortMax++;
    QString uuid;
    {
        THEditStep step(context, THLocalized(QStringLiteral("UndoDuplicateSmartLog")));
        THManagedObject *log = context->insertNewObjectForEntityForName(THDiveLog::entityName());
        if (log) {
            uuid = log->valueForKey(kSmartLogUuid).toString();
            log->setValueForKey(kSmartLogName, name);
            log->setValueForKey(kSmartLogSortOrder, sortOrder);
            log->setValueForKey(kSmartLogPredicate, predicate ? predicate->predicateFormat() : QString());
        }
        // Refused by the store: given up whole, and the diver is told why.
        if (!step.end() || !log) {
            // No logbook uses the number taken above, so it is given back: 7 was handed out, the
            // counter went to 8 and returns to 7.
            --m_shell->diveLogSortMax;
            return;
        }
    }
    saveAction();
    const qint64 count = divesCountForPredicate(predicate);
    for (const THNodePtr &section : contents()) {
        if (section->nodeTitle() != THSourceListSection::DiveLogs)
            continue;
        ++m_shell->selectingInternally;
        // The selected node is a leaf, the original, so addChildWithKeys goes up to its parent and
        // adds the copy inside the same section.
        const THNodePtr leaf = addChildWithKeys({{QStringLiteral("type"), THNodeType::Divelog},
                                                 {QStringLiteral("count"), count},
                                                 {QStringLiteral("title"), name},
                                                 {kSmartLogUuid, uuid},
                                                 {kSmartLogSortOrder, sortOrder},
                                                 {kSmartLogPredicate, QVariant::fromValue(predicate)}},
                                                false);
        --m_shell->selectingInternally;
        // The copy is chosen: the list shows its dives (the same as the original's).
        selectNode(leaf);
        break;
    }
}

// Drops a counter at the end of the name and takes the lowest free one, counting from 1. With
// "Wreck (1)" and "Wreck (2)" taken, a copy of "Wreck (2)" becomes "Wreck (3)"; a copy of "Wreck
// (5)" becomes "Wreck (1)" if that is free. Only the last counter goes: "Reef (1) (2)" has the
// base "Reef (1)".
QString THWindowController::nameForCopyOfLogWithName(const QString &name)
{
    static const QRegularExpression counter(QStringLiteral("^(.*)\\s+\\(([0-9]+)\\)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = counter.match(name);
    const QString base = match.hasMatch() ? match.captured(1) : name;
    // Names come from the store rather than from the tree, so logbooks that have no entry in the
    // list count as taken too.
    QSet<QString> taken;
    for (THManagedObject *log : diveLogs())
        taken.insert(log->valueForKey(kSmartLogName).toString());
    qulonglong n = 1;
    QString candidate = QStringLiteral("%1 (%2)").arg(base).arg(n);
    while (taken.contains(candidate))
        candidate = QStringLiteral("%1 (%2)").arg(base).arg(++n);
    return candidate;
}

void THWindowController::removePredicate()
{
    const THNodePtr node = selectedNode();
    THManagedObjectContext *context = managedObjectContext();
    if (!node || node->nodeDataType() != THNodeType::Divelog || !context)
        return;
    // Asked for while the node is still in the tree; once it is removed there is no parent to
    // find.
    const THNodePtr parent = m_shell->model->parentOf(node.get());
    // The smart logbooks as the file holds them: a list that cannot be read (another program
    // holds the file) removes nothing, and the entry stays.
    THError error;
    const QList<THManagedObject *> logs = context->executeFetchRequest(THFetchRequest(THDiveLog::entityName()), &error);
    if (!error.isNull()) {
        THLog(QStringLiteral("[Core] The smart logbook was not removed: %1").arg(error.toString()));
        showErrorWithTitle(THEditStep::refusalForFailedRead(error).localizedDescription(),
                           THLocalized(QStringLiteral("Error")));
        return;
    }
    {
        THEditStep step(context, THLocalized(QStringLiteral("UndoRemoveSmartLog")));
        for (THManagedObject *log : logs)
            if (log->valueForKey(kSmartLogUuid).toString() == node->uuid())
                context->deleteObject(log);
        // A removal the store refused is taken back (the diver is told why): the entry stays.
        if (!step.end())
            return;
    }
    // The entry goes now; the section is refilled by the change handling. The list no longer
    // shows a removed filter: All Dives is chosen.
    ++m_shell->selectingInternally;
    // The selection moves to the parent first, so that it does not go on holding a node that is no
    // longer in the tree.
    selectNode(parent);
    m_shell->model->removeNode(node);
    --m_shell->selectingInternally;
    // Called with the counter lowered again, so that this selection counts as a real change and
    // the dive list follows it.
    setOutlineViewSelectionToNodeType(THNodeType::AllDives);
}

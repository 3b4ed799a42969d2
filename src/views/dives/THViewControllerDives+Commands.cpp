// The dive list's editing commands: new, duplicate, delete, the phone-sync link, profiles, tags,
// next and previous; the "Dive" menu that offers them with the shift, renumber, refresh, split
// and go-to commands of the neighbouring files; the overlays button of the toolbar.

#include "THViewControllerDives.h"
#include "THViewControllerDivesCommands.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "model/THManagedObjectCopy.h"
#include "model/THSampleUtils+Dive.h"
#include "model/THUtilities+Factories.h"
#include "model/THUtilities+Fetch.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Interface.h"
#include "views/dives/THDivesTableModel.h"
#include "views/dives/THTextFieldAlert.h"
#include "views/inspector/THViewControllerInspector.h"
#include "views/profile/THGraphView.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimeZone>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <utility>

namespace THDivesCommands {

// The object name set here is the only mark isRunning looks for. It is given at construction, so a
// command still waiting for its turn in the window's queue already counts as running.
SteppedCommand::SteppedCommand(QObject *owner, THManagedObjectContext *context, const QString &undoName, Save save)
    : THLongCommand(owner, context, undoName, std::move(save))
{
    setObjectName(QLatin1String(kObjectName));
}

// After close or takeBack the run number is already 0, so closeRun does nothing here. It matters
// only for a command destroyed while its run is still open.
SteppedCommand::~SteppedCommand()
{
    // A command that goes before its end (with its owner) leaves what it did as its step.
    closeRun();
}

// Looks only among the owner's direct children, by the name the constructor sets and the handler
// of ended in start clears. A null owner has no running command.
bool SteppedCommand::isRunning(const QObject *owner)
{
    return owner && owner->findChild<QObject *>(QLatin1String(kObjectName), Qt::FindDirectChildrenOnly);
}

// Builds the command, hands it the dives and callbacks, and passes it to the window or begins it
// directly. The dives are given as ids rather than pointers because the parts run later, when some
// of the objects may be gone; runPart looks each one up again.
void SteppedCommand::start(QObject *owner, THManagedObjectContext *context, const QList<THManagedObjectID> &dives,
                           const QString &undoName, PerDive perDive, std::function<bool()> save, Progress progress,
                           std::function<void(bool)> finished, bool readsDivesWhole)
{
    // Without a context nothing starts, and finished is not called either.
    if (!context)
        return;
    // The window saves the parts of its long commands itself, the file's part of each save on
    // the context's writer; without one, save does.
    auto *controller = qobject_cast<THViewController *>(owner);
    THWindowController *window = controller ? controller->windowController() : nullptr;
    Save saveParts = window ? window->longCommandSave() : Save();
    // Wraps a plain save that returns a bool into the form the long command expects, one that
    // reports its result through done. The save argument is used only here: an owner with a window
    // saves through longCommandSave, and with neither a window nor a save the command gets an
    // empty Save.
    if (!window && save)
        saveParts = [save = std::move(save)](const std::function<void(bool)> &done) { done(save()); };
    auto *command = new SteppedCommand(owner, context, undoName, std::move(saveParts));
    // The dives and callbacks must be in place before the command is handed to the window or
    // begun, because open and runPart read them without checking that they were set.
    command->m_dives = dives;
    command->m_perDive = std::move(perDive);
    command->m_progress = std::move(progress);
    command->m_readsDivesWhole = readsDivesWhole;
    // The name is cleared before finished is called, so a callback that asks isRunning no longer
    // finds this command. finished receives true only for End::Done; a command taken back and one
    // that failed both give false.
    connect(command, &THLongCommand::ended, command, [command, finished = std::move(finished)](End end) {
        // Done: nothing of the command is left once finished has run.
        command->setObjectName(QString());
        if (finished)
            finished(end == End::Done);
    });
    // The window runs it in its turn among its long commands: the quit waits for it, and Undo
    // and Redo wait until it is done.
    if (window)
        window->runLongCommand(command);
    else
        command->begin();
}

// Opens the run that collects the changes of all parts. A false return for an empty list says that
// there is no part to run, which matters because runPart indexes m_dives without checking its
// size. In this class a run number of 0 stands for no open run.
bool SteppedCommand::open()
{
    // The command's changes are recorded apart from what the diver does while it runs: each dive
    // is a part of its step, and the diver's edits meanwhile are steps of their own.
    m_undoManager = context()->undoManager();
    if (m_undoManager)
        m_run = m_undoManager->beginRun(title());
    return !m_dives.isEmpty();
}

// Ends the run at most once: the number is swapped for 0 before endRun is called, so a later call,
// such as the destructor's after close, returns false and changes nothing. The result is what
// endRun reports, and false when there is no run or no undo manager.
bool SteppedCommand::closeRun()
{
    if (!m_run || !m_undoManager)
        return false;
    const int run = std::exchange(m_run, 0);
    return m_undoManager->endRun(run);
}

// Handles one dive per call and returns whether more are left. m_next advances even when the dive
// is gone, while m_changed counts only the dives worked on. With three dives of which the second
// was deleted meanwhile, the calls return true, true and false, and end with m_next at 3 and
// m_changed at 2.
bool SteppedCommand::runPart()
{
    THManagedObject *dive = context()->objectWithID(m_dives[m_next++]);
    // The id can outlive its dive: the diver or an earlier command may have deleted it since the
    // command was given. Such a dive is passed over without an error.
    if (dive && dive->managedObjectContext() && !dive->isDeleted()) {
        // The recording lasts for this block only, so it covers the dive's changes and the part
        // mark. What the diver does between two parts falls outside it and stays out of the run.
        const THUndoManager::Recording recording(m_undoManager, m_run);
        m_perDive(dive);
        ++m_changed;
        // Each dive is a part of the step an undo can take back on its own.
        if (m_undoManager)
            m_undoManager->markPart();
    }
    return m_next < m_dives.size();
}

// Part number and index in m_dives are the same, since runPart takes one dive per part. The range
// is cut at the end of the list: with 10 dives, first 8 and count 5 give the last two ids, and
// first 12 gives none.
QList<THManagedObjectID> SteppedCommand::objectsOfParts(qsizetype first, qsizetype count) const
{
    // A deletion reads each dive whole, with what its deletion takes along.
    if (!m_readsDivesWhole)
        return {};
    return m_dives.mid(std::min(first, m_dives.size()), count);
}

// Nothing is reported once the last dive is done; what follows the end is up to finished. The
// count is m_next, so dives that were already gone are included and the numbers still reach the
// total.
void SteppedCommand::partsRan()
{
    if (m_progress && m_next < m_dives.size())
        m_progress(m_next, m_dives.size());
}

// The run is closed first, so that it is ended whatever the result. closeRun also returns false
// when there is no undo manager, which is why a failure needs both a manager and a run that was
// not filed; without a manager a command that changed something is simply Done.
THLongCommand::End SteppedCommand::close()
{
    const bool filed = closeRun();
    // A command that found none of its dives left no step.
    if (m_changed == 0)
        return End::TakenBack;
    if (m_undoManager && !filed) {
        THLog(QStringLiteral("[Dives] The undo lists were dropped while %1 ran: what it did is kept without a step")
                  .arg(title()));
        return End::Failed;
    }
    return End::Done;
}

// Without an open run there is nothing to take the changes back with, so this succeeds only if no
// dive was changed. Otherwise the run number is cleared as it is handed over, which keeps the
// destructor from ending the same run again.
bool SteppedCommand::takeBack()
{
    if (!m_run || !m_undoManager)
        return m_changed == 0;
    // The changes so far are taken back and leave nothing to redo, nor a step.
    return m_undoManager->takeBackRun(std::exchange(m_run, 0));
}

// Each row holds the title, the tooltip and the settings key of an overlay. The title is what ties
// the table to overlayTitlesForDive, so a title changed in one place must be changed in the other,
// or overlayKeyForTitle returns an empty key for it. The list is built once and shared.
const QList<Overlay> &overlays()
{
    static const QList<Overlay> table{
        {"Air", "Air overlay", "overlay-air"},
        {"BPM", "Heartrate overlay", "overlay-bpm"},
        {"Deco", "Decompression overlay", "overlay-deco"},
        {"NDT", "Decompression time overlay", "overlay-ndt"},
        {"TTS", "TTS overlay", "overlay-tts"},
        {"PPO2", "Partial pressure overlay", "overlay-ppo2"},
        {"RMV", "Respiratory minute volume overlay", "overlay-rmv"},
        {"Temp", "Temperature overlay", "overlay-temp"},
    };
    return table;
}

// The order of the tests is the order of the menu. One flag can give two titles: a dive with only
// air and temperature data yields Air, RMV and Temp. A null dive yields an empty list.
QStringList overlayTitlesForDive(const THDive *dive)
{
    QStringList titles;
    if (dive) {
        const bool air = dive->valueForKey(THDiveKeys::hasAir).toBool();
        if (air)
            titles << QStringLiteral("Air");
        if (dive->hasBPM())
            titles << QStringLiteral("BPM");
        if (dive->hasDeco())
            titles << QStringLiteral("Deco");
        if (dive->valueForKey(THDiveKeys::hasNDT).toBool())
            titles << QStringLiteral("NDT");
        if (dive->hasTTS())
            titles << QStringLiteral("TTS");
        if (dive->valueForKey(THDiveKeys::hasPPO2).toBool())
            titles << QStringLiteral("PPO2");
        // The consumption is worked out from the cylinder pressure.
        if (air)
            titles << QStringLiteral("RMV");
        if (dive->valueForKey(THDiveKeys::hasTemp).toBool())
            titles << QStringLiteral("Temp");
    }
    return titles;
}

QString overlayKeyForTitle(const QString &title)
{
    for (const Overlay &overlay : overlays())
        if (title == QLatin1String(overlay.title))
            return QString::fromLatin1(overlay.key);
    return QString();
}

// Decides whether the split command is offered: one freedive in the selection is enough. A null
// dive is not a freedive.
bool isFreedive(const THManagedObject *dive)
{
    return dive && dive->valueForKey(THDiveKeys::gasModel).toString() == THLocalized(QStringLiteral("Free"));
}

}

using namespace THDivesCommands;

// ---- Menu and toolbar ------------------------------------------------------------------------------

void THViewControllerDives::installListCommands()
{
    // A filled m_listCommands means the menu is already installed, so a second call adds nothing.
    // Without a window there is no menu bar to put it in, and the call can be repeated once there
    // is one.
    THWindowController *wc = windowController();
    if (!wc || !wc->window() || !m_listCommands.isEmpty())
        return;
    QMenuBar *bar = wc->window()->menuBar();
    auto *menu = new QMenu(THLocalized(QStringLiteral("MenuDive")), bar);
    menu->setObjectName(QStringLiteral("menuDive"));
    // The command string serves as the action's object name and as its key in m_listCommands.
    // validateMenuItem compares that name with its own literals, so renaming a command here
    // without renaming it there drops it to the general rule, which asks only for a selection.
    auto add = [this, menu](const char *command, const char *title, void (THViewControllerDives::*run)(),
                            const QList<QKeySequence> &keys = {}) {
        auto *item = new QAction(THLocalized(QString::fromLatin1(title)), menu);
        item->setObjectName(QString::fromLatin1(command));
        item->setShortcuts(keys);
        // A shortcut reaches the command whatever the menu showed last: it is checked again.
        connect(item, &QAction::triggered, this, [this, item, run] {
            if (validateMenuItem(item))
                (this->*run)();
        });
        menu->addAction(item);
        m_listCommands.insert(QString::fromLatin1(command), item);
        return item;
    };
    add("duplicateDives", "MenuDuplicateDives", &THViewControllerDives::duplicateDives,
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)});
    add("deleteSelectedItems", "MenuDeleteDives", &THViewControllerDives::deleteSelectedItems);
    menu->addSeparator();
    add("showBatchAdjustPanel", "MenuShiftDates", &THViewControllerDives::showBatchAdjustPanel,
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)});
    add("showRenumberDivesPanel", "MenuRenumberDives", &THViewControllerDives::showRenumberDivesPanel,
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)});
    add("tagSelectedDives", "MenuTagDives", &THViewControllerDives::tagSelectedDives,
        {QKeySequence(Qt::CTRL | Qt::Key_T)});
    menu->addSeparator();
    // Ctrl+Alt+R is the same command with Alt held: the dives are rebuilt whatever their version.
    add("refreshSelectedDives", "MenuRefreshDives", &THViewControllerDives::refreshSelectedDives,
        {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R)});
    QAction *split = add("splitSelectedDives", "MenuSplitDives", &THViewControllerDives::splitSelectedDives);
    // validateMenuItem recognises the split command by this tag and not by its object name, so the
    // two numbers must stay equal.
    split->setProperty("tag", 7777);
    menu->addSeparator();
    add("resetSyncId", "MenuResetSyncId", &THViewControllerDives::resetSyncId);
    add("deleteProfiles", "MenuDeleteProfiles", &THViewControllerDives::deleteProfiles);
    menu->addSeparator();
    add("selectNextDive", "MenuNextDive", &THViewControllerDives::selectNextDive,
        {QKeySequence(Qt::CTRL | Qt::Key_BracketRight)});
    add("selectPreviousDive", "MenuPreviousDive", &THViewControllerDives::selectPreviousDive,
        {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)});
    add("gotoDiveNumber", "MenuGotoDive", &THViewControllerDives::gotoDiveNumber, {QKeySequence(Qt::CTRL | Qt::Key_G)});
    // The menu goes in front of Help. With a null action insertMenu appends it at the end of the
    // bar.
    QAction *before = wc->helpMenu() ? wc->helpMenu()->menuAction() : nullptr;
    bar->insertMenu(before, menu);
    // The selection signal alone does not keep the items right: whether this list is the visible
    // controller and whether Alt is held can change while the selection stays the same. They are
    // therefore checked again each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this] { validateListCommands(); });

    // The overlays of the profile, for the first selected dive, from the toolbar.
    m_overlaysMenu = new QMenu(wc->window());
    m_overlaysMenu->setObjectName(QStringLiteral("overlaysMenu"));
    connect(m_overlaysMenu, &QMenu::aboutToShow, this, [this] { rebuildOverlaysMenu(); });
    // The button is added to the first toolbar found in the window, and the toolbar takes
    // ownership of it. In a window without a toolbar the overlays menu still exists, but no button
    // opens it.
    if (auto *toolbar = wc->window()->findChild<QToolBar *>()) {
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("overlaysButton"));
        button->setText(THLocalized(QStringLiteral("Overlays")));
        button->setToolTip(THLocalized(QStringLiteral("Overlays")));
        button->setMenu(m_overlaysMenu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        toolbar->addWidget(button);
    }
    rebuildOverlaysMenu();

    if (THArrayController *dives = divesController())
        connect(dives, &THArrayController::selectionChanged, this, [this] {
            // The same dives at other places (the list in a new order) change only whether a
            // dive comes before or after them: what the other commands read of the dives
            // themselves (a refresh reads each one's raw data from the store) is not read again.
            if (selectedDives() != m_validatedSelection) {
                validateListCommands();
                return;
            }
            for (const QString &command : {QStringLiteral("selectNextDive"), QStringLiteral("selectPreviousDive")})
                if (QAction *item = m_listCommands.value(command))
                    item->setEnabled(validateMenuItem(item));
        });
    validateListCommands();
}

void THViewControllerDives::validateListCommands()
{
    // Remembers which dives the items were checked for. The handler of selectionChanged compares
    // the new selection with this one to tell a real change from a mere reordering.
    m_validatedSelection = selectedDives();
    for (QAction *item : std::as_const(m_listCommands))
        item->setEnabled(validateMenuItem(item));
}

// Actions that are not in m_listCommands go to the base class. For the others the checks run from
// the particular to the general: refresh, split, go-to and tag, next and previous each have a rule
// of their own, and what is left, such as duplicate or delete, needs at least one selected dive.
bool THViewControllerDives::validateMenuItem(QAction *item)
{
    if (!item || !m_listCommands.values().contains(item))
        return THViewController::validateMenuItem(item);
    THWindowController *wc = windowController();
    // While another controller is shown every command of this list is off, including those that
    // need no selection. This also stops shortcuts, since a triggered action is validated again
    // before it runs.
    if (wc && !wc->isVisibleController(this))
        return false;
    const QString command = item->objectName();
    const QList<THManagedObject *> selected = selectedDives();
    if (command == QLatin1String("refreshSelectedDives")) {
        // The keyboard is asked for its present state instead of the state at the last event, so
        // Alt counts both for the shortcut and for a menu opened with the key held. One dive that
        // can be refreshed is enough to enable the item.
        const bool force = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
        for (THManagedObject *object : selected)
            if (canRefreshDive(dynamic_cast<THDive *>(object), force))
                return true;
        return false;
    }
    if (item->property("tag").toInt() == 7777)
        return std::any_of(selected.begin(), selected.end(), [](THManagedObject *dive) { return isFreedive(dive); });
    if (command == QLatin1String("gotoDiveNumber") || command == QLatin1String("tagSelectedDives"))
        return true;
    if (command == QLatin1String("selectNextDive"))
        return divesController() && divesController()->canSelectNext();
    if (command == QLatin1String("selectPreviousDive"))
        return divesController() && divesController()->canSelectPrevious();
    return !selected.isEmpty();
}

// The menu is emptied and filled anew each time it is about to show, so its entries fit the first
// selected dive and its ticks fit the current settings. With nothing selected only the alarms
// entry is left, as it does not depend on a dive.
void THViewControllerDives::rebuildOverlaysMenu()
{
    if (!m_overlaysMenu)
        return;
    m_overlaysMenu->clear();
    const QList<THManagedObject *> selected = selectedDives();
    const THDive *first = selected.isEmpty() ? nullptr : dynamic_cast<const THDive *>(selected.first());
    for (const QString &title : overlayTitlesForDive(first)) {
        const QString key = overlayKeyForTitle(title);
        QAction *item = m_overlaysMenu->addAction(title);
        item->setObjectName(key);
        item->setCheckable(true);
        item->setChecked(THSettings::shared().boolValue(key));
        for (const Overlay &overlay : overlays())
            if (title == QLatin1String(overlay.title))
                item->setToolTip(QString::fromLatin1(overlay.label));
        // The new value is the opposite of the stored setting at the time of the click, not the
        // tick of the action. A setting changed elsewhere while the menu is open is thus inverted
        // from its real value.
        connect(item, &QAction::triggered, this,
                [key] { THSettings::shared().setValue(key, !THSettings::shared().boolValue(key)); });
    }
    QAction *alarms = m_overlaysMenu->addAction(THLocalized(QStringLiteral("OverlayAlarms")));
    alarms->setObjectName(QStringLiteral("showAlarms"));
    alarms->setCheckable(true);
    alarms->setChecked(THSettings::shared().boolValue(QStringLiteral("showAlarms")));
    connect(alarms, &QAction::triggered, this, [] {
        THSettings::shared().setValue(QStringLiteral("showAlarms"),
                                      !THSettings::shared().boolValue(QStringLiteral("showAlarms")));
    });
}

void THViewControllerDives::updateBottomLabel()
{
    if (windowController())
        windowController()->updateBottomStatisticsLabel();
}

// With a window the save goes through its saveAction; otherwise the context is saved directly and
// a failure is logged. Having no context counts as success, because there is nothing to save.
bool THViewControllerDives::saveFromCommand()
{
    if (windowController())
        return windowController()->saveAction();
    THManagedObjectContext *context = managedObjectContext();
    THError error;
    if (context && !context->save(&error)) {
        THLog(QStringLiteral("[Dives] Save failed: %1").arg(error.toString()));
        return false;
    }
    return true;
}

// ---- New and duplicate -------------------------------------------------------------------------

THManagedObject *THViewControllerDives::defaultDiver() const
{
    // Takes the first diver the fetch returns, or null in a logbook without divers. addDive goes
    // on with a null diver.
    const QList<THManagedObject *> divers =
        THUtilities::objectsForEntity(QStringLiteral("Diver"), managedObjectContext());
    return divers.isEmpty() ? nullptr : divers.first();
}

void THViewControllerDives::addDive()
{
    THManagedObjectContext *context = managedObjectContext();
    THArrayController *list = divesController();
    if (!context || !list)
        return;
    // The filter is dropped first, since the new dive might not match it and would then be missing
    // from the list when it is to be selected and scrolled to.
    list->setFilterPredicate(nullptr);
    THError error;
    int highest = THUtilities::highestLoggedDiveNumberInManagedObjectContext(context, &error);
    // A negative number alone is not a failure; only together with an error does it stop the
    // command. Without an error it is raised to 0, so the first dive becomes number 1, while a
    // highest number of 41 gives the new dive 42.
    if (highest < 0 && !error.isNull()) {
        // Without the logbook's numbers a new dive would repeat one.
        THLog(QStringLiteral("[Dives] No new dive: %1").arg(error.toString()));
        if (windowController())
            windowController()->showErrorWithTitle(THLocalized(QStringLiteral("NewDiveNumberFailed"))
                                                       + QStringLiteral("\n\n") + error.localizedDescription(),
                                                   THLocalized(QStringLiteral("Error")));
        return;
    }
    highest = qMax(0, highest);

    THDive *dive = nullptr;
    {
        // The enclosing block ends the undo step before the save and the list update, so neither
        // takes place inside it. Leaving early through abandonIfRefused skips both.
        UndoStep step(context, THLocalized(QStringLiteral("New Dive")));
        dive = dynamic_cast<THDive *>(context->insertNewObjectForEntityForName(THDive::entityName()));
        if (!dive) {
            step.abandonIfRefused();
            return;
        }
        const QDateTime now = QDateTime::currentDateTime();
        dive->setTimezone(QTimeZone::systemTimeZone());
        dive->setDate(now);
        dive->setValueForKey(THDiveKeys::dateAdded, now);
        dive->setValueForKey(THDiveKeys::identifier, THUtilities::generateUniqueID());
        dive->setValueForKey(THDiveKeys::computer, THLocalized(QStringLiteral("NoComputer")));
        dive->setValueForKey(THDiveKeys::dataSource, QStringLiteral("Manual"));
        dive->setValueForKey(THDiveKeys::diveNumber, highest + 1);
        dive->setValueForKey(THDiveKeys::repetitiveDiveNumber, 1);
        auto *diver = dynamic_cast<THDiver *>(defaultDiver());
        dive->setObjectForKey(THDiveKeys::relationshipDiver, diver);
        // Missing gear does not stop the command: the error is logged and the dive is kept without
        // it.
        THError gearError;
        if (!THUtilities::addAutomaticGearToDive(dive, diver, &gearError))
            THLog(QStringLiteral("[Dives] No automatic gear for the new dive: %1").arg(gearError.toString()));
        if (step.abandonIfRefused())
            return;
    }
    saveFromCommand();
    updateBottomLabel();
    // The list is rearranged before the dive is selected and its row is looked up, because both
    // work on the arranged objects. If the dive has no row, the table is not scrolled.
    list->rearrangeObjects();
    list->setSelectedObjects({dive});
    const int row = list->indexOfArrangedObject(dive);
    if (m_table && m_model && row >= 0)
        m_table->scrollTo(m_model->index(row, 0));
}

void THViewControllerDives::duplicateDives()
{
    const QList<THManagedObject *> selected = selectedDives();
    THManagedObjectContext *context = managedObjectContext();
    if (selected.isEmpty() || !context)
        return;
    {
        // One step covers the whole selection, so a single undo removes all the copies. If the
        // step is refused part way, the command returns without saving, and the remaining dives
        // are not copied.
        UndoStep step(context, THLocalized(QStringLiteral("Duplicate Dives")));
        for (THManagedObject *object : selected) {
            auto *source = dynamic_cast<THDive *>(object);
            if (!source)
                continue;
            THDive *copy = THManagedObjectCopy::copyObject(source);
            if (step.abandonIfRefused())
                return;
            if (!copy)
                continue;
            // The copy's identifier is the source's with a suffix: "A17" becomes "A17_d".
            copy->setValueForKey(THDiveKeys::identifier, QStringLiteral("%1_d").arg(source->identifier()));
            // The copy starts without the phone-sync link, the same value resetSyncId clears, so
            // that two dives do not share one link.
            copy->setValueForKey(THDiveKeys::divelogUuid, QVariant());
            // The copy gets event objects of its own, so editing or deleting one of them leaves
            // the source's events alone. Events of type 14 are not carried over.
            for (THManagedObject *event : source->objectsForKey(THDiveKeys::relationshipDiveToEvents)) {
                if (event->valueForKey(THEventKeys::type).toInt() == 14)
                    continue;
                THManagedObject *own = context->insertNewObjectForEntityForName(QStringLiteral("Event"));
                if (!own) {
                    step.abandonIfRefused();
                    return;
                }
                for (const QString &key : {THEventKeys::type, THEventKeys::detail, THEventKeys::time})
                    own->setValueForKey(key, event->valueForKey(key));
                own->setObjectForKey(THEventKeys::relationshipEventToDive, copy);
            }
            // Each tank row is created anew for the copy, but its gas and tank relationships point
            // to the same objects as the source's row. Pressures and durations can be edited per
            // dive, while a change to the gas or tank itself shows in both.
            for (THManagedObject *row : source->objectsForKey(THDiveKeys::relationshipTanksAndGases)) {
                THManagedObject *own = context->insertNewObjectForEntityForName(QStringLiteral("TankAndGas"));
                if (!own) {
                    step.abandonIfRefused();
                    return;
                }
                for (const QString &key :
                     {THTankAndGasKeys::airEnd, THTankAndGasKeys::airStart, THTankAndGasKeys::duration,
                      THTankAndGasKeys::isDouble, THTankAndGasKeys::order})
                    own->setValueForKey(key, row->valueForKey(key));
                for (const QString &key : {THTankAndGasKeys::relationshipGas, THTankAndGasKeys::relationshipTank})
                    own->setObjectForKey(key, row->objectForKey(key));
                own->setObjectForKey(THTankAndGasKeys::relationshipDive, copy);
            }
            for (const QString &key :
                 {THDiveKeys::samples, THDiveKeys::airTemp, THDiveKeys::tempHigh, THDiveKeys::tempLow})
                copy->setValueForKey(key, source->valueForKey(key));
        }
    }
    saveFromCommand();
    updateBottomLabel();
}

// ---- Delete ------------------------------------------------------------------------------------------

void THViewControllerDives::deleteSelectedItems()
{
    const QList<THManagedObject *> selected = selectedDives();
    THManagedObjectContext *context = managedObjectContext();
    if (selected.isEmpty() || !context)
        return;
    // The inspector's photos and notes take the command while they are shown.
    if (THViewControllerInspector *inspector = inspectorController();
        inspector && inspector->inspector() && inspector->inspector()->isVisible()) {
        if (inspector->isShowingPhotosTab()) {
            inspector->deleteSelectedImages();
            return;
        }
        if (inspector->isShowingNotesTab()) {
            inspector->handleDeleteForNotes();
            return;
        }
    }
    // The question comes before the selection or the graph is touched, so a refusal leaves
    // everything as it was. The inspector's own deletions above return before it is asked.
    if (!THUtilities::confirmDelete())
        return;
    QList<THManagedObjectID> ids;
    // The graph lets go of a dive before it is deleted, so that it does not keep drawing an object
    // that is gone. The ids are gathered in the same pass, before the selection is cleared.
    for (THManagedObject *dive : selected) {
        if (m_graphView && m_graphView->dive() == dive)
            m_graphView->setDive(nullptr);
        ids << dive->objectID();
    }
    // The selection goes with the dives: a table that keeps thousands of selected rows while they
    // go works over all of them at every step. Given while a long command runs (another deletion,
    // an undo in parts), the deletion waits for it in the window's queue, as an Undo does, and
    // leaves out the dives gone by then.
    if (THArrayController *list = divesController())
        list->setSelectionIndexes({});
    // The final true marks the dives as read whole, which makes objectsOfParts name them.
    // saveFromCommand is used only if the list has no window, because start prefers the window's
    // own save.
    SteppedCommand::start(
        this, context, ids, THLocalized(QStringLiteral("Delete Dives")),
        [context](THManagedObject *dive) { context->deleteObject(dive); }, [this] { return saveFromCommand(); },
        commandProgress(QStringLiteral("DeletingDives")),
        [this](bool) {
            // The profile and the label are refreshed in a later turn of the event loop, after the
            // command's end has been handled, and this happens whether or not the deletion
            // succeeded. The timer is bound to this controller and does not fire if the controller
            // is destroyed first.
            QTimer::singleShot(0, this, [this] {
                loadProfile();
                updateBottomLabel();
            });
        },
        true);
}

// The returned function keeps its own copy of the text key, since it is called long after this
// call has returned. The numbers are written in the user's format: 1500 of 12000 appears as 1,500
// and 12,000 in an English locale.
std::function<void(qsizetype, qsizetype)> THViewControllerDives::commandProgress(const QString &textKey)
{
    // The status line counts the dives done, as it does for an import.
    return [this, textKey](qsizetype done, qsizetype total) {
        if (THWindowController *wc = windowController())
            wc->updateStatusBarLabelWithString(
                THLocalized(textKey).arg(QLocale().toString(done), QLocale().toString(total)));
    };
}

bool THViewControllerDives::isRunningCommand() const
{
    return SteppedCommand::isRunning(this);
}

// ---- Phone-sync link, profiles, tags -------------------------------------------------------------------

void THViewControllerDives::resetSyncId()
{
    const QList<THManagedObject *> selected = selectedDives();
    if (selected.isEmpty())
        return;
    // The step is opened only after the check for an empty selection, so the command leaves no
    // empty entry in the undo list. An invalid QVariant clears the stored link.
    UndoStep step(managedObjectContext(), THLocalized(QStringLiteral("Reset Sync Link")));
    for (THManagedObject *dive : selected)
        dive->setValueForKey(THDiveKeys::divelogUuid, QVariant());
}

void THViewControllerDives::deleteProfiles()
{
    const QList<THManagedObject *> selected = selectedDives();
    // With nothing selected the question is not asked at all. The samples are replaced with an
    // empty array, and the dives keep their other values.
    if (selected.isEmpty() || !THUtilities::confirmDelete())
        return;
    {
        UndoStep step(managedObjectContext(), THLocalized(QStringLiteral("Delete Profiles")));
        for (THManagedObject *object : selected)
            if (auto *dive = dynamic_cast<THDive *>(object))
                dive->setSamples(QByteArray());
    }
    // Runs after the block has ended the undo step, so that the graph shows the dives without
    // their samples.
    loadProfile();
}

void THViewControllerDives::tagSelectedDives()
{
    QWidget *parent = windowController() ? windowController()->window() : nullptr;
    const std::optional<QString> name =
        THTextFieldAlert::run(parent, QStringLiteral("Tag Selected Dives"),
                              QStringLiteral("Enter the name of a Tag to add to the selected dives."),
                              QStringLiteral("Ok"), QStringLiteral("Cancel"));
    if (!name || name->isEmpty())
        return;
    // The selection is read after the dialog has closed, so the tag goes to the dives selected at
    // that moment. This is also why the menu item can stay enabled with nothing selected: the
    // command then ends here without an undo step.
    const QList<THManagedObject *> selected = selectedDives();
    if (selected.isEmpty())
        return;
    UndoStep step(managedObjectContext(), THLocalized(QStringLiteral("Tag Dives")));
    for (THManagedObject *object : selected)
        if (auto *dive = dynamic_cast<THDive *>(object))
            dive->addTag(*name);
}

// ---- Moving through the list ---------------------------------------------------------------------------

void THViewControllerDives::selectNextDive()
{
    if (THArrayController *list = divesController())
        list->selectNext();
}

void THViewControllerDives::selectPreviousDive()
{
    if (THArrayController *list = divesController())
        list->selectPrevious();
}

void THViewControllerDives::prepareForSync()
{
    // A panel's field being edited hands its text over before the logbook is read.
    if (m_renumberPanel)
        if (QWidget *focus = m_renumberPanel->focusWidget())
            focus->clearFocus();
    // Comes after the focus is cleared, so that an edit handed over by the field is among the
    // changes processed here.
    if (THManagedObjectContext *context = managedObjectContext())
        context->processPendingChanges();
}

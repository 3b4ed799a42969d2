/*
 * Builds the floating inspector panel and keeps its tabs in step with the dives being edited. A
 * new selection enters through setDives, which writes pending edits first, sets unreadable dives
 * aside by ID and then calls refresh to fill the tabs, the binding, the token fields and the
 * title. Edits in the fields go back to the dives through the setters given to the binding, whose
 * committed signal starts another refresh. Changes from the store, undo and redo are gathered
 * behind two pending flags and shown in one queued pass. The panel is built in loadView, so
 * methods that may run earlier test m_panel, m_stack or m_outline, or ask for view() first.
 */
#include "THViewControllerInspector.h"

#include "app/THWindowController.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THValue.h"
#include "util/THUtilities+Interface.h"
#include "views/catalogue/critters/THInspectorCritterPicker.h"
#include "views/inspector/THInspectorBinding.h"
#include "views/inspector/THInspectorCrittersTab.h"
#include "views/inspector/THInspectorGearTab.h"
#include "views/inspector/THInspectorTabGases.h"
#include "views/inspector/THInspectorTabLocation.h"
#include "views/inspector/THInspectorNotesTab.h"
#include "views/inspector/THInspectorPhotosTab.h"
#include "views/inspector/THInspectorSamplesTab.h"
#include "views/inspector/THTokenField.h"
#include "views/profile/THProfileFeed.h"
#include "util/THConversionFunctions.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

using THInspectorCompletion::TokenKind;

namespace {

// Where the panel was when it was last moved or closed.
const QString kInspectorGeometry = QStringLiteral("THInspectorGeometry");

// The panel hands Ctrl+digit keys to its controller before the widgets see them. It opens where
// it was last time, or the first time beside the main window, and remembers where it is.
class THInspectorPanel : public QWidget {
public:
    THInspectorPanel(THViewControllerInspector *owner, QWidget *parent) : QWidget(parent, Qt::Tool), m_owner(owner) {}

protected:
    void showEvent(QShowEvent *event) override
    {
        // The flag goes up before place() runs, so the position is worked out at the first show
        // and later shows leave the panel where the user put it.
        if (!m_placed) {
            m_placed = true;
            place();
        }
        QWidget::showEvent(event);
    }
    void hideEvent(QHideEvent *event) override
    {
        // Hiding the panel cancels a pending frame correction. Otherwise an expose event at a
        // later show could move a panel that the user has since dragged elsewhere.
        m_placingFrame = false;
        remember();
        QWidget::hideEvent(event);
    }
    void moveEvent(QMoveEvent *event) override
    {
        // Moves and resizes before the panel is visible come from building it, such as the
        // starting size set in buildPanel. Saving those would overwrite the stored geometry before
        // place() has read it.
        if (isVisible())
            remember();
        QWidget::moveEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override
    {
        if (isVisible())
            remember();
        QWidget::resizeEvent(event);
    }
    bool event(QEvent *event) override
    {
        // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes
        // the key arrive as an ordinary key press, which then reaches the controller's keyDown
        // instead of an action of the main window.
        if (event->type() == QEvent::ShortcutOverride && isPanelKey(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // keyDown answers false for keys it has no use for, and those take the normal widget
        // route.
        if (!m_owner->keyDown(event->key(), event->modifiers()))
            QWidget::keyPressEvent(event);
    }

public:
    static bool isTabKey(int key)
    {
        // These are the keys that keyDown turns into rows. The two lists have to agree: a key
        // accepted here but not mapped there would be kept from its shortcut and then do nothing.
        return (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Minus || key == Qt::Key_Equal;
    }
    // The keys the panel takes before any shortcut: Ctrl with a tab's key, and the keys that
    // close it (Ctrl+I would otherwise be the main window's Get Info, whose shortcut the panel's
    // keys reach too).
    static bool isPanelKey(const QKeyEvent *key)
    {
        // Close keys need exactly the right modifiers, while for tab keys it is enough that Ctrl
        // is among them, so Ctrl+Alt+1 counts as a panel key too.
        return THViewControllerInspector::isCloseKey(key->key(), key->modifiers())
               || ((key->modifiers() & Qt::ControlModifier) && isTabKey(key->key()));
    }

private:
    void place()
    {
        // restoreGeometry returns false for bytes it cannot use. In that case, as when nothing is
        // stored, the position is computed from the main window instead.
        const QByteArray saved = THSettings::shared().value(kInspectorGeometry).toByteArray();
        if (!saved.isEmpty() && restoreGeometry(saved))
            return;
        auto *main = qobject_cast<QMainWindow *>(parentWidget());
        if (!main)
            return;
        // Not yet shown, the panel has no frame of its own: it is expected to get one like the
        // main window's. Moving a made but unshown window places its inside (a window manager
        // puts the frame around it), so the inside goes that frame's width further in. Once the
        // panel is on screen its real frame is known, and a different one is placed again.
        const QRect outer = main->frameGeometry();
        const QRect inner = main->geometry();
        // The width of the main window's frame on each side. With an outer rectangle of 808 x 634
        // at (100, 100) and an inner one of 800 x 600 at (104, 130), the margins are 4 left, 30
        // top, 4 right and 4 bottom.
        const QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                                  outer.bottom() - inner.bottom());
        // The search needs the size including the frame. With margins of 4, 30, 4 and 4, a panel
        // of 680 x 560 is placed as 688 x 594.
        const std::optional<QPoint> at = besideMainWindow(size().grownBy(decoration));
        if (!at)
            return;
        move(*at + QPoint(decoration.left(), decoration.top()));
        if (QWindow *window = windowHandle()) {
            // The guess about the frame is checked once, at the first expose event of the native
            // window, which is why the filter goes on that window and not on the widget.
            m_placingFrame = true;
            window->installEventFilter(this);
        }
    }
    // Where a frame of the given size goes beside the main window.
    std::optional<QPoint> besideMainWindow(const QSize &frame) const
    {
        // The parent may be missing or be something other than a main window. There is then
        // nothing to stand beside, and the empty result tells both callers to leave the panel
        // where it is.
        auto *main = qobject_cast<QMainWindow *>(parentWidget());
        if (!main || !main->screen())
            return std::nullopt;
        QWidget *content = main->centralWidget();
        // The top of the central widget in screen coordinates lies below the menu and the
        // toolbars. Without a central widget the top of the window's inside stands in for it.
        const int contentTop = content ? content->mapToGlobal(QPoint(0, 0)).y() : main->geometry().top();
        return THViewControllerInspector::panelPlacement(main->frameGeometry(), contentTop, frame,
                                                         main->screen()->availableGeometry());
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The first time the panel is on screen its frame is known.
        if (event->type() == QEvent::Expose && watched == windowHandle() && m_placingFrame) {
            // Flag and filter are dropped before the panel is moved, so the correction happens
            // once and the events caused by the move do not start another.
            m_placingFrame = false;
            watched->removeEventFilter(this);
            // Now the real frame is measured, so its corner goes to move() directly, without the
            // margins that place() had to add. A frame equal to the inside means that no
            // decoration has been put around the panel, and there is nothing to correct.
            const QRect frame = frameGeometry();
            const std::optional<QPoint> at = besideMainWindow(frame.size());
            if (frame != geometry() && at && *at != frame.topLeft())
                move(*at);
        }
        return QWidget::eventFilter(watched, event);
    }
    void remember()
    {
        // Until the panel has been placed its geometry is just the one it was built with, which
        // must not replace the stored one.
        if (m_placed)
            THSettings::shared().setValue(kInspectorGeometry, saveGeometry());
    }

    // Not owned. The controller deletes the panel in its destructor, so the pointer holds for as
    // long as the panel exists.
    THViewControllerInspector *m_owner;
    bool m_placed = false;
    // Placed beside the main window by an expected frame, until the panel is first on screen.
    bool m_placingFrame = false;
};

// Tab and Shift+Tab leave a date field for the panel's next and previous fields, as in every
// other field of the panel, rather than walking the date's parts (the arrow keys move between
// those, and Up and Down change them).
class LeaveOnTabFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
                // Going backwards can arrive as Backtab or as Tab with Shift held, so a Tab counts
                // as forward only without Shift.
                const bool forward =
                    key == Qt::Key_Tab && !(static_cast<QKeyEvent *>(event)->modifiers() & Qt::ShiftModifier);
                QWidget *next = widget;
                // The focus chain is a ring, so the walk ends at the starting field at the latest.
                // It steps over widgets that take no Tab focus, are hidden or disabled, lie inside
                // the date field itself (its own editor), or hand their focus on to a proxy.
                do {
                    next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
                } while (next != widget
                         && (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(widget->window())
                             || !next->isEnabled() || widget->isAncestorOf(next) || next->focusProxy()));
                if (next != widget)
                    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                // The key is consumed even when no other field was found, so the date field does
                // not see it and cannot move to its next part.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Ctrl+digit keys reach the controller from any widget of the panel (a line edit or a combo
// box would otherwise take some of them).
class TabKeyFilter : public QObject {
public:
    explicit TabKeyFilter(THViewControllerInspector *owner) : QObject(owner), m_owner(owner) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // keyDown has an action for each key that isPanelKey accepts, so the key stops here
            // and the field under the cursor does not also treat it as typing.
            if (THInspectorPanel::isPanelKey(key))
                return m_owner->keyDown(key->key(), key->modifiers());
        }
        // The same claim that the panel makes in event(), needed here because Qt offers the
        // override to the focused child first, and a shortcut could fire before the panel was
        // asked.
        if (event->type() == QEvent::ShortcutOverride
            && THInspectorPanel::isPanelKey(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    THViewControllerInspector *m_owner;
};

// Reads a number typed by the user, with three outcomes: ok with a value, ok without one for blank
// text, and not ok for text that is no number. Both of the last two return nullopt, so a caller
// has to test ok before it takes nullopt to mean that the field was emptied.
std::optional<double> parseNumber(const QString &input, bool *ok)
{
    const QString trimmed = input.trimmed();
    *ok = true;
    if (trimmed.isEmpty())
        return std::nullopt;
    // The user's locale is tried first, so "12,5" works where the comma is the decimal sign. Text
    // it refuses gets a second try by QString's own rules, with a point as the decimal sign.
    double value = QLocale().toDouble(trimmed, ok);
    if (!*ok)
        value = trimmed.toDouble(ok);
    return *ok ? std::optional<double>(value) : std::nullopt;
}

// Two decimals with a point, whatever the locale: 18.288 becomes "18.29". The second try in
// parseNumber is what lets such text be read back under a locale that uses a comma.
QString formatted(double value)
{
    return QString::number(value, 'f', 2);
}

// Depth and temperature units are tested differently on purpose of the same setting: a value other
// than 0 gives feet, but 1 alone gives Fahrenheit. Another nonzero value such as 2 therefore shows
// feet together with Celsius.
bool imperialDepth()
{
    return THConversionFunctions::currentUnits() != 0;
}

bool fahrenheit()
{
    return THConversionFunctions::currentUnits() == 1;
}

// Constructing the layout with the page installs it there, and the page owns it from then on.
QFormLayout *formLayout(QWidget *page)
{
    auto *form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

// Puts field and unit label side by side in a box that becomes the parent of both. The field takes
// the spare width, and the label's minimum width keeps the fields' right edges aligned when the
// text changes between "m" and "ft".
QWidget *withUnit(QWidget *field, QLabel *unit)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    unit->setMinimumWidth(24);
    layout->addWidget(unit);
    return box;
}

// The position in this list is the row number used for the outline, the stack and the tab objects,
// so a change of order has to be matched in the row constants. The titles also form the icon
// names, so rewording one changes the file that is looked up.
const QStringList tabTitleList{QStringLiteral("General"),  QStringLiteral("Location"), QStringLiteral("Conditions"),
                               QStringLiteral("Operator"), QStringLiteral("Gear"),     QStringLiteral("Gases"),
                               QStringLiteral("Photos"),   QStringLiteral("Critters"), QStringLiteral("Notes"),
                               QStringLiteral("Samples")};

}

THViewControllerInspector::THViewControllerInspector() : m_tabs(tabTitleList)
{
    setTitle(QStringLiteral("Inspector"));
    m_binding = new THInspectorBinding(this);
    // Slots start out empty, and those not filled below stay null. Code that goes through the tab
    // objects therefore tests each one before using it.
    m_tabObjects.resize(RowCount);
    m_tabObjects[Gear] = std::make_unique<THInspectorGearTab>(this);
    m_tabObjects[Location] = std::make_unique<THInspectorTabLocation>(this);
    m_tabObjects[Gases] = std::make_unique<THInspectorTabGases>(this);
    m_tabObjects[Critters] = std::make_unique<THInspectorCrittersTab>(this);
    m_tabObjects[Photos] = std::make_unique<THInspectorPhotosTab>(this);
    m_tabObjects[Notes] = std::make_unique<THInspectorNotesTab>(this);
    m_tabObjects[Samples] = std::make_unique<THInspectorSamplesTab>(this);
    // Critters are identified on photos in the critters view's panel.
    m_identifyPanel = THInspectorCritterPicker::identifyPanelFor(this);
}

THViewControllerInspector::~THViewControllerInspector()
{
    // While the panel goes, a field that loses the focus with an edit in it writes nothing and
    // refreshes no tab (the tabs go first).
    m_binding->blockSignals(true);
    // With no dives left in the binding, a late commit has nothing to write to.
    m_binding->setDives({});
    // The callbacks capture this controller, and the notification centre outlives it, so they have
    // to be taken out before the object goes.
    if (m_unitsObserver)
        THNotificationCenter::defaultCenter().removeObserver(m_unitsObserver);
    for (int id : std::as_const(m_storeObservers))
        THNotificationCenter::defaultCenter().removeObserver(id);
    m_tabObjects.clear();
    // The panel is a child of the main window, or has no parent at all, so the controller's own
    // destruction would not remove it.
    delete m_panel;
}

// Picks the top left corner of a frame of the given size: right of the main window, else left of
// it, else over it. On a screen 1920 wide, a main window covering x 100 to 1099 and a panel 688
// wide give 1099 + 8 + 688 = 1795, which fits, so the panel starts at x 1108. With the main window
// at 900 to 1899 the right side is full, and the left side gives 900 - 8 - 688 = 204.
QPoint THViewControllerInspector::panelPlacement(const QRect &mainFrame, int contentTop, const QSize &panel,
                                                 const QRect &screen)
{
    constexpr int gap = 8;
    QPoint at;
    if (mainFrame.right() + gap + panel.width() <= screen.right())
        at = QPoint(mainFrame.right() + 1 + gap, mainFrame.top());
    else if (mainFrame.left() - gap - panel.width() >= screen.left())
        at = QPoint(mainFrame.left() - gap - panel.width(), mainFrame.top());
    else
        // No room on either side: over the main window's right part, below its menu and toolbar.
        at = QPoint(screen.right() + 1 - panel.width(), contentTop);
    // QRect::right() is the last column inside, hence the + 1. The left and top limits are applied
    // last, so a panel larger than the screen keeps its top left corner in view and runs over at
    // the right or bottom.
    at.setX(std::max(screen.left(), std::min(at.x(), screen.right() + 1 - panel.width())));
    at.setY(std::max(screen.top(), std::min(at.y(), screen.bottom() + 1 - panel.height())));
    return at;
}

QStringList THViewControllerInspector::tabTitles()
{
    return tabTitleList;
}

// Row 1, "Location", gives "inspector_location". A row outside the list gives an empty string, so
// callers need no range check of their own.
QString THViewControllerInspector::iconNameForRow(int row)
{
    if (row < 0 || row >= tabTitleList.size())
        return {};
    return QStringLiteral("inspector_%1").arg(tabTitleList.at(row)).toLower();
}

// The texts are looked up anew at each call, and their order here is the order in the combo box.
QStringList THViewControllerInspector::decoModels()
{
    QStringList list;
    for (const char *key : {"DecoModelMares", "DecoModelCressi", "DecoModelPelagicZ", "DecoModelPelagicDSAT",
                            "DecoModelRecreational", "DecoModelSuunto", "DecoModelSuuntoFused", "DecoModelVPMB",
                            "DecoModelVPMBGFS", "DecoModelVPME", "DecoModelZHL", "DecoModelZHLGF", "DecoModelGF"})
        list << THLocalized(QString::fromLatin1(key));
    return list;
}

QStringList THViewControllerInspector::gasModels()
{
    QStringList list;
    for (const char *key : {"Air", "Free", "Gauge", "MixedGas", "Nitrox", "Trimix"})
        list << THLocalized(QString::fromLatin1(key));
    return list;
}

// ---- Panel -------------------------------------------------------------------------------------

QWidget *THViewControllerInspector::inspector()
{
    // m_panel is set by loadView, so the view is asked for before the pointer is handed out.
    view();
    return m_panel;
}

// The order matters: the widgets have to exist before the observers and refresh can touch them,
// and refresh comes last so that a selection made before the panel existed is shown now.
QWidget *THViewControllerInspector::loadView()
{
    buildPanel();
    m_binding->setContext(managedObjectContext());
    THNotificationCenter &center = THNotificationCenter::defaultCenter();
    m_unitsObserver = center.addObserver(QStringLiteral("THNotificationUnitsChanged"),
                                         [this](const THNotification &) { unitPreferencesUpdated(); });
    // Without a context there is no store to follow, and just the units observer is registered.
    // The change observer is tied to this context, while those for undo and redo are registered
    // without a sender.
    if (THManagedObjectContext *context = managedObjectContext()) {
        m_storeObservers << center.addObserver(
            THManagedObjectContextObjectsDidChangeNotification,
            [this](const THNotification &notification) { followStoreChange(notification.userInfo); }, context);
        for (const QString &name : {THUndoManagerDidUndoChangeNotification, THUndoManagerDidRedoChangeNotification})
            m_storeObservers << center.addObserver(name, [this](const THNotification &) { followUndoOrRedo(); });
    }
    refresh();
    return m_panel;
}

void THViewControllerInspector::followStoreChange(const QVariantMap &changes)
{
    // A dive that left the logbook (its insertion undone, deleted) is no longer edited; it is
    // let go now, while it still exists.
    const QVariantList deleted = changes.value(QStringLiteral("deleted")).toList();
    if (!deleted.isEmpty() && !m_dives.isEmpty()) {
        // The IDs go into a set so that both lists can be checked against it. Unreadable dives are
        // held as IDs already, and the others are asked for theirs.
        QSet<THManagedObjectID> gone;
        for (const QVariant &id : deleted)
            gone.insert(id.value<THManagedObjectID>());
        const qsizetype before = m_dives.size() + m_unreadable.size();
        m_dives.removeIf([&gone](THDive *dive) { return gone.contains(dive->objectID()); });
        m_unreadable.removeIf([&gone](const THManagedObjectID &id) { return gone.contains(id); });
        // Comparing the total before and after shows whether an edited dive was among the deleted
        // ones. If so, the binding gets the shorter list at once, because it must not keep a
        // pointer to a dive that is going away, and the rest of the panel follows in the queued
        // pass.
        if (m_dives.size() + m_unreadable.size() != before) {
            m_binding->setDives(m_dives);
            m_wholeRefreshPending = true;
        }
    }
    // The values are shown again once the change is complete, once for a burst of changes.
    if (m_storeValuesPending)
        return;
    m_storeValuesPending = true;
    // The queued call runs when control is back in the event loop, so three changes in a row lead
    // to a single showStoreValues. Qt drops the call if this controller is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { showStoreValues(); }, Qt::QueuedConnection);
}

void THViewControllerInspector::followUndoOrRedo()
{
    // Undo and Redo may have changed anything the tabs show (site, gear, critters, tanks).
    m_wholeRefreshPending = true;
    // The empty map names no deleted dives, so this just schedules the pass. Deletions made by the
    // undo arrive with the context's own change notification.
    followStoreChange({});
}

void THViewControllerInspector::showStoreValues()
{
    // Cleared before anything is shown, so a change that arrives during the update queues another
    // pass instead of being lost.
    m_storeValuesPending = false;
    if (!m_panel)
        return;
    // The flag is read and reset in one step ahead of the refresh, so a request raised while
    // refreshing stays set for the next pass.
    if (std::exchange(m_wholeRefreshPending, false)) {
        refresh();
        return;
    }
    // The fields and tokens of the edited dives; a field the diver is typing in keeps the text.
    m_binding->refresh();
    refreshTokens();
    refreshTitle();
}

void THViewControllerInspector::buildPanel()
{
    // Without a window controller the panel has no parent, and place() then leaves its position to
    // the window system.
    QWidget *parent = windowController() ? static_cast<QWidget *>(windowController()->window()) : nullptr;
    m_panel = new THInspectorPanel(this, parent);
    m_panel->setObjectName(QStringLiteral("inspectorPanel"));
    m_panel->setWindowTitle(THLocalized(QStringLiteral("Inspector")));
    // The starting size. It feeds the placement beside the main window, and a stored geometry
    // replaces it at the first show.
    m_panel->resize(680, 560);
    auto *outer = new QVBoxLayout(m_panel);
    outer->setContentsMargins(6, 6, 6, 6);

    // Title and next / previous dive.
    auto *top = new QHBoxLayout;
    m_previous = new QToolButton;
    m_previous->setObjectName(QStringLiteral("buttonPreviousDive"));
    m_previous->setArrowType(Qt::LeftArrow);
    m_previous->setToolTip(THLocalized(QStringLiteral("Previous Dive")));
    m_next = new QToolButton;
    m_next->setObjectName(QStringLiteral("buttonNextDive"));
    m_next->setArrowType(Qt::RightArrow);
    m_next->setToolTip(THLocalized(QStringLiteral("Next Dive")));
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("inspectorTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    top->addWidget(m_previous);
    top->addWidget(m_title, 1, Qt::AlignCenter);
    top->addWidget(m_next);
    outer->addLayout(top);
    m_unreadableNotice = new QLabel;
    m_unreadableNotice->setObjectName(QStringLiteral("inspectorUnreadable"));
    m_unreadableNotice->setAlignment(Qt::AlignCenter);
    m_unreadableNotice->setWordWrap(true);
    // Stays hidden until refreshTitle finds dives in the selection that cannot be read.
    m_unreadableNotice->hide();
    outer->addWidget(m_unreadableNotice);
    connect(m_previous, &QToolButton::clicked, this, [this] { selectPreviousDive(); });
    connect(m_next, &QToolButton::clicked, this, [this] { selectNextDive(); });

    auto *body = new QHBoxLayout;
    m_outline = new QListWidget;
    m_outline->setObjectName(QStringLiteral("inspectorTabs"));
    m_outline->setIconSize(QSize(18, 18));
    m_outline->setFixedWidth(130);
    m_outline->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int row = 0; row < RowCount; ++row) {
        // The icon path comes from the row's title: "Gear" leads to ":/icons/inspector_gear.svg".
        auto *item =
            new QListWidgetItem(QIcon(QStringLiteral(":/icons/%1.svg").arg(iconNameForRow(row))), m_tabs.at(row));
        item->setData(Qt::UserRole, iconNameForRow(row));
        m_outline->addItem(item);
    }
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("viewPlaceholder"));
    body->addWidget(m_outline);
    body->addWidget(m_stack, 1);
    outer->addLayout(body, 1);

    m_pages.assign(RowCount, nullptr);
    m_holders.assign(RowCount, nullptr);
    // General, Conditions and Operator are built here; every other tab is an object made with
    // the panel.
    for (int row = 0; row < RowCount; ++row) {
        // A row without a tab object that is neither General nor Conditions is taken to be
        // Operator. A new row therefore needs an object in the constructor or a branch of its own
        // here.
        QWidget *page = nullptr;
        if (m_tabObjects[size_t(row)])
            page = m_tabObjects[size_t(row)]->page();
        else if (row == General)
            page = buildGeneralTab();
        else if (row == Conditions)
            page = buildConditionsTab();
        else
            page = buildOperatorTab();
        // Pages and holders are kept apart: m_pages has the widget that callers ask for, m_holders
        // the one that sits in the stack, often a scroll area around the page. Adding them in row
        // order makes the stack index equal to the row, which currentView relies on.
        m_pages[size_t(row)] = page;
        m_holders[size_t(row)] = holderFor(page);
        m_stack->addWidget(m_holders[size_t(row)]);
    }
    // The General page is shown first; the list's selection is left as it is.
    m_stack->setCurrentWidget(m_holders[General]);
    connect(m_outline, &QListWidget::currentRowChanged, this, [this](int row) {
        // The list reports -1 when it has no current row, and the page on show then stays.
        if (row < 0 || row >= RowCount)
            return;
        m_stack->setCurrentWidget(m_holders[size_t(row)]);
        if (THInspectorTab *t = tab(row))
            t->tabShown();
    });
    auto *filter = new TabKeyFilter(this);
    // This has to follow the building of the pages, since findChildren returns just the widgets
    // that are below the panel at this moment.
    for (QWidget *child : m_panel->findChildren<QWidget *>())
        child->installEventFilter(filter);
    m_panel->installEventFilter(filter);

    // The unit labels are made without text by the page builders, so they are filled in once those
    // have run.
    refreshUnitLabels();
}

void THViewControllerInspector::closePanel()
{
    if (!m_panel || !m_panel->isVisible())
        return;
    // Text still being typed is written to the dives before the panel closes.
    commitEditing();
    m_panel->close();
    // Without a window manager nobody else gives the keyboard back to the main window.
    if (QWidget *main = m_panel->parentWidget(); main && main->isVisible())
        main->activateWindow();
}

// Returns the widget that goes into the stack for a page. A page that is itself a scroll area,
// like General, is its own holder; another is wrapped, and the scroll area then owns it.
QWidget *THViewControllerInspector::holderFor(QWidget *page)
{
    // A tall page scrolls inside the panel rather than making the panel taller than the screen
    // leaves room for.
    if (qobject_cast<QScrollArea *>(page))
        return page;
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    return scroll;
}

void THViewControllerInspector::setTab(int row, std::unique_ptr<THInspectorTab> tab)
{
    if (row < 0 || row >= RowCount || !tab)
        return;
    m_tabObjects[size_t(row)] = std::move(tab);
    // Before the panel is built it is enough to store the object, as buildPanel asks it for its
    // page later.
    if (!m_stack)
        return;
    QWidget *old = m_pages[size_t(row)];
    QWidget *page = m_tabObjects[size_t(row)]->page();
    if (old != page) {
        QWidget *oldHolder = m_holders[size_t(row)];
        // Noted before the swap, because taking a widget out makes the stack choose another one.
        // If the user was looking at this row, the new page is brought to the front again below.
        const bool current = m_stack->currentWidget() == oldHolder;
        m_holders[size_t(row)] = holderFor(page);
        // The new holder goes in at the row's index and pushes the old one up by one. Once the old
        // one is out, the stack indexes match the rows again.
        m_stack->insertWidget(row, m_holders[size_t(row)]);
        m_stack->removeWidget(oldHolder);
        oldHolder->deleteLater();
        m_pages[size_t(row)] = page;
        if (current)
            m_stack->setCurrentWidget(m_holders[size_t(row)]);
    }
    auto *filter = findChild<TabKeyFilter *>();
    if (filter)
        for (QWidget *child : page->findChildren<QWidget *>())
            child->installEventFilter(filter);
    m_tabObjects[size_t(row)]->refresh();
}

// Null for a row out of range and for the rows whose pages are built by this controller, so
// callers test the result.
THInspectorTab *THViewControllerInspector::tab(int row) const
{
    return row >= 0 && row < RowCount ? m_tabObjects[size_t(row)].get() : nullptr;
}

// Returns the page itself and not the scroll area around it. The stack's index can be used
// directly because it equals the row.
QWidget *THViewControllerInspector::currentView() const
{
    if (!m_stack)
        return nullptr;
    const int index = m_stack->currentIndex();
    return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)] : nullptr;
}

QWidget *THViewControllerInspector::tabView(int row) const
{
    return row >= 0 && row < int(m_pages.size()) ? m_pages[size_t(row)] : nullptr;
}

// -1 stands for both no panel yet and no row chosen.
int THViewControllerInspector::selectedRow() const
{
    return m_outline ? m_outline->currentRow() : -1;
}

void THViewControllerInspector::selectRow(int row)
{
    // Makes sure that the outline exists before its row is set. The page then changes through the
    // outline's currentRowChanged signal, not here.
    view();
    if (row < 0 || row >= RowCount)
        return;
    m_outline->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

bool THViewControllerInspector::isCloseKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad flag is ignored, but otherwise the modifiers must match exactly: Ctrl+W closes
    // the panel and Ctrl+Shift+W does not.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    return (key == Qt::Key_Escape && held == Qt::NoModifier)
           || ((key == Qt::Key_W || key == Qt::Key_I) && held == Qt::ControlModifier);
}

bool THViewControllerInspector::keyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Tested before the Ctrl check below, as Escape closes the panel without a modifier.
    if (isCloseKey(key, modifiers)) {
        closePanel();
        return true;
    }
    if (!(modifiers & Qt::ControlModifier))
        return false;
    int row = -1;
    // Ctrl+1 gives row 0 and Ctrl+9 gives row 8. Ctrl+0 stands for the row after those, Samples,
    // and the minus and equal keys lead back to General.
    if (key >= Qt::Key_1 && key <= Qt::Key_9)
        row = key - Qt::Key_1;
    else if (key == Qt::Key_0)
        row = Samples;
    else if (key == Qt::Key_Minus || key == Qt::Key_Equal)
        row = General;
    // Another key with Ctrl held is not taken, and false lets the caller pass it on.
    if (row < 0)
        return false;
    selectRow(row);
    return true;
}

// ---- Selection -----------------------------------------------------------------------------------

void THViewControllerInspector::setDives(const QList<THDive *> &dives)
{
    // Has to come first: the fields still hold edits that belong to the previous dives, and after
    // the lists change there would be no way to write them there.
    commitEditing();
    m_dives.clear();
    m_unreadable.clear();
    for (THDive *dive : dives) {
        // Unreadable dives are remembered by ID so that the title can count them, but they stay
        // out of m_dives and so out of reach of the fields, tokens and site menu.
        if (THProfileFeed::diveUnreadable(*dive))
            m_unreadable.append(dive->objectID());
        else
            m_dives.append(dive);
    }
    // Does nothing while there is no panel; loadView refreshes again and then finds the lists
    // filled here.
    refresh();
}

void THViewControllerInspector::setCanSelectNext(bool can)
{
    // The value is stored as well as applied, because the button may not exist yet. refresh
    // applies the stored value again. The flag for the previous dive works the same way.
    m_canSelectNext = can;
    if (m_next)
        m_next->setEnabled(can);
}

void THViewControllerInspector::setCanSelectPrevious(bool can)
{
    m_canSelectPrevious = can;
    if (m_previous)
        m_previous->setEnabled(can);
}

// Writes whatever is still being typed, first in the fields of the binding and then in the tabs
// that are objects. It is called before the selection changes, before the panel closes and before
// the delegate is asked for another dive.
void THViewControllerInspector::commitEditing()
{
    m_binding->commitEditing();
    for (const auto &t : m_tabObjects)
        if (t)
            t->commitEditing();
}

void THViewControllerInspector::refresh()
{
    // The token fields and the title used below are made together with the panel, so there is
    // nothing to fill before that.
    if (!m_panel)
        return;
    // The tabs in their fixed order: location, gear, critters, samples (with the signature),
    // notes, then the others.
    for (int row : {int(Location), int(Gear), int(Critters), int(Samples), int(Notes), int(General), int(Conditions),
                    int(Operator), int(Gases), int(Photos)})
        if (THInspectorTab *t = tab(row))
            t->refresh();
    // The binding receives the readable dives again at each refresh, which also covers dives
    // removed since the last one.
    m_binding->setDives(m_dives);
    refreshTokens();
    // With no readable dive there is nothing to attach a token to, so the token fields are
    // disabled.
    for (THTokenField *field : {m_tags, m_types, m_buddies})
        field->setEnabled(!m_dives.isEmpty());
    refreshTitle();
    setCanSelectNext(m_canSelectNext);
    setCanSelectPrevious(m_canSelectPrevious);
    Q_EMIT refreshed();
}

void THViewControllerInspector::refreshTitle()
{
    // Unreadable dives count towards the total, so the title matches what the user selected. With
    // three dives selected and one of them unreadable, it says 3 while two are edited.
    const qsizetype count = m_dives.size() + m_unreadable.size();
    if (count == 0)
        m_title->setText(THLocalized(QStringLiteral("No Dive Selected")));
    else if (count == 1) {
        // A single dive that is unreadable or has no number gets the plain title without one.
        const QVariant number = m_dives.isEmpty() ? QVariant() : m_dives.first()->valueForKey(THDiveKeys::diveNumber);
        m_title->setText(number.isValid() ? THLocalized(QStringLiteral("Dive #%1")).arg(number.toInt())
                                          : THLocalized(QStringLiteral("Dive")));
    } else
        m_title->setText(THLocalized(QStringLiteral("%1 Dives")).arg(count));
    // Dives that cannot be read are named, not shown as empty dives.
    if (m_unreadable.isEmpty()) {
        m_unreadableNotice->hide();
    } else {
        // For a single dive the notice needs no figures. For several it is given the number of
        // unreadable dives and then the total, for instance 1 and 3.
        m_unreadableNotice->setText(
            count == 1 ? THLocalized(QStringLiteral("DiveUnreadable"))
                       : THLocalized(QStringLiteral("DivesUnreadable")).arg(m_unreadable.size()).arg(count));
        m_unreadableNotice->show();
    }
}

void THViewControllerInspector::handleDeleteForNotes()
{
    // The cast yields null when the slot is empty or setTab has put another kind of tab there, and
    // the request is then dropped. deleteSelectedImages works in the same way.
    if (auto *notes = dynamic_cast<THInspectorNotesTab *>(tab(Notes)))
        notes->handleDeleteForNotes();
}

void THViewControllerInspector::deleteSelectedImages()
{
    if (auto *photos = dynamic_cast<THInspectorPhotosTab *>(tab(Photos)))
        photos->deleteSelectedImages();
}

void THViewControllerInspector::refreshCritters()
{
    if (THInspectorTab *critters = tab(Critters))
        critters->refresh();
}

void THViewControllerInspector::selectNextDive()
{
    // The delegate is likely to answer with a new selection, so the edits are written while the
    // current dives are still set.
    commitEditing();
    if (m_delegate)
        m_delegate->inspectorShouldSelectNextDive(this);
}

void THViewControllerInspector::selectPreviousDive()
{
    commitEditing();
    if (m_delegate)
        m_delegate->inspectorShouldSelectPreviousDive(this);
}

void THViewControllerInspector::unitPreferencesUpdated()
{
    // The labels change first and then the numbers beside them, which the binding reads again from
    // the dives' display getters. Tabs that are objects are told separately, since their values do
    // not all pass through the binding.
    refreshUnitLabels();
    m_binding->refresh();
    for (const auto &t : m_tabObjects)
        if (t)
            t->unitsChanged();
}

void THViewControllerInspector::refreshUnitLabels()
{
    // The labels were collected while the pages were built, so a unit change reaches them without
    // a search through the widgets.
    for (QLabel *label : std::as_const(m_depthUnits))
        label->setText(imperialDepth() ? QStringLiteral("ft") : QStringLiteral("m"));
    for (QLabel *label : std::as_const(m_tempUnits))
        label->setText(fahrenheit() ? QStringLiteral("\u00B0F") : QStringLiteral("\u00B0C"));
}

void THViewControllerInspector::reportFailure(const QString &message)
{
    // The text is kept as well as logged and shown, so the last failure can still be read once the
    // alert is gone.
    m_lastError = message;
    THLog(QStringLiteral("[VCD] %1").arg(message));
    THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("The logbook could not be saved")), message);
}

// ---- Site ------------------------------------------------------------------------------------------

QMenu *THViewControllerInspector::siteMenuForFirstDive()
{
    // The menu is made for the first readable dive, but the site chosen in it goes to all the
    // edited dives through the callback. Without a dive or a delegate there is no menu, and the
    // caller has to expect null.
    if (m_dives.isEmpty() || !m_delegate)
        return nullptr;
    return m_delegate->inspectorNewSiteMenuForDive(this, m_dives.first(),
                                                   [this](THManagedObject *site) { siteMenuSelectedInspector(site); });
}

void THViewControllerInspector::inspectorChooseSite(QWidget *sender)
{
    QMenu *menu = siteMenuForFirstDive();
    if (!menu)
        return;
    // popup() returns at once while the menu is still open, so the menu has to delete itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The point (0, height) is the lower left corner of the sender, so the menu opens right
    // beneath it. Without a sender it opens at the mouse pointer.
    menu->popup(sender ? sender->mapToGlobal(QPoint(0, sender->height())) : QCursor::pos());
}

void THViewControllerInspector::siteMenuSelectedInspector(THManagedObject *site)
{
    if (!site || site->entity() == nullptr || m_dives.isEmpty())
        return;
    // The dives are changed inside a single undo step, so one Undo takes back the choice for the
    // whole selection.
    THInspectorCompletion::undoStep(managedObjectContext(), THLocalized(QStringLiteral("Choose Site")), [&] {
        for (THDive *dive : std::as_const(m_dives))
            dive->setObjectForKey(THDiveKeys::relationshipDiveSite, site);
    });
    refresh();
}

// ---- Tokens ----------------------------------------------------------------------------------------

THTokenField *THViewControllerInspector::tokenField(TokenKind kind) const
{
    // Buddies leave the switch and share the final return, so the function has a result on every
    // path.
    switch (kind) {
    case TokenKind::Tags:
        return m_tags;
    case TokenKind::Types:
        return m_types;
    case TokenKind::Buddies:
        break;
    }
    return m_buddies;
}

// Shows for each kind the tokens that the edited dives share. With Night and Wreck on one dive and
// Wreck and Deep on the next, the field shows Wreck alone and the placeholder says that the dives
// differ. With no dives the field is empty and has no such hint.
void THViewControllerInspector::refreshTokens()
{
    for (TokenKind kind : {TokenKind::Tags, TokenKind::Types, TokenKind::Buddies}) {
        THTokenField *field = tokenField(kind);
        const QString relationship = THInspectorCompletion::diveRelationshipForKind(kind);
        // The tokens every edited dive has; the placeholder says when the dives differ.
        QList<THManagedObject *> common;
        bool differ = false;
        for (int i = 0; i < m_dives.size(); ++i) {
            const QList<THManagedObject *> objects = m_dives.at(i)->objectsForKey(relationship);
            // The first dive supplies the starting list, which the later dives can only shorten.
            if (i == 0) {
                common = objects;
                continue;
            }
            // Catches extra tokens on a later dive, which the loop below cannot see: Wreck against
            // Wreck and Deep loses nothing from the common list, yet the dives differ.
            if (objects.size() != common.size())
                differ = true;
            QList<THManagedObject *> kept;
            for (THManagedObject *object : std::as_const(common))
                if (objects.contains(object))
                    kept.append(object);
                else
                    differ = true;
            common = kept;
        }
        field->setTokens(common);
        field->setPlaceholder(differ ? THInspectorBinding::multipleValuesText() : QString());
    }
}

void THViewControllerInspector::addToken(TokenKind kind, const QString &text)
{
    if (m_dives.isEmpty())
        return;
    THManagedObjectContext *context = managedObjectContext();
    const QString relationship = THInspectorCompletion::diveRelationshipForKind(kind);
    THInspectorCompletion::undoStep(context, THLocalized(QStringLiteral("Add")), [&] {
        // Looked up once and inside the undo step, so the dives share one object and whatever the
        // lookup changes in the context belongs to the same step. Without an object for the text,
        // no dive is touched.
        THManagedObject *object = THInspectorCompletion::representedObjectForEditingString(context, kind, text);
        if (!object)
            return;
        // Dives that already have the token are passed over, so it is not added to them twice.
        for (THDive *dive : std::as_const(m_dives))
            if (!dive->containsObjectForKey(relationship, object))
                dive->addObjectForKey(relationship, object);
    });
    // Runs even if nothing was added, so the field goes back to showing what the dives really
    // hold.
    refreshTokens();
}

void THViewControllerInspector::removeToken(TokenKind kind, THManagedObject *token)
{
    if (m_dives.isEmpty() || !token)
        return;
    const QString relationship = THInspectorCompletion::diveRelationshipForKind(kind);
    // Takes the token off the edited dives but leaves the token object itself in the logbook.
    // Deleting it from the logbook is the separate choice in tokenMenu.
    THInspectorCompletion::undoStep(managedObjectContext(), THLocalized(QStringLiteral("Remove")), [&] {
        for (THDive *dive : std::as_const(m_dives))
            dive->removeObjectForKey(relationship, token);
    });
    refreshTokens();
}

QMenu *THViewControllerInspector::tokenMenu(TokenKind kind, THManagedObject *token)
{
    // Buddies have no menu, and neither does a missing token. The entries below cover tags and
    // types alone, which is why one flag is enough to tell them apart.
    if (kind == TokenKind::Buddies || !token)
        return nullptr;
    auto *menu = new QMenu(m_panel);
    menu->setObjectName(QStringLiteral("tokenMenu"));
    const bool tag = kind == TokenKind::Tags;
    QAction *remove = menu->addAction(tag ? QStringLiteral("Delete this tag from all dives")
                                          : QStringLiteral("Delete this type from all dives"));
    menu->addSeparator();
    QAction *convert = menu->addAction(tag ? QStringLiteral("Convert this Tag to a Type")
                                           : QStringLiteral("Convert this Type to a Tag"));
    THManagedObjectContext *context = managedObjectContext();
    // The work is done when an entry is chosen, so the lambda keeps copies of the two pointers.
    // The local variables, the flag and the error text would be gone by then if taken by
    // reference.
    connect(remove, &QAction::triggered, this, [this, context, token] {
        QString error;
        if (!THInspectorCompletion::deleteTokenObject(context, token, &error))
            reportFailure(error);
        refreshTokens();
    });
    connect(convert, &QAction::triggered, this, [this, context, token, tag] {
        QString error;
        const bool ok = tag ? THInspectorCompletion::convertTagToType(context, token, &error)
                            : THInspectorCompletion::convertTypeToTag(context, token, &error);
        // A conversion that returns false without a message is passed over in silence, while a
        // failed deletion is reported in either case. The tokens are read again whatever the
        // result.
        if (!ok && !error.isEmpty())
            reportFailure(error);
        refreshTokens();
    });
    return menu;
}

// ---- Tabs of dive fields -----------------------------------------------------------------------

QWidget *THViewControllerInspector::field(const QString &name) const
{
    // Null for a name that no page has registered. The page builders use the same text as object
    // name and as key here.
    return m_fields.value(name);
}

// Binds a line edit to a text value of the dive. Spaces around the text are dropped, and a text
// with nothing else in it clears the value instead of storing blanks. With complete set, the
// binding also receives the key for its completions.
void THViewControllerInspector::bindText(QLineEdit *edit, const QString &key, bool complete)
{
    edit->setObjectName(key);
    m_fields.insert(key, edit);
    m_binding->bindLineEdit(
        edit, [key](THDive *dive) { return QVariant(dive->valueForKey(key).toString()); },
        [key](THDive *dive, const QVariant &value) {
            const QString text = value.toString().trimmed();
            return dive->setValueForKey(key, text.isEmpty() ? QVariant() : QVariant(text));
        },
        complete ? key : QString());
}

QWidget *THViewControllerInspector::buildGeneralTab()
{
    // This page brings its own scroll area, so holderFor puts it into the stack without another
    // one around it.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("tabGeneral"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    QFormLayout *form = formLayout(page);

    auto *date = new QDateTimeEdit;
    date->setObjectName(QStringLiteral("date"));
    date->setCalendarPopup(true);
    date->setDisplayFormat(QLocale().dateTimeFormat(QLocale::ShortFormat));
    date->setMinimumDateTime(QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
    // The filter is a child of the date field and goes away with it.
    date->installEventFilter(new LeaveOnTabFilter(date));
    m_fields.insert(QStringLiteral("date"), date);
    m_binding->bindDateTime(
        date, [](THDive *dive) { return QVariant(dive->date()); },
        [](THDive *dive, const QVariant &value) {
            dive->setDate(value.toDateTime());
            return true;
        });
    form->addRow(THLocalized(QStringLiteral("Date")), date);

    for (const QString &k : {THDiveKeys::diveNumber, THDiveKeys::repetitiveDiveNumber}) {
        auto *edit = new QLineEdit;
        edit->setObjectName(k);
        m_fields.insert(k, edit);
        // A missing number shows as an empty field, and emptying the field clears the number. Text
        // such as "12a" fails to convert, and the setter returns false with the dive unchanged.
        m_binding->bindLineEdit(
            edit,
            [k](THDive *dive) {
                const QVariant v = dive->valueForKey(k);
                return v.isValid() ? QVariant(QString::number(v.toInt())) : QVariant(QString());
            },
            [k](THDive *dive, const QVariant &value) {
                const QString text = value.toString().trimmed();
                if (text.isEmpty())
                    return dive->setValueForKey(k, QVariant());
                bool ok = false;
                const int number = text.toInt(&ok);
                return ok && dive->setValueForKey(k, number);
            });
        form->addRow(k == THDiveKeys::diveNumber ? THLocalized(QStringLiteral("Dive Number"))
                                                 : THLocalized(QStringLiteral("Repetitive Number")),
                     edit);
    }

    // Pairs a key and a title with the dive's getter and setter, so that one loop can build both
    // depth fields.
    struct Depth {
        QString key;
        QString title;
        double (THDive::*get)() const;
        void (THDive::*set)(double);
    };
    for (const Depth &d : {Depth{THDiveKeys::maxDepth, THLocalized(QStringLiteral("Max. Depth")),
                                 &THDive::displayMaxDepth, &THDive::setDisplayMaxDepth},
                           Depth{THDiveKeys::averageDepth, THLocalized(QStringLiteral("Average Depth")),
                                 &THDive::displayAverageDepth, &THDive::setDisplayAverageDepth}}) {
        auto *edit = new QLineEdit;
        edit->setObjectName(d.key);
        m_fields.insert(edit->objectName(), edit);
        // A depth the dive never had shows empty, and an emptied field leaves none (not 0).
        const QString &key = d.key;
        // The getter returns a plain double and cannot say that there is no depth, so the stored
        // value is tested first. The lambdas copy the key and the member pointers, because the
        // list that the loop runs over is gone when they are called.
        m_binding->bindLineEdit(
            edit,
            [get = d.get, key](THDive *dive) {
                return THValue::isNull(dive->valueForKey(key)) ? QVariant(QString())
                                                               : QVariant(formatted((dive->*get)()));
            },
            [set = d.set, key](THDive *dive, const QVariant &value) {
                // Zero is accepted, while a negative depth or unreadable text is refused without a
                // change. An emptied field clears the stored value by its key, as the display
                // setter takes a number and has no form for none.
                bool ok = false;
                const std::optional<double> number = parseNumber(value.toString(), &ok);
                if (!ok || (number && *number < 0))
                    return false;
                if (!number)
                    return dive->setValueForKey(key, QVariant());
                (dive->*set)(*number);
                return true;
            });
        auto *unit = new QLabel;
        // Registered so that refreshUnitLabels can write the unit, now and after a change of
        // units.
        m_depthUnits << unit;
        form->addRow(d.title, withUnit(edit, unit));
    }

    auto *duration = new QLineEdit;
    duration->setObjectName(QStringLiteral("totalDuration"));
    duration->setPlaceholderText(QStringLiteral("mm:ss"));
    m_fields.insert(duration->objectName(), duration);
    // The text goes to the dive as typed, and its reading is left to setTotalDurationDisplay. The
    // setter reports success whatever was entered.
    m_binding->bindLineEdit(
        duration, [](THDive *dive) { return QVariant(dive->totalDurationDisplay()); },
        [](THDive *dive, const QVariant &value) {
            dive->setTotalDurationDisplay(value.toString());
            return true;
        });
    form->addRow(THLocalized(QStringLiteral("Duration")), duration);

    auto *interval = new QLineEdit;
    interval->setObjectName(QStringLiteral("surfaceInterval"));
    m_fields.insert(interval->objectName(), interval);
    // Unlike the duration, a missing interval shows as empty and an emptied field clears it. Just
    // text with something in it goes to the display setter.
    m_binding->bindLineEdit(
        interval,
        [](THDive *dive) {
            return THValue::isNull(dive->valueForKey(THDiveKeys::surfaceInterval))
                       ? QVariant(QString())
                       : QVariant(dive->surfaceIntervalDisplay());
        },
        [](THDive *dive, const QVariant &value) {
            if (value.toString().trimmed().isEmpty())
                return dive->setValueForKey(THDiveKeys::surfaceInterval, QVariant());
            dive->setSurfaceIntervalDisplay(value.toString());
            return true;
        });
    form->addRow(THLocalized(QStringLiteral("Surface Interval")), interval);

    auto *rating = new QComboBox;
    rating->setObjectName(QStringLiteral("rating"));
    m_fields.insert(rating->objectName(), rating);
    // Turns 3 into three stars and 0 into the word for none. The same function fills the list,
    // shows the dive's value and finds the number again, so the texts are sure to match.
    const auto stars = [](int n) { return n == 0 ? THLocalized(QStringLiteral("None")) : QString(n, QChar(0x2605)); };
    // A stored rating outside 0 to 5 is shown at the nearer limit, so 7 appears as five stars, and
    // a missing one reads as 0. The setter tries the six texts to get back to the number, and
    // choosing none stores 0.
    m_binding->bindComboBox(
        rating,
        [stars] {
            QStringList entries;
            for (int n = 0; n <= 5; ++n)
                entries << stars(n);
            return entries;
        },
        [stars](THDive *dive) { return QVariant(stars(qBound(0, dive->valueForKey(THDiveKeys::rating).toInt(), 5))); },
        [stars](THDive *dive, const QVariant &value) {
            for (int n = 0; n <= 5; ++n)
                if (stars(n) == value.toString())
                    return dive->setValueForKey(THDiveKeys::rating, n);
            return false;
        });
    form->addRow(THLocalized(QStringLiteral("Rating")), rating);

    // The diver and the certification: chosen from the logbook's objects by their names.
    THManagedObjectContext *context = managedObjectContext();
    // What the diver and certification boxes differ in: the entity to fetch, its sort order, the
    // key for the name on show and the dive's relationship that receives the choice.
    struct Relation {
        const char *name;
        QString title;
        QString entity;
        QString relationship;
        QList<THSortDescriptor> order;
        QString titleKey;
    };
    for (const Relation &r :
         {Relation{"diver",
                   THLocalized(QStringLiteral("Diver")),
                   QStringLiteral("Diver"),
                   THDiveKeys::relationshipDiver,
                   {THSortDescriptor(THDiverKeys::lastName), THSortDescriptor(THDiverKeys::firstName)},
                   THDiverKeys::displayName},
          Relation{"certification",
                   THLocalized(QStringLiteral("Certification")),
                   QStringLiteral("Certification"),
                   THDiveKeys::relationshipCertification,
                   {THSortDescriptor(THCertificationKeys::agency), THSortDescriptor(THCertificationKeys::name)},
                   THCertificationKeys::displayName}}) {
        auto *box = new QComboBox;
        box->setObjectName(QString::fromLatin1(r.name));
        m_fields.insert(box->objectName(), box);
        // Shared by two lambdas that live on after this loop: one refills it with the list, the
        // other reads it when a choice is made. Entry n of the box belongs to object n here, so
        // titles and objects must be appended together.
        auto objects = std::make_shared<QList<THManagedObject *>>();
        const auto titleOf = [key = r.titleKey](THManagedObject *object) {
            return object ? object->valueForKey(key).toString() : QString();
        };
        m_binding->bindComboBox(
            box,
            [context, objects, r, titleOf] {
                // Emptied at each fill, so the indexes do not run on from an earlier list.
                objects->clear();
                QStringList titles;
                if (!context)
                    return titles;
                THFetchRequest request(r.entity);
                request.setSortDescriptors(r.order);
                for (THManagedObject *object : context->executeFetchRequest(request)) {
                    objects->append(object);
                    titles << titleOf(object);
                }
                return titles;
            },
            [r, titleOf](THDive *dive) { return QVariant(titleOf(dive->objectForKey(r.relationship))); },
            [objects, r, titleOf, box](THDive *dive, const QVariant &value) {
                // The row decides which object is meant, since two divers may have the same name.
                // The name is then compared as a check that box and object list still agree; if
                // they do not, the dive keeps what it had.
                const int index = box->currentIndex();
                THManagedObject *chosen = index >= 0 && index < objects->size() ? objects->at(index) : nullptr;
                if (!chosen || titleOf(chosen) != value.toString())
                    return false;
                return dive->setObjectForKey(r.relationship, chosen);
            });
        form->addRow(r.title, box);
    }
    connect(m_binding, &THInspectorBinding::committed, this, [this](QWidget *control) {
        // The delegate hears of a changed diver before the panel is filled again. The refresh
        // follows after any committed field, since an edit can affect what other tabs show.
        if (control == m_fields.value(QStringLiteral("diver")) && m_delegate)
            m_delegate->inspectorDiverDidChange(this);
        refresh();
    });

    for (const auto &[key, title, list] :
         {std::tuple{THDiveKeys::decoModel, THLocalized(QStringLiteral("Deco Model")), decoModels()},
          std::tuple{THDiveKeys::gasModel, THLocalized(QStringLiteral("Gas Model")), gasModels()}}) {
        // For these two boxes the text of the entry is itself the value: it is stored as it stands
        // and shown again as stored, with no index or number in between.
        auto *box = new QComboBox;
        box->setObjectName(key);
        m_fields.insert(key, box);
        m_binding->bindComboBox(
            box, [list] { return list; }, [key](THDive *dive) { return QVariant(dive->valueForKey(key).toString()); },
            [key](THDive *dive, const QVariant &value) { return dive->setValueForKey(key, value.toString()); });
        form->addRow(title, box);
    }

    // Tags, types and buddies as tokens.
    THManagedObjectContext *moc = managedObjectContext();
    for (const auto &[identifier, title] :
         {std::pair{QStringLiteral("tokenFieldTags"), THLocalized(QStringLiteral("Tags"))},
          std::pair{QStringLiteral("tokenFieldTypes"), THLocalized(QStringLiteral("Types"))},
          std::pair{QStringLiteral("tokenFieldBuddies"), THLocalized(QStringLiteral("Buddies"))}}) {
        auto *field = new THTokenField(identifier);
        // The kind is fixed here and copied into the providers and signal handlers below. The
        // field is also put into the member that tokenField returns for that kind, which is how
        // refreshTokens finds it.
        const TokenKind kind = THInspectorCompletion::tokenKindForIdentifier(identifier);
        field->setCompletionProvider(
            [moc, kind](const QString &typed) { return THInspectorCompletion::tokenCompletions(moc, kind, typed); });
        field->setMenuProvider([this, kind](THManagedObject *token) { return tokenMenu(kind, token); });
        // The field just reports what was typed or removed. addToken and removeToken change the
        // dives and then fill the field from them again, so the dives decide what is shown.
        connect(field, &THTokenField::tokenTyped, this, [this, kind](const QString &typed) { addToken(kind, typed); });
        connect(field, &THTokenField::tokenRemoved, this,
                [this, kind](THManagedObject *token) { removeToken(kind, token); });
        (kind == TokenKind::Tags ? m_tags : kind == TokenKind::Types ? m_types : m_buddies) = field;
        m_fields.insert(identifier, field);
        form->addRow(title, field);
    }
    scroll->setWidget(page);
    return scroll;
}

QWidget *THViewControllerInspector::buildConditionsTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabConditions"));
    QFormLayout *form = formLayout(page);
    // These getters and setters use an optional, so a missing temperature needs no separate test
    // of the stored value as the depths do.
    struct Temperature {
        const char *key;
        QString title;
        std::optional<double> (THDive::*get)() const;
        void (THDive::*set)(std::optional<double>);
    };
    for (const Temperature &t : {Temperature{"airTemp", THLocalized(QStringLiteral("Air Temperature")),
                                             &THDive::displayAirTemp, &THDive::setDisplayAirTemp},
                                 Temperature{"tempHigh", THLocalized(QStringLiteral("Water (Surface)")),
                                             &THDive::displayTempHigh, &THDive::setDisplayTempHigh},
                                 Temperature{"tempLow", THLocalized(QStringLiteral("Water (Bottom)")),
                                             &THDive::displayTempLow, &THDive::setDisplayTempLow}}) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(t.key));
        m_fields.insert(edit->objectName(), edit);
        m_binding->bindLineEdit(
            edit,
            [get = t.get](THDive *dive) {
                const std::optional<double> value = (dive->*get)();
                return QVariant(value ? formatted(*value) : QString());
            },
            [set = t.set](THDive *dive, const QVariant &value) {
                // Blank text is valid and passes an empty optional on to the setter. There is no
                // check of the sign, since temperatures below zero are real.
                bool ok = false;
                const std::optional<double> number = parseNumber(value.toString(), &ok);
                if (!ok)
                    return false;
                (dive->*set)(number);
                return true;
            });
        auto *unit = new QLabel;
        m_tempUnits << unit;
        form->addRow(t.title, withUnit(edit, unit));
    }
    const QList<std::pair<QString, QString>> texts{
        {THDiveKeys::visibility, THLocalized(QStringLiteral("Visibility"))},
        {THDiveKeys::weather, THLocalized(QStringLiteral("Weather"))},
        {THDiveKeys::current, THLocalized(QStringLiteral("Current"))},
        {THDiveKeys::surfaceConditions, THLocalized(QStringLiteral("Surface"))},
        {THDiveKeys::entryType, THLocalized(QStringLiteral("Entry"))},
        {THDiveKeys::weight, THLocalized(QStringLiteral("Weight"))}};
    // These are free texts, bound with completion switched on, so the dive's key is also handed to
    // the binding. The Operator page does the same.
    for (const auto &[key, title] : texts) {
        auto *edit = new QLineEdit;
        bindText(edit, key, true);
        form->addRow(title, edit);
    }
    return page;
}

QWidget *THViewControllerInspector::buildOperatorTab()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tabOperator"));
    QFormLayout *form = formLayout(page);
    const QList<std::pair<QString, QString>> texts{
        {THDiveKeys::diveOperator, THLocalized(QStringLiteral("Operator"))},
        {THDiveKeys::boatName, THLocalized(QStringLiteral("Boat"))},
        {THDiveKeys::boatCaptain, THLocalized(QStringLiteral("Captain"))},
        {THDiveKeys::diveMaster, THLocalized(QStringLiteral("Dive Master"))}};
    for (const auto &[key, title] : texts) {
        auto *edit = new QLineEdit;
        bindText(edit, key, true);
        form->addRow(title, edit);
    }
    return page;
}

THViewControllerTextField *THViewControllerInspector::textFieldController()
{
    // Made at the first request and kept, so later calls return the same object. The controller
    // owns it, and callers must not delete the pointer.
    if (!m_textField)
        m_textField = std::make_unique<THViewControllerTextField>();
    return m_textField.get();
}

// The window's content area and its toolbar controls: making the content view controllers once
// and swapping their views in, the view-mode control, the info and action buttons, the search
// field's menu, the statistics label under the source list, the help and forum pages and the
// bonus greeting.

#include "THWindowController.h"

#include <algorithm>
#include <optional>

#include "app/THArrayController.h"
#include "app/THBonusWindow.h"
#include "app/THNodeType.h"
#include "app/THViewControllerPrint.h"
#include "app/THWindowControllerShell.h"
#include "model/THDive.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THSaveChanges.h"
#include "util/THConversionFunctions.h"
#include "model/THEntityKeys.h"

#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

using Kind = THViewController::Kind;

// Where the help and forum pages are: settings, with these addresses when none is set.
const QString helpPageKey = QStringLiteral("THHelpPageAddress");
const QString forumPageKey = QStringLiteral("THForumPageAddress");
const QString defaultHelpPage = QStringLiteral("https://thalvon.app/help");
const QString defaultForumPage = QStringLiteral("https://thalvon.app/forum");

// Tags of the search menu's items.
constexpr int recentsTitleTag = 1000;
constexpr int recentsTag = 1001;
constexpr int clearRecentsTag = 1002;
constexpr int includeNotesTag = 1;

// The search field's recent searches: a setting, newest first.
const QString recentSearchesKey = QStringLiteral("recentSearches");
constexpr int maximumRecentSearches = 10;

// Cleans the stored list on reading, so callers get at most ten entries and no empty ones,
// whatever the setting holds.
QStringList recentSearches()
{
    QStringList searches = THSettings::shared().value(recentSearchesKey).toStringList();
    searches.removeAll(QString());
    return searches.mid(0, maximumRecentSearches);
}

// Keeps the list free of duplicates by moving a repeated search to the front: with "reef, wreck"
// stored, "wreck " is trimmed and gives "wreck, reef". The comparison is case-sensitive, so "Reef"
// and "reef" are separate entries.
void recordRecentSearch(const QString &text)
{
    const QString search = text.trimmed();
    if (search.isEmpty())
        return;
    QStringList searches = recentSearches();
    searches.removeAll(search);
    searches.prepend(search);
    // With ten searches stored, a new one makes eleven, and the cut drops the oldest.
    THSettings::shared().setValue(recentSearchesKey, searches.mid(0, maximumRecentSearches));
}

// Our toolbar glyphs are one-colour drawings, shown in the palette's button text colour.
QIcon toolbarIcon(const QString &name)
{
    const QIcon drawing(QStringLiteral(":/icons/%1.svg").arg(name));
    QPixmap pixmap = drawing.pixmap(QSize(32, 32));
    QPainter painter(&pixmap);
    // SourceIn keeps the drawing's transparency and replaces only its colour, so the fill over the
    // whole rectangle colours just the glyph. The palette is read at this moment; an icon already
    // made does not follow a later palette change.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), QApplication::palette().color(QPalette::ButtonText));
    painter.end();
    return QIcon(pixmap);
}

QString pageAddress(const QString &key, const QString &fallback)
{
    // An address of blanks alone is trimmed to nothing and counts as not set, so the fallback is
    // used.
    const QString stored = THSettings::shared().stringValue(key).trimmed();
    return stored.isEmpty() ? fallback : stored;
}

}

// ---- The content area ------------------------------------------------------------------------

QWidget *THWindowController::buildMainContentView()
{
    m_shell->content = new QStackedWidget;
    m_shell->content->setObjectName(QStringLiteral("mainContentView"));
    return m_shell->content;
}

THViewController *THWindowController::contentController(Kind kind) const
{
    // Looked up with find, because operator[] would add an empty entry for a kind that was only
    // asked about. A null result means that the view has not been loaded yet.
    const auto it = m_shell->controllers.find(kind);
    return it == m_shell->controllers.end() ? nullptr : it->second.get();
}

QStackedWidget *THWindowController::mainContentView() const
{
    return m_shell->content;
}

// Makes a list on first use and keeps it in the shell's slot, so later callers share the same
// arranged objects. The fault setting is applied before the fetch, which it is meant to influence.
// Without a context the list is still made, but stays unfetched.
THArrayController *THWindowController::listController(std::unique_ptr<THArrayController> &slot, const QString &entity,
                                                      bool asFaults) const
{
    if (!slot) {
        slot = std::make_unique<THArrayController>(entity);
        slot->setFetchesObjectsAsFaults(asFaults);
        slot->setManagedObjectContext(const_cast<THWindowController *>(this)->managedObjectContext());
        if (slot->managedObjectContext())
            slot->fetch();
    }
    return slot.get();
}

THArrayController *THWindowController::divesController() const
{
    // A logbook of many dives shows its first rows before every dive is read.
    return listController(m_shell->dives, THDive::entityName(), true);
}

THArrayController *THWindowController::diversArrayController() const
{
    return listController(m_shell->divers, QStringLiteral("Diver"));
}

THArrayController *THWindowController::sitesArrayController() const
{
    return listController(m_shell->sites, QStringLiteral("DiveSite"));
}

void THWindowController::refetchDives()
{
    divesController()->fetch();
}

// Shows the view of a kind, making its controller the first time and reusing it afterwards. It
// does not make the controller current: the load methods below do that with
// setNextResponderToController and then refresh the toolbar, which reads the current controller.
void THWindowController::loadContentView(Kind kind)
{
    // Runs before the lookup, so that the outgoing view's windows are closed and the site filter
    // is dropped on repeated loads too.
    cleanUpViewsClearingSearchField(true);
    THViewController *controller = contentController(kind);
    if (!controller) {
        std::unique_ptr<THViewController> made = THViewController::make(kind);
        controller = made.get();
        if (kind != Kind::Print)
            controller->setManagedObjectContext(managedObjectContext());
        // These views work on the window's own lists rather than on copies, so the dive list and
        // the bottom label, for example, count the same dives.
        if (kind == Kind::Dives)
            controller->setDivesController(divesController());
        else if (kind == Kind::Certifications)
            controller->setSitesController(sitesArrayController());
        else if (kind == Kind::Divers)
            controller->setDiversController(diversArrayController());
        controller->setWindowController(this);
        // The map owns the controller; the field set next is a plain pointer to it, which
        // shutdownShell clears before the map is emptied. The view is asked for only after the
        // context, list and window have been handed over.
        m_shell->controllers[kind] = std::move(made);
        kindField(kind) = controller;
        m_shell->content->addWidget(controller->view());
        // The phone-sync and print entries join the LIBRARY section with their controller.
        if (kind == Kind::PhoneSync || kind == Kind::Print) {
            const QVariantMap description{
                {QStringLiteral("type"), kind == Kind::Print ? THNodeType::Print : THNodeType::Phone},
                {QStringLiteral("title"), THLocalized(kind == Kind::Print ? QStringLiteral("PrintTitle")
                                                                          : QStringLiteral("SectionTitlePhoneSync"))}};
            for (const THNodePtr &section : contents()) {
                // The section is matched by this fixed, untranslated title, while the new entry's
                // own title is localized.
                if (section->nodeTitle() != QLatin1String("LIBRARY"))
                    continue;
                // Raised around the insertion to mark the selection change as the program's own.
                // Being a counter, it stays raised until the outermost of several nested changes
                // is done, so each increment needs its decrement.
                ++m_shell->selectingInternally;
                setSelectedNodeForInsertion(section);
                addChildWithKeys(description, false);
                --m_shell->selectingInternally;
            }
        }
    }
    m_shell->content->setCurrentWidget(controller->view());
}

// The order matters: loadContentView has just switched the profiles off through its clean-up, so
// they must be allowed again before loadProfile. The controller becomes current before
// updateToolbar, which would otherwise set the buttons for the previous view.
void THWindowController::loadDivesView()
{
    loadContentView(Kind::Dives);
    THViewController *dives = viewControllerDives();
    dives->prepareStatistics();
    setNextResponderToController(dives);
    updateBottomStatisticsLabel();
    updateToolbar();
    dives->setShouldDisplayProfiles(true);
    dives->loadProfile();
}

void THWindowController::loadGearManagementView()
{
    loadContentView(Kind::Gear);
    THViewController *gear = gearController();
    setNextResponderToController(gear);
    updateToolbar();
    gear->applyFilter(nullptr);
    gear->toggleDisabledGear();
}

void THWindowController::loadSiteManagementView()
{
    loadContentView(Kind::Sites);
    THViewController *sites = siteController();
    setNextResponderToController(sites);
    updateToolbar();
    sites->applyFilter(nullptr);
}

void THWindowController::loadCertificationsView()
{
    loadContentView(Kind::Certifications);
    THViewController *certs = certsController();
    setNextResponderToController(certs);
    updateToolbar();
    certs->applyFilter(nullptr);
}

void THWindowController::loadCrittersView()
{
    loadContentView(Kind::Critters);
    THViewController *critters = crittersController();
    setNextResponderToController(critters);
    updateToolbar();
    critters->applyFilter(nullptr);
}

void THWindowController::loadDiversView()
{
    loadContentView(Kind::Divers);
    THViewController *divers = diversController();
    setNextResponderToController(divers);
    updateToolbar();
    divers->prepareView();
}

void THWindowController::loadPhoneSyncView()
{
    loadContentView(Kind::PhoneSync);
    THViewController *phone = contentController(Kind::PhoneSync);
    setNextResponderToController(phone);
    phone->willRaise();
    updateToolbar();
}

// The older entry point leads to the same view as phone sync.
void THWindowController::loadLegacySyncView()
{
    loadPhoneSyncView();
}

void THWindowController::loadPrintViewWithFilename(const QString &path)
{
    loadContentView(Kind::Print);
    auto *print = static_cast<THViewControllerPrint *>(contentController(Kind::Print));
    // Null and empty differ here: a null path means that no file was given and leaves the print
    // view's file name alone, while an empty but non-null string is passed on.
    if (!path.isNull())
        print->setFilename(path);
    setNextResponderToController(print);
    updateToolbar();
    // Comes after the load, because the Print entry joins the source list only when its controller
    // is first made.
    setOutlineViewSelectionToNodeType(THNodeType::Print);
}

// Puts away what belongs to the view being left. Only controllers already made are touched, so
// cleaning up never creates a view.
void THWindowController::cleanUpViewsClearingSearchField(bool clearSearchField)
{
    // The field is tested because a view may be loaded before the toolbar has been built.
    if (clearSearchField && m_shell->searchField)
        m_shell->searchField->clear();
    for (Kind kind : {Kind::Certifications, Kind::Critters, Kind::Gear, Kind::Dives, Kind::Sites})
        if (THViewController *controller = contentController(kind))
            controller->removeWindows();
    if (THViewController *sites = siteController())
        sites->applyFilter(nullptr);
    if (THViewController *dives = viewControllerDives()) {
        // Profiles stay off while another view is shown; loadDivesView switches them on again.
        dives->setShouldDisplayProfiles(false);
        dives->removeGetInfoPanel();
    }
}

void THWindowController::setNextResponderToController(THViewController *controller)
{
    // A borrowed pointer: the shell's map owns the controller, so this must be cleared before the
    // map is emptied.
    m_viewControllerCurrent = controller;
}

// Returns a reference, so that loadContentView can store a controller in the matching field and
// shutdownShell can clear it through the same mapping. Print leaves the switch and is served by
// the last line, which gives the function a result on every path.
THViewController *&THWindowController::kindField(Kind kind)
{
    switch (kind) {
    case Kind::Dives:
        return m_viewControllerDives;
    case Kind::Gear:
        return m_viewControllerGear;
    case Kind::Sites:
        return m_viewControllerSites;
    case Kind::Certifications:
        return m_viewControllerCertifications;
    case Kind::Critters:
        return m_viewControllerCritters;
    case Kind::Divers:
        return m_viewControllerDivers;
    case Kind::PhoneSync:
        return m_viewControllerPhoneSync;
    case Kind::Print:
        break;
    }
    return m_viewControllerPrint;
}

bool THWindowController::currentViewAddsItems() const
{
    return m_viewControllerCurrent && m_viewControllerCurrent->supports(THViewController::NewItem);
}

QString THWindowController::currentViewNewItemTitle() const
{
    return m_viewControllerCurrent ? m_viewControllerCurrent->titleForNewItemMenu()
                                   : THLocalized(QStringLiteral("New Item"));
}

void THWindowController::addItemInCurrentView()
{
    // The support test is repeated here, so a caller that has not checked it first does nothing in
    // a view without new items.
    if (currentViewAddsItems())
        m_viewControllerCurrent->newItem();
}

void THWindowController::getInfo()
{
    if (m_viewControllerCurrent && m_viewControllerCurrent->supports(THViewController::GetInfo))
        m_viewControllerCurrent->getInfo();
}

void THWindowController::rebuildSiteMenu()
{
    if (THViewController *dives = viewControllerDives())
        dives->rebuildSiteMenu();
}

// Passed on only once the dive view exists; before that the request has no effect.
void THWindowController::showAutoMergePanelInteractive(bool interactive)
{
    if (THViewController *dives = viewControllerDives())
        dives->showAutoMergePanelInteractive(interactive);
}

void THWindowController::autosaveSplitviews()
{
    for (Kind kind : {Kind::Dives, Kind::Gear})
        if (THViewController *controller = contentController(kind))
            controller->autosaveSplitview();
}

// ---- Toolbar -------------------------------------------------------------------------------

void THWindowController::buildContentControls(QToolBar *toolbar)
{
    // The view-mode control: three exclusive buttons.
    auto *modes = new QWidget;
    modes->setObjectName(QStringLiteral("segmentView"));
    auto *modesLayout = new QHBoxLayout(modes);
    modesLayout->setContentsMargins(0, 0, 0, 0);
    modesLayout->setSpacing(0);
    m_shell->segments = new QButtonGroup(modes);
    m_shell->segments->setExclusive(true);
    // The loop index becomes the button's id, and the same number travels through
    // toolbarCycleViews to the controller's switchView. Changing the order here would therefore
    // change which view a click selects.
    for (int segment = 0; segment < 3; ++segment) {
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("segment%1").arg(segment));
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setIconSize(QSize(18, 18));
        m_shell->segmentButtons[segment] = button;
        m_shell->segments->addButton(button, segment);
        modesLayout->addWidget(button);
    }
    // Only the middle button has a fixed icon; those of the outer two depend on the view shown and
    // are set in updateToolbar.
    m_shell->segmentButtons[1]->setIcon(toolbarIcon(QStringLiteral("toolbar_table")));
    m_shell->segmentButtons[1]->setToolTip(THLocalized(QStringLiteral("ToolbarTable")));
    // idClicked reports clicks but not setChecked calls, so updateToolbar can select a button
    // without switching the view.
    connect(m_shell->segments, &QButtonGroup::idClicked, this, [this](int segment) { toolbarCycleViews(segment); });
    // Inserting before the first action puts each new widget ahead of the previous one, so the row
    // ends up as action, info, modes. On an empty toolbar value(0) is null, and the widget is
    // appended.
    toolbar->insertWidget(toolbar->actions().value(0), modes);

    m_shell->infoButton = new QToolButton;
    m_shell->infoButton->setObjectName(QStringLiteral("infoButton"));
    m_shell->infoButton->setIcon(toolbarIcon(QStringLiteral("toolbar_info")));
    m_shell->infoButton->setToolTip(THLocalized(QStringLiteral("ToolbarInfo")));
    m_shell->infoButton->setEnabled(false);
    connect(m_shell->infoButton, &QToolButton::clicked, this, [this] { getInfo(); });
    toolbar->insertWidget(toolbar->actions().value(0), m_shell->infoButton);

    m_shell->actionButton = new QToolButton;
    m_shell->actionButton->setObjectName(QStringLiteral("actionButton"));
    m_shell->actionButton->setIcon(toolbarIcon(QStringLiteral("toolbar_action")));
    m_shell->actionButton->setToolTip(THLocalized(QStringLiteral("ToolbarAction")));
    m_shell->actionButton->setPopupMode(QToolButton::InstantPopup);
    // The menu is created empty; buildActionButton fills it and relies on its being there.
    m_shell->actionButton->setMenu(new QMenu(m_shell->actionButton));
    toolbar->insertWidget(toolbar->actions().value(0), m_shell->actionButton);

    // The search field, with its menu on a button of its own (wired in setUpSearch).
    auto *spacer = new QWidget;
    // The expanding spacer takes up the free width and so pushes the search controls to the
    // toolbar's far end.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    m_shell->searchMenuButton = new QToolButton;
    m_shell->searchMenuButton->setObjectName(QStringLiteral("searchMenuButton"));
    m_shell->searchMenuButton->setIcon(toolbarIcon(QStringLiteral("toolbar_search")));
    m_shell->searchMenuButton->setPopupMode(QToolButton::InstantPopup);
    toolbar->addWidget(m_shell->searchMenuButton);
    m_shell->searchField = new QLineEdit;
    m_shell->searchField->setObjectName(QStringLiteral("searchField"));
    m_shell->searchField->setPlaceholderText(THLocalized(QStringLiteral("SearchPlaceholder")));
    m_shell->searchField->setClearButtonEnabled(true);
    m_shell->searchField->setMaximumWidth(240);
    toolbar->addWidget(m_shell->searchField);
    // The desktop's Find shortcut (Ctrl+F) reaches the search field from anywhere in the window,
    // with its text selected so that typing replaces it.
    auto *find = new QAction(m_shell->searchField);
    find->setObjectName(QStringLiteral("findAction"));
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, [this] {
        m_shell->searchField->setFocus(Qt::ShortcutFocusReason);
        m_shell->searchField->selectAll();
    });
    // A shortcut works only once its action belongs to a widget of the window. The action stays
    // owned by the search field and goes away with it.
    m_window->addAction(find);
    // Get Info (Ctrl+I) opens the inspector of the selection from the keyboard, as the toolbar's
    // info button does; the inspector takes the keyboard.
    auto *info = new QAction(m_shell->infoButton);
    info->setObjectName(QStringLiteral("getInfoAction"));
    info->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    info->setShortcutContext(Qt::WindowShortcut);
    connect(info, &QAction::triggered, this, [this] {
        // Follows the button's state, so the shortcut does nothing where the toolbar offers no
        // info.
        if (m_shell->infoButton->isEnabled())
            getInfo();
    });
    m_window->addAction(info);
}

QButtonGroup *THWindowController::segmentView() const
{
    return m_shell->segments;
}

QToolButton *THWindowController::infoButton() const
{
    return m_shell->infoButton;
}

QToolButton *THWindowController::actionButton() const
{
    return m_shell->actionButton;
}

QLineEdit *THWindowController::searchField() const
{
    return m_shell->searchField;
}

QMenu *THWindowController::searchMenu() const
{
    return m_shell->searchMenu;
}

// Derives the whole toolbar state from the current controller and the stored view settings, so it
// can be called at any time, but must follow a change of controller to show the right state.
void THWindowController::updateToolbar()
{
    THViewController *shown = m_viewControllerCurrent;
    m_shell->infoButton->setEnabled(shown && shown->supports(THViewController::GetInfo));

    // Dives is only a stand-by kind when nothing is shown; the tests below ask for a shown
    // controller as well, so an empty window is not taken for the dive list.
    const Kind kind = shown ? shown->kind() : Kind::Dives;
    const bool divesShown = shown && kind == Kind::Dives;
    const bool sitesShown = shown && kind == Kind::Sites;
    // The first button means photos in the dive list and the collection elsewhere; the third means
    // the map for sites and statistics elsewhere.
    m_shell->segmentButtons[0]->setIcon(
        toolbarIcon(divesShown ? QStringLiteral("toolbar_flow") : QStringLiteral("toolbar_icons")));
    m_shell->segmentButtons[0]->setToolTip(
        THLocalized(divesShown ? QStringLiteral("ToolbarPhotos") : QStringLiteral("ToolbarCollection")));
    m_shell->segmentButtons[2]->setIcon(
        toolbarIcon(sitesShown ? QStringLiteral("toolbar_sites") : QStringLiteral("toolbar_stats")));
    m_shell->segmentButtons[2]->setToolTip(
        THLocalized(sitesShown ? QStringLiteral("ToolbarMap") : QStringLiteral("ToolbarStatistics")));
    // The profile's overlays belong to the dive list: their button shows only with it.
    if (QToolBar *toolbar = m_window->findChild<QToolBar *>())
        for (QAction *action : toolbar->actions())
            if (QWidget *button = toolbar->widgetForAction(action);
                button && button->objectName() == QLatin1String("overlaysButton"))
                action->setVisible(divesShown);

    auto enable = [this](bool first, bool second, bool third) {
        m_shell->segmentButtons[0]->setEnabled(first);
        m_shell->segmentButtons[1]->setEnabled(second);
        m_shell->segmentButtons[2]->setEnabled(third);
    };
    auto select = [this](int segment) { m_shell->segmentButtons[segment]->setChecked(true); };
    THSettings &settings = THSettings::shared();
    // With no view all three buttons are disabled, and the checked one is left as it was.
    if (!shown) {
        enable(false, false, false);
        return;
    }
    switch (kind) {
    case Kind::Sites: {
        enable(true, true, true);
        const QString mode = settings.stringValue(QStringLiteral("THSiteViewCollection"));
        // A mode that is neither collection nor table selects the third button, so sites open on
        // the map while nothing is stored. The dive list below falls back to statistics in the
        // same way.
        select(mode == QLatin1String("THSiteViewCollection") ? 0 : mode == QLatin1String("THSiteViewTable") ? 1 : 2);
        break;
    }
    case Kind::Dives: {
        enable(true, true, true);
        const QString mode = settings.stringValue(QStringLiteral("THDivesViewDefaultView"));
        select(mode == QLatin1String("THDivesViewPhoto") ? 0 : mode == QLatin1String("THDivesViewTable") ? 1 : 2);
        break;
    }
    case Kind::Critters:
        enable(true, true, false);
        // This view has no third mode, so anything but the collection counts as the table.
        select(settings.stringValue(QStringLiteral("THCrittersViewDefault"))
                       == QLatin1String("THCrittersViewCollection")
                   ? 0
                   : 1);
        break;
    case Kind::Certifications:
    case Kind::Divers:
        enable(true, false, false);
        select(0);
        break;
    // Gear arrives here, and so do phone sync and print. A mode that matches neither name changes
    // no check mark.
    default: {
        enable(true, true, false);
        const QString mode = settings.stringValue(QStringLiteral("THGearViewDefault"));
        if (mode == QLatin1String("THGearViewCollection"))
            select(0);
        else if (mode == QLatin1String("THGearViewTable"))
            select(1);
        break;
    }
    }
}

void THWindowController::toolbarCycleViews(int segment)
{
    THViewController *shown = m_viewControllerCurrent;
    if (!shown)
        return;
    const Kind kind = shown->kind();
    // Other kinds have no modes to switch between, so a click there ends here without disturbing
    // the view.
    if (kind != Kind::Sites && kind != Kind::Dives && kind != Kind::Gear && kind != Kind::Critters)
        return;
    // Only the sites view loses its search text on a switch; dives, gear and critters keep what
    // was typed.
    cleanUpViewsClearingSearchField(kind == Kind::Sites);
    shown->switchView(segment);
}

// ---- Search menu ---------------------------------------------------------------------------

void THWindowController::configureSearchMenu()
{
    // The method can be called again to rebuild the menu. Deleting the old one also removes its
    // actions and their connections; deleting null on the first call does nothing.
    delete m_shell->searchMenu;
    auto *menu = new QMenu(THLocalized(QStringLiteral("Search Menu")), m_shell->searchMenuButton);
    menu->setObjectName(QStringLiteral("searchMenu"));
    // The recent searches, newest first, between their title and the clear item; the section
    // shows only when there are some.
    QAction *title = menu->addAction(THLocalized(QStringLiteral("Recent Searches")));
    title->setObjectName(QStringLiteral("searchRecentsTitle"));
    title->setData(recentsTitleTag);
    title->setEnabled(false);
    // Stays hidden: the searches themselves are separate actions, which fillRecents inserts before
    // the separator below.
    QAction *recents = menu->addAction(THLocalized(QStringLiteral("Recents")));
    recents->setData(recentsTag);
    recents->setVisible(false);
    QAction *recentsEnd = menu->addSeparator();
    QAction *clear = menu->addAction(THLocalized(QStringLiteral("Clear Recents")));
    clear->setObjectName(QStringLiteral("searchClearRecents"));
    clear->setData(clearRecentsTag);
    // Only the setting is removed; the entries disappear when the menu next opens and is filled
    // again.
    connect(clear, &QAction::triggered, this, [] { THSettings::shared().remove(recentSearchesKey); });
    QAction *clearEnd = menu->addSeparator();
    QAction *notes = menu->addAction(THLocalized(QStringLiteral("Include Notes")));
    notes->setObjectName(QStringLiteral("searchIncludeNotes"));
    notes->setData(includeNotesTag);
    notes->setCheckable(true);
    notes->setChecked(THSettings::shared().boolValue(QStringLiteral("THPreferenceSearchNotes")));
    // The check mark flips through setSearchCategoryFrom, not by itself.
    connect(notes, &QAction::triggered, this, [this, notes](bool checked) {
        // Qt has already flipped the mark when triggered arrives. From off, the click turns it on,
        // this line turns it off again, and setSearchCategoryFrom turns it on and stores true.
        // Without this line the two flips would cancel out. setChecked does not emit triggered, so
        // there is no loop.
        notes->setChecked(!checked);
        setSearchCategoryFrom(notes);
    });
    auto fillRecents = [this, menu, title, recentsEnd, clear, clearEnd] {
        // actions() returns a copy of the list, so entries can be deleted while looping. The
        // property tells recent searches apart from the fixed items, which must survive.
        for (QAction *old : menu->actions())
            if (old->property("recentSearch").isValid())
                delete old;
        const QStringList searches = recentSearches();
        for (const QString &text : searches) {
            auto *entry = new QAction(text, menu);
            entry->setProperty("recentSearch", text);
            connect(entry, &QAction::triggered, this, [this, text] {
                // The recent search runs again, as if typed.
                if (QLineEdit *field = m_shell->searchField) {
                    field->setText(text);
                    // Running an older search again moves it to the front, so it comes first when
                    // the menu next opens.
                    recordRecentSearch(text);
                    filterItems();
                }
            });
            // Each entry goes in directly before the same separator, so the stored order, newest
            // first, is kept.
            menu->insertAction(recentsEnd, entry);
        }
        for (QAction *part : {title, recentsEnd, clear, clearEnd})
            part->setVisible(!searches.isEmpty());
    };
    connect(menu, &QMenu::aboutToShow, this, fillRecents);
    // Filled once now as well, so that the menu is right even before its first opening.
    fillRecents();
    m_shell->searchMenu = menu;
    m_shell->searchMenuButton->setMenu(menu);

    // A search the diver ends (Return, or leaving the field with text in it) becomes a recent one.
    if (QLineEdit *field = m_shell->searchField; field && !field->property("recordsRecentSearches").toBool()) {
        // The field outlives the menu, so a rebuild would connect it a second time; the property
        // prevents that. Return followed by leaving the field may record the same text twice,
        // which does no harm because a repeat only moves to the front.
        field->setProperty("recordsRecentSearches", true);
        connect(field, &QLineEdit::editingFinished, this, [field] { recordRecentSearch(field->text()); });
    }
}

// The one place where the notes option is flipped and stored; it filters again at once, so that
// the visible results match the new scope.
void THWindowController::setSearchCategoryFrom(QAction *item)
{
    if (!item)
        return;
    item->setChecked(!item->isChecked());
    THSettings::shared().setValue(QStringLiteral("THPreferenceSearchNotes"), item->isChecked());
    filterItems();
}

// ---- Action button and new items -------------------------------------------------------------

void THWindowController::buildActionButton()
{
    QMenu *menu = m_shell->actionButton->menu();
    struct Entry {
        QString key;
        std::function<void()> run;
        std::function<bool()> available;
    };
    // Asks what a kind has registered, not a controller that has been made, so an entry can be
    // enabled before its view was ever opened. The new-item methods load the view when it is
    // chosen.
    auto view = [](Kind kind, THViewController::Operation operation) {
        return [kind, operation] { return THViewController::registeredOperations(kind).testFlag(operation); };
    };
    // The list's order is the menu's order, and an empty key stands for a separator, so such an
    // entry's functions are never called.
    const QList<Entry> entries{
        {QStringLiteral("ActionAutoAdd"), [this] { autoAddImages(); }, [this] { return canAutoAddImages(); }},
        {QString(), {}, {}},
        {QStringLiteral("ActionNewCert"), [this] { newCertification(); },
         view(Kind::Certifications, THViewController::AddItem)},
        {QStringLiteral("ActionNewDive"), [this] { newDive(); }, view(Kind::Dives, THViewController::AddItem)},
        {QStringLiteral("ActionNewGear"), [this] { newGear(); }, view(Kind::Gear, THViewController::AddItem)},
        {QStringLiteral("ActionNewGroup"), [this] { newGearGroup(); }, view(Kind::Gear, THViewController::AddGroup)},
        {QStringLiteral("ActionNewSite"), [this] { newSite(); }, view(Kind::Sites, THViewController::AddItem)},
        {QStringLiteral("ActionNewSmartDivelog"), [this] { showPredicatePanel(); }, [] { return canEditSmartLogs(); }},
    };
    for (const Entry &entry : entries) {
        if (entry.key.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(THLocalized(entry.key));
        action->setObjectName(entry.key);
        // The connection keeps its own copy of the function, so it still works after this local
        // list is gone.
        connect(action, &QAction::triggered, this, entry.run);
        action->setEnabled(entry.available());
        // Views register before the window is made, but the entries are checked again each time
        // the menu opens.
        connect(menu, &QMenu::aboutToShow, action,
                [action, available = entry.available] { action->setEnabled(available()); });
    }
}

// The view is loaded first, because its controller may not exist until then. If the dive list is
// already showing, it is left alone together with its selection. The other new-item methods follow
// the same pattern.
void THWindowController::newDive()
{
    if (!isVisibleController(viewControllerDives())) {
        loadDivesView();
        setOutlineViewSelectionToNodeTitled(THLocalized(QStringLiteral("SectionTitleAllDives")));
    }
    viewControllerDives()->addDive();
}

void THWindowController::newSite()
{
    if (!isVisibleController(siteController())) {
        loadSiteManagementView();
        setOutlineViewSelectionToNodeType(THNodeType::Sites);
    }
    siteController()->addSite();
}

void THWindowController::newGear()
{
    if (!isVisibleController(gearController())) {
        loadGearManagementView();
        setOutlineViewSelectionToNodeType(THNodeType::Gear);
    }
    gearController()->addGear();
}

// Groups live in the gear view, so this loads and selects the same view as newGear and differs
// only in what is added.
void THWindowController::newGearGroup()
{
    if (!isVisibleController(gearController())) {
        loadGearManagementView();
        setOutlineViewSelectionToNodeType(THNodeType::Gear);
    }
    gearController()->addGroup();
}

void THWindowController::newCertification()
{
    if (!isVisibleController(certsController())) {
        loadCertificationsView();
        setOutlineViewSelectionToNodeType(THNodeType::Certification);
    }
    certsController()->addCertification();
}

// ---- Bottom label ----------------------------------------------------------------------------

void THWindowController::updateBottomStatisticsLabel()
{
    // A background status takes the place of the statistics, except during an import, when it is
    // held back.
    if (!m_backgroundStatus.isEmpty() && !isImporting()) {
        m_bottomStatisticsLabel->setText(m_backgroundStatus);
        return;
    }
    const THArrayController *list = divesController();
    const QList<THManagedObject *> &dives = list->arrangedObjects();
    if (dives.isEmpty()) {
        m_bottomStatisticsLabel->setText(THLocalized(QStringLiteral("NoDives")));
        return;
    }
    // Dives the store holds as they are (not read yet, or read and unchanged since) count with
    // the durations the store holds, read for every dive in one query: reading each of them for
    // it, or asking each read dive for its duration by name, would cost a walk over the whole
    // list on every change of it. Only changed dives are asked themselves: the others are known
    // by the keys the list holds, so that a long list's count reads none of its dives (each a
    // visit of memory of its own).
    const QString &duration = THDiveKeys::totalDuration;
    THManagedObjectContext *objects = managedObjectContext();
    // The dives that may have changes: those the context holds inserted, changed or deleted.
    QSet<const THManagedObject *> changed;
    // Skips collecting the three lists when the context has no changes; the set then stays empty
    // and stored durations serve for the saved dives.
    if (objects->hasChanges())
        for (const QList<THManagedObject *> &some :
             {objects->insertedObjects(), objects->updatedObjects(), objects->deletedObjects()})
            for (const THManagedObject *object : some)
                changed.insert(object);
    // The stored durations are read again only once the store's rows changed (a save, a change
    // merged from elsewhere): between saves, a recount walks the list alone. They are read at
    // the first dive that counts with them; false when they cannot be.
    StoredDurations &cache = m_storedDurations;
    const auto readStored = [&] {
        // The mark is taken before the rows are read, so rows changed during the read are kept
        // under an older mark and read again next time. A mark of 0 never counts as a match.
        const quint64 mark = objects->storedContentMark();
        if (mark != 0 && mark == cache.mark)
            return true;
        // Emptied before the query, so a failed read leaves no old durations behind that could
        // pass for current ones.
        cache = {};
        std::vector<std::pair<qint64, double>> rows;
        const auto take = [&](qint64 pk, const THStoredColumns &row) {
            // Rows without a valid key or without a duration are left out; the lookup below finds
            // nothing for them and adds nothing.
            if (pk > 0 && !row.isNull(0))
                rows.emplace_back(pk, row.real(0));
        };
        if (!objects->storedColumns(THDive::entityName(), {duration}, take))
            return false;
        cache.seconds = THByKey<double>(std::move(rows));
        cache.mark = mark; // 0 when no mark could be given: read again next time
        return true;
    };
    // Unset means not tried yet, false means tried and failed. A failing query therefore runs once
    // per count, not once per dive.
    std::optional<bool> storedRead;
    double seconds = 0; // of the changed dives, asked themselves
    double storedSeconds = 0; // of the others
    // In a damaged logbook a dive whose row cannot be read counts as one not read yet: its
    // duration is what the store still holds, the same before and after the failed read.
    THManagedObjectContext *context = logbookDamaged() ? objects : nullptr;
    for (qsizetype i = 0; i < dives.size(); ++i) {
        THManagedObject *dive = dives[i];
        const qint64 pk = list->arrangedPrimaryKey(i);
        // A dive never saved has no positive key and is asked itself. A saved one counts from the
        // store unless it is loaded and really has changes: being in the changed set alone is not
        // enough. The lookup of the existing object stands last, so it is made only for changed
        // dives of a damaged logbook.
        const bool stored = pk > 0
                            && (!changed.contains(dive) || dive->isFault() || !dive->hasChanges()
                                || (context && !context->existingObjectWithID(dive->objectID())));
        if (!stored) {
            seconds += dive->valueForKey(duration).toDouble();
            continue;
        }
        if (!storedRead)
            storedRead = readStored();
        if (!*storedRead) {
            // Without the stored rows each dive is asked in turn, which is slower but still gives
            // the total.
            storedSeconds += dive->valueForKey(duration).toDouble();
            continue;
        }
        if (const double *kept = cache.seconds.find(pk))
            storedSeconds += *kept;
    }
    seconds += storedSeconds;
    // The preference drops days from the text: 90000 seconds then count as 25 hours, otherwise as
    // 1 day and 1 hour.
    const THTimeComponents components = THSettings::shared().boolValue(QStringLiteral("THPreferencePreferShortTimes"))
                                            ? THTimeComponentHours | THTimeComponentMinutes
                                            : THTimeComponentDays | THTimeComponentHours | THTimeComponentMinutes;
    const qsizetype count = dives.size();
    m_bottomStatisticsLabel->setText(
        QStringLiteral("%1 %2: %3")
            .arg(count)
            .arg(THLocalized(count == 1 ? QStringLiteral("Dive") : QStringLiteral("Dives")))
            .arg(THConversionFunctions::formattedTimeStringFromSeconds(seconds, components)));
}

// Keeps m_storedDurations usable across a save. updateBottomStatisticsLabel fills it and trusts it
// as long as its mark equals the context's; this method brings the entries up to date and then
// takes over the new mark.
void THWindowController::storedDurationsFollowSave(const void *sender, const QVariantMap &userInfo)
{
    // A save of the window's own context changes the stored rows of the dives it saved, and
    // only those: they are brought up to it from the dives themselves (which now hold what the
    // store holds), so that the next count after a save reads a few durations, not every
    // dive's row again. A save the store made otherwise than the context asked (rows another
    // context changed first) or a save of another context leaves the rows unknown: they are
    // read again at the next count.
    StoredDurations &cache = m_storedDurations;
    THManagedObjectContext *context = managedObjectContext();
    // A mark of 0 means that nothing usable is cached, so there is nothing to bring up to date;
    // the next count reads the rows.
    if (cache.mark == 0 || !context)
        return;
    const THSaveChanges changes = userInfo.value(QStringLiteral("changes")).value<THSaveChanges>();
    if (sender != context || !changes.dropped.isEmpty()) {
        cache = {};
        return;
    }
    const QString &duration = THDiveKeys::totalDuration;
    // A dive without a duration (or gone) holds no place.
    const auto keep = [&cache](qint64 pk, const QVariant &seconds) {
        if (seconds.isNull()) {
            cache.seconds.remove(pk);
            return;
        }
        // Counted before the insertion, since afterwards the key would always be found. Replacing
        // a duration already held does not count as an addition.
        cache.added += cache.seconds.contains(pk) ? 0 : 1;
        cache.seconds.insert(pk, seconds.toDouble());
    };
    const auto storedDuration = [&](const THManagedObjectID &id) {
        THManagedObject *dive = context->objectWithID(id);
        // A dive that cannot be found gives an invalid QVariant, which is also null, so keep
        // removes its entry instead of storing 0.
        return dive ? dive->valueForKey(duration) : QVariant();
    };
    for (const THSaveChanges::Entry &entry : changes.inserted)
        if (entry.entityName == THDive::entityName())
            keep(entry.objectID.primaryKey(), storedDuration(entry.objectID));
    // An edit that left the duration alone, such as one to the notes, needs no work here.
    for (const THSaveChanges::Entry &entry : changes.updated)
        if (entry.entityName == THDive::entityName() && entry.changedKeys.contains(duration))
            keep(entry.objectID.primaryKey(), storedDuration(entry.objectID));
    for (const THSaveChanges::Entry &entry : changes.deleted)
        if (entry.entityName == THDive::entityName())
            keep(entry.objectID.primaryKey(), QVariant());
    // Dives taken in after the layout are kept by key beside it: once they outnumber the dives
    // laid out, all are laid out anew, so that a lookup stays a place in a table where the keys
    // allow one.
    if (cache.added > std::max<qsizetype>(1024, cache.seconds.size() / 2)) {
        std::vector<std::pair<qint64, double>> all;
        all.reserve(size_t(cache.seconds.size()));
        cache.seconds.forEach([&all](qint64 pk, double seconds) { all.emplace_back(pk, seconds); });
        cache.seconds = THByKey<double>(std::move(all));
        cache.added = 0;
    }
    // Set last, once all entries match the store. Without it the next count would see a different
    // mark and read every row again.
    cache.mark = context->storedContentMark();
}

void THWindowController::setBackgroundStatus(const QString &text)
{
    // Worked out before the field is overwritten, since it compares the old text with the new one.
    const bool cleared = text.isEmpty() && !m_backgroundStatus.isEmpty();
    m_backgroundStatus = text;
    // During an import the label is left alone; the text is already stored, and a later label
    // update can show it.
    if (isImporting())
        return;
    // A new text is shown directly. The statistics are counted again only when a status has just
    // been cleared, so setting an empty text twice costs no second count.
    if (!text.isEmpty())
        m_bottomStatisticsLabel->setText(text);
    else if (cleared)
        updateBottomStatisticsLabel();
}

void THWindowController::refreshStatisticsLabelIfDivesShown()
{
    if (isVisibleController(viewControllerDives()))
        updateBottomStatisticsLabel();
}

void THWindowController::updateSiteManagementView()
{
    // Runs on the next pass of the event loop, after the current change is finished. The site
    // controller is looked up then, not now, and the timer is dropped if the window controller
    // goes first.
    QTimer::singleShot(0, this, [this] {
        if (THViewController *sites = siteController())
            sites->updateBottomLabel();
    });
}

// ---- Help, forums, bonus ---------------------------------------------------------------------

void THWindowController::help()
{
    QDesktopServices::openUrl(QUrl(pageAddress(helpPageKey, defaultHelpPage)));
}

void THWindowController::gotoForums()
{
    QDesktopServices::openUrl(QUrl(pageAddress(forumPageKey, defaultForumPage)));
}

THBonusWindow *THWindowController::bonusWindow() const
{
    return m_shell->bonusWindow;
}

void THWindowController::showBonusWindow()
{
    // The window is made once and reused: after fading it is only hidden, and the opacity is set
    // back on each showing.
    if (!m_shell->bonusWindow) {
        const QRect base = m_window->geometry();
        m_shell->bonusWindow = new THBonusWindow(QRect(base.x(), base.y() + 120, 220, 90));
    }
    m_shell->bonusWindow->setOpacity(0.5f);
    m_shell->bonusWindow->show();
    m_shell->bonusWindow->raise();
    QTimer::singleShot(3000, this, [this] { fadeBonusWindow(); });
}

// Takes one step and schedules the next. From 0.5 in steps of 0.02 that is about 25 steps of 50
// milliseconds, so the fade lasts about 1.25 seconds once the 3 seconds of waiting are over.
void THWindowController::fadeBonusWindow()
{
    THBonusWindow *bonus = m_shell->bonusWindow;
    // The window may have been deleted while the timer was waiting.
    if (!bonus)
        return;
    const float opacity = bonus->opacity();
    if (opacity > 0) {
        bonus->setOpacity(opacity - 0.02f);
        QTimer::singleShot(50, this, [this] { fadeBonusWindow(); });
    } else {
        bonus->hide();
    }
}

// ---- Teardown --------------------------------------------------------------------------------

void THWindowController::shutdownShell()
{
    if (!m_shell)
        return;
    // Stopped first, so that no rebuild starts while its parts are being taken down.
    m_shell->rebuildTimer.stop();
    // Badge counts finish on their own contexts; the window waits for the few in flight.
    m_shell->badgePool.waitForDone();
    // The borrowed pointers are cleared before their owners go, so code that runs during the
    // destruction finds null and not a deleted controller.
    m_viewControllerCurrent = nullptr;
    for (Kind kind : {Kind::Dives, Kind::Gear, Kind::Sites, Kind::Certifications, Kind::Critters, Kind::Divers,
                      Kind::PhoneSync, Kind::Print})
        kindField(kind) = nullptr;
    // The view controllers go before the lists, because the dive, certification and diver views
    // were handed pointers to them.
    m_shell->controllers.clear();
    m_shell->dives.reset();
    m_shell->divers.reset();
    m_shell->sites.reset();
    // The bonus window was created from a rectangle alone, without a parent that would delete it,
    // so it is deleted here; if it was never shown the pointer is null and nothing happens.
    delete m_shell->bonusWindow.data();
}

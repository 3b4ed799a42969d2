#pragma once

#include "app/THViewController.h"
#include "platform/store/THManagedObjectID.h"
#include "views/inspector/THInspectorCell.h"
#include "views/inspector/THInspectorCompletion.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QStackedWidget;
class QToolButton;
class THDive;
class THInspectorBinding;
class THManagedObject;
class THTokenField;
class THViewControllerInspector;

// What the inspector asks of the dive list. The optional messages do nothing unless the list
// overrides them.
class THViewControllerInspectorDelegate {
public:
    virtual ~THViewControllerInspectorDelegate() = default;
    // The site menu for a dive (no blank item, nothing cached); picked is called with the chosen
    // site. Null when the logbook has no sites. The menu belongs to the caller.
    virtual QMenu *inspectorNewSiteMenuForDive(THViewControllerInspector *inspector, THManagedObject *dive,
                                               const std::function<void(THManagedObject *)> &picked) = 0;
    // A photo file dropped on the inspector's photo grid, once per file; false when the photo
    // could not be added.
    virtual bool inspectorAddImageWithPath(THViewControllerInspector *inspector, const QString &path) = 0;
    virtual void inspectorShouldSelectNextDive(THViewControllerInspector *) {}
    virtual void inspectorShouldSelectPreviousDive(THViewControllerInspector *) {}
    virtual void inspectorDidIdentifyCritter(THViewControllerInspector *) {}
    virtual void inspectorDidRearrangeImages(THViewControllerInspector *) {}
    virtual void inspectorDidDeleteImages(THViewControllerInspector *) {}
    // The diver of the edited dives was changed in the inspector.
    virtual void inspectorDiverDidChange(THViewControllerInspector *) {}
};

// One page of the inspector's tab list. The inspector makes the page once, refreshes every tab
// after a new selection (in its fixed order) and tells a tab when it is shown. Later tabs plug
// in with THViewControllerInspector::setTab.
class THInspectorTab {
public:
    virtual ~THInspectorTab() = default;
    virtual QWidget *page() = 0;
    // The edited dives changed or must be shown again.
    virtual void refresh() {}
    // The tab's page has become the current one.
    virtual void tabShown() {}
    // An edit in progress is written to the dives.
    virtual void commitEditing() {}
    // The unit system changed.
    virtual void unitsChanged() { refresh(); }
};

// The floating panel in which the diver edits the dives selected in the dive list: a list of ten
// tabs beside the page of the chosen tab. Everything it changes applies to every edited dive;
// values of one dive (samples, signature) are shown only for a single dive.
class THViewControllerInspector : public THViewController {
    Q_OBJECT
public:
    enum Row { General = 0, Location, Conditions, Operator, Gear, Gases, Photos, Critters, Notes, Samples, RowCount };

    THViewControllerInspector();
    ~THViewControllerInspector() override;

    // The ten titles, in tab-list order, shown as they stand.
    static QStringList tabTitles();
    // "inspector_<title>" lower-cased.
    static QString iconNameForRow(int row);
    const QStringList &tabs() const { return m_tabs; }

    void setDelegate(THViewControllerInspectorDelegate *delegate) { m_delegate = delegate; }
    THViewControllerInspectorDelegate *delegate() const { return m_delegate; }

    // The panel (a tool window above the main window). It opens where the diver last left it;
    // the first time beside the main window (panelPlacement). Escape, Ctrl+W and Ctrl+I close it.
    QWidget *inspector();
    // Writes the edit in progress and closes the panel; the main window takes the keyboard back.
    void closePanel();
    // Where the panel of that size goes beside a main window of that frame on that screen area:
    // right of it, else left of it, else over its right part below its menu and toolbar (whose
    // lower edge is contentTop); always inside the screen area.
    static QPoint panelPlacement(const QRect &mainFrame, int contentTop, const QSize &panel, const QRect &screen);

    // The edited dives: those given whose record can be read.
    const QList<THDive *> &dives() const { return m_dives; }
    // Writes the edit in progress, takes the dives, then refreshes. A dive whose record cannot be
    // read (a damaged logbook file) has no values to show or edit: it is left out of the edited
    // dives, and the panel says so instead of showing an empty dive's values.
    void setDives(const QList<THDive *> &dives);
    // How many of the dives given could not be read.
    qsizetype unreadableCount() const { return m_unreadable.size(); }
    bool canSelectNext() const { return m_canSelectNext; }
    void setCanSelectNext(bool can);
    bool canSelectPrevious() const { return m_canSelectPrevious; }
    void setCanSelectPrevious(bool can);
    void commitEditing();
    // Rebuilds every tab from the dives.
    void refresh();

    // Installs a tab's page and behaviour on a row (replacing the page naming the tab as not
    // built). The inspector owns the tab.
    void setTab(int row, std::unique_ptr<THInspectorTab> tab);
    THInspectorTab *tab(int row) const;

    // The tab list and the current page.
    QListWidget *outlineView() const { return m_outline; }
    QWidget *currentView() const;
    QWidget *tabView(int row) const;
    bool isSelectedView(int row) const { return currentView() && currentView() == tabView(row); }
    int selectedRow() const;
    // Selects a row of the tab list (out of range: nothing).
    void selectRow(int row);
    // The keyboard: Ctrl with 1–9 selects rows 0–8, with 0 row 9, with minus or equals row 0;
    // Escape, Ctrl+W and Ctrl+I close the panel (closePanel); anything else is left to the
    // widgets. True when the key was used.
    bool keyDown(int key, Qt::KeyboardModifiers modifiers);
    static bool isCloseKey(int key, Qt::KeyboardModifiers modifiers);

    bool isShowingPhotosTab() const { return isSelectedView(Photos); }
    bool isShowingNotesTab() const { return isSelectedView(Notes); }
    // The dive list's Delete command while the Notes tab is shown: deletes the notes text from the
    // insertion point to the beginning of its line.
    void handleDeleteForNotes();
    void refreshCritters();
    // The dive list's Delete command while the Photos tab is shown: the grid's selected photos,
    // after confirmation.
    void deleteSelectedImages();
    // The panel that identifies critters on photos (made by the critters view when it exists);
    // the Photos tab's "Identifty Critters" is disabled without one.
    using IdentifyPanel = std::function<void(const QList<class THDiveImage *> &images)>;
    IdentifyPanel identifyPanel() const { return m_identifyPanel; }
    void setIdentifyPanel(IdentifyPanel panel) { m_identifyPanel = std::move(panel); }
    // A failed save shown to the diver.
    void reportFailure(const QString &message);

    void selectNextDive();
    void selectPreviousDive();

    // The site menu of the first edited dive, from the delegate, popped up over sender.
    void inspectorChooseSite(QWidget *sender);
    // The menu for the first edited dive (tests); null without a dive or sites.
    QMenu *siteMenuForFirstDive();
    // Gives every edited dive the site (one undo step).
    void siteMenuSelectedInspector(THManagedObject *site);

    // ---- Dive fields --------------------------------------------------------------------
    // Pick lists offered by the deco-model and gas-model controls (localised texts).
    static QStringList decoModels();
    static QStringList gasModels();
    THInspectorBinding *binding() const { return m_binding; }
    THTokenField *tokenField(THInspectorCompletion::TokenKind kind) const;
    // A typed token added to every edited dive (one undo step with an object it made).
    void addToken(THInspectorCompletion::TokenKind kind, const QString &text);
    void removeToken(THInspectorCompletion::TokenKind kind, THManagedObject *token);
    // The token menu of tags and types (null for buddies).
    QMenu *tokenMenu(THInspectorCompletion::TokenKind kind, THManagedObject *token);
    // The field of a Dive attribute or control name (tests and keyboard).
    QWidget *field(const QString &name) const;

    // The popup for a name (new gear group); made once, reused.
    THViewControllerTextField *textFieldController();

    // A token-menu or save failure is shown to the diver (an alert); tests may look at it.
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    // Every refresh (tests wait for it).
    void refreshed();

protected:
    QWidget *loadView() override;

private:
    void buildPanel();
    QWidget *buildGeneralTab();
    QWidget *buildConditionsTab();
    QWidget *buildOperatorTab();
    QWidget *holderFor(QWidget *page);
    void bindText(QLineEdit *edit, const QString &key, bool complete);
    void refreshTokens();
    void refreshTitle();
    void refreshUnitLabels();
    void unitPreferencesUpdated();

    QStringList m_tabs;
    QList<THDive *> m_dives;
    QList<THManagedObjectID> m_unreadable;
    bool m_canSelectNext = false;
    bool m_canSelectPrevious = false;
    THViewControllerInspectorDelegate *m_delegate = nullptr;
    QPointer<QWidget> m_panel;
    QListWidget *m_outline = nullptr;
    QStackedWidget *m_stack = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_previous = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_unreadableNotice = nullptr;
    std::vector<QWidget *> m_pages;
    // What the stack holds for each page: the page, or a scroll area around it.
    std::vector<QWidget *> m_holders;
    std::vector<std::unique_ptr<THInspectorTab>> m_tabObjects;
    THInspectorBinding *m_binding = nullptr;
    THTokenField *m_tags = nullptr;
    THTokenField *m_types = nullptr;
    THTokenField *m_buddies = nullptr;
    QHash<QString, QWidget *> m_fields;
    QList<QLabel *> m_depthUnits;
    QList<QLabel *> m_tempUnits;
    std::unique_ptr<THViewControllerTextField> m_textField;
    int m_unitsObserver = 0;
    // The panel follows the logbook: what the edited dives hold after any change (an edit in the
    // list, Undo, Redo, a merge) shows without choosing the dive again.
    void followStoreChange(const QVariantMap &changes);
    void followUndoOrRedo();
    void showStoreValues();
    QList<int> m_storeObservers;
    bool m_storeValuesPending = false;
    bool m_wholeRefreshPending = false;
    QString m_lastError;
    IdentifyPanel m_identifyPanel;
};

#pragma once

#include "interchange/THExportHost.h"
#include "platform/store/THPredicate.h"

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class THArrayController;
class THManagedObjectContext;
class THWindowController;

// The base of every content view controller of the main window: the dive list, the catalogue
// views, phone sync and the print preview. The window controller makes one controller per kind
// the first time that kind is shown and keeps it for the window's life; it hands the controller
// the main context, the list model the kind works on and itself, shows the controller's view in
// the content area and sends the controller the messages below. It is also the host of the
// export jobs it starts: their reports reach the window through it.
//
// Every message the window (or another part of the program) sends to a content view is a
// virtual operation here that does nothing, so a view answers only what it implements and a
// message to any other view is harmless. The application layer never sees the classes of the
// views: each kind is made by a maker that the views register at start-up (registerMaker).
class THViewController : public QObject, public THExportHost {
    Q_OBJECT
public:
    // The kinds of content the window shows, one controller each.
    enum class Kind { Dives, Gear, Sites, Certifications, Critters, Divers, PhoneSync, Print };

    // What a kind can do beyond showing itself, as the window's commands ask before the
    // controller exists (the action button's new-item entries) or while it is shown (the
    // info button, the menu commands that go to the shown view).
    enum Operation : unsigned {
        NoOperation = 0,
        NewItem = 1u << 0, // newItem: the main menu's new-item command
        DeleteSelectedItems = 1u << 1, // deleteSelectedItems
        PrintData = 1u << 2, // printData
        GetInfo = 1u << 3, // getInfo: the info button and the table's double click
        AddItem = 1u << 4, // addDive / addSite / addGear / addCertification
        AddGroup = 1u << 5, // addGroup (gear groups)
        Search = 1u << 6, // applyFilter / removeFilter filter the view's own items
    };
    Q_DECLARE_FLAGS(Operations, Operation)

    using Maker = std::function<std::unique_ptr<THViewController>()>;
    // Registers the maker of a kind and what its controllers can do (replacing an earlier
    // registration). Called by the views at start-up, before the window is made.
    static void registerMaker(Kind kind, Maker maker, Operations operations = NoOperation);
    static void unregisterMaker(Kind kind);
    static bool hasMaker(Kind kind);
    static Operations registeredOperations(Kind kind);
    // A new controller of the kind: the registered maker's; null when no maker is registered
    // (the views register every kind at start-up). The print preview is always made by the
    // application itself.
    static std::unique_ptr<THViewController> make(Kind kind);
    // The class name of the kind's controller ("THViewControllerDives" ...).
    static QString className(Kind kind);

    explicit THViewController(QObject *parent = nullptr);
    ~THViewController() override;

    Kind kind() const { return m_kind; }
    // The controller's view, made by loadView on first use and owned by the controller until
    // the window's content area takes it.
    QWidget *view();
    bool isViewLoaded() const { return m_view != nullptr; }
    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }

    // What the window controller hands over when it makes the controller.
    THManagedObjectContext *managedObjectContext() const { return m_managedObjectContext; }
    void setManagedObjectContext(THManagedObjectContext *context) { m_managedObjectContext = context; }
    THArrayController *divesController() const { return m_divesController; }
    void setDivesController(THArrayController *controller) { m_divesController = controller; }
    THArrayController *diversController() const { return m_diversController; }
    void setDiversController(THArrayController *controller) { m_diversController = controller; }
    THArrayController *sitesController() const { return m_sitesController; }
    void setSitesController(THArrayController *controller) { m_sitesController = controller; }
    THWindowController *windowController() const { return m_windowController; }
    void setWindowController(THWindowController *controller) { m_windowController = controller; }

    Operations operations() const { return m_operations; }
    bool supports(Operation operation) const { return m_operations.testFlag(operation); }

    // ---- Hooks of every content view ----------------------------------------------------
    // Menu validation: the main menu's new-item entry takes titleForNewItemMenu; every item is
    // enabled.
    virtual bool validateMenuItem(QAction *item);
    virtual QString titleForNewItemMenu() const;
    // Sent after the view was shown by the phone-sync command.
    virtual void willRaise() {}
    // The view's own status text in the window's bottom label.
    virtual void updateBottomLabel();

    // The commands that reach the shown view (answered when supports() says so).
    virtual void newItem() {}
    virtual void deleteSelectedItems() {}
    virtual void printData() {}
    virtual void getInfo() {}

    // Sent by the window controller.
    virtual void applyFilter(const THPredicatePtr &predicate) {}
    virtual void removeFilter() {}
    virtual void removeWindows() {}
    virtual void switchView(int segment) {}
    virtual void prepareView() {}
    virtual void unitPreferencesDidChange() {}
    virtual void autosaveSplitview() {}

    // The dive list.
    // True while work the diver asked for (an order, figures, statistics) runs on the store's
    // workers: the window's own reading ahead waits meanwhile rather than take a processor.
    virtual bool isAwaitingWorkers() const { return false; }
    virtual void prepareStatistics() {}
    virtual void setShouldDisplayProfiles(bool display) {}
    virtual void loadProfile() {}
    virtual void removeGetInfoPanel() {}
    virtual void addDive() {}
    virtual void reloadDives() {}
    virtual void selectView(int index) {}
    virtual void rebuildSiteMenu() {}
    virtual void showAutoMergePanelInteractive(bool interactive) {}
    virtual void addImageToDive() {}
    virtual void runSlideshow() {}

    // The catalogue views.
    virtual void toggleDisabledGear() {}
    virtual void addSite() {}
    virtual void addGear() {}
    virtual void addGroup() {}
    virtual void addCertification() {}
    // Photo sync moved an object's picture: redraw it.
    virtual void refreshThumbnailForObjectWithId(const QString &uuid) {}
    virtual void imageDownloadCompleted(const QString &imageUuid) {}
    virtual void refreshSelectedImage() {}

    // ---- Export jobs started by this view ------------------------------------------------
    // The status line says "Exporting..." and the progress indicator runs.
    void didStartExporting() override;
    // The job's progress text in the status line.
    void updateProgressBar(const QString &text) override;
    // A finished PDF report is shown in the print preview; the indicator stops.
    void loadPrintView(const QString &path) override;

    // Pins subview to the four edges of superview (a layout with no margins, replacing any
    // layout superview had).
    static void addEdgeConstraintsTo(QWidget *superview, QWidget *subview);

protected:
    // Makes the controller's view; the base makes an empty widget.
    virtual QWidget *loadView();

private:
    Kind m_kind = Kind::Dives;
    Operations m_operations;
    QString m_title;
    QPointer<QWidget> m_view;
    THManagedObjectContext *m_managedObjectContext = nullptr;
    THArrayController *m_divesController = nullptr;
    THArrayController *m_diversController = nullptr;
    THArrayController *m_sitesController = nullptr;
    THWindowController *m_windowController = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(THViewController::Operations)

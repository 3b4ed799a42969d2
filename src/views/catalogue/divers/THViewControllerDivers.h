#pragma once

#include "app/THViewController.h"
#include "views/catalogue/kit/THImageView.h"

class QListView;
class QPushButton;
class THArrayController;
class THBlankView;
class THFieldBinder;
class THImageViewDiver;
class THDiversListModel;

// The divers content view: the logbook's divers in a list beside an editor of the selected
// diver's details and photo. A new diver is inserted unsaved and selected; deleting asks nothing
// (undo brings the divers back with their dives, gear and cards). The window's search keeps
// filtering the dive list while this view shows; the divers are never filtered.
class THViewControllerDivers : public THViewController {
    Q_OBJECT
public:
    THViewControllerDivers();
    ~THViewControllerDivers() override;

    QString titleForNewItemMenu() const override;
    void newItem() override { newDiver(); }
    void prepareView() override;
    void updateBottomLabel() override;

    void newDiver();
    void deleteDiver();
    void selectObject(THManagedObject *object);
    QList<THManagedObject *> selectedItems() const;
    // Reads the selected divers' photos again (after photo sync brought a new one).
    void refreshSelectedImage() override;

    THArrayController *divers() const;
    QWidget *editor() const { return m_editor; }
    THImageViewDiver *photoWell() const { return m_photo; }
    QListView *list() const { return m_list; }
    void reloadEditor();

protected:
    QWidget *loadView() override;

private:
    THArrayController *m_own = nullptr;
    THBlankView *m_mainView = nullptr;
    QWidget *m_editor = nullptr;
    QListView *m_list = nullptr;
    THDiversListModel *m_model = nullptr;
    THFieldBinder *m_binder = nullptr;
    THImageViewDiver *m_photo = nullptr;
    int m_contextObserver = 0;
};

// The photo well of the divers editor: the selected divers' photo with its logbook hash.
class THImageViewDiver : public THImageView {
    Q_OBJECT
public:
    explicit THImageViewDiver(THViewControllerDivers *divers, QWidget *parent = nullptr);
    void deleteKeyPressed() override;
    void changeImageWithPasteboard(const QMimeData *pasteboard) override;
    THQuickLookItem previewPanelItemAtIndex(int index) override;

private:
    THViewControllerDivers *m_divers;
};

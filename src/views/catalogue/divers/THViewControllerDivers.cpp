/*
 * Shows the divers in a list beside a form that edits the selected ones and a well with the photo
 * of the first. An array controller, shared or made in loadView, holds the order and the
 * selection. A click in the list writes the selection to the controller, whose signal runs
 * reloadEditor; that sets the list again with its signals blocked, so the round ends there. Adding
 * and deleting run as edit steps and bring the view up to date from a zero timer, after the
 * current event.
 */
#include "THViewControllerDivers.h"

#include "app/THArrayController.h"
#include "app/THWindowController.h"
#include "model/THDiver.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THNotificationCenter.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "views/catalogue/kit/THFieldBinder.h"
#include "views/catalogue/kit/THThumbnailLoader.h"
#include "views/dives/THBlankView.h"
#include "app/THEditStep.h"

#include <QAbstractListModel>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The divers by name, following the divers controller.
class THDiversListModel : public QAbstractListModel {
public:
    explicit THDiversListModel(THArrayController *controller, QObject *parent)
        : QAbstractListModel(parent), m_controller(controller)
    {
        // A reset drops the list's selection without a selectionChanged signal, so the
        // controller's selection is not emptied by it. reloadEditor, which follows the same
        // controller signal, selects the rows again.
        connect(controller, &THArrayController::arrangedObjectsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat list has no children under a valid index. If the controller is gone, m_controller
        // is null and the list is empty.
        return parent.isValid() || !m_controller ? 0 : m_controller->count();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!m_controller || role != Qt::DisplayRole || index.row() >= m_controller->count())
            return {};
        const QString name = static_cast<THDiver *>(m_controller->arrangedObjects().at(index.row()))->displayName();
        // A name that is empty or only blanks would leave an unreadable row, so it gets the text
        // of a new diver.
        return name.trimmed().isEmpty() ? THLocalized(QStringLiteral("New Diver")) : name;
    }
    void refresh()
    {
        // Repaints the rows but, unlike a reset, keeps the selection. An empty list has no first
        // or last index to report.
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    }

private:
    QPointer<THArrayController> m_controller;
};

THViewControllerDivers::THViewControllerDivers()
{
    setTitle(QStringLiteral("Divers"));
}

THViewControllerDivers::~THViewControllerDivers()
{
    // Set only when loadView found a context, hence the check.
    if (m_contextObserver)
        THNotificationCenter::defaultCenter().removeObserver(m_contextObserver);
}

QString THViewControllerDivers::titleForNewItemMenu() const
{
    return THLocalized(QStringLiteral("New Diver"));
}

THArrayController *THViewControllerDivers::divers() const
{
    // The shared controller wins. Without one this is null until loadView has made m_own, which is
    // why selectedItems and others test it.
    return diversController() ? diversController() : m_own;
}

QList<THManagedObject *> THViewControllerDivers::selectedItems() const
{
    return divers() ? divers()->selectedObjects() : QList<THManagedObject *>();
}

QWidget *THViewControllerDivers::loadView()
{
    if (!diversController()) {
        m_own = new THArrayController(THDiver::entityName(), this);
        m_own->setManagedObjectContext(managedObjectContext());
        // Last name first: Anna Berg and Carl Berg come before Ben Cole.
        m_own->setSortDescriptors({THSortDescriptor(THDiverKeys::lastName), THSortDescriptor(THDiverKeys::firstName)});
        m_own->fetch();
    }
    THArrayController *controller = divers();
    m_mainView = new THBlankView;
    auto *layout = new QHBoxLayout(m_mainView);
    auto *left = new QVBoxLayout;
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("diversList"));
    m_model = new THDiversListModel(controller, m_list);
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setMaximumWidth(260);
    left->addWidget(m_list, 1);
    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("+"));
    auto *remove = new QPushButton(QStringLiteral("−"));
    add->setToolTip(THLocalized(QStringLiteral("New Diver")));
    remove->setToolTip(THLocalized(QStringLiteral("Delete")));
    connect(add, &QPushButton::clicked, this, &THViewControllerDivers::newDiver);
    connect(remove, &QPushButton::clicked, this, &THViewControllerDivers::deleteDiver);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    left->addLayout(buttons);
    layout->addLayout(left);

    m_editor = new QWidget;
    m_editor->setObjectName(QStringLiteral("diversEditor"));
    auto *editorLayout = new QHBoxLayout(m_editor);
    auto *column = new QVBoxLayout;
    auto *form = new QFormLayout;
    column->addLayout(form);
    column->addStretch(1);
    editorLayout->addLayout(column, 2);
    // The binder gets functions, not a fixed list, so each call gives the selection and the
    // context of that moment.
    m_binder = new THFieldBinder([this] { return selectedItems(); }, [this] { return managedObjectContext(); }, this);
    struct Field {
        const char *title;
        QString key;
    };
    // The key serves both as the widget's object name and as the attribute it is bound to; another
    // plain text attribute needs only one more entry here.
    for (const Field &f : {Field{"First Name", THDiverKeys::firstName}, Field{"Last Name", THDiverKeys::lastName},
                           Field{"Street", THDiverKeys::addressStreet}, Field{"City", THDiverKeys::addressCity},
                           Field{"State", THDiverKeys::addressState}, Field{"Postcode", THDiverKeys::addressPostcode},
                           Field{"Country", THDiverKeys::addressCountry}, Field{"Email", THDiverKeys::emailAddress},
                           Field{"Phone", THDiverKeys::phone}, Field{"Mobile", THDiverKeys::mobile},
                           Field{"Web Site", THDiverKeys::url}, Field{"Blood Type", THDiverKeys::bloodType}}) {
        auto *edit = new QLineEdit;
        edit->setObjectName(f.key);
        m_binder->bind(edit, f.key);
        form->addRow(THLocalized(QString::fromLatin1(f.title)), edit);
    }
    auto *birth = new QDateEdit;
    birth->setCalendarPopup(true);
    birth->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    birth->setMinimumDate(QDate(1900, 1, 1));
    m_binder->bind(birth, THDiverKeys::birthdate);
    form->addRow(THLocalized(QStringLiteral("Birthday")), birth);
    auto *emergency = new QPlainTextEdit;
    emergency->setMaximumHeight(80);
    m_binder->bind(emergency, THDiverKeys::emergencyContact);
    form->addRow(THLocalized(QStringLiteral("Emergency Contact")), emergency);
    m_photo = new THImageViewDiver(this);
    m_photo->setMinimumSize(200, 200);
    auto *side = new QVBoxLayout;
    side->addWidget(m_photo);
    side->addStretch(1);
    editorLayout->addLayout(side, 1);
    layout->addWidget(m_editor, 1);

    // The list's selection is the divers controller's.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        QList<int> rows;
        for (const QModelIndex &index : m_list->selectionModel()->selectedRows())
            rows << index.row();
        // selectedRows need not come in row order: picking row 4 and then row 1 may give 4, 1.
        // Sorting makes the comparison with the controller's indexes meaningful, and equal lists
        // are not set again.
        std::sort(rows.begin(), rows.end());
        if (rows != divers()->selectionIndexes())
            divers()->setSelectionIndexes(rows);
    });
    connect(controller, &THArrayController::selectionChanged, this, &THViewControllerDivers::reloadEditor);
    // Has to be connected after the model is created: slots run in the order of connection, so the
    // model's reset comes first and reloadEditor then restores the selection that the reset
    // dropped.
    connect(controller, &THArrayController::arrangedObjectsChanged, this, &THViewControllerDivers::reloadEditor);
    // Repaints the names after a change to the context's objects, so an edited name shows in the
    // list. The guarded pointer covers a call that comes when this controller is gone.
    if (THManagedObjectContext *context = managedObjectContext())
        m_contextObserver = THNotificationCenter::defaultCenter().addObserver(
            THManagedObjectContextObjectsDidChangeNotification,
            [self = QPointer<THViewControllerDivers>(this)](const THNotification &) {
                if (self && self->m_model)
                    self->m_model->refresh();
            },
            context);
    // A shared controller may come with a selection already, which is kept.
    if (controller->count() > 0 && controller->selectionIndexes().isEmpty())
        controller->setSelectionIndex(0);
    // Called directly, because with a selection made earlier neither signal need have fired since
    // the connections above.
    reloadEditor();
    return m_mainView;
}

void THViewControllerDivers::reloadEditor()
{
    // The controls do not exist before loadView.
    if (!m_editor)
        return;
    QItemSelection selection;
    for (int row : divers()->selectionIndexes())
        selection.select(m_model->index(row), m_model->index(row));
    {
        // Without the blocker, ClearAndSelect would report the change to the handler in loadView,
        // which writes the list's selection back to the controller.
        const QSignalBlocker block(m_list->selectionModel());
        m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    // The view did not hear of the new selection while the signals were blocked, so it is told to
    // repaint.
    m_list->viewport()->update();
    m_binder->reload();
    const QList<THManagedObject *> selected = selectedItems();
    m_editor->setEnabled(!selected.isEmpty());
    // The form works on the whole selection, but the well can show one photo: that of the first
    // selected diver.
    auto *diver = selected.isEmpty() ? nullptr : static_cast<THDiver *>(selected.first());
    const QString photo = diver ? diver->valueForKey(THDiverKeys::photoFullPath).toString() : QString();
    m_photo->setImageFromFile(photo);
}

void THViewControllerDivers::prepareView()
{
    view();
    for (THManagedObject *diver : selectedItems())
        diver->valueForKey(THDiverKeys::diveCount); // counts are read afresh, never cached
    updateBottomLabel();
}

void THViewControllerDivers::updateBottomLabel()
{
    THWindowController *wc = windowController();
    // Leaves the status bar alone while another view is showing, so that its text is not
    // overwritten.
    if (!wc || !wc->isVisibleController(this) || !divers())
        return;
    const int n = divers()->count();
    // One diver has a text of its own; any other number, 0 included, is put into the general text.
    wc->updateStatusBarLabelWithString(n == 1 ? THLocalized(QStringLiteral("DiverStatsOne"))
                                              : THLocalized(QStringLiteral("DiverStats")).arg(n));
}

void THViewControllerDivers::newDiver()
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // Comes before divers() is used below: without a shared controller, m_own exists only once
    // loadView has run.
    view();
    THEditStep step(context, THLocalized(QStringLiteral("New Diver")));
    THManagedObject *diver = context->insertNewObjectForEntityForName(THDiver::entityName());
    // A refused insert gives the step up (the diver is told why).
    if (!step.end() || !diver)
        return;
    // Arranges the divers again so that the new one has a row, which selectObject needs in order
    // to find it.
    divers()->rearrangeObjects();
    // The diver is held as a plain pointer. selectObject first looks it up among the arranged
    // objects and does nothing when it is no longer there.
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerDivers>(this), diver] {
        if (!self)
            return;
        self->prepareView();
        self->selectObject(diver);
    });
}

void THViewControllerDivers::selectObject(THManagedObject *object)
{
    // An object that is not arranged is ignored and the present selection stays.
    if (divers() && object && divers()->indexOfArrangedObject(object) >= 0)
        divers()->setSelectedObjects({object});
}

void THViewControllerDivers::deleteDiver()
{
    THManagedObjectContext *context = managedObjectContext();
    // A copy of the selection, so the loop is not disturbed if the controller's selection changes
    // while divers are deleted.
    const QList<THManagedObject *> selected = selectedItems();
    if (context && !selected.isEmpty()) {
        // Deleted all or none: a deletion the store refuses (what it needs could not be read)
        // gives the step up, and the diver is told why.
        THEditStep step(context, THLocalized(QStringLiteral("Delete")));
        for (THManagedObject *diver : selected) {
            context->deleteObject(diver);
            if (step.abandonIfRefused())
                break;
        }
        if (step.end() && context->undoManager())
            context->processPendingChanges();
    }
    // Runs also when nothing was deleted or the step was given up.
    QTimer::singleShot(0, this, [self = QPointer<THViewControllerDivers>(this)] {
        if (self)
            self->prepareView();
    });
}

void THViewControllerDivers::refreshSelectedImage()
{
    // The well's reader keeps the answer for a missing file too: forget it, or a photo that
    // has just arrived stays blank.
    for (THManagedObject *diver : selectedItems()) {
        const QString photo = diver->valueForKey(THDiverKeys::photoFullPath).toString();
        if (!photo.isEmpty())
            THThumbnailLoader::shared().forgetPath(photo);
    }
    // Has to follow the loop: the photo is read again only once the old answer has been forgotten.
    reloadEditor();
}

// ---- Photo well ---------------------------------------------------------------------------------

THImageViewDiver::THImageViewDiver(THViewControllerDivers *divers, QWidget *parent)
    : THImageView(parent), m_divers(divers)
{
}

void THImageViewDiver::deleteKeyPressed()
{
    if (!m_divers)
        return;
    // The picture is taken off every selected diver, although the well shows only the first one's.
    removePicture(m_divers->selectedItems(), THDiverKeys::photo, THUtilities::personalImageFolder());
    setImage({});
}

void THImageViewDiver::changeImageWithPasteboard(const QMimeData *pasteboard)
{
    // Like deletion, this hands over the whole selection, not just the diver whose photo is shown.
    if (m_divers)
        storePicture(m_divers->selectedItems(), THDiverKeys::photo, THUtilities::personalImageFolder(), pasteboard,
                     THDiverKeys::photoHash);
}

// The index is not used, as there is at most one picture: that of the first selected diver.
THQuickLookItem THImageViewDiver::previewPanelItemAtIndex(int)
{
    const QList<THManagedObject *> selected = m_divers ? m_divers->selectedItems() : QList<THManagedObject *>();
    auto *diver = selected.isEmpty() ? nullptr : static_cast<THDiver *>(selected.first());
    const QString path = diver ? diver->valueForKey(THDiverKeys::photoFullPath).toString() : QString();
    // The path is also empty when no diver is selected, so diver is not null below.
    if (path.isEmpty())
        return {};
    setPreviewItem(THQuickLookItem(QUrl::fromLocalFile(path), diver->displayName()));
    return previewItem();
}

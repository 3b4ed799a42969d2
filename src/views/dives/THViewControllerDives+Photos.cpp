// The photos of the dive list: adding photo files to the selected dives (copied into each dive's
// photo folder off the GUI thread, marked on the profile when taken during the dive), the photo
// mode's cover flow in place of the profile, deleting photos, the slideshow and the popup that
// identifies the critters on a photo.

#include "THViewControllerDives.h"

#include "app/THArrayController.h"
#include "app/THDiveListPhotos.h"
#include "app/THWindowController.h"
#include "model/THCritter.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "model/THUtilities+Factories.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Edits.h"
#include "util/THUtilities+Interface.h"
#include "views/catalogue/kit/THCatalogueFiles.h"
#include "views/catalogue/photos/THImageFlowPlaceholder.h"
#include "views/catalogue/photos/THImageFlowView.h"
#include "views/inspector/THInspectorCompletion.h"
#include "views/inspector/THViewControllerInspector.h"
#include "views/photos/THDivePhotoFiles.h"
#include "views/photos/THIdentifyCritters.h"
#include "views/photos/THPhotoCopyJob.h"
#include "views/profile/THGraphView.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "views/photos/THSlideshow.h"

namespace {

// The popup frame of the identify panel: tells the dive list when it closes, however it closes.
class THCrittersPopover : public QFrame {
public:
    // Has no parent widget, so its owner must delete it if it is still open. WA_DeleteOnClose
    // turns each way of closing it into a destruction, which makes the destructor the one place to
    // report from.
    explicit THCrittersPopover(std::function<void()> closed) : QFrame(nullptr, Qt::Popup), m_closed(std::move(closed))
    {
        setObjectName(QStringLiteral("crittersPopover"));
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameShape(QFrame::StyledPanel);
    }
    // The callback runs while the child widgets still exist; the QWidget base destroys them
    // afterwards.
    ~THCrittersPopover() override
    {
        if (m_closed)
            m_closed();
    }
    // The owner goes first: no message back.
    void forget() { m_closed = nullptr; }

private:
    std::function<void()> m_closed;
};

// Delete and Backspace in the cover flow remove the chosen photo.
class THFlowDeleteKeys : public QObject {
public:
    THFlowDeleteKeys(std::function<void()> remove, QObject *parent) : QObject(parent), m_remove(std::move(remove)) {}
    // Returning true swallows the key, so the cover flow does not handle it as well. All other
    // events pass through untouched.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
                m_remove();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_remove;
};

// File types offered in the open dialog, in lower case. Duplicates are removed last, so "PNG" and
// "png" become one entry and "pdf" is listed once even if an image plugin already reports it.
QStringList imageExtensions()
{
    QStringList types;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        types.append(QString::fromLatin1(format).toLower());
    types.append(QStringLiteral("pdf"));
    types.removeDuplicates();
    return types;
}

}

// State that the photo methods share between calls: the widgets of the photo page, the queue and
// the running copy job, and the open slideshow and popup. It is also the delegate of the cover
// flow and of the identify panel, and hands their messages on to the dive list.
struct THDivesPhotoParts : public THImageFlowViewDelegate, public THIdentifyCrittersDelegate {
    THViewControllerDives *list = nullptr;
    QWidget *page = nullptr;
    THImageFlowView *flow = nullptr;
    QPushButton *addButton = nullptr;
    QPushButton *slideshowButton = nullptr;

    // Files waiting to be added (with markers or not), started together on the next turn of the
    // event loop so that one drop or one choice is one job and one undo step.
    struct Pending {
        QString path;
        bool markers = true;
    };
    // Emptied in one go by startAddingPhotos(). Files that arrive while a job runs wait here until
    // filePhotoResults() starts the next one.
    QList<Pending> pending;
    // True between the first queued file and the timer's turn; files queued meanwhile only join
    // the list.
    bool startScheduled = false;
    // Set while a copy job runs, which keeps a second one from starting.
    std::unique_ptr<THPhotoCopyJob> job;
    // A task's dive number is a position in this list. IDs are kept instead of pointers because a
    // dive can be deleted while its photos are being copied.
    QList<THManagedObjectID> jobDives;
    // Collected both while the tasks are set up and when the results come in, then shown in a
    // single alert.
    QStringList failures;
    // The dialog is a child of the view and may be destroyed with it, hence the guarded pointer.
    QPointer<QProgressDialog> progress;

    QPointer<THSlideshow> slideshow;
    QPointer<THCrittersPopover> popover;
    // A plain pointer to the popup's content, valid only while popover is set.
    QWidget *crittersController = nullptr;
    THViewControllerDives::FileOpener opener;

    // The popup's callback is dropped before the popup is deleted; otherwise its destructor would
    // call popoverDidClose() on a list whose photo state is being torn down. The slideshow is
    // deleted too, so that it does not outlive this state.
    ~THDivesPhotoParts() override
    {
        if (popover) {
            popover->forget();
            delete popover.data();
        }
        if (slideshow)
            delete slideshow.data();
    }

    bool imageFlowRightClickedIndex(THImageFlowView *, int index) override
    {
        list->imageFlowRightClickedIndex(index);
        return true;
    }
    void critterPickerShouldCreateCritter(const QString &name) override
    {
        list->critterPickerShouldCreateCritter(name);
    }
    void critterPickerDidUpdateImage() override { list->critterPickerDidUpdateImage(); }
};

// Creates the shared state on first use. Methods that only ask about it test m_photoParts instead,
// so a question does not create it.
THDivesPhotoParts &THViewControllerDives::photoParts()
{
    if (!m_photoParts) {
        m_photoParts = std::make_shared<THDivesPhotoParts>();
        m_photoParts->list = this;
    }
    return *m_photoParts;
}

// The operations capture nothing and get the dive list as an argument, so they do not depend on
// the life of the controller that registered them. A controller of another type is ignored.
void THViewControllerDives::registerPhotoOperations()
{
    THDiveListPhotos::Operations operations;
    operations.addImagesWithPath = [](THViewController *diveList, const QString &path, bool recursive) {
        if (auto *dives = dynamic_cast<THViewControllerDives *>(diveList))
            dives->addImagesWithPath(path, recursive);
    };
    operations.addTemporaryImageToSelectedDives = [](THViewController *diveList, const QString &path) {
        if (auto *dives = dynamic_cast<THViewControllerDives *>(diveList))
            dives->addTemporaryImageToSelectedDives(path);
    };
    operations.updateDatasource = [](THViewController *diveList) {
        if (auto *dives = dynamic_cast<THViewControllerDives *>(diveList))
            dives->updateDatasource();
    };
    THDiveListPhotos::registerOperations(std::move(operations));
}

// ---- Photo mode ------------------------------------------------------------------------------

QWidget *THViewControllerDives::makePhotosPage()
{
    THDivesPhotoParts &parts = photoParts();
    parts.page = new QWidget;
    parts.page->setObjectName(QStringLiteral("photosPage"));
    auto *layout = new QVBoxLayout(parts.page);
    layout->setContentsMargins(0, 0, 0, 4);
    parts.flow = new THImageFlowView;
    parts.flow->setObjectName(QStringLiteral("coverFlowView"));
    parts.flow->setDelegate(&parts);
    // The filter is a child of the flow and goes with it. The selected index needs no check here,
    // as deletePhotosAtIndexes() drops positions without a photo.
    parts.flow->installEventFilter(new THFlowDeleteKeys(
        [this] {
            if (m_photoParts && m_photoParts->flow)
                deletePhotosAtIndexes({m_photoParts->flow->selectedIndex()});
        },
        parts.flow));
    connect(parts.flow, &THImageFlowView::itemActivated, this,
            [this](int index) { imageFlowCellWasDoubleClickedAtIndex(index); });
    layout->addWidget(parts.flow, 1);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 0, 8, 0);
    parts.addButton = new QPushButton(THLocalized(QStringLiteral("PhotosAdd")));
    parts.addButton->setObjectName(QStringLiteral("addPhotosButton"));
    parts.slideshowButton = new QPushButton(THLocalized(QStringLiteral("PhotosSlideshow")));
    parts.slideshowButton->setObjectName(QStringLiteral("slideshowButton"));
    connect(parts.addButton, &QPushButton::clicked, this, [this] { addImageToDive(); });
    connect(parts.slideshowButton, &QPushButton::clicked, this, [this] { runSlideshow(); });
    bar->addStretch(1);
    bar->addWidget(parts.addButton);
    bar->addWidget(parts.slideshowButton);
    layout->addLayout(bar);
    // Comes last because it fills the flow and also sets the state of the slideshow button, so
    // both must exist by now.
    reloadCoverFlow();
    return parts.page;
}

THImageFlowView *THViewControllerDives::coverFlowView() const
{
    return m_photoParts ? m_photoParts->flow : nullptr;
}

bool THViewControllerDives::isShowingPhotoMode() const
{
    // The page may exist without being shown, so it has to be the current lower view as well.
    return m_photoParts && m_photoParts->page && lowerView() == m_photoParts->page;
}

int THViewControllerDives::numberOfItemsInImageFlow() const
{
    // Without photos there is still one item, the placeholder: 0 photos give 1 item, 3 photos give
    // 3.
    return qMax(1, int(m_currentImages.size()));
}

THImageFlowItem THViewControllerDives::imageFlowItemAtIndex(int index) const
{
    // The placeholder stands in only for an empty list. An entry that is not a THDiveImage becomes
    // an empty item, which keeps the flow's positions equal to those in m_currentImages.
    if (m_currentImages.isEmpty())
        return THImageFlowPlaceholder().item();
    auto *image = dynamic_cast<THDiveImage *>(m_currentImages.value(index));
    return image ? THImageFlowItem::fromDiveImage(image) : THImageFlowItem();
}

void THViewControllerDives::reloadCoverFlow()
{
    THImageFlowView *flow = coverFlowView();
    if (!flow)
        return;
    // Read before the items are replaced and put back afterwards, limited to the new length. If
    // the last of five photos (index 4) was selected and one is deleted, four items remain and
    // index 3 is selected.
    const int selected = flow->selectedIndex();
    QList<THImageFlowItem> items;
    for (int i = 0; i < numberOfItemsInImageFlow(); ++i)
        items.append(imageFlowItemAtIndex(i));
    flow->setItems(items);
    if (selected > 0)
        flow->setSelectedIndex(qMin(selected, int(items.size()) - 1));
    if (m_photoParts->slideshowButton)
        m_photoParts->slideshowButton->setEnabled(!m_currentImages.isEmpty());
}

// Brings everything that shows photos up to date. The order matters: the cover flow is built from
// m_currentImages, so the images are refreshed before it is reloaded.
void THViewControllerDives::updateDatasource()
{
    refreshImages();
    reloadCoverFlow();
    // New or removed photo markers show on the profile.
    refreshCurrentSamples();
    checkEvents();
    if (m_graphView)
        m_graphView->update();
}

void THViewControllerDives::setFileOpener(FileOpener opener)
{
    photoParts().opener = std::move(opener);
}

void THViewControllerDives::imageFlowCellWasDoubleClickedAtIndex(int index)
{
    // With only the placeholder showing the list is empty, value() gives null and the double-click
    // does nothing.
    auto *image = dynamic_cast<THDiveImage *>(m_currentImages.value(index));
    if (!image)
        return;
    // Only the photo's own file inside its dive's folder is opened.
    const QString folder = image->dive() ? THUtilities::diveImageFolderForDive(image->dive()) : QString();
    // A photo without a dive, or a dive without a folder, has no place to confine the file to, so
    // nothing is opened.
    if (folder.isEmpty())
        return;
    THCatalogueFiles::openConfinedFile(image->fullPath(), folder, photoParts().opener);
}

void THViewControllerDives::imageFlowRightClickedIndex(int index)
{
    auto *image = dynamic_cast<THDiveImage *>(m_currentImages.value(index));
    if (!image)
        return;
    showIdentifyControllerWithImages({image});
}

// ---- Adding photos ---------------------------------------------------------------------------

void THViewControllerDives::addImageToDive()
{
    if (!THUtilities::interfaceHost())
        return;
    const QStringList paths = THUtilities::getFilenamesWithTitle(THLocalized(QStringLiteral("PhotosAddTitle")),
                                                                 THLocalized(QStringLiteral("PhotosAddMessage")),
                                                                 QString(), imageExtensions());
    if (!paths.isEmpty())
        addImagesWithPaths(paths);
}

void THViewControllerDives::addImagesWithPaths(const QStringList &paths)
{
    // A folder among the chosen paths adds the images directly inside it, not those in its
    // subfolders.
    for (const QString &path : paths)
        addImagesWithPath(path, false);
    // Refreshes at once, but the new photos are only queued at this point; filePhotoResults()
    // refreshes again when they are in.
    updateDatasource();
}

// Recursive goes down one level only, because the nested calls pass false. For a folder holding
// a.jpg, B/b.jpg and B/C/c.jpg, true adds a.jpg and b.jpg, while false adds a.jpg alone. Entries
// are taken in name order, hidden ones included.
void THViewControllerDives::addImagesWithPath(const QString &path, bool recursive)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (recursive)
                addImagesWithPath(entry.filePath(), false);
            else if (entry.isFile() && THUtilities::isImage(entry.filePath()))
                addAnImageWithPath(entry.filePath());
        }
        return;
    }
    // Missing paths and files that are not images are passed over without a message.
    if (info.isFile() && THUtilities::isImage(path))
        addAnImageWithPath(path);
}

void THViewControllerDives::addAnImageWithPath(const QString &path)
{
    queuePhoto(path, true);
}

void THViewControllerDives::addTemporaryImageToSelectedDives(const QString &path)
{
    // Without markers the task does not ask for the date the photo was taken, which the profile
    // marker depends on.
    queuePhoto(path, false);
}

// The zero timer fires once control is back in the event loop, so all files of one drop are in the
// list by then. It is tied to this controller and does not fire after its destruction.
void THViewControllerDives::queuePhoto(const QString &path, bool markers)
{
    THDivesPhotoParts &parts = photoParts();
    parts.pending.append({path, markers});
    if (parts.startScheduled)
        return;
    parts.startScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the start, so that files queued from here on schedule a turn of their
        // own.
        photoParts().startScheduled = false;
        startAddingPhotos();
    });
}

bool THViewControllerDives::isAddingPhotos() const
{
    return m_photoParts && (m_photoParts->job || !m_photoParts->pending.isEmpty());
}

// Only asks the job to stop. Its finished signal still delivers the copies made so far, and
// filePhotoResults() files them as usual. Files waiting in the queue are not dropped.
void THViewControllerDives::cancelAddingPhotos()
{
    if (m_photoParts && m_photoParts->job)
        m_photoParts->job->cancel();
}

// Turns the queue into copy tasks, one for each pair of dive and file: two selected dives and
// three files make six tasks, so each dive gets its own copy. While a job runs it returns at once
// and leaves the queue for later.
void THViewControllerDives::startAddingPhotos()
{
    THDivesPhotoParts &parts = photoParts();
    if (parts.job || parts.pending.isEmpty())
        return;
    // Emptied before the selection is looked at, so files queued with no dive selected are dropped
    // and do not turn up on a dive selected later.
    const QList<THDivesPhotoParts::Pending> pending = std::exchange(parts.pending, {});
    THArrayController *dives = divesController();
    // The selection counts as it is now, when the job starts, not as it was when the files were
    // queued.
    const QList<THManagedObject *> selected = dives ? dives->selectedObjects() : QList<THManagedObject *>();
    if (selected.isEmpty())
        return;
    QList<THPhotoCopyJob::Task> tasks;
    parts.jobDives.clear();
    parts.failures.clear();
    for (THManagedObject *object : selected) {
        auto *dive = dynamic_cast<THDive *>(object);
        if (!dive)
            continue;
        THError error;
        const QString folder = THUtilities::diveImageFolderForDive(dive, &error);
        // Taken before the dive's ID is appended, so it is the position that ID gets: 0 for the
        // first dive. Objects that are not dives are skipped above and use up no number.
        const int index = int(parts.jobDives.size());
        parts.jobDives.append(dive->objectID());
        for (const THDivesPhotoParts::Pending &photo : pending) {
            const QString file = QFileInfo(photo.path).fileName();
            // A dive without a usable folder fails once for each file, while the other dives go
            // on.
            if (folder.isEmpty()) {
                parts.failures.append(QStringLiteral("%1: %2").arg(file, error.message));
                continue;
            }
            THPhotoCopyJob::Task task;
            task.source = photo.path;
            task.folder = folder;
            // Each task has its own ID, from which the copy's name is made. The same ID and name
            // later go into the photo's record, which ties the record to its file.
            task.imageUuid = THUtilities::generateUniqueID();
            task.name = THDivePhotoFiles::copyName(task.imageUuid, photo.path);
            task.dive = index;
            task.readDate = photo.markers;
            if (task.name.isEmpty()) {
                parts.failures.append(
                    QStringLiteral("%1: %2").arg(file, THLocalized(QStringLiteral("PhotosUnsafeExtension"))));
                continue;
            }
            tasks.append(task);
        }
    }
    // Nothing to copy, but there may be failures to show, so the normal ending runs with an empty
    // result list.
    if (tasks.isEmpty()) {
        filePhotoResults({}, false);
        return;
    }
    // The job is fully connected before start() at the end, so none of its signals can be missed.
    parts.job = std::make_unique<THPhotoCopyJob>(tasks);
    connect(
        parts.job.get(), &THPhotoCopyJob::finished, this,
        [this](const QList<THPhotoCopyJob::Result> &results, bool cancelled) { filePhotoResults(results, cancelled); });
    // A progress window for longer jobs (shown after a moment); its Cancel stops after the file
    // in hand.
    auto *progress = new QProgressDialog(THLocalized(QStringLiteral("PhotosCopying")),
                                         THLocalized(QStringLiteral("Cancel")), 0, int(tasks.size()), view());
    progress->setObjectName(QStringLiteral("photosProgress"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(500);
    // Without these two the dialog would reset and hide itself on reaching its maximum. It is to
    // stay until filePhotoResults() closes it.
    progress->setAutoReset(false);
    progress->setAutoClose(false);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, [this] { cancelAddingPhotos(); });
    // Values that arrive after Cancel are ignored, since setting one could bring the dialog up
    // again.
    connect(parts.job.get(), &THPhotoCopyJob::progress, progress, [progress](int done, int) {
        if (!progress->wasCanceled())
            progress->setValue(done);
    });
    parts.progress = progress;
    parts.job->start();
}

// The finished copies become photos of their dives (one undo step); failures are reported.
void THViewControllerDives::filePhotoResults(const QList<THPhotoCopyJob::Result> &results, bool cancelled)
{
    THDivesPhotoParts &parts = photoParts();
    // Usually called from the job's own finished signal, so the job must not be deleted on the
    // spot. Releasing it first also matters for the next lines: closing a QProgressDialog emits
    // canceled, and cancelAddingPhotos() then finds no job to cancel.
    if (parts.job)
        parts.job.release()->deleteLater();
    if (parts.progress) {
        parts.progress->close();
        parts.progress->deleteLater();
    }
    THManagedObjectContext *context = managedObjectContext();
    struct Filed {
        THDive *dive;
        THPhotoCopyJob::Result result;
    };
    QList<Filed> filed;
    for (const THPhotoCopyJob::Result &result : results) {
        const QString file = QFileInfo(result.task.source).fileName();
        // An empty copy path marks a file that was not copied; the job's reason goes into the
        // common alert.
        if (result.copy.isEmpty()) {
            parts.failures.append(QStringLiteral("%1: %2").arg(file, result.error));
            continue;
        }
        // The dive is looked up afresh by its ID, as it may have been deleted during the copying.
        auto *dive = context
                         ? dynamic_cast<THDive *>(context->existingObjectWithID(parts.jobDives.value(result.task.dive)))
                         : nullptr;
        if (!dive) {
            // The dive went while its photo was copied: the copy goes too.
            QFile::remove(result.copy);
            continue;
        }
        filed.append({dive, result});
    }
    if (!filed.isEmpty()) {
        // The step stays open through its save: a save that fails takes back the photos alone,
        // recording nothing, and leaves whatever else is unsaved (a long command's parts, other
        // edits) for the next save.
        THUndoManager *undo = context ? context->undoManager() : nullptr;
        // Earlier edits are processed before the group opens, so that they do not become part of
        // the photo step.
        if (undo) {
            context->processPendingChanges();
            undo->beginUndoGrouping();
        }
        const bool added = THInspectorCompletion::undoStep(context, QStringLiteral("Add Photos"), [&] {
            for (const Filed &f : std::as_const(filed)) {
                THDiveImage *image = THDivePhotoFiles::insertDiveImage(f.dive, f.result.task.imageUuid,
                                                                       f.result.task.name, f.result.task.source);
                if (!image && !context->insertRefusal().isNull())
                    return; // the logbook takes no new photos: the whole step is given up
                // The photo itself is already added at this point; without a known time for it or
                // for the dive, only the marker is left out.
                if (!image || !f.result.taken || !f.dive->date().isValid())
                    continue;
                // Marked only when taken during the dive: from its start to the last whole second.
                const qint64 offset = f.dive->date().secsTo(*f.result.taken);
                // For a dive that starts at 10:00:00 and lasts 1800 seconds, a photo from 10:15:00
                // is marked at 900 and one from 10:30:00 at 1800. One from 10:30:01 (1801) or
                // 09:59:59 (-1) gets no marker.
                const qint64 duration = f.dive->valueForKey(THDiveKeys::totalDuration).toLongLong();
                if (offset >= 0 && offset <= duration)
                    addImage(image, f.result.task.name, f.dive->objectID(), double(offset));
            }
        });
        // The copies stay only with photos the logbook has saved: a logbook that cannot save
        // them (damaged, read-only, its disk full) would never refer to them.
        THError notSaved;
        // The save comes before the group is ended, so takeBackEdit() meets a group that is still
        // open. The group is ended here only when no save has failed.
        if (added && context && !context->save(&notSaved)) {
            THLog(QStringLiteral("[VCD] The added photos could not be saved: %1").arg(notSaved.toString()));
            THUtilities::takeBackEdit(context, true);
            parts.failures.append(THLocalized(QStringLiteral("PhotosNotSaved")).arg(notSaved.localizedDescription()));
        } else if (undo) {
            undo->endUndoGrouping();
        }
        // Without saved records nothing refers to the copies, so they are deleted from the photo
        // folders.
        if (!added || !notSaved.isNull())
            for (const Filed &f : std::as_const(filed))
                QFile::remove(f.result.copy);
    }
    // Cancelling is logged but is no failure: the photos copied before it have been filed above.
    if (cancelled)
        THLog(QStringLiteral("[VCD] Adding photos cancelled after %1 files").arg(results.size()));
    if (!parts.failures.isEmpty()) {
        // Moved out before the alert, because events can be handled while it is open, and a job
        // started then clears the shared list.
        const QStringList failures = std::exchange(parts.failures, {});
        THLog(QStringLiteral("[VCD] Photos not added: %1").arg(failures.join(QStringLiteral("; "))));
        THUtilities::showModalAlertWithTitle(THLocalized(QStringLiteral("PhotosNotAdded")),
                                             failures.join(QLatin1Char('\n')));
    }
    updateDatasource();
    // Sent after the refresh, so that receivers find the list already up to date.
    Q_EMIT photosAdded();
    // Files dropped while this job ran go next.
    if (!parts.pending.isEmpty())
        startAddingPhotos();
}

// Adds one photo directly, without the queue, the job or an undo step of its own, and sets no
// marker. It does not save either; that is left to the caller, who gets both the record and the
// path of the copy.
std::optional<THViewControllerDives::AddedImage> THViewControllerDives::addDiveImageWithPath(const QString &path,
                                                                                             THManagedObject *object)
{
    auto *dive = dynamic_cast<THDive *>(object);
    if (!dive)
        return std::nullopt;
    THError error;
    const QString folder = THUtilities::diveImageFolderForDive(dive, &error);
    const QString uuid = THUtilities::generateUniqueID();
    const QString name = THDivePhotoFiles::copyName(uuid, path);
    QString reason = error.message;
    // The copy is tried only with both a folder and a name. If the folder is missing, the reason
    // logged below is the one from looking it up.
    const QString copy =
        folder.isEmpty() || name.isEmpty() ? QString() : THDivePhotoFiles::copyIntoFolder(path, folder, name, &reason);
    if (copy.isEmpty()) {
        THLog(QStringLiteral("[VCD] Error copying %1: %2").arg(path, reason));
        return std::nullopt;
    }
    THDiveImage *image = THDivePhotoFiles::insertDiveImage(dive, uuid, name, path);
    if (!image) {
        // No record was made, so the file just copied is removed again.
        QFile::remove(copy);
        return std::nullopt;
    }
    return AddedImage{image, copy};
}

// The offset is in seconds from the start of the dive, as worked out in filePhotoResults().
// Without a context or a matching dive nothing is marked.
void THViewControllerDives::addImage(THManagedObject *image, const QString &, const THManagedObjectID &diveID,
                                     const QVariant &offset)
{
    THManagedObjectContext *context = managedObjectContext();
    auto *dive = context ? dynamic_cast<THDive *>(context->objectWithID(diveID)) : nullptr;
    if (dive)
        THDivePhotoFiles::insertMarker(dive, dynamic_cast<THDiveImage *>(image), offset.toDouble());
}

// ---- Deleting --------------------------------------------------------------------------------

void THViewControllerDives::deletePhotosAtIndexes(const QList<int> &indexes)
{
    // Positions become objects first, since they would shift once photos are removed. Repeated
    // positions and ones out of range fall away: 2, 2 and 9 in a list of five photos yield one
    // photo.
    QList<THManagedObject *> images;
    for (int index : indexes)
        if (THManagedObject *image = m_currentImages.value(index, nullptr); image && !images.contains(image))
            images.append(image);
    // The placeholder (no photos) is not removed; the save removes the files for good: ask first.
    if (images.isEmpty() || !THUtilities::confirmDelete())
        return;
    // Taken out of the current list before the deletion, so that it holds no deleted photo in the
    // meantime.
    for (THManagedObject *image : std::as_const(images))
        m_currentImages.removeAll(image);
    deleteImages(images);
}

void THViewControllerDives::deleteImages(const QList<THManagedObject *> &images)
{
    THManagedObjectContext *context = managedObjectContext();
    if (!context || images.isEmpty())
        return;
    // All or none: a deletion the store refuses is taken back whole (the diver is told why).
    const bool deleted = THInspectorCompletion::undoStep(context, QStringLiteral("Delete Photos"), [&] {
        for (THManagedObject *image : images)
            context->deleteObject(image);
    });
    THError error;
    // Saved only if the whole step went through. The refresh after it runs in either case, so the
    // flow shows what is there after a refusal too.
    if (deleted && !context->save(&error) && windowController())
        windowController()->showError(THLocalized(QStringLiteral("PhotosDeleteNotSaved")).arg(error.toString()));
    updateDatasource();
}

// ---- Slideshow -------------------------------------------------------------------------------

int THViewControllerDives::numberOfSlideshowItems() const
{
    // The true number, without the placeholder that numberOfItemsInImageFlow() counts, so it can
    // be 0.
    return int(m_currentImages.size());
}

QString THViewControllerDives::slideshowItemAtIndex(int index) const
{
    auto *image = dynamic_cast<THDiveImage *>(m_currentImages.value(index));
    return image ? image->fullPath() : QString();
}

void THViewControllerDives::runSlideshow()
{
    THDivesPhotoParts &parts = photoParts();
    // Needs at least one photo, and does not open a second slideshow while one is running.
    if (m_currentImages.isEmpty() || parts.slideshow)
        return;
    // The paths are gathered once at the start, in the order of the cover flow.
    QStringList paths;
    for (int i = 0; i < numberOfSlideshowItems(); ++i)
        paths.append(slideshowItemAtIndex(i));
    auto *show = new THSlideshow(paths, view() ? view()->window() : nullptr);
    parts.slideshow = show;
    // Tied to the window's destruction, so the state is cleared whichever way the slideshow ends.
    connect(show, &QObject::destroyed, this, [this] { slideshowDidStop(); });
    show->showFullScreen();
    show->activateWindow();
}

void THViewControllerDives::slideshowDidStop()
{
    if (m_photoParts)
        m_photoParts->slideshow.clear();
}

THSlideshow *THViewControllerDives::slideshow() const
{
    return m_photoParts ? m_photoParts->slideshow.data() : nullptr;
}

// ---- Identifying critters ----------------------------------------------------------------------

void THViewControllerDives::showIdentifyControllerWithImages(const QList<THDiveImage *> &images)
{
    const THIdentifyCritters::Maker &maker = THIdentifyCritters::maker();
    THDivesPhotoParts &parts = photoParts();
    // Does nothing without photos, without a registered maker for the panel, or while a popup is
    // already open.
    if (images.isEmpty() || !maker || parts.popover)
        return;
    // The shared state is passed as the delegate; it forwards the panel's messages to this
    // controller.
    QWidget *content = maker(images, managedObjectContext(), &parts);
    if (!content)
        return;
    auto *popover = new THCrittersPopover([this] { popoverDidClose(); });
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(4, 4, 4, 4);
    // The layout makes the content a child of the popup, so both are destroyed together.
    layout->addWidget(content);
    // The width belongs with the -150 in the move below, which is half of it: with the pointer at
    // x 500 the popup reaches from 350 to 650.
    popover->resize(300, 400);
    // Having no parent, the popup inherits no palette from the view, so it is given one.
    if (view())
        popover->setPalette(view()->palette());
    parts.crittersController = content;
    parts.popover = popover;
    // Below the pointer, kept on its screen.
    popover->move(QCursor::pos() + QPoint(-150, 1));
    popover->show();
}

QWidget *THViewControllerDives::crittersPopover() const
{
    return m_photoParts ? m_photoParts->popover.data() : nullptr;
}

QWidget *THViewControllerDives::crittersController() const
{
    // The popup is checked first because the content lives no longer than it does.
    return m_photoParts && m_photoParts->popover ? m_photoParts->crittersController : nullptr;
}

// Links the named critter to the photo selected in the cover flow. A blank name, or a selection
// without a photo, changes nothing.
void THViewControllerDives::critterPickerShouldCreateCritter(const QString &name)
{
    THManagedObjectContext *context = managedObjectContext();
    THImageFlowView *flow = coverFlowView();
    auto *image = flow ? dynamic_cast<THDiveImage *>(m_currentImages.value(flow->selectedIndex())) : nullptr;
    if (!context || !image || name.trimmed().isEmpty())
        return;
    // The critter is fetched inside the step, so anything inserted for it is undone together with
    // the link.
    THInspectorCompletion::undoStep(context, QStringLiteral("Identify Critter"), [&] {
        if (THManagedObject *critter = THUtilities::critterWithName(name, context))
            image->addObjectForKey(THDiveImageKeys::relationshipDiveImageToCritter, critter);
    });
    reloadCoverFlow();
    if (THViewControllerInspector *inspector = inspectorController())
        inspector->refreshCritters();
}

void THViewControllerDives::critterPickerDidUpdateImage()
{
    // The flow is reloaded only while it is on screen, but the inspector's critters are refreshed
    // in both modes.
    if (isShowingPhotoMode())
        reloadCoverFlow();
    if (THViewControllerInspector *inspector = inspectorController())
        inspector->refreshCritters();
}

void THViewControllerDives::popoverDidClose()
{
    if (!m_photoParts)
        return;
    // Called from the popup's destructor, when the guarded pointer may not have been reset yet.
    // Clearing it by hand lets a new popup open and keeps the accessors from returning one that is
    // going away.
    m_photoParts->popover.clear();
    m_photoParts->crittersController = nullptr;
    if (isShowingPhotoMode())
        reloadCoverFlow();
}

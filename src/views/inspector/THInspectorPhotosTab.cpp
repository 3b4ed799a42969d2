/*
 * Puts a photo browser over the pictures of the edited dives and acts on what the browser reports.
 * refresh() carries the pictures from the dives to the browser, and deleting or dropping files
 * ends with it. Rearranging goes the other way: the browser's order is written back as positions.
 * Deleting and rearranging each run as one undo step, are saved at once, and only then are told to
 * the inspector's delegate.
 */
#include "THInspectorPhotosTab.h"

#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THManagedObjectContext.h"
#include "util/THUtilities+Interface.h"
#include "views/dives/THViewControllerDives.h"
#include "views/inspector/THInspectorCompletion.h"

#include <QAbstractScrollArea>
#include <QFileInfo>
#include <QFrame>
#include <QMenu>
#include <QVBoxLayout>

THInspectorPhotosTab::THInspectorPhotosTab(THViewControllerInspector *inspector)
    : QObject(inspector), m_inspector(inspector)
{
}

THInspectorPhotosTab::~THInspectorPhotosTab() = default;

QWidget *THInspectorPhotosTab::page()
{
    if (m_page)
        return m_page;
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("tabPhotos"));
    auto *layout = new QVBoxLayout(m_page);
    auto *placeholder = new QWidget;
    placeholder->setObjectName(QStringLiteral("photosPlaceholder"));
    layout->addWidget(placeholder);
    // The tab owns the browser, which is a controller and not a widget; its view is what goes into
    // the placeholder.
    m_browser = std::make_unique<THViewControllerPhotoBrowser>();
    m_browser->setManagedObjectContext(m_inspector->managedObjectContext());
    m_browser->setDelegate(this);
    m_browser->setCellSize(QSize(150, 120));
    THViewController::addEdgeConstraintsTo(placeholder, m_browser->view());
    if (auto *frame = qobject_cast<QFrame *>(m_browser->scrollView()))
        frame->setFrameShape(QFrame::NoFrame);
    return m_page;
}

void THInspectorPhotosTab::refresh()
{
    page();
    // A QList of THDive pointers does not convert to a QList of THManagedObject pointers, so they
    // are copied one by one.
    QList<THManagedObject *> dives;
    for (THDive *dive : m_inspector->dives())
        dives.append(dive);
    QList<THDiveImage *> images;
    for (THManagedObject *object : THViewControllerDives::imagesInDisplayOrder(dives))
        if (auto *image = dynamic_cast<THDiveImage *>(object))
            images.append(image);
    setImages(images);
}

void THInspectorPhotosTab::setImages(const QList<THDiveImage *> &images)
{
    page();
    m_browser->setImages(images);
}

// Having no context counts as success, as there is nothing to save. A failure is reported to the
// diver here, so callers need not do it, and the changes stay in the context.
bool THInspectorPhotosTab::save()
{
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    THError error;
    if (!context || context->save(&error))
        return true;
    m_inspector->reportFailure(error.toString());
    return false;
}

bool THInspectorPhotosTab::deleteSelectedImages()
{
    page();
    const QList<THDiveImage *> selected = m_browser->selectedImages();
    if (selected.isEmpty())
        return false;
    // Deleting photos asks first (Undo brings them and their files back).
    if (!THUtilities::confirmDelete())
        return false;
    THManagedObjectContext *context = m_inspector->managedObjectContext();
    const bool deleted = THInspectorCompletion::undoStep(context, QStringLiteral("Delete Photos"), [&] {
        for (THDiveImage *image : selected)
            context->deleteObject(image);
    });
    if (!deleted) {
        // Refused by the store and taken back whole (the diver was told why): every photo stays.
        refresh();
        return false;
    }
    // A failed save does not bring the photos back: the steps below still run, and the true
    // returned means deleted, not saved.
    save();
    // The browser still lists the deleted images, so it is reloaded before the delegate is told.
    refresh();
    if (THViewControllerInspectorDelegate *delegate = m_inspector->delegate())
        delegate->inspectorDidDeleteImages(m_inspector);
    return true;
}

void THInspectorPhotosTab::identifyCritters()
{
    // The identification panel comes with the critters view; until it is there the menu item is
    // disabled and nothing happens here.
    if (m_browser->selectedImages().isEmpty() || !m_inspector->identifyPanel())
        return;
    // identifyPanel() gives a callable, empty while there is no panel; the second pair of
    // parentheses runs it.
    m_inspector->identifyPanel()(m_browser->selectedImages());
}

// The menu has no parent, so the caller must see to its deletion. Whether the identify item is
// enabled is settled as the menu is built, hence a new menu for each right click.
QMenu *THInspectorPhotosTab::contextMenu()
{
    auto *menu = new QMenu;
    menu->setObjectName(QStringLiteral("photoMenu"));
    QAction *identify = menu->addAction(QStringLiteral("Identifty Critters"));
    identify->setEnabled(bool(m_inspector->identifyPanel()));
    menu->addSeparator();
    QAction *remove = menu->addAction(QStringLiteral("Delete Selected"));
    connect(identify, &QAction::triggered, this, [this] { identifyCritters(); });
    connect(remove, &QAction::triggered, this, [this] { deleteSelectedImages(); });
    return menu;
}

bool THInspectorPhotosTab::photoBrowserDidRightClickImage(THViewControllerPhotoBrowser *, THDiveImage *,
                                                          const QPoint &globalPos)
{
    // The clicked image is not passed on: both actions work on the browser's selection at the
    // moment they are chosen.
    QMenu *menu = contextMenu();
    // popup() returns at once, so the menu has to outlive this method and is deleted when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return true;
}

// True is returned even when nothing is selected or the diver declines.
bool THInspectorPhotosTab::photoBrowserDidPressDelete(THViewControllerPhotoBrowser *)
{
    deleteSelectedImages();
    return true;
}

bool THInspectorPhotosTab::photoBrowserDidDropImages(THViewControllerPhotoBrowser *, const QList<QUrl> &urls, int)
{
    THViewControllerInspectorDelegate *delegate = m_inspector->delegate();
    QStringList refused;
    for (const QUrl &url : urls) {
        // A URL that is not a local file, such as a web address, gives an empty path and is passed
        // over without being named in the alert.
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        // One refused file does not stop the others. With no delegate, every local file counts as
        // refused.
        if (!delegate || !delegate->inspectorAddImageWithPath(m_inspector, path))
            refused.append(QFileInfo(path).fileName());
    }
    // Refusals are gathered so that the diver gets one alert for the whole drop, not one for each
    // file.
    if (!refused.isEmpty()) {
        THLog(QStringLiteral("[VCD] Photos not added: %1").arg(refused.join(QStringLiteral(", "))));
        // Only picture files become photos of the dives; the alert names the files left out.
        THUtilities::showModalAlertWithTitle(
            THLocalized(QStringLiteral("PhotosNotAdded")),
            THLocalized(QStringLiteral("PhotosNotPictures")).arg(refused.join(QLatin1Char('\n'))));
    }
    refresh();
    return true;
}

bool THInspectorPhotosTab::photoBrowserDidRearrangeImages(THViewControllerPhotoBrowser *browser)
{
    const QList<THDiveImage *> images = browser->images();
    THInspectorCompletion::undoStep(m_inspector->managedObjectContext(), QStringLiteral("Arrange Photos"), [&] {
        // Positions start at 1 and run through the whole list, even when it holds photos of
        // several dives. With A, B, C shown and C dragged to the front, C gets 1, A gets 2 and B
        // gets 3.
        for (int i = 0; i < images.size(); ++i)
            images.at(i)->setValueForKey(THDiveImageKeys::position, i + 1);
    });
    // No refresh is needed, since the browser already shows the new order.
    save();
    if (THViewControllerInspectorDelegate *delegate = m_inspector->delegate())
        delegate->inspectorDidRearrangeImages(m_inspector);
    return true;
}

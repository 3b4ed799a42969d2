#include "THCrittersCollectionView.h"

#include "THViewControllerCritters.h"

#include "app/THWindowController.h"
#include "model/THCritter.h"
#include "platform/THLocalization.h"
#include "util/THUtilities.h"

#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace {

// The picture of a card without one: "no_image_available" at the picture's size.
const QImage &placeholder(qreal ratio)
{
    static QHash<qreal, QImage> made;
    auto it = made.find(ratio);
    if (it == made.end()) {
        QImage image = QIcon(QStringLiteral(":/icons/no_image_available.svg")).pixmap(QSize(61, 61), ratio).toImage();
        image.setDevicePixelRatio(ratio);
        it = made.insert(ratio, image);
    }
    return *it;
}

}

QPointer<THAttachedWindow> &THCrittersCollectionView::attachedWindowSlot()
{
    static QPointer<THAttachedWindow> slot;
    return slot;
}

THViewControllerCritters *THCrittersCollectionView::crittersView() const
{
    THWindowController *wc = collectionView() ? collectionView()->windowController() : nullptr;
    return wc ? dynamic_cast<THViewControllerCritters *>(wc->crittersController()) : nullptr;
}

QWidget *THCrittersCollectionView::editPanelView() const
{
    THViewControllerCritters *critters = crittersView();
    return critters ? critters->editPanelView() : nullptr;
}

void THCrittersCollectionView::bindToObject(THManagedObject *object)
{
    THSuperCollectionView::bindToObject(object);
    auto *critter = dynamic_cast<THCritter *>(object);
    if (!critter)
        return;
    name = critter->displayName();
    species = critter->displaySpecies();
    count = critter->diveCount();
    const QString path = critter->displayImageFullPath();
    if (path != image) {
        image = path;
        refreshImage();
    }
}

QString THCrittersCollectionView::countText(int n)
{
    if (n == 0)
        return THLocalized(QStringLiteral("CritterCountNone"));
    if (n == 1)
        return THLocalized(QStringLiteral("CritterCountOne"));
    return THLocalized(QStringLiteral("CritterCount")).arg(n);
}

void THCrittersCollectionView::drawRect(QPainter &painter)
{
    THSuperCollectionView::drawRect(painter);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal w = width(), h = height();

    // The picture in its rounded frame.
    QPainterPath frame;
    frame.addRoundedRect(rectFromBottomLeft(10, 10, 65, 65), 5, 5);
    painter.fillPath(frame, controlBackgroundColour());
    painter.strokePath(frame, QPen(Qt::black, 0.2));
    requestThumbnail(image, QSize(65, 65), 5);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawImage(rectFromBottomLeft(12, 12, 61, 61), resizedIcon().isNull() ? placeholder(ratio) : resizedIcon());

    const QFont big = boldSystemFont(12), medium = boldSystemFont(10), small = boldSystemFont(9);
    painter.setPen(controlTextColour());
    painter.setFont(big);
    const QString title = name.isEmpty() ? THLocalized(QStringLiteral("No name")) : name;
    painter.drawText(rectFromBottomLeft(85, h - 30, w - 90, 20), Qt::AlignLeft | Qt::AlignTop, fitString(title, w - 90, big));
    // The species is not shortened: it is cut where its rectangle ends.
    painter.setFont(medium);
    painter.setClipRect(rectFromBottomLeft(85, h - 50, w - 90, 20));
    painter.drawText(rectFromBottomLeft(85, h - 50, 10000, 20), Qt::AlignLeft | Qt::AlignTop,
                     species.isEmpty() ? THLocalized(QStringLiteral("No species")) : species);
    painter.setClipping(false);
    painter.setFont(small);
    painter.drawText(rectFromBottomLeft(85, h - 75, w - 90, 20), Qt::AlignLeft | Qt::AlignTop, countText(count));
    painter.restore();
}

QMenu *THCrittersCollectionView::makeContextMenu()
{
    auto *menu = new QMenu;
    QAction *dives = menu->addAction(THLocalized(QStringLiteral("View Dives")));
    dives->setData(uuid());
    connect(dives, &QAction::triggered, this, [self = QPointer<THCrittersCollectionView>(this)] {
        if (self)
            self->viewAssociatedDives();
    });
    return menu;
}

bool THCrittersCollectionView::rightMouseDown(const QPoint &globalPos)
{
    QMenu *menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return true;
}

void THCrittersCollectionView::viewAssociatedDives()
{
    THWindowController *wc = collectionView() ? collectionView()->windowController() : nullptr;
    THViewControllerCritters *critters = crittersView();
    auto *critter = wc ? dynamic_cast<THCritter *>(wc->objectOfType(THCritter::entityName(), uuid())) : nullptr;
    if (critters && critter)
        critters->viewDivesForCritter(critter);
}

void THCrittersCollectionView::clickedDeleteBox()
{
    deleteRepresentedObject(THCritter::entityName());
}

// ---- Well ---------------------------------------------------------------------------------------

THImageViewCritters::THImageViewCritters(THViewControllerCritters *critters, QWidget *parent)
    : THStyledImageView(parent), m_critters(critters)
{
}

void THImageViewCritters::deleteKeyPressed()
{
    if (!m_critters)
        return;
    removePicture(m_critters->selectedItems(), QStringLiteral("image"), THUtilities::critterImageFolder());
    setImage({});
}

void THImageViewCritters::changeImageWithPasteboard(const QMimeData *pasteboard)
{
    if (!m_critters)
        return;
    const QImage picture =
        storePicture(m_critters->selectedItems(), QStringLiteral("image"), THUtilities::critterImageFolder(), pasteboard);
    if (!picture.isNull())
        setImage(picture);
}

THQuickLookItem THImageViewCritters::previewPanelItemAtIndex(int)
{
    const QList<THManagedObject *> selected = m_critters ? m_critters->selectedItems() : QList<THManagedObject *>();
    auto *critter = selected.isEmpty() ? nullptr : dynamic_cast<THCritter *>(selected.first());
    if (!critter || critter->valueForKey(QStringLiteral("image")).toString().isEmpty())
        return {};
    setPreviewItem(THQuickLookItem(QUrl::fromLocalFile(critter->imageFullPath()), critter->displayName()));
    return previewItem();
}

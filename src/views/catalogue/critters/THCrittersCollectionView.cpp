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

THViewControllerCritters *THCrittersCollectionView::crittersView() const
{
    THWindowController *wc = windowController();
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
    showPicture(image, critter->displayImageFullPath());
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
    drawPictureFrame(painter, rectFromBottomLeft(10, 10, 65, 65), 5);
    requestThumbnail(image, QSize(65, 65), 5);
    drawThumbnail(painter, rectFromBottomLeft(12, 12, 61, 61), 61);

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
    addMenuAction(menu, THLocalized(QStringLiteral("View Dives")), [this] { viewAssociatedDives(); });
    return menu;
}

void THCrittersCollectionView::viewAssociatedDives()
{
    THViewControllerCritters *critters = crittersView();
    auto *critter = dynamic_cast<THCritter *>(representedObject(THCritter::entityName()));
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

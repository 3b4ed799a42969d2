/*
 * Draws a critter as a card with its picture, name, species and dive count, and supplies the
 * preview for the picture well of the edit panel. Binding copies the values once and drawing uses
 * only the copies, so a changed critter shows after the next bind. The edit panel and the list of
 * associated dives are reached through the critters view controller.
 */
#include "THCrittersCollectionView.h"

#include "THViewControllerCritters.h"

#include "app/THWindowController.h"
#include "model/THCritter.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "util/THUtilities.h"

#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

void THCrittersCollectionView::bindToObject(THManagedObject *object)
{
    auto *critter = bindAs<THCritter>(object);
    if (!critter)
        return;
    name = critter->displayName();
    species = critter->displaySpecies();
    count = critter->diveCount();
    showPicture(image, critter->displayImageFullPath());
}

// Zero and one have texts of their own; from 2 on the number is put into the plural text.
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
    beginContent(painter);
    const qreal w = width(), h = height();

    // The picture in its rounded frame.
    drawPictureFrame(painter, rectFromBottomLeft(10, 10, 65, 65), 5);
    requestThumbnail(image, QSize(65, 65), 5);
    // The frame spans 10 to 75 and the picture 12 to 73, which leaves a border of 2 on each side.
    drawThumbnail(painter, rectFromBottomLeft(12, 12, 61, 61), 61);

    const QFont big = boldSystemFont(12), medium = boldSystemFont(10), small = boldSystemFont(9);
    painter.setPen(controlTextColour());
    painter.setFont(big);
    const QString title = name.isEmpty() ? THLocalized(QStringLiteral("No name")) : name;
    painter.drawText(rectFromBottomLeft(85, h - 30, w - 90, 20), Qt::AlignLeft | Qt::AlignTop,
                     fitString(title, w - 90, big));
    // The species is not shortened: it is cut where its rectangle ends.
    painter.setFont(medium);
    // On a card 300 wide the clip is 210 wide, while the text rectangle is 10000, so a long
    // species runs on in one line and is cut at the clip's edge.
    painter.setClipRect(rectFromBottomLeft(85, h - 50, w - 90, 20));
    painter.drawText(rectFromBottomLeft(85, h - 50, 10000, 20), Qt::AlignLeft | Qt::AlignTop,
                     species.isEmpty() ? THLocalized(QStringLiteral("No species")) : species);
    // The count line lies below the clip rectangle and wouldn't appear with clipping still on.
    painter.setClipping(false);
    painter.setFont(small);
    painter.drawText(rectFromBottomLeft(85, h - 75, w - 90, 20), Qt::AlignLeft | Qt::AlignTop, countText(count));
    painter.restore();
}

QWidget *THCrittersCollectionView::editPanelView() const
{
    return ownerPanel(&THViewControllerCritters::editPanelView);
}

void THCrittersCollectionView::viewAssociatedDives()
{
    actOnRepresented(&THViewControllerCritters::viewDivesForCritter);
}

// ---- Well ---------------------------------------------------------------------------------------

THImageViewCritters::THImageViewCritters(Selection selection, QWidget *parent)
    : THSelectionImageView(std::move(selection), &THUtilities::critterImageFolder, THCritterKeys::image, QString(),
                           parent)
{
}

std::pair<QString, QString> THImageViewCritters::previewOf(THManagedObject *object) const
{
    auto *critter = dynamic_cast<THCritter *>(object);
    // Only a picture of the critter's own is previewed; the card may still show one from
    // elsewhere.
    if (!critter || critter->valueForKey(THCritterKeys::image).toString().isEmpty())
        return {};
    return {critter->imageFullPath(), critter->displayName()};
}

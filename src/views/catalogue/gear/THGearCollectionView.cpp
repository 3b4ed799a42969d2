/*
 * Paints the gear and group cards of the catalogue and serves the picture wells of the two edit
 * panels. bindToObject copies the shown values out of the model object and drawRect paints from
 * those fields, so a change to the object shows after the next bind; the group card is the
 * exception, as it keeps pointers to its items and reads their values while painting. The menu
 * actions look the item up again by the card's uuid and hand it to the owning gear view.
 * Rectangles are given from the bottom left, so heights counted from the top are written as h
 * minus something.
 */
#include "THGearCollectionView.h"

#include "THViewControllerGear.h"

#include "app/THWindowController.h"
#include "foreign/divinglog/THDiveLog_Helpers.h"
#include "model/THEntityKeys.h"
#include "model/THGearGroup.h"
#include "model/THGearItem.h"
#include "platform/THLocalization.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Appearance.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QIcon>

namespace {

// Renders at points times ratio: 15 x 15 points at ratio 2 ask for 30 x 30 pixels.
QImage svgImage(const QString &resource, const QSize &points, qreal ratio)
{
    QImage image = QIcon(resource).pixmap(points, ratio).toImage();
    // With the ratio set, painters take the 30 x 30 pixels as 15 x 15 points.
    image.setDevicePixelRatio(ratio);
    return image;
}
}

// ---- Gear card ----------------------------------------------------------------------------------

THGearItem *THGearCollectionView::representedItem() const
{
    // With a window controller the object comes from representedObject; without one, from the
    // collection view by uuid; with neither it is null. The cast passes null through, so callers
    // have one null to test.
    THManagedObject *object = windowController() ? representedObject(THGearItem::entityName())
                              : collectionView() ? collectionView()->objectWithUuid(uuid())
                                                 : nullptr;
    return dynamic_cast<THGearItem *>(object);
}

void THGearCollectionView::bindToObject(THManagedObject *object)
{
    // When bindAs gives nothing back, this method leaves the card's fields as they were.
    auto *item = bindAs<THGearItem>(object);
    if (!item)
        return;
    name = item->valueForKey(THGearItemKeys::name).toString();
    manufacturer = item->valueForKey(THGearItemKeys::manufacturer).toString();
    type = item->valueForKey(THGearItemKeys::type).toString();
    // Counted once per bind, so that painting does not have to ask the item for its dives.
    count = item->diveCount();
    disabled = item->valueForKey(THGearItemKeys::disabled).toBool();
    showPicture(image, item->imageFullPath());
}

// For the full name "EF 24-70mm f/2.8L USM" shown whole, the L is at index 16 and the result is
// {16, 1}.
std::pair<int, int> THGearCollectionView::lensMark(const QString &fullName, const QString &shown,
                                                   const QString &manufacturer, const QString &type)
{
    if (manufacturer != QLatin1String("Canon") || type != QLatin1String("Lens"))
        return {-1, 0};
    // The first .* is greedy, which is what makes group 1 the last capital L rather than the
    // first. The expression is static, so it is compiled once and not on every paint.
    static const QRegularExpression lens(QStringLiteral("^EF.*(L).*$"));
    const QRegularExpressionMatch match = lens.match(fullName);
    if (!match.hasMatch())
        return {-1, 0};
    const int start = int(match.capturedStart(1));
    // The shortened name keeps its beginning: the mark stands when it is still in the kept part.
    const int kept =
        shown.endsWith(QLatin1String("...")) && shown != fullName ? int(shown.size()) - 3 : int(shown.size());
    // Continuing the example: "EF 24-70mm f/2.8L..." keeps 20 - 3 = 17 characters, and 16 + 1
    // fits; "EF 24-70mm f/2.8..." keeps 16, so the L is gone and there is no mark.
    if (start + 1 > kept)
        return {-1, 0};
    return {start, 1};
}

QImage THGearCollectionView::lockImage()
{
    // One cached picture per appearance, rendered at first use and kept while the program runs.
    // Switching the appearance picks the other slot, so nothing has to be thrown away.
    static QImage light, dark;
    QImage &slot = THUtilities::isDarkMode() ? dark : light;
    if (slot.isNull())
        slot = svgImage(THUtilities::isDarkMode() ? QStringLiteral(":/icons/locked_dark.svg")
                                                  : QStringLiteral(":/icons/locked.svg"),
                        QSize(15, 15), 2.0);
    return slot;
}

void THGearCollectionView::drawRect(QPainter &painter)
{
    // Paired with painter.restore() at the end of the method; a return added in between would have
    // to restore as well.
    beginContent(painter);
    drawPictureFrame(painter, rectFromBottomLeft(10, 10, 65, 65), 5);
    // One point in from the frame on every side: 65 - 2 = 63.
    drawThumbnail(painter, rectFromBottomLeft(11, 11, 63, 63), 65);
    requestThumbnail(image, QSize(65, 65), 5);

    const qreal w = width(), h = height();
    const QColor text = controlTextColour();
    const QFont big = boldSystemFont(12), medium = boldSystemFont(10), small = boldSystemFont(9);
    const QString fullName = orUnknown(name);
    // The text starts at 85 and stops 5 short of the right edge, so a 250 wide card leaves 160
    // points. The name must be fitted with the font it is drawn in.
    const QString shown = fitString(fullName, w - 90, big);
    const QRectF nameRect = rectFromBottomLeft(85, h - 34, w - 90, 20);
    painter.setFont(big);
    painter.setPen(text);
    // The raw name is searched, not the text orUnknown puts in for a missing one, so a nameless
    // item gets no mark.
    const auto mark = lensMark(name, shown, manufacturer, type);
    if (mark.first < 0) {
        painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignTop, shown);
    } else {
        // The name is drawn in three pieces, each starting where the advance of the piece before
        // ends. The metrics must be of the painter's current font, and fractional advances keep
        // the pieces from drifting apart by rounding.
        const QFontMetricsF metrics(big);
        const QString before = shown.left(mark.first);
        const QString marked = shown.mid(mark.first, mark.second);
        const QString after = shown.mid(mark.first + mark.second);
        qreal x = nameRect.left();
        painter.drawText(QRectF(x, nameRect.top(), nameRect.width(), nameRect.height()), Qt::AlignLeft | Qt::AlignTop,
                         before);
        x += metrics.horizontalAdvance(before);
        painter.setPen(QColor(230, 0, 0));
        painter.drawText(QRectF(x, nameRect.top(), nameRect.right() - x, nameRect.height()),
                         Qt::AlignLeft | Qt::AlignTop, marked);
        x += metrics.horizontalAdvance(marked);
        // Back to the normal colour for the rest of the name and for the manufacturer and count
        // drawn below.
        painter.setPen(text);
        painter.drawText(QRectF(x, nameRect.top(), nameRect.right() - x, nameRect.height()),
                         Qt::AlignLeft | Qt::AlignTop, after);
    }
    painter.setFont(medium);
    painter.drawText(rectFromBottomLeft(85, h - 54, w - 90, 20), Qt::AlignLeft | Qt::AlignTop, orUnknown(manufacturer));
    painter.setFont(small);
    QString countText;
    // Zero and one have texts of their own; the plural text alone takes the number.
    if (count == 0)
        countText = THLocalized(QStringLiteral("GearCountNone"));
    else if (count == 1)
        countText = THLocalized(QStringLiteral("GearCountOne"));
    else
        countText = THLocalized(QStringLiteral("GearCount")).arg(count);
    painter.drawText(rectFromBottomLeft(85, h - 75, w - 85, 20), Qt::AlignLeft | Qt::AlignTop, countText);
    if (disabled)
        painter.drawImage(rectFromBottomLeft(w - 30, 15, 15, 15), lockImage());
    painter.restore();
}

// The cards borrow the gear view's one panel instead of building one each.
QWidget *THGearCollectionView::editPanelView() const
{
    return ownerPanel(&THViewControllerGear::editPanelView);
}

// The actions find the item when they are chosen, not when the menu is made.
QMenu *THGearCollectionView::makeContextMenu()
{
    auto *menu = new QMenu;
    addMenuAction(menu, THLocalized(QStringLiteral("Duplicate Gear")), [this] { duplicateGear(); });
    menu->addSeparator();
    addMenuAction(menu, THLocalized(QStringLiteral("View Dives")), [this] { viewAssociatedDives(); });
    return menu;
}

void THGearCollectionView::duplicateGear()
{
    // Without an owning gear view, or when the item can no longer be found, the action does
    // nothing.
    auto *gear = ownerView<THViewControllerGear>();
    if (THGearItem *item = representedItem(); gear && item)
        gear->duplicateGear(item);
}

void THGearCollectionView::viewAssociatedDives()
{
    auto *gear = ownerView<THViewControllerGear>();
    if (THGearItem *item = representedItem(); gear && item)
        gear->viewDivesMadeWithGearItem(item);
}

// ---- Group card ---------------------------------------------------------------------------------

void THGroupCollectionView::bindToObject(THManagedObject *object)
{
    auto *group = bindAs<THGearGroup>(object);
    if (!group)
        return;
    name = group->valueForKey(THGearGroupKeys::name).toString();
    // Pointers, not copies: a new item name shows at the next paint, a change of membership after
    // the next bind.
    items = group->items();
    showPicture(image, group->imageFullPath());
}

QStringList THGroupCollectionView::itemLines(const QList<THGearItem *> &sortedItems)
{
    QStringList lines;
    const int n = int(sortedItems.size());
    // With nine items a "1 more" line would take the same room as the ninth item, so the item
    // itself is listed. That caps the result at nine lines.
    const int listed = n == 9 ? 9 : std::min(n, 8);
    const QFont font = boldSystemFont(10);
    for (int i = 0; i < listed; ++i) {
        THGearItem *item = sortedItems.at(i);
        const QString line = QStringLiteral("%1 %2").arg(item->valueForKey(THGearItemKeys::manufacturer).toString(),
                                                         orUnknown(item->name()));
        // 210 is the card's width of 250 less 20 on either side. The font has to match the size 10
        // that drawRect uses for item lines.
        lines << fitString(line, 210, font);
    }
    // Twelve items give eight lines and one for the remaining 12 - 8 = 4.
    if (n > 9)
        lines << THLocalized(QStringLiteral("GearPlusXMore")).arg(n - 8);
    return lines;
}

void THGroupCollectionView::drawRect(QPainter &painter)
{
    beginContent(painter);
    const qreal w = width(), h = height();
    drawPictureFrame(painter, rectFromBottomLeft(20, 210, 55, 55), 5);
    drawThumbnail(painter, rectFromBottomLeft(21, 211, 53, 53), 45);
    requestThumbnail(image, QSize(55, 55), 5);

    const QColor text = controlTextColour();
    painter.setPen(text);
    painter.setFont(boldSystemFont(12));
    const QString title = name.isEmpty() ? THLocalized(QStringLiteral("GearGroupNoName")) : name;
    // The 34 points of height leave room for a long title to wrap onto a second line.
    painter.drawText(rectFromBottomLeft(80, h - 60, w - 90, 34), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     title);
    painter.fillRect(rectFromBottomLeft(20, 205, w - 40, 1), separatorColour());

    if (!items.isEmpty()) {
        // sortObjects works on base pointers, so the items are copied into such a list, sorted,
        // and cast back. The static cast holds because the list was filled from gear items alone.
        QList<THManagedObject *> sorted(items.begin(), items.end());
        THSortDescriptor::sortObjects(sorted, THUtilities::gearDescriptorArray());
        QList<THGearItem *> ordered;
        for (THManagedObject *o : sorted)
            ordered << static_cast<THGearItem *>(o);
        const QStringList lines = itemLines(ordered);
        // The first line sits at 280 - 105 = 175 and each next one 20 lower, so a ninth line ends
        // up at 175 - 160 = 15, just above the card's lower edge.
        float y = float(h - 105);
        for (int i = 0; i < lines.size(); ++i, y -= 20.0f) {
            // Beyond nine items the last line is the "more" line, which is set larger than the
            // items.
            const bool more = ordered.size() > 9 && i == lines.size() - 1;
            painter.setFont(boldSystemFont(more ? 12 : 10));
            painter.drawText(rectFromBottomLeft(20, y, w - 20, 20), Qt::AlignLeft | Qt::AlignTop, lines.at(i));
        }
    } else {
        painter.setFont(boldSystemFont(16));
        painter.setPen(QColor(Qt::lightGray));
        painter.drawText(rectFromBottomLeft(0, 90, w, 30), Qt::AlignCenter,
                         THLocalized(QStringLiteral("GearGroupDragItems")));
        QPen dash(QColor(202, 202, 202), 3);
        dash.setDashPattern({20.0 / 3, 5.0 / 3}); // Qt's dash lengths are in line widths
        dash.setDashOffset(0);
        painter.setPen(dash);
        QPainterPath area;
        // 280 - 105 = 175 high from 20 up, so the area's top at 195 stays under the separator at
        // 205.
        area.addRoundedRect(rectFromBottomLeft(20, 20, w - 40, h - 105), 10, 10);
        painter.drawPath(area);
    }
    painter.restore();
}

QWidget *THGroupCollectionView::editPanelView() const
{
    return ownerPanel(&THViewControllerGear::editPanelGroupsView);
}

// ---- Wells --------------------------------------------------------------------------------------

THImageViewGear::THImageViewGear(Selection selection, QWidget *parent)
    : THSelectionImageView(std::move(selection), &THUtilities::gearImageFolder, THGearItemKeys::image,
                           THGearItemKeys::lastDivelogImageHash, parent)
{
}

// Gives the file path and the title for the preview; a null object, another kind of object or an
// item without a picture gives an empty pair.
std::pair<QString, QString> THImageViewGear::previewOf(THManagedObject *object) const
{
    auto *item = dynamic_cast<THGearItem *>(object);
    if (!item || !item->hasImage())
        return {};
    return {item->imageFullPath(), item->displayValue()};
}

THImageViewGearGroup::THImageViewGearGroup(Selection selection, QWidget *parent)
    : THSelectionImageView(std::move(selection), &THUtilities::groupImageFolder, THGearGroupKeys::image, QString(),
                           parent)
{
}

// Gives the group's picture path with its name as the title, and an empty pair for null or another
// kind of object.
std::pair<QString, QString> THImageViewGearGroup::previewOf(THManagedObject *object) const
{
    auto *group = dynamic_cast<THGearGroup *>(object);
    if (!group)
        return {};
    return {group->imageFullPath(), group->valueForKey(THGearGroupKeys::name).toString()};
}

#pragma once

#include "views/catalogue/kit/THSelectionImageView.h"
#include "views/catalogue/kit/THSuperCollectionView.h"

#include <QList>

class THGearItem;

// The card of a gear item (250 x 85): its thumbnail, its name, manufacturer and number of
// dives, a red L for Canon EF L lenses and a lock when the item is retired (disabled). A double
// click shows the gear edit panel under or above the card; the right button (or a click with
// Control held) opens "Duplicate Gear" / "View Dives"; the close box deletes the item.
class THGearCollectionView : public THCatalogueCard<THGearCollectionView, 250, 85> {
    Q_OBJECT
public:
    void bindToObject(THManagedObject *object) override;
    void drawRect(QPainter &painter) override;

    // The values shown (set from the object by bindToObject; the tests set them directly).
    QString name, manufacturer, type, image;
    int count = 0;
    bool disabled = false;

    // The part of the shown (possibly shortened) name to draw in red: the last capital L of a
    // Canon EF lens name (manufacturer exactly "Canon", type exactly "Lens", the full name
    // matching "^EF.*(L).*$"), as a start and length in shown; {-1, 0} when there is none or it
    // was cut off.
    static std::pair<int, int> lensMark(const QString &fullName, const QString &shown, const QString &manufacturer,
                                        const QString &type);
    // The lock picture of the current appearance, 15 x 15 points.
    static QImage lockImage();

    // The menu actions: the item with the card's uuid is duplicated / its dives listed by the
    // gear view.
    void duplicateGear();
    void viewAssociatedDives() override;
    // The menu of rightMouseDown, made for the card (the caller owns it).
    QMenu *makeContextMenu() override;

protected:
    QWidget *editPanelView() const override;
    QSize editPanelSize() const override { return QSize(600, 520); }
    qreal editPanelRoomMargin() const override { return 10; }

private:
    THGearItem *representedItem() const;
};

// The card of a gear group (250 x 280): its thumbnail and name, then its items by manufacturer
// and name (eight lines, or nine when there are exactly nine, then "and N more"), or, while it
// is empty, the dashed area to drop gear items on.
class THGroupCollectionView : public THCatalogueCard<THGroupCollectionView, 250, 280> {
    Q_OBJECT
public:
    void bindToObject(THManagedObject *object) override;
    void drawRect(QPainter &painter) override;

    QString name, image;
    QList<THGearItem *> items;

    // The lines listed for the items (already in the card's order): one per item up to eight,
    // nine when there are exactly nine, else eight and the "GearPlusXMore" line.
    static QStringList itemLines(const QList<THGearItem *> &sortedItems);

protected:
    QWidget *editPanelView() const override;
    QSize editPanelSize() const override { return QSize(); }
};

// The picture well of the gear edit panel: the picture of the gear items selected in the gear
// view, with the logbook hash that phone sync compares.
class THImageViewGear : public THSelectionImageView {
    Q_OBJECT
public:
    explicit THImageViewGear(Selection selection, QWidget *parent = nullptr);

protected:
    std::pair<QString, QString> previewOf(THManagedObject *object) const override;
};

// The picture well of the group edit panel (groups keep no hash).
class THImageViewGearGroup : public THSelectionImageView {
    Q_OBJECT
public:
    explicit THImageViewGearGroup(Selection selection, QWidget *parent = nullptr);

protected:
    std::pair<QString, QString> previewOf(THManagedObject *object) const override;
};

#pragma once

#include "views/catalogue/kit/THSelectionImageView.h"
#include "views/catalogue/kit/THSuperCollectionView.h"

// The card of a critter (300 x 75): its picture (its own, else a photo it was identified in) in
// a 65 x 65 frame, the name fitted to the card ("No name"), the species ("No species") and the
// number of dives it was seen on. A right click (or Control-click) offers "View Dives"; the close
// box deletes the critter after asking.
class THCrittersCollectionView : public THCatalogueCard<THCrittersCollectionView, 300, 75> {
    Q_OBJECT
public:
    void bindToObject(THManagedObject *object) override;
    void drawRect(QPainter &painter) override;

    // The values shown (set from the critter by bindToObject; the tests may set them directly).
    QString name, species, image;
    int count = 0;

    // The dive count line for n dives.
    static QString countText(int n);
    // The "View Dives" menu of the card (the caller owns it) and its action.
    QMenu *makeContextMenu() override { return viewDivesMenu(); }
    void viewAssociatedDives() override;

protected:
    QWidget *editPanelView() const override;
    QSize editPanelSize() const override { return QSize(600, 400); }
};

// The picture well of the critter edit panel: the picture of the critters selected in the
// critters view, kept in the critter image folder. Delete clears the picture of every selected
// critter (their files go once that is saved).
class THImageViewCritters : public THSelectionImageView {
    Q_OBJECT
public:
    explicit THImageViewCritters(Selection selection, QWidget *parent = nullptr);

protected:
    std::pair<QString, QString> previewOf(THManagedObject *object) const override;
};

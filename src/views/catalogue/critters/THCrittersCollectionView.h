#pragma once

#include "views/catalogue/kit/THImageView.h"
#include "views/catalogue/kit/THSuperCollectionView.h"

class THCritter;
class THViewControllerCritters;

// The card of a critter (300 x 75): its picture (its own, else a photo it was identified in) in
// a 65 x 65 frame, the name fitted to the card ("No name"), the species ("No species") and the
// number of dives it was seen on. A right click (or Control-click) offers "View Dives"; the close
// box deletes the critter after asking.
class THCrittersCollectionView : public THCatalogueCard<THCrittersCollectionView> {
    Q_OBJECT
public:
    static constexpr QSize cardSize{300, 75};

    void bindToObject(THManagedObject *object) override;
    void drawRect(QPainter &painter) override;
    void clickedDeleteBox() override;

    // The values shown (set from the critter by bindToObject; the tests may set them directly).
    QString name, species, image;
    int count = 0;

    // The dive count line for n dives.
    static QString countText(int n);
    // The "View Dives" menu of the card (the caller owns it) and its action.
    QMenu *makeContextMenu() override;
    void viewAssociatedDives();

protected:
    QWidget *editPanelView() const override;
    QSize editPanelSize() const override { return QSize(600, 400); }

private:
    THViewControllerCritters *crittersView() const;
};

// The picture well of the critter edit panel: the picture of the critters selected in the
// critters view, kept in the critter image folder. Delete clears the picture of every selected
// critter (their files go once that is saved).
class THImageViewCritters : public THStyledImageView {
    Q_OBJECT
public:
    explicit THImageViewCritters(THViewControllerCritters *critters, QWidget *parent = nullptr);
    void deleteKeyPressed() override;
    void changeImageWithPasteboard(const QMimeData *pasteboard) override;
    THQuickLookItem previewPanelItemAtIndex(int index) override;

private:
    THViewControllerCritters *m_critters;
};

/*
 * Checks the building blocks of the catalogue's item views: cards and their drawing, the
 * collection that shows them, the shared close box and edit panel, gear dragged onto groups, the
 * thumbnail loader and the floating panel. Two fixtures fill a context, put array controllers over
 * it and show collections in a real host window, so that clicks, keys and drops can be sent to the
 * viewport. Selection is kept in the controller and mirrored by the view, and the tests look at
 * both sides. Test cards share static state for the panel, its window and the deletions, which the
 * first fixture resets.
 */
#include "THCatalogueTestSupport.h"

#include "app/THArrayController.h"
#include "platform/store/THUndoManager.h"
#include "views/catalogue/kit/THAttachedWindow.h"
#include "views/catalogue/kit/THCloseBox.h"
#include "views/catalogue/kit/THFloatingPanel.h"
#include "views/catalogue/kit/THThumbnailLoader.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMimeData>
#include <QSemaphore>
#include <QVBoxLayout>

#include <memory>

using namespace THCatalogueTest;

namespace {

// Objects of an entity shown as test cards in a collection view inside a window of the test.
struct Cards {
    // Builds the chain from bottom to top: saved objects, a controller sorted by name, then the
    // collection that shows the controller's content as cards.
    explicit Cards(const QStringList &names, const QString &entity = QStringLiteral("GearItem"))
    {
        THManagedObjectContext *context = window.context();
        for (const QString &name : names) {
            THManagedObject *object = context->insertNewObjectForEntityForName(entity);
            object->setValueForKey(QStringLiteral("name"), name);
            objects.append(object);
        }
        EXPECT_TRUE(context->save());
        controller = std::make_unique<THArrayController>(entity);
        controller->setManagedObjectContext(context);
        // Lets the selection be empty, which the tests expect after a click on the background.
        controller->setAvoidsEmptySelection(false);
        // Rows follow the alphabet. The tests pass their names in that order, so objects.at(i) is
        // the object shown in row i; names in another order would break that match.
        controller->setSortDescriptors({THSortDescriptor(QStringLiteral("name"))});
        controller->fetch();
        host.resize(640, 480);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new THCollectionView(&host);
        layout->addWidget(view);
        view->setCardMaker([] { return std::make_unique<TestCard>(); });
        view->setCardSize(QSize(200, 80));
        view->setContent(controller.get());
        panel = std::make_unique<QWidget>();
        // The cards reach the panel through a static pointer, while the fixture keeps ownership.
        // The list of deletions is static too and would otherwise carry entries over from an
        // earlier test.
        TestCard::panel = panel.get();
        TestCard::deleted.clear();
        host.show();
        // Focus checks need an active window: a widget in an inactive one does not report
        // hasFocus().
        QApplication::setActiveWindow(&host);
        settle();
    }
    ~Cards()
    {
        // The window in the slot is shared by the cards of the class and would outlast this
        // fixture's use of it. It goes first, while the panel it shows and its parent, the host,
        // still exist. With no panel opened the pointer is null and the delete does nothing.
        delete TestCard::slot().data();
        host.hide();
    }
    // In viewport coordinates, which is what the mouse helpers expect; for host coordinates the
    // tests map the point.
    QPoint centreOf(int row) const { return view->visualRect(view->model()->index(row, 0)).center(); }
    QList<int> selection() const { return controller->selectionIndexes(); }
    THAttachedWindow *attached() const { return TestCard::slot(); }

    // Declared before the controller and the host, so the context they work on is destroyed after
    // them.
    THShellTest::Window window;
    QList<THManagedObject *> objects;
    std::unique_ptr<THArrayController> controller;
    QWidget host;
    THCollectionView *view = nullptr;
    std::unique_ptr<QWidget> panel;
};

QColor pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Draws one card without a window. The frame starts at the origin, so card and image coordinates
// agree, and the transparent fill leaves alpha 0 wherever the card paints nothing.
QImage renderKitCard(THSuperCollectionView &card, const QSize &size)
{
    card.setFrame(QRect(QPoint(0, 0), size));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    card.drawRect(painter);
    return image;
}

}

// Checks the cut text by its properties, not against fixed strings, because character widths
// depend on the font installed.
TEST(ItemViewKit, FitStringKeepsWhatFitsAndCutsTheRestBeforeThreeDots)
{
    const QFont font = THSuperCollectionView::boldSystemFont(12);
    const QFontMetricsF metrics(font);
    const QString name = QStringLiteral("Blue Hole, Dahab");
    const qreal whole = metrics.horizontalAdvance(name);
    struct Case {
        qreal width;
        QString expected; // empty: cut, checked below
    };
    const QList<Case> cases = {
        {whole, name}, // exactly fits
        {whole + 50, name},
        {whole - 1, QString()},
        {whole / 2, QString()},
        {1, QStringLiteral("...")}, // too narrow for even one character
        {0, QStringLiteral("...")},
    };
    for (const Case &c : cases) {
        const QString fitted = THSuperCollectionView::fitString(name, c.width, font);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(fitted, c.expected) << c.width;
            continue;
        }
        EXPECT_TRUE(fitted.endsWith(QLatin1String("..."))) << fitted.toStdString();
        EXPECT_FALSE(fitted.contains(QChar(0x2026))) << "three dots, not the ellipsis character";
        EXPECT_LE(metrics.horizontalAdvance(fitted), c.width);
        // Taking the three dots off must leave an unchanged beginning of the name.
        EXPECT_TRUE(name.startsWith(fitted.chopped(3)));
        // One more character would not have fitted.
        const QString longer = name.left(fitted.size() - 3 + 1) + QStringLiteral("...");
        // Together with the width check above, this shows that the cut is as long as possible. If
        // "Blue H" was kept, "Blue Ho" with three dots must be wider than the space given.
        EXPECT_GT(metrics.horizontalAdvance(longer), c.width);
    }
    // An empty text stays empty even at width 0; the dots stand for something that was cut.
    EXPECT_EQ(THSuperCollectionView::fitString(QString(), 0, font), QString());
}

// Goes through the eight combinations of appearance, selection and hover, and reads single pixels
// along one row of each drawn card.
TEST(ItemViewKit, CardsAreDrawnInTheirFourStatesInLightAndDarkColours)
{
    THAppTest::prepareApplication();
    struct Case {
        bool dark, selected, bezel;
        QColor border, face;
    };
    const QColor blue(92, 172, 255);
    auto grey = [](int v) { return QColor(v, v, v); };
    // Hovering changes only the face, by 10 levels: 227 to 237 in light colours and 56 to 66 in
    // dark. Selection changes only the border, to the same blue in both appearances.
    const QList<Case> cases = {
        {false, false, false, grey(202), grey(227)}, {false, false, true, grey(202), grey(237)},
        {false, true, false, blue, grey(227)},       {false, true, true, blue, grey(237)},
        {true, false, false, grey(149), grey(56)},   {true, false, true, grey(149), grey(66)},
        {true, true, false, blue, grey(56)},         {true, true, true, blue, grey(66)},
    };
    for (const Case &c : cases) {
        // Lives for one turn of the loop, so the dark colours end with the case that asked for
        // them. It is created before the card is drawn.
        std::unique_ptr<DarkAppearance> dark = c.dark ? std::make_unique<DarkAppearance>() : nullptr;
        THSuperCollectionView card;
        card.setSelected(c.selected);
        card.setDrawBezel(c.bezel);
        const QImage image = renderKitCard(card, QSize(100, 60));
        const std::string what =
            (c.dark ? "dark " : "light ") + std::string(c.selected ? "selected " : "") + (c.bezel ? "hover" : "plain");
        // The card is inset by 5 points: in an image 100 wide its border lies at column 5 on the
        // left and 94 on the right, and column 2 stays transparent. Row 30 is half the height,
        // well away from the corners.
        EXPECT_EQ(pixel(image, 2, 30).alpha(), 0) << what << ": outside the card";
        EXPECT_EQ(pixel(image, 5, 30), c.border) << what << ": the border's first column";
        EXPECT_EQ(pixel(image, 6, 30), c.selected ? c.border : c.face) << what << ": 2 points when selected";
        EXPECT_EQ(pixel(image, 7, 30), c.face) << what;
        EXPECT_EQ(pixel(image, 50, 30), c.face) << what;
        EXPECT_EQ(pixel(image, 94, 30), c.border) << what << ": right border";
    }
}

TEST(ItemViewKit, RenderingOffscreenDrawsTheUnselectedCardAndKeepsTheSelection)
{
    THAppTest::prepareApplication();
    THSuperCollectionView card;
    card.setSelected(true);
    card.setFrame(QRect(0, 0, 100, 60));
    QImage image(QSize(120, 80), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The target starts at (10, 10), so the card's column 5 lands on 15 and its row 30 on 40. A
    // selected card would have a blue border in both columns 15 and 16; here 16 already shows the
    // face.
    card.renderOffscreen(painter, QRectF(10, 10, 100, 60));
    // Finishes the drawing before the image is read.
    painter.end();
    EXPECT_EQ(pixel(image, 15, 40), QColor(202, 202, 202)) << "the border of a card that is not selected";
    EXPECT_EQ(pixel(image, 16, 40), QColor(227, 227, 227));
    // The card is drawn as unselected without losing its selection.
    EXPECT_TRUE(card.isSelected());
}

// Finds the text by looking for pixels that differ from the background, and checks the box around
// them instead of the glyphs, which vary with the font.
TEST(ItemViewKit, AnEmptyCollectionShowsItsTextJustAboveTheMiddle)
{
    Cards cards({});
    EXPECT_EQ(cards.view->emptyText(), THLocalized(QStringLiteral("No Items")));
    cards.view->setEmptyText(QStringLiteral("No Gear Yet"));
    const QImage shot = cards.view->viewport()->grab().toImage();
    const QColor background = cards.view->palette().color(QPalette::Base);
    // The limits start inside out, so the first differing pixel sets all four. If nothing is
    // drawn, bottom stays at -1 and the assertion below stops the test.
    int top = shot.height(), bottom = -1, left = shot.width(), right = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y) != background) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(bottom, 0) << "some text is drawn";
    const int middle = shot.height() / 2;
    EXPECT_LE(bottom, middle) << "above the middle line";
    // With a middle line at 240, for example, the lowest pixel may lie from 228 to 240 and the
    // highest no further up than 210.
    EXPECT_GE(bottom, middle - 12) << "just above it";
    EXPECT_NEAR((left + right) / 2.0, shot.width() / 2.0, 3) << "centred";
    EXPECT_GE(top, middle - 30);
}

// Selection is single: every click replaces it. The test goes from clicks and modifiers to the
// background, the arrow keys and changes made in the controller.
TEST(ItemViewKit, AClickSelectsExactlyTheCardUnderItAndTheBackgroundClearsTheSelection)
{
    Cards cards({QStringLiteral("Fins"), QStringLiteral("Mask"), QStringLiteral("Regulator")});
    QWidget *viewport = cards.view->viewport();
    ASSERT_EQ(cards.view->allObjects().size(), 3);

    press(viewport, cards.centreOf(1));
    EXPECT_EQ(cards.selection(), QList<int>{1});
    EXPECT_EQ(cards.view->selectedObject(), cards.objects.at(1));
    ASSERT_NE(cards.view->selectedView(), nullptr);
    // Cards are tied to their objects by uuid, so this shows that the selected card stands for the
    // selected object.
    EXPECT_EQ(cards.view->selectedView()->uuid(), cards.objects.at(1)->valueForKey(QStringLiteral("uuid")).toString());
    EXPECT_TRUE(cards.view->selectedView()->isSelected());

    // Modifier keys do not add to the selection.
    for (Qt::KeyboardModifiers modifiers : {Qt::ShiftModifier, Qt::ControlModifier, Qt::MetaModifier}) {
        // Alternating between rows 2 and 0 means that another card is selected before each click;
        // a modifier that extended the selection would leave two indexes.
        press(viewport, cards.centreOf(2), Qt::LeftButton, modifiers);
        EXPECT_EQ(cards.selection(), QList<int>{2}) << int(modifiers);
        press(viewport, cards.centreOf(0), Qt::LeftButton, modifiers);
        EXPECT_EQ(cards.selection(), QList<int>{0}) << int(modifiers);
    }

    // The background: nothing selected, the panel closed, the keys to the collection.
    doubleClick(viewport, cards.centreOf(0));
    ASSERT_NE(cards.attached(), nullptr);
    EXPECT_TRUE(cards.attached()->isVisible());
    // Moves the focus into the panel first, so that the check for focus below shows the click on
    // the background bringing it back.
    cards.panel->setFocus();
    // The bottom right corner is free: three cards of 200 by 80 cannot reach it in a host of 640
    // by 480.
    press(viewport, QPoint(viewport->width() - 5, viewport->height() - 5));
    EXPECT_TRUE(cards.selection().isEmpty());
    EXPECT_FALSE(cards.attached()->isVisible());
    EXPECT_TRUE(cards.view->hasFocus());

    // The arrow keys select the neighbour; the selection follows the list model both ways.
    press(viewport, cards.centreOf(0));
    key(cards.view, Qt::Key_Right);
    EXPECT_EQ(cards.selection(), QList<int>{1});
    // The other direction: the controller is changed and the view's selection model has to follow.
    cards.controller->setSelectionIndexes({2});
    EXPECT_TRUE(cards.view->selectionModel()->isSelected(cards.view->model()->index(2, 0)));
    // Takes a point in host coordinates and counts backwards, as count - 1 - row: with three
    // cards, row 2 gives 0 and row 0 gives 2. A point on no card gives -1.
    EXPECT_EQ(cards.view->indexOfPoint(cards.view->viewport()->mapTo(&cards.host, cards.centreOf(2))), 0)
        << "counted from the last card";
    EXPECT_EQ(cards.view->indexOfPoint(cards.view->viewport()->mapTo(&cards.host, cards.centreOf(0))), 2);
    EXPECT_EQ(cards.view->indexOfPoint(QPoint(630, 470)), -1);
}

// Moves the pointer from card to card and off the view, and follows the lit state and the single
// close box, which is moved and given a new target instead of being created per card.
TEST(ItemViewKit, TheCardUnderThePointerIsLitAndCarriesTheOneCloseBox)
{
    Cards cards({QStringLiteral("Fins"), QStringLiteral("Mask")});
    QWidget *viewport = cards.view->viewport();
    hover(viewport, cards.centreOf(0));
    THSuperCollectionView *first = cards.view->cardAtRow(0);
    EXPECT_TRUE(first->drawBezel());
    THCloseBox *box = THSuperCollectionView::closeButton();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->target(), first);
    // QRect::right() is the last column inside the rectangle, hence the + 1. For a frame from 0
    // with width 200, right() is 199 and the box starts at 170, flush with the card's right edge.
    EXPECT_EQ(box->geometry(), QRect(first->frame().right() + 1 - 30, first->frame().top(), 30, 30));

    hover(viewport, cards.centreOf(1));
    THSuperCollectionView *second = cards.view->cardAtRow(1);
    EXPECT_FALSE(cards.view->cardAtRow(0)->drawBezel());
    EXPECT_TRUE(second->drawBezel());
    EXPECT_EQ(box->target(), second) << "one box, moved to the card under the pointer";

    box->click();
    // The click goes to the box's current target. One entry with the second card's uuid shows that
    // the first card, which had the box before, is no longer addressed.
    EXPECT_EQ(TestCard::deleted, QStringList{second->uuid()});

    QEvent leave(QEvent::Leave);
    // Leaving the viewport has to clear the lit card and hide the box, since no further move over
    // a card will do it.
    QApplication::sendEvent(viewport, &leave);
    EXPECT_FALSE(cards.view->cardAtRow(1)->drawBezel());
    EXPECT_FALSE(box->isVisible());

    // A card without a delete of its own only says so.
    THTest::LogCapture log;
    // The base class is used directly here; the test card supplies its own delete, which is why
    // its deletions were recorded above.
    THSuperCollectionView plain;
    plain.clickedDeleteBox();
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: Not implemented.")));
}

TEST(ItemViewKit, ADoubleClickOpensTheSharedEditPanelBelowOrAboveTheCardByRoom)
{
    // One card per row, so that the first is near the top and the last near the bottom.
    Cards cards(
        {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E")});
    // A width of 600 leaves no room for a second card beside it in 640. Five rows of 90 take at
    // least 450 of the 480 points of height.
    cards.view->setCardSize(QSize(600, 90));
    // Lets the new card size take effect before positions are read from the view.
    settle();
    QWidget *viewport = cards.view->viewport();

    doubleClick(viewport, cards.centreOf(0));
    THAttachedWindow *attached = cards.attached();
    ASSERT_NE(attached, nullptr);
    EXPECT_TRUE(attached->isVisible());
    EXPECT_EQ(attached->view(), cards.panel.get());
    EXPECT_EQ(cards.panel->size(), QSize(300, 200));
    EXPECT_EQ(attached->side(), THAttachedWindow::Below);
    const QRect first = cards.view->visualRect(cards.view->model()->index(0, 0));
    // The window points at the middle of the card's lower edge. The + 1 moves from the card's last
    // row to the first one below it, and the result is mapped because the point is kept in host
    // coordinates.
    EXPECT_EQ(attached->point(), viewport->mapTo(&cards.host, QPoint(first.center().x(), first.bottom() + 1)));
    EXPECT_EQ(attached->windowType(), Qt::Tool) << "a tool window, not a pop-up";
    EXPECT_TRUE(attached->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(attached->parentWidget(), &cards.host);
    EXPECT_EQ(attached->arrowHeight(), 20);
    EXPECT_EQ(attached->cornerRadius(), 10);

    // A single click closes it; the last card (200 points above the window's bottom at most)
    // opens it above itself, in the same window.
    press(viewport, cards.centreOf(1));
    EXPECT_FALSE(attached->isVisible());
    doubleClick(viewport, cards.centreOf(4));
    EXPECT_EQ(cards.attached(), attached) << "one panel window per card class";
    EXPECT_TRUE(attached->isVisible());
    // Four rows of 90 stand above the last card, so at most 30 points are left under it, too few
    // for a panel 200 high.
    EXPECT_EQ(attached->side(), THAttachedWindow::Above);
    const QRect last = cards.view->visualRect(cards.view->model()->index(4, 0));
    EXPECT_EQ(attached->point(), viewport->mapTo(&cards.host, QPoint(last.center().x(), last.top())));

    // From the keyboard: Escape closes, Return opens the selected card's panel.
    key(cards.view, Qt::Key_Escape);
    EXPECT_FALSE(attached->isVisible());
    // Return works because the last card is still selected from the double click; Escape closed
    // the panel without clearing the selection.
    key(cards.view, Qt::Key_Return);
    EXPECT_TRUE(attached->isVisible());

    // A change of appearance drops the window; the panel stays with its owner.
    {
        // The appearance lasts for this block, so it ends before the fixture is taken down.
        DarkAppearance dark;
        settle();
        EXPECT_EQ(cards.attached(), nullptr);
        EXPECT_NE(cards.panel.get(), nullptr);
        // The panel must have been taken out of the window before that was deleted. As a child it
        // would have been deleted too, and the fixture's unique_ptr would then delete it a second
        // time.
        EXPECT_EQ(cards.panel->parentWidget(), nullptr);
        doubleClick(viewport, cards.centreOf(0));
        ASSERT_NE(cards.attached(), nullptr);
        EXPECT_EQ(cards.attached()->backgroundColour(), QColor(56, 56, 56)) << "made again in the dark colours";
    }
}

namespace {

// The gear view's two collections: gear items and groups.
struct GearAndGroups {
    // Sets up two collections side by side, both knowing both controllers. The names are in
    // alphabetical order, so rows and list positions agree: Fins 0 and Mask 1, Cold water 0 and
    // Warm water 1.
    GearAndGroups()
    {
        THManagedObjectContext *context = window.context();
        for (const char *name : {"Fins", "Mask"}) {
            THManagedObject *item = context->insertNewObjectForEntityForName(QStringLiteral("GearItem"));
            item->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
            items.append(item);
        }
        for (const char *name : {"Cold water", "Warm water"}) {
            THManagedObject *group = context->insertNewObjectForEntityForName(QStringLiteral("GearGroup"));
            group->setValueForKey(QStringLiteral("name"), QString::fromLatin1(name));
            groups.append(group);
        }
        // The one membership at the start: Fins in Cold water. The tests use it for the drop of an
        // item that is in the group already.
        groups.at(0)->addObjectForKey(QStringLiteral("relationshipGearItems"), items.at(0));
        EXPECT_TRUE(context->save());
        // Leaves the undo stack empty, so canUndo() tells whether a drop changed anything.
        context->undoManager()->removeAllActions();
        for (auto *c : {&gearController, &groupController}) {
            (*c)->setManagedObjectContext(context);
            (*c)->setAvoidsEmptySelection(false);
            (*c)->setSortDescriptors({THSortDescriptor(QStringLiteral("name"))});
            (*c)->fetch();
        }
        host.resize(900, 500);
        auto *layout = new QHBoxLayout(&host);
        gear = new THCollectionView(&host);
        groupsView = new THCollectionView(&host);
        layout->addWidget(gear);
        layout->addWidget(groupsView);
        for (THCollectionView *view : {gear, groupsView}) {
            view->setCardMaker([] { return std::make_unique<TestCard>(); });
            view->setCardSize(QSize(200, 100));
            // Each view gets both controllers, whichever one supplies its cards, since a drop
            // joins an object of one to an object of the other.
            view->setGearController(gearController.get());
            view->setGroupController(groupController.get());
        }
        gear->setContent(gearController.get());
        groupsView->setContent(groupController.get());
        host.show();
        QApplication::setActiveWindow(&host);
        settle();
    }
    QPoint groupCentre(int row) const { return groupsView->visualRect(groupsView->model()->index(row, 0)).center(); }
    // The drag data describes the controller's current selection, so the row is selected first.
    // This changes the selection as a side effect. The caller owns the result.
    std::unique_ptr<QMimeData> dragOf(int itemRow)
    {
        gearController->setSelectionIndexes({itemRow});
        return std::unique_ptr<QMimeData>(gear->gearDragData());
    }
    // Both arguments are positions in the fixture's lists, the group first.
    bool inGroup(int group, int item) const
    {
        return groups.at(group)->containsObjectForKey(QStringLiteral("relationshipGearItems"), items.at(item));
    }

    THShellTest::Window window;
    QList<THManagedObject *> items, groups;
    std::unique_ptr<THArrayController> gearController = std::make_unique<THArrayController>(QStringLiteral("GearItem"));
    std::unique_ptr<THArrayController> groupController =
        std::make_unique<THArrayController>(QStringLiteral("GearGroup"));
    QWidget host;
    THCollectionView *gear = nullptr;
    THCollectionView *groupsView = nullptr;
};

}

// Drops an item by direct call and then by a drop event. The call comes with an undo, which must
// remove the new membership again.
TEST(ItemViewKit, AGearItemDraggedOntoAGroupJoinsItInOneUndoStep)
{
    GearAndGroups g;
    // Fins (row 0) is in Cold water (row 0); Mask (row 1) is in no group.
    std::unique_ptr<QMimeData> fins = g.dragOf(0);
    ASSERT_NE(fins, nullptr);
    // The drag carries the item's uuid as UTF-8 text under a type of its own, not a pointer, so
    // the receiving side has to look the item up.
    EXPECT_EQ(QString::fromUtf8(fins->data(QStringLiteral("THGearItemDragType"))),
              g.items.at(0)->valueForKey(QStringLiteral("uuid")).toString());

    // Onto another group: added, as one step that undo takes back.
    EXPECT_TRUE(g.groupsView->performGearDrop(fins.get(), g.gear, g.groupCentre(1)));
    EXPECT_TRUE(g.inGroup(1, 0));
    // Joining a group adds a membership and does not move the item.
    EXPECT_TRUE(g.inGroup(0, 0)) << "it stays in its first group too";
    THUndoManager *undo = g.window.context()->undoManager();
    ASSERT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), THLocalized(QStringLiteral("AddGearToGroup")));
    undo->undo();
    EXPECT_FALSE(g.inGroup(1, 0));

    // Through the platform's drop event as well.
    std::unique_ptr<QMimeData> mask = g.dragOf(1);
    EXPECT_TRUE(dropOn(g.groupsView->viewport(), g.groupCentre(0), mask.get()));
    EXPECT_TRUE(g.inGroup(0, 1));
}

// Collects the conditions under which a drop must be refused, first as a table, then for states
// that need a different setup, and at the end for the drag-enter event.
TEST(ItemViewKit, GearDropsAreRefusedWhereTheyCannotApply)
{
    GearAndGroups g;
    std::unique_ptr<QMimeData> mask = g.dragOf(1);
    QMimeData other;
    other.setText(QStringLiteral("Mask"));
    QMimeData stranger;
    // The right type with a uuid that belongs to no item: the format is accepted and the lookup
    // has to fail.
    stranger.setData(QStringLiteral("THGearItemDragType"), QByteArray("NO-SUCH-UUID"));
    const QPoint background(g.groupsView->viewport()->width() - 5, g.groupsView->viewport()->height() - 5);

    struct Case {
        const char *what;
        const QMimeData *mime;
        const QObject *source;
        QPoint at;
        bool filtered;
    };
    const QList<Case> cases = {
        {"from the groups collection itself", mask.get(), g.groupsView, g.groupCentre(1), false},
        {"other data", &other, g.gear, g.groupCentre(1), false},
        {"an unknown gear item", &stranger, g.gear, g.groupCentre(1), false},
        {"the background", mask.get(), g.gear, background, false},
        {"while a search filters the gear", mask.get(), g.gear, g.groupCentre(1), true},
    };
    for (const Case &c : cases) {
        // Set on every turn, so the flag of one case does not carry over into the next.
        g.groupsView->setGearListFilteredBySearch(c.filtered);
        EXPECT_FALSE(g.groupsView->performGearDrop(c.mime, c.source, c.at)) << c.what;
        EXPECT_FALSE(g.inGroup(1, 1)) << c.what;
    }
    g.groupsView->setGearListFilteredBySearch(false);
    // The focus comes from the background case. The case after it is refused as well and leaves
    // the focus where it is.
    EXPECT_TRUE(g.groupsView->hasFocus()) << "a drop on the background gives the collection the keys";

    // Already in the group.
    std::unique_ptr<QMimeData> fins = g.dragOf(0);
    EXPECT_FALSE(g.groupsView->performGearDrop(fins.get(), g.gear, g.groupCentre(0)));
    // No cards at all.
    g.groupController->setFilterPredicate(THPredicate::predicateWithFormat(QStringLiteral("name == 'none'")));
    // No group has the name in the filter, so row 0 has no card and the drop has nothing to land
    // on.
    EXPECT_FALSE(g.groupsView->performGearDrop(mask.get(), g.gear, g.groupCentre(0)));
    // Covers all the refusals above at once, because the fixture started with an empty undo stack.
    EXPECT_FALSE(g.window.context()->undoManager()->canUndo()) << "nothing changed";

    // The drop events answer the same way.
    g.groupController->setFilterPredicate(nullptr);
    g.groupsView->setGearListFilteredBySearch(true);
    QDragEnterEvent enter(g.groupCentre(1), Qt::CopyAction, mask.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g.groupsView->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    g.groupsView->setGearListFilteredBySearch(false);
    QDragEnterEvent again(g.groupCentre(1), Qt::CopyAction, mask.get(), Qt::LeftButton, Qt::NoModifier);
    // The same data at the same place as before; the search flag alone has changed, so it decides
    // whether the drag is accepted.
    QApplication::sendEvent(g.groupsView->viewport(), &again);
    EXPECT_TRUE(again.isAccepted());
    EXPECT_EQ(again.dropAction(), Qt::CopyAction);
}

TEST(ItemViewKit, OnlyAGearItemIsDraggedAndItsImageIsTheFadedCard)
{
    GearAndGroups g;
    g.gearController->setSelectionIndexes({1});
    QPoint hotSpot;
    const QPixmap pixmap = g.gear->gearDragPixmap(&hotSpot);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(200, 100));
    // Measured from the top left corner of the 200 by 100 card: 30 above the bottom is 100 - 30 =
    // 70.
    EXPECT_EQ(hotSpot, QPoint(100, 70)) << "100 points from the left, 30 above the bottom";
    const QImage image = pixmap.toImage();
    // An opaque card at 0.75 opacity gives 0.75 * 255 = 191.25, and the tolerance takes care of
    // rounding.
    EXPECT_NEAR(image.pixelColor(100, 50).alpha(), 191, 2) << "the card at 0.75 opacity";
    // Near the corner lies the margin outside the card's border, which stays fully transparent in
    // the drag image.
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);

    // A group is not dragged.
    g.groupController->setSelectionIndexes({0});
    // A group is selected here, so the null result comes from its kind. The check below is the
    // other reason for null: a gear collection with nothing selected.
    EXPECT_EQ(g.groupsView->gearDragData(), nullptr);
    g.gearController->setSelectionIndexes({});
    EXPECT_EQ(g.gear->gearDragData(), nullptr);
}

// Uses one worker and two semaphores to hold a request at a known point, so the cancellation meets
// a request that is still waiting and the outcome does not depend on timing.
TEST(ItemViewKit, TheThumbnailLoaderDropsCancelledRequestsBeforeReadingAndBoundsItsCache)
{
    THAppTest::prepareApplication();
    THThumbnailLoader loader;
    // With a single worker, "b" and "c" have to queue behind "a" while it is blocked.
    loader.setMaxThreadCount(1);
    QSemaphore started, release;
    QObject receiver;
    QStringList answered;
    // Runs on the worker: it reports that it has begun and then waits until the test lets it go
    // on.
    auto blockingShaper = [&](const QString &) {
        started.release();
        release.acquire();
        return QImage(100, 100, QImage::Format_ARGB32_Premultiplied);
    };
    auto shaper = [](const QString &) { return QImage(100, 100, QImage::Format_ARGB32_Premultiplied); };
    loader.request(QStringLiteral("a"), QStringLiteral("/a"), blockingShaper, &receiver,
                   [&](const QImage &) { answered << "a"; });
    started.acquire(); // the one worker is busy with "a"
    loader.request(QStringLiteral("b"), QStringLiteral("/b"), shaper, &receiver,
                   [&](const QImage &) { answered << "b"; });
    loader.request(QStringLiteral("c"), QStringLiteral("/c"), shaper, &receiver,
                   [&](const QImage &) { answered << "c"; });
    loader.cancel(QStringLiteral("b"), &receiver); // scrolled away before a worker took it
    // Comes after the cancellation; released earlier, the worker might take "b" before it could be
    // cancelled.
    release.release();
    ASSERT_TRUE(waitFor([&] { return answered.size() == 2; }));
    // Gives a late answer for "b" time to arrive, so that its absence from the list means
    // something.
    settle();
    EXPECT_EQ(answered, (QStringList{"a", "c"}));
    EXPECT_EQ(loader.filesRead(), 2) << "the cancelled request read nothing";
    EXPECT_FALSE(loader.isPending(QStringLiteral("b")));

    // A cached answer comes at once; the cache keeps to its bound, oldest out first.
    loader.request(QStringLiteral("c"), QStringLiteral("/c"), shaper, &receiver,
                   [&](const QImage &) { answered << "c"; });
    // Checked without waiting or processing events in between: the callback for a cached image
    // runs inside request().
    EXPECT_EQ(answered.size(), 3);
    // 100 * 100 pixels of 4 bytes are 40000 bytes, so the limit set next is 120000.
    const qint64 one = QImage(100, 100, QImage::Format_ARGB32_Premultiplied).sizeInBytes();
    loader.setCacheLimit(3 * one);
    // Four more images next to the cached "a" and "c" would make six, or 240000 bytes, twice the
    // limit. The empty callback shows that a request may be made just to fill the cache.
    for (const char *k : {"d", "e", "f", "g"})
        loader.request(QString::fromLatin1(k), QStringLiteral("/x"), shaper, &receiver, {});
    ASSERT_TRUE(waitFor([&] { return loader.pendingCount() == 0; }));
    EXPECT_LE(loader.cacheBytes(), 3 * one);
    EXPECT_TRUE(loader.cachedImage(QStringLiteral("g")));
    EXPECT_FALSE(loader.cachedImage(QStringLiteral("a")));
}

// The floating editor hands its content back to the list whenever it goes: closed by the diver,
// removed by the list, or with the list itself; the content is never deleted with the window.
TEST(ItemViewKit, FloatingPanelGivesItsContentBack)
{
    QWidget main;
    // A QPointer becomes null when its widget is deleted, so testing it shows whether the content
    // is still alive.
    QPointer<QWidget> content = new QWidget;
    {
        // The inner block ends the panel's life while the main window still exists, as when the
        // list goes first.
        THFloatingPanel panel(QStringLiteral("testPanel"), QStringLiteral("Edit"), {300, 200});
        panel.show(&main, content);
        QPointer<QDialog> first = panel.window();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->objectName(), QStringLiteral("testPanel"));
        EXPECT_EQ(content->window(), first.data());
        panel.show(&main, content); // already open: the same window
        EXPECT_EQ(panel.window(), first.data());

        first->reject(); // closed by the diver
        // The panel lets go of its window at once, although the dialog itself is deleted later.
        EXPECT_EQ(panel.window(), nullptr);
        // Deferred deletions wait for an event loop, which does not run here, so they are sent by
        // hand. The dialog must then be gone and the content still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(first);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->parentWidget(), nullptr);

        panel.show(&main, content); // opens again
        ASSERT_TRUE(panel.window());
        panel.remove();
        EXPECT_EQ(panel.window(), nullptr);
        EXPECT_EQ(content->parentWidget(), nullptr);
        panel.show(&main, content); // left open when the list goes
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->parentWidget(), nullptr);
    // No dialog may remain as a child of the main window, including the one that was open when the
    // panel was destroyed.
    EXPECT_TRUE(main.findChildren<QDialog *>().isEmpty());
    // The content has no parent any more, so nothing else would delete it.
    delete content;
}

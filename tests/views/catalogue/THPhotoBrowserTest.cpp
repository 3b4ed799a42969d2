/*
 * Exercises the photo browser through its grid, its delegate and the preview panel, and at the end
 * the separate picture strip. Each test but the first calls prepareApplication() and then builds a
 * Photos fixture, which saves a dive with photos, shows the browser in a host widget and connects
 * a recorder as delegate. The tests then either call the browser's drag, drop and thumbnail
 * methods directly or send events to the grid and its viewport. Results are read back from the
 * recorder, from the browser's selection and from order(), which turns the current photo order
 * into short names.
 */
#include "THCatalogueTestSupport.h"

#include "app/THPreviewPanel.h"
#include "app/ThalvonAppDelegate.h"
#include "model/THDiveImage.h"
#include "views/catalogue/kit/THThumbnailLoader.h"
#include "views/catalogue/photos/THCollectionViewItemPhoto.h"
#include "views/catalogue/photos/THImageFlowPlaceholder.h"
#include "views/catalogue/photos/THImageFlowView.h"
#include "views/catalogue/photos/THPhotoBrowserModel.h"
#include "views/catalogue/photos/THPhotoGridView.h"
#include "views/catalogue/photos/THViewControllerPhotoBrowser.h"

#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

using namespace THCatalogueTest;

namespace {

// What the embedding view heard, and what it answers.
struct BrowserRecorder : THViewControllerPhotoBrowserDelegate {
    // When false, a double click is neither recorded nor claimed, which leaves the browser to open
    // the file itself.
    bool answersDoubleClick = true;
    QStringList calls;
    QList<THDiveImage *> doubleClicked, rightClicked;
    // A copy taken inside the callback, so a test can tell what was selected at that moment even
    // if the selection changes later.
    QList<QList<THDiveImage *>> selectionAtRightClick;
    QList<QUrl> dropped;
    // Stays -1 until a drop arrives, since 0 is a real place: before the first photo.
    int dropIndex = -1;

    bool photoBrowserDidDoubleClickImage(THViewControllerPhotoBrowser *, THDiveImage *image) override
    {
        if (!answersDoubleClick)
            return false;
        calls << QStringLiteral("doubleClick");
        doubleClicked << image;
        return true;
    }
    bool photoBrowserDidRightClickImage(THViewControllerPhotoBrowser *browser, THDiveImage *image,
                                        const QPoint &) override
    {
        calls << QStringLiteral("rightClick");
        rightClicked << image;
        selectionAtRightClick << browser->selectedImages();
        return true;
    }
    bool photoBrowserDidPressDelete(THViewControllerPhotoBrowser *) override
    {
        calls << QStringLiteral("delete");
        return true;
    }
    bool photoBrowserDidDropImages(THViewControllerPhotoBrowser *, const QList<QUrl> &urls, int index) override
    {
        calls << QStringLiteral("drop");
        dropped = urls;
        dropIndex = index;
        return true;
    }
    bool photoBrowserDidRearrangeImages(THViewControllerPhotoBrowser *) override
    {
        calls << QStringLiteral("rearrange");
        return true;
    }
};

// A dive with photos (their files written by the test, the one named "gone" missing) shown in a
// photo browser in a window of the test.
struct Photos {
    // critterNames is matched to names by position. A shorter list or an empty string leaves that
    // photo without a critter, so {"1", "2"} with {"Turtle"} gives only the first photo a caption.
    explicit Photos(const QStringList &names, const QStringList &critterNames = {})
    {
        THManagedObjectContext *context = window.context();
        dive = context->insertNewObjectForEntityForName(QStringLiteral("Dive"));
        const QString folder = THUtilities::diveImageFolderForDive(dive);
        for (int i = 0; i < names.size(); ++i) {
            auto *image = context->insertNewObject<THDiveImage>(QStringLiteral("DiveImage"));
            image->setValueForKey(QStringLiteral("path"), names.at(i) + QStringLiteral(".jpg"));
            image->setObjectForKey(QStringLiteral("relationshipDive"), dive);
            // The record exists for "gone" too; only its file is left out. The hue steps by 40
            // degrees, so the first nine pictures differ in colour and the tenth (9 * 40 % 360 =
            // 0) repeats the first.
            if (names.at(i) != QLatin1String("gone"))
                writePicture(QDir(folder).filePath(names.at(i) + QStringLiteral(".jpg")), {400, 300},
                             QColor::fromHsv(i * 40 % 360, 200, 200));
            if (i < critterNames.size() && !critterNames.at(i).isEmpty()) {
                THManagedObject *critter = context->insertNewObjectForEntityForName(QStringLiteral("Critter"));
                critter->setValueForKey(QStringLiteral("name"), critterNames.at(i));
                image->addObjectForKey(QStringLiteral("relationshipDiveImageToCritter"), critter);
            }
            images.append(image);
        }
        // EXPECT and not ASSERT: ASSERT returns from the function on failure, which a constructor
        // does not allow. A failed save is reported and construction goes on.
        EXPECT_TRUE(context->save());
        browser.setDelegate(&recorder);
        // Records the path in place of starting a viewer, so a test can check which file would
        // have been opened.
        browser.setFileOpener([this](const QString &path) {
            opened << path;
            return true;
        });
        host.resize(700, 500);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser.view());
        browser.setImages(images);
        host.show();
        // Qt gives keyboard focus only to widgets of the active window, and the key tests depend
        // on that.
        QApplication::setActiveWindow(&host);
        settle();
    }
    // A destructor's body runs before the members are destroyed, so the browser and its photos are
    // still there while the shared loader, which outlives the fixture, finishes its work.
    ~Photos() { THThumbnailLoader::shared().waitForDone(); }
    // The cast is unchecked: it holds only as long as the browser's collection view is a
    // THPhotoGridView.
    THPhotoGridView *grid() { return static_cast<THPhotoGridView *>(browser.collectionView()); }
    // visualRect() answers in viewport coordinates, so mouse and drag events using this point must
    // go to the grid's viewport, not to the grid.
    QPoint centreOf(int row) { return grid()->visualRect(browser.model()->index(row)).center(); }
    QStringList order() const
    {
        QStringList names;
        for (THDiveImage *image : browser.images())
            names << QFileInfo(image->valueForKey(QStringLiteral("path")).toString()).completeBaseName();
        return names;
    }
    // Asking for a thumbnail is what makes a row pending, so every poll asks for all rows again
    // and succeeds once none is outstanding. A missing file must also stop being pending for this
    // to end well.
    bool waitForThumbnails()
    {
        return waitFor([this] {
            for (int row = 0; row < browser.images().size(); ++row)
                browser.thumbnailForRow(row);
            return !browser.thumbnailsPending();
        });
    }

    // Members are destroyed from the bottom up, so the browser goes before the recorder it reports
    // to and before the window whose context made the photos. Keep this order when adding members.
    THTest::TemporaryDataHome home;
    THShellTest::Window window;
    THManagedObject *dive = nullptr;
    // Creation order. Rearranging the browser does not touch this list, so tests can use it to
    // name a photo by its original place.
    QList<THDiveImage *> images;
    BrowserRecorder recorder;
    QStringList opened;
    QWidget host;
    THViewControllerPhotoBrowser browser;
};

}

TEST(PhotoBrowser, ReorderingMovesTheDraggedPhotosAsABlockBeforeTheTarget)
{
    // All numbers are rows of the old order: moved is what is dragged, drop is the row to insert
    // before (5 means after the last), and order lists the old rows in their new places.
    struct Case {
        QList<int> moved;
        int drop;
        QList<int> order;
    };
    // For {0, 1} dropped at 4, the rows left are 2, 3, 4; the block goes before 4, giving 2, 3, 0,
    // 1, 4. When the target is itself being moved, no such row is left to go before, and the block
    // lands at the end. An empty block changes nothing.
    const QList<Case> cases = {
        {{0, 1}, 4, {2, 3, 0, 1, 4}}, // before the fifth: 3, 4, 1, 2, 5
        {{1, 0}, 4, {2, 3, 0, 1, 4}}, // the block keeps its order
        {{0, 1}, 5, {2, 3, 4, 0, 1}}, // after the last
        {{0, 1}, 1, {2, 3, 4, 0, 1}}, // onto one of themselves
        {{0, 1}, 0, {2, 3, 4, 0, 1}}, {{4}, 0, {4, 0, 1, 2, 3}}, {{2}, 3, {0, 1, 2, 3, 4}}, {{}, 2, {0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(THViewControllerPhotoBrowser::rearrangedOrder(5, c.moved, c.drop), c.order) << c.drop;
}

TEST(PhotoBrowser, ADragInsideTheGridReordersThePhotosAndTellsTheDelegate)
{
    THAppTest::prepareApplication();
    Photos p({"1", "2", "3", "4", "5"});
    // The grid's own drag: its photos' files, then a drop before the fifth.
    std::unique_ptr<QMimeData> mime(p.browser.dragData({0, 1}));
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(mime->urls().size(), 2);
    EXPECT_EQ(mime->urls().at(0).toLocalFile(), p.images.at(0)->fullPath());
    // Marks the drag as the grid's own. Together with the grid as drop source this makes it a
    // move; a drop with no source is offered as a copy instead.
    p.browser.setDraggedIndexes({0, 1});
    EXPECT_EQ(p.browser.validateDrop(mime.get(), p.grid()), Qt::MoveAction);
    EXPECT_EQ(p.grid()->dropIndexAt(p.centreOf(4)), 4) << "a drop on a photo goes before it";
    EXPECT_TRUE(p.browser.acceptDrop(mime.get(), p.grid(), p.grid()->dropIndexAt(p.centreOf(4))));
    EXPECT_EQ(p.order(), (QStringList{"3", "4", "1", "2", "5"}));
    // Only "rearrange" is expected: a drag within the grid must not also reach the delegate as
    // dropped files, although its data carries file URLs.
    EXPECT_EQ(p.recorder.calls, QStringList{"rearrange"});
    EXPECT_EQ(p.browser.selectedRows(), (QList<int>{2, 3})) << "the moved photos stay selected";

    // After the last photo.
    p.browser.setDraggedIndexes({0});
    // Three pixels inside the bottom right corner, beyond the fifth photo, where the drop index is
    // the photo count.
    const QPoint pastTheEnd(p.grid()->viewport()->width() - 3, p.grid()->viewport()->height() - 3);
    EXPECT_EQ(p.grid()->dropIndexAt(pastTheEnd), 5);
    // The data still holds the files of photos 1 and 2, yet row 0, now photo 3, is what moves: the
    // dragged indexes decide, not the URLs. From 3, 4, 1, 2, 5 this gives 4, 1, 2, 5, 3.
    EXPECT_TRUE(p.browser.acceptDrop(mime.get(), p.grid(), 5));
    EXPECT_EQ(p.order(), (QStringList{"4", "1", "2", "5", "3"}));
}

TEST(PhotoBrowser, FilesDroppedFromElsewhereGoToTheDelegateWithTheDropPlace)
{
    THAppTest::prepareApplication();
    Photos p({"1", "2", "3"});
    QTemporaryDir desktop;
    const QString a = writePicture(desktop.filePath(QStringLiteral("a.jpg")));
    const QString b = writePicture(desktop.filePath(QStringLiteral("b.png")));
    QMimeData files;
    // The web address sits between the two files to show that it is left out while the files keep
    // their order.
    files.setUrls({QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://example.org/c.jpg")), QUrl::fromLocalFile(b)});
    EXPECT_EQ(p.browser.validateDrop(&files, nullptr), Qt::CopyAction);

    // Goes through the viewport's event handling, unlike the direct acceptDrop() calls, so the
    // drop index of 1 is worked out from the mouse position.
    EXPECT_TRUE(dropOn(p.grid()->viewport(), p.centreOf(1), &files));
    EXPECT_EQ(p.recorder.dropped, (QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    EXPECT_EQ(p.recorder.dropIndex, 1);
    EXPECT_EQ(p.order(), (QStringList{"1", "2", "3"})) << "the browser adds nothing itself";

    // Something that is not a file: an empty list.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/c.jpg"))});
    EXPECT_TRUE(p.browser.acceptDrop(&web, nullptr, 3));
    // The list still held two files from the drop before, so an empty one proves the delegate was
    // called again.
    EXPECT_TRUE(p.recorder.dropped.isEmpty());
    EXPECT_EQ(p.recorder.dropIndex, 3);
    QMimeData text;
    text.setText(QStringLiteral("reef"));
    EXPECT_EQ(p.browser.validateDrop(&text, nullptr), Qt::IgnoreAction);

    // With dragging off nothing comes in (nor goes out).
    p.recorder.calls.clear();
    // The recorded calls were cleared just before, so the final check covers only what happens
    // with dragging off.
    p.browser.setEnableDragging(false);
    EXPECT_EQ(p.browser.validateDrop(&files, nullptr), Qt::IgnoreAction);
    p.browser.setDraggedIndexes({0});
    EXPECT_EQ(p.browser.validateDrop(&files, p.grid()), Qt::IgnoreAction);
    EXPECT_FALSE(p.browser.acceptDrop(&files, nullptr, 0));
    QDragEnterEvent enter(p.centreOf(0), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(p.grid()->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(p.grid()->dragEnabled());
    EXPECT_TRUE(p.recorder.calls.isEmpty());
}

TEST(PhotoBrowser, ARightClickSelectsThePhotoFirstAndADoubleClickGoesToTheDelegateOrOpensTheFile)
{
    THAppTest::prepareApplication();
    Photos p({"1", "2", "3"});
    QWidget *viewport = p.grid()->viewport();
    // Another photo is selected first, so the right click has a selection to replace.
    p.browser.setSelectedRows({0});
    press(viewport, p.centreOf(2), Qt::RightButton);
    ASSERT_EQ(p.recorder.rightClicked, QList<THDiveImage *>{p.images.at(2)});
    EXPECT_EQ(p.recorder.selectionAtRightClick.first(), QList<THDiveImage *>{p.images.at(2)})
        << "only the clicked photo, before the delegate hears of it";
    // On a photo of the selection the selection stays.
    p.browser.setSelectedRows({0, 2});
    press(viewport, p.centreOf(2), Qt::RightButton);
    EXPECT_EQ(p.recorder.selectionAtRightClick.last(), (QList<THDiveImage *>{p.images.at(0), p.images.at(2)}));

    doubleClick(viewport, p.centreOf(1));
    EXPECT_EQ(p.recorder.doubleClicked, QList<THDiveImage *>{p.images.at(1)});
    EXPECT_TRUE(p.opened.isEmpty());

    p.recorder.answersDoubleClick = false;
    doubleClick(viewport, p.centreOf(1));
    // The expected path has its links resolved, so the comparison holds even if the temporary
    // folder is itself reached through a link.
    EXPECT_EQ(p.opened, QStringList{QFileInfo(p.images.at(1)->fullPath()).canonicalFilePath()});

    // Only regular files inside the photo folder are opened: not a link to elsewhere.
    QTemporaryDir elsewhere;
    const QString target = writePicture(elsewhere.filePath(QStringLiteral("secret.png")));
    // The file has to go first, because QFile::link() does not replace an existing one.
    QFile::remove(p.images.at(2)->fullPath());
    ASSERT_TRUE(QFile::link(target, p.images.at(2)->fullPath()));
    doubleClick(viewport, p.centreOf(2));
    // Still the one path from the double click before.
    EXPECT_EQ(p.opened.size(), 1);

    // The delete keys go to the delegate.
    p.grid()->setFocus();
    key(p.grid(), Qt::Key_Delete);
    key(p.grid(), Qt::Key_Backspace);
    // Only the "delete" entries are counted, since the list also holds the earlier clicks.
    EXPECT_EQ(p.recorder.calls.count(QStringLiteral("delete")), 2);
}

TEST(PhotoBrowser, ThumbnailsFadeInOffTheGuiThreadAndAMissingFileShowsMissingPhoto)
{
    THAppTest::prepareApplication();
    Photos p({"1", "gone", "3"});
    ASSERT_TRUE(p.waitForThumbnails());
    // The pictures are written at 400 by 300, a different shape from 340 by 220, yet the thumbnail
    // has to fill the full size.
    EXPECT_EQ(p.browser.thumbnailForRow(0).size(), p.browser.thumbnailSize()) << "twice the picture box";
    EXPECT_EQ(p.browser.thumbnailSize(), QSize(340, 220));
    EXPECT_EQ(p.browser.thumbnailForRow(1), THViewControllerPhotoBrowser::missingPhotoImage(QSize(170, 110)));
    // Guards against the placeholder being shown for files that do exist.
    EXPECT_NE(p.browser.thumbnailForRow(2), p.browser.thumbnailForRow(1));

    // Rows asked for and scrolled away before their pictures came are dropped.
    p.host.resize(190, 150);
    settle();
    // Loads under way are finished and their events handled before the loader is cleared.
    // Otherwise thumbnails already made, or late results, could keep the rows below from being
    // pending.
    THThumbnailLoader::shared().waitForDone();
    settle();
    THThumbnailLoader::shared().clear();
    p.browser.setImages(p.images);
    for (int row = 0; row < 3; ++row)
        p.browser.thumbnailForRow(row);
    EXPECT_EQ(p.browser.pendingRows(), (QList<int>{0, 1, 2}));
    p.browser.cancelInvisibleRequests();
    EXPECT_EQ(p.browser.pendingRows(), QList<int>{0}) << "one photo per line: only the first on screen";
}

TEST(PhotoBrowser, CaptionsShowTheCrittersUnlessTurnedOff)
{
    THAppTest::prepareApplication();
    Photos p({"1", "2"}, {"Hawksbill Turtle", ""});
    ASSERT_TRUE(p.waitForThumbnails());
    // Counts the pixels in the caption area that differ from its top left corner, which is taken
    // as background. QRect's bottom() and right() lie inside the rectangle, hence the <= in both
    // loops. Cell coordinates match the grabbed pixels at a device pixel ratio of 1.
    auto captionInk = [&](int row) {
        const QImage shot = p.grid()->viewport()->grab().toImage();
        const QRect place =
            THCollectionViewItemPhoto::captionRectInCell(p.grid()->visualRect(p.browser.model()->index(row)));
        const QColor background = shot.pixelColor(place.topLeft());
        int ink = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x)
                ink += shot.pixelColor(x, y) != background;
        return ink;
    };
    EXPECT_EQ(p.browser.model()->captionAt(0), QStringLiteral("Hawksbill Turtle"));
    EXPECT_GT(captionInk(0), 20);
    EXPECT_EQ(captionInk(1), 0) << "a photo without critters has no caption";
    p.browser.setShowsCaptions(false);
    // Row 0 had ink before, so zero here shows the setting at work. No wait is needed, as grab()
    // paints the viewport afresh.
    EXPECT_EQ(captionInk(0), 0);
}

TEST(PhotoBrowser, NoPhotosAtAll)
{
    THAppTest::prepareApplication();
    Photos p({});
    ThalvonAppDelegate delegate;
    EXPECT_EQ(p.grid()->model()->rowCount(), 0);
    EXPECT_TRUE(p.browser.selectedImages().isEmpty());
    EXPECT_EQ(p.browser.numberOfPreviewItemsInPreviewPanel(), 0);
    // Space brings up the panel even with nothing to show, so it has to cope with zero items; the
    // second press checks that the key can be used again in that state.
    key(p.grid(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    ASSERT_NE(delegate.previewPanel(), nullptr);
    EXPECT_EQ(delegate.previewPanel()->itemCount(), 0);
    key(p.grid(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // In an empty grid the only place to insert is 0.
    EXPECT_EQ(p.grid()->dropIndexAt(QPoint(10, 10)), 0);
}

TEST(PhotoBrowser, ThePreviewPanelFollowsTheGridAndItsArrowKeysMoveTheSelection)
{
    THAppTest::prepareApplication();
    Photos p({"1", "2", "3", "4"}, {"Turtle"});
    ThalvonAppDelegate delegate;
    p.browser.setSelectedRows({1});
    key(p.grid(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The browser gives its panel only while it is up; after the closing Space below it answers
    // null.
    THPreviewPanel *panel = p.browser.previewPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->itemCount(), 4);
    EXPECT_EQ(panel->currentIndex(), 1) << "the first selected photo";

    p.browser.setSelectedRows({3});
    EXPECT_EQ(panel->currentIndex(), 3);
    // Left and right move the grid when they come up; the panel follows the grid.
    key(panel, Qt::Key_Left);
    EXPECT_EQ(p.browser.selectedRows(), QList<int>{2});
    EXPECT_EQ(panel->currentIndex(), 2);
    key(panel, Qt::Key_Left);
    EXPECT_EQ(panel->currentIndex(), 1);
    EXPECT_EQ(p.browser.selectedRows(), QList<int>{1});

    // New photos while the panel is up: the panel shows them and the grid selects its photo.
    p.browser.setImages({p.images.at(0), p.images.at(2)});
    EXPECT_EQ(panel->itemCount(), 2);
    EXPECT_EQ(p.browser.selectedRows(), QList<int>{panel->currentIndex()});

    key(p.grid(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(p.browser.previewPanel(), nullptr);
}

TEST(PhotoBrowser, TheStripCentresTheChosenPhotoLargerAndReportsRightClicks)
{
    THAppTest::prepareApplication();
    Photos p({"1", "2", "3", "4", "5"});
    struct FlowDelegate : THImageFlowViewDelegate {
        QList<int> clicked;
        bool imageFlowRightClickedIndex(THImageFlowView *, int index) override
        {
            clicked << index;
            return true;
        }
    } delegate;
    THImageFlowView flow;
    flow.resize(800, 240);
    flow.setDelegate(&delegate);
    QList<THImageFlowItem> items;
    for (THDiveImage *image : p.images)
        items << THImageFlowItem::fromDiveImage(image);
    flow.setItems(items);
    flow.show();
    EXPECT_EQ(flow.selectedIndex(), 0);
    key(&flow, Qt::Key_Right);
    key(&flow, Qt::Key_Right);
    // The strip glides to its new place, so sizes and positions are compared only once picture 2
    // is within a pixel of the middle, 400 of 800.
    ASSERT_TRUE(waitFor([&] { return std::abs(flow.itemRect(2).center().x() - 400) < 1; }));
    EXPECT_EQ(flow.selectedIndex(), 2);
    EXPECT_GT(flow.itemRect(2).width(), flow.itemRect(1).width());
    EXPECT_GT(flow.itemRect(2).width(), flow.itemRect(3).width());
    EXPECT_LT(flow.itemRect(1).center().x(), 400);
    EXPECT_GT(flow.itemRect(3).center().x(), 400);

    // A right click chooses the picture under it, then tells the delegate.
    const QPoint onThird = flow.itemRect(3).center().toPoint() + QPoint(int(flow.itemRect(3).width() / 3), 0);
    ASSERT_EQ(flow.indexAt(onThird), 3);
    press(&flow, onThird, Qt::RightButton);
    EXPECT_EQ(flow.selectedIndex(), 3);
    EXPECT_EQ(delegate.clicked, QList<int>{3});
    // Control with the left button counts as a right click. The rectangle is read again because
    // choosing picture 3 may have moved it.
    press(&flow, flow.itemRect(3).center().toPoint(), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(delegate.clicked, (QList<int>{3, 3}));

    // The placeholder of a dive without photos.
    const THImageFlowPlaceholder placeholder;
    EXPECT_EQ(placeholder.imageUID(), QStringLiteral("no_image_available"));
    EXPECT_EQ(placeholder.imageTitle(), THLocalized(QStringLiteral("DiveHasNoPhotos")));
    EXPECT_FALSE(QImage(placeholder.imageRepresentation()).isNull());
    flow.setItems({placeholder.item()});
    // Index 3 was chosen before; with a single item the selection has to return to 0.
    EXPECT_EQ(flow.selectedIndex(), 0);
}

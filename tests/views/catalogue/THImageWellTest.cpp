/*
 * Checks how a picture well turns pasteboard contents into files and records their names in the
 * selected objects. The tests build pasteboards in memory, pass them to the well directly or
 * through key, drop and mouse events, and then compare the stored names, the folder's listing and
 * the undo state. A fixture creates the sites, saves them and empties the undo stack, so that what
 * is undone later is the test's own step. The life of a replaced file depends on order: saving
 * leaves it on disk, and dropping the saved undo step removes it. The last test covers the drawing
 * of the styled well, by arithmetic and by pixels.
 */
#include "THCatalogueTestSupport.h"

#include "app/THPreviewPanel.h"
#include "app/ThalvonAppDelegate.h"
#include "foreign/divinglog/THDiveLog_Helpers.h"
#include "platform/store/THUndoManager.h"
#include "util/THImageUtils.h"
#include "util/THUtilities+Interface.h"

#include <QClipboard>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

using namespace THCatalogueTest;

namespace {

// Accepts upper-case hexadecimal digits alone, in groups of 8, 4, 4, 4 and 12, followed by one
// extension of word characters. A name with lower-case digits or a second dot does not match.
const QRegularExpression uuidName(
    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.(\\w+)$"));

// Carries file URLs and no image data, as when files are copied in a file manager. The caller owns
// the result: most tests lend it with get(), while the clipboard takes it with release().
std::unique_ptr<QMimeData> filePasteboard(const QStringList &paths)
{
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    return mime;
}

// Holds image data without any file behind it, so there is no extension to keep; the tests expect
// such a picture to be stored as jpg.
std::unique_ptr<QMimeData> imagePasteboard(const QImage &image)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setImageData(image);
    return mime;
}

// Sorting by name makes two listings comparable with ==. Subfolders and hidden files are left out.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Sites with a test well over them, in a main window's context.
struct Wells {
    // Creates the sites as "Site 1", "Site 2" and so on, saves them and selects them all in the
    // well.
    explicit Wells(int count)
    {
        THManagedObjectContext *context = window.context();
        for (int i = 0; i < count; ++i) {
            THManagedObject *site = context->insertNewObjectForEntityForName(QStringLiteral("DiveSite"));
            site->setValueForKey(QStringLiteral("name"), QStringLiteral("Site %1").arg(i + 1));
            sites.append(site);
        }
        EXPECT_TRUE(context->save());
        // Takes the insertions off the undo stack. Without this canUndo() would be true before a
        // test had done anything, and an undo too many would remove the sites themselves.
        context->undoManager()->removeAllActions();
        well.selection = sites;
        // Large enough for the points (10, 10) and (20, 20) that the event tests use to lie inside
        // the well.
        well.resize(200, 150);
        folder = THUtilities::siteImageFolder();
    }
    // Gives the bare file name, to be joined with the folder, or an empty string when the site has
    // no picture.
    QString pictureOf(int site) const { return sites.at(site)->valueForKey(QStringLiteral("image")).toString(); }

    // Stands first because members are built in this order and destroyed in reverse: the temporary
    // home is there before the window is made and is still there while the window goes.
    THTest::TemporaryDataHome home;
    THShellTest::Window window;
    QList<THManagedObject *> sites;
    TestWell well;
    QString folder;
    // Source pictures are written here, apart from the image folder, so that a listing of that
    // folder shows just what the well put there.
    QTemporaryDir outside;
};

}

// Runs a table of pasteboards through createFileAtPath(). An accepted one must give the base name
// plus the expected extension; a refused one must give an empty path, an error and an unchanged
// folder.
TEST(ImageWell, PicturesFromThePasteboardBecomeFilesNamedByANewIdentifier)
{
    THAppTest::prepareApplication();
    THTest::TemporaryDataHome home;
    QTemporaryDir outside, target;
    const QString reef = writePicture(outside.filePath(QStringLiteral("reef.png")));
    const QString upper = writePicture(outside.filePath(QStringLiteral("Turtle.JPG")));
    const QString notes = writeText(outside.filePath(QStringLiteral("notes.txt")), "a turtle at 18 m");
    const QString launcher =
        writeText(outside.filePath(QStringLiteral("x.desktop")), "[Desktop Entry]\nType=Application\nExec=xterm\n");
    // A picture under a name the desktop would run rather than show.
    QFile::copy(reef, outside.filePath(QStringLiteral("y.desktop")));
    const QString fake = writeText(outside.filePath(QStringLiteral("fake.jpg")), "not a jpeg at all");

    struct Case {
        const char *what;
        std::unique_ptr<QMimeData> pasteboard;
        QString extension; // empty: refused
    };
    std::vector<Case> cases;
    cases.push_back({"picture data", imagePasteboard(QImage(reef)), QStringLiteral("jpg")});
    cases.push_back({"a picture file keeps its extension", filePasteboard({reef}), QStringLiteral("png")});
    // Two files on one pasteboard: the expected JPG shows that the first is taken, with the case
    // of its extension unchanged.
    cases.push_back({"its extension as it stands", filePasteboard({upper, reef}), QStringLiteral("JPG")});
    cases.push_back({"a text file", filePasteboard({notes}), QString()});
    cases.push_back({"a desktop entry", filePasteboard({launcher}), QString()});
    cases.push_back(
        {"a picture named .desktop", filePasteboard({outside.filePath(QStringLiteral("y.desktop"))}), QString()});
    cases.push_back({"not a picture inside", filePasteboard({fake}), QString()});
    cases.push_back({"a missing file", filePasteboard({outside.filePath(QStringLiteral("gone.png"))}), QString()});
    cases.push_back({"nothing usable", std::make_unique<QMimeData>(), QString()});
    for (Case &c : cases) {
        // Listed anew for each case, because the accepted cases leave their files in the same
        // target folder.
        const QStringList before = filesIn(target.path());
        // The identifier is handed in as the base name, so the pattern check below tests the
        // generator's format as well as the file name.
        const QString base = THUtilities::generateUniqueID();
        THError error;
        const QString path = THImageView::createFileAtPath(target.path(), base, c.pasteboard.get(), &error);
        if (c.extension.isEmpty()) {
            EXPECT_TRUE(path.isEmpty()) << c.what;
            EXPECT_FALSE(error.isNull()) << c.what;
            EXPECT_EQ(filesIn(target.path()), before) << c.what << ": nothing left behind";
            continue;
        }
        EXPECT_EQ(path, QDir(target.path()).filePath(base + QLatin1Char('.') + c.extension)) << c.what;
        EXPECT_TRUE(uuidName.match(QFileInfo(path).fileName()).hasMatch()) << c.what;
        // Reading the file back catches one that has the right name but contents that cannot be
        // decoded.
        EXPECT_FALSE(THImageUtils::imageWithContentsOfFile(path).isNull()) << c.what << ": a readable picture";
    }
    // The copy of a file is the file.
    const QString copied =
        THImageView::createFileAtPath(target.path(), QStringLiteral("copy"), filePasteboard({reef}).get());
    // Bytes are compared, not pixels: a PNG that was decoded and encoded again could show the same
    // picture and still fail here.
    QFile a(reef), b(copied);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    // A base name that would leave the folder is refused.
    EXPECT_TRUE(
        THImageView::createFileAtPath(target.path(), QStringLiteral("../up"), filePasteboard({reef}).get()).isEmpty());
}

// Tries both ways of storing, encoding image data and copying a file, against a folder that takes
// no new files. The name, the context, the undo stack and the folder must all stay as they were.
TEST(ImageWell, AFolderThatCannotBeWrittenChangesNothing)
{
    THAppTest::prepareApplication();
    Wells w(1);
    const QString reef = writePicture(w.outside.filePath(QStringLiteral("reef.png")));
    // Give the site a picture, then lock the folder.
    w.well.changeImageWithPasteboard(filePasteboard({reef}).get());
    const QString first = w.pictureOf(0);
    // With an empty name here, the comparisons with it further down would hold although no picture
    // had ever been set.
    ASSERT_FALSE(first.isEmpty());
    // Saving and then clearing the undo stack give the loop a zero point: hasChanges() and
    // canUndo() are false unless a failed paste leaves something behind.
    ASSERT_TRUE(w.window.context()->save());
    w.window.context()->undoManager()->removeAllActions();
    // A folder nothing can be written into: read-only, or, for rights that write into read-only
    // folders, one of the system's.
    const QString saved = w.folder + QStringLiteral(".saved");
    QFile::setPermissions(w.folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Still writable after the write permission was taken away means that the process has rights
    // that override it, as root has, so the second method is needed.
    const bool swapped = QFileInfo(w.folder).isWritable();
    if (swapped) {
        QFile::setPermissions(w.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(QDir().rename(w.folder, saved));
        // The link takes over the folder's own path, so the well writes to the usual place and
        // meets a directory where no files can be created.
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/sys"), w.folder));
    }
    // An initializer list hands out its elements as constants and a unique_ptr cannot be copied,
    // so raw pointers go in and each turn of the loop takes ownership back at once.
    for (auto pasteboard : {imagePasteboard(QImage(reef)).release(), filePasteboard({reef}).release()}) {
        std::unique_ptr<QMimeData> owned(pasteboard);
        w.well.changeImageWithPasteboard(owned.get());
        EXPECT_EQ(w.pictureOf(0), first);
        EXPECT_FALSE(w.window.context()->hasChanges());
        EXPECT_FALSE(w.window.context()->undoManager()->canUndo());
    }
    if (swapped) {
        // Removes the link itself and not what it points to, which frees the name for the real
        // folder to come back.
        QFile::remove(w.folder);
        ASSERT_TRUE(QDir().rename(saved, w.folder));
    }
    // Needed on both paths: files in a folder without write permission could not be deleted when
    // the temporary home is cleared away.
    QFile::setPermissions(w.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(filesIn(w.folder), QStringList{first}) << "nothing written, nothing removed";
}

TEST(ImageWell, APastedPictureGoesToEverySelectedObjectAsOneStepAndTheOldFileGoesWithTheSavedStep)
{
    THAppTest::prepareApplication();
    Wells w(3);
    // The unusual size identifies the picture when the well's own image is checked below.
    const QString reef = writePicture(w.outside.filePath(QStringLiteral("reef.png")), {640, 480});
    const QString wreck = writePicture(w.outside.filePath(QStringLiteral("wreck.jpg")), {300, 400}, Qt::darkGreen);
    THManagedObjectContext *context = w.window.context();
    THUndoManager *undo = context->undoManager();

    w.well.changeImageWithPasteboard(filePasteboard({reef}).get());
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        names << w.pictureOf(i);
        EXPECT_TRUE(uuidName.match(names.last()).hasMatch());
        EXPECT_TRUE(names.last().endsWith(QLatin1String(".png")));
    }
    // A set drops duplicates, so a size of 3 proves three different names. Separate copies matter
    // because the file of the first site is removed further down while the others keep theirs.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 3) << "each site its own copy";
    EXPECT_EQ(w.well.changedInAfter.size(), 3);
    // The expected hash is taken over the picture encoded as PNG by the same helper, not over the
    // bytes of the source file, which may differ.
    const QString hash = THUtilities::md5FromData(THDiveLog_Helpers::pngImageDataForImage(QImage(reef)));
    EXPECT_EQ(w.sites.at(0)->valueForKey(QStringLiteral("lastDivelogImageHash")).toString(), hash);
    EXPECT_EQ(w.well.image().size(), QSize(640, 480)) << "the well shows the new picture";
    EXPECT_EQ(undo->undoActionName(), THLocalized(QStringLiteral("ChangePicture")));
    ASSERT_TRUE(context->save());
    settle();
    // Clears the first paste from the stack, so that the step dropped at the end is the
    // replacement.
    undo->removeAllActions();

    // Replaced: the new file is there at once, the old one until the change is saved.
    w.well.selection = {w.sites.at(0)};
    w.well.changeImageWithPasteboard(filePasteboard({wreck}).get());
    const QString replaced = w.pictureOf(0);
    EXPECT_NE(replaced, names.at(0));
    EXPECT_TRUE(QFile::exists(QDir(w.folder).filePath(replaced)));
    EXPECT_TRUE(QFile::exists(QDir(w.folder).filePath(names.at(0))));
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(QFile::exists(QDir(w.folder).filePath(names.at(0)))) << "undo may still take the change back";
    // Dropping the undo step is what releases the old file. Until then an undo could bring its
    // name back, and the name would point to nothing.
    undo->removeAllActions();
    EXPECT_FALSE(QFile::exists(QDir(w.folder).filePath(names.at(0)))) << "the old file went with the saved step";
    EXPECT_TRUE(QFile::exists(QDir(w.folder).filePath(replaced)));
}

// Follows one replacement through undo, redo and saves in between. Whenever the old names are back
// their files must exist, and they may go once no undo step can restore them.
TEST(ImageWell, UndoingAReplacementBringsTheOldPictureBackAndKeepsItsFile)
{
    THAppTest::prepareApplication();
    Wells w(2);
    const QString reef = writePicture(w.outside.filePath(QStringLiteral("reef.png")));
    THManagedObjectContext *context = w.window.context();
    THUndoManager *undo = context->undoManager();
    w.well.changeImageWithPasteboard(filePasteboard({reef}).get());
    const QStringList old = {w.pictureOf(0), w.pictureOf(1)};
    ASSERT_TRUE(context->save());
    undo->removeAllActions();

    // Image data is stored as jpg while the first paste was a png, so the extension alone tells
    // the new picture from the old.
    w.well.changeImageWithPasteboard(imagePasteboard(QImage(reef).mirrored()).get());
    EXPECT_TRUE(w.pictureOf(0).endsWith(QLatin1String(".jpg")));
    // No save comes between the change and this undo, so the pending changes are processed
    // explicitly first.
    context->processPendingChanges();
    undo->undo();
    EXPECT_EQ((QStringList{w.pictureOf(0), w.pictureOf(1)}), old) << "both sites, one step";
    // The stack was empty before the replacement, so nothing left after one undo means that both
    // sites were changed in a single step.
    EXPECT_FALSE(undo->canUndo());
    ASSERT_TRUE(context->save());
    for (const QString &name : old)
        EXPECT_TRUE(QFile::exists(QDir(w.folder).filePath(name))) << "an undone replacement keeps the old file";

    // Undone after a save: the old files are there for the names it brings back.
    undo->redo();
    ASSERT_TRUE(context->save());
    undo->undo();
    EXPECT_EQ((QStringList{w.pictureOf(0), w.pictureOf(1)}), old);
    ASSERT_TRUE(context->save());
    for (const QString &name : old)
        EXPECT_TRUE(QFile::exists(QDir(w.folder).filePath(name))) << "undone after a save";

    // Redo gives the file up again: it goes once the saved step is dropped.
    undo->redo();
    const QString again = w.pictureOf(0);
    // Proves that the redo took effect; otherwise the old file would still be in use and the
    // checks below would test nothing.
    EXPECT_NE(again, old.at(0));
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(QFile::exists(QDir(w.folder).filePath(old.at(0))));
    undo->removeAllActions();
    EXPECT_FALSE(QFile::exists(QDir(w.folder).filePath(old.at(0))));
}

TEST(ImageWell, TheDeleteKeyTakesThePictureAwayAsOneUndoableStep)
{
    THAppTest::prepareApplication();
    Wells w(2);
    const QString reef = writePicture(w.outside.filePath(QStringLiteral("reef.png")));
    THManagedObjectContext *context = w.window.context();
    w.well.changeImageWithPasteboard(filePasteboard({reef}).get());
    const QStringList old = {w.pictureOf(0), w.pictureOf(1)};
    ASSERT_TRUE(context->save());
    context->undoManager()->removeAllActions();

    for (int keyCode : {Qt::Key_Delete, Qt::Key_Backspace}) {
        // Puts a picture into the well before each key, so that the null image checked below is
        // the work of the key and not left from the turn before.
        w.well.setImage(QImage(reef));
        key(&w.well, keyCode);
        EXPECT_TRUE(w.well.image().isNull()) << keyCode;
        EXPECT_TRUE(w.pictureOf(0).isEmpty() && w.pictureOf(1).isEmpty()) << keyCode;
        EXPECT_EQ(context->undoManager()->undoActionName(), THLocalized(QStringLiteral("RemovePicture")));
        context->processPendingChanges();
        context->undoManager()->undo();
        EXPECT_EQ((QStringList{w.pictureOf(0), w.pictureOf(1)}), old) << keyCode;
    }
    // Both removals have been undone by now, so this save must leave the files alone. The next
    // delete is saved and not undone, and its files go with the cleared stack.
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(QFile::exists(QDir(w.folder).filePath(old.at(0))));
    key(&w.well, Qt::Key_Delete);
    ASSERT_TRUE(context->save());
    context->undoManager()->removeAllActions();
    EXPECT_TRUE(filesIn(w.folder).isEmpty()) << "removed once the saved removal cannot be undone";
}

TEST(ImageWell, PasteAndDropReachTheWellAndADoubleClickItsDelegate)
{
    THAppTest::prepareApplication();
    Wells w(1);
    const QString reef = writePicture(w.outside.filePath(QStringLiteral("reef.png")));
    // The clipboard takes ownership of the data, hence release() and not get().
    QApplication::clipboard()->setMimeData(filePasteboard({reef}).release());
    key(&w.well, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(w.pictureOf(0).endsWith(QLatin1String(".png")));

    const QString first = w.pictureOf(0);
    std::unique_ptr<QMimeData> dropped = imagePasteboard(QImage(reef));
    EXPECT_TRUE(dropOn(&w.well, QPoint(10, 10), dropped.get()));
    // A drop on a well that has a picture replaces it under a new name; the old file is not
    // overwritten.
    EXPECT_NE(w.pictureOf(0), first);
    QMimeData text;
    text.setText(QStringLiteral("reef"));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.well, &enter);
    EXPECT_FALSE(enter.isAccepted()) << "only pictures and files";

    struct Delegate : THImageViewDelegate {
        QList<THImageView *> clicked;
        bool imageViewDoubleClicked(THImageView *well) override
        {
            clicked << well;
            return true;
        }
    } delegate;
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(20, 20), w.well.mapToGlobal(QPointF(20, 20)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    // Sent once before a delegate is set, which must do no harm, and once after. One entry in the
    // list shows that just the second was reported.
    QApplication::sendEvent(&w.well, &dbl);
    w.well.setDelegate(&delegate);
    QApplication::sendEvent(&w.well, &dbl);
    EXPECT_EQ(delegate.clicked, QList<THImageView *>{&w.well});

    // A well without its kind's operations only says so.
    THTest::LogCapture log;
    // The plain class lacks the operations that the test well supplies, so the delete key and a
    // paste both end in a log message.
    THStyledImageView plain;
    key(&plain, Qt::Key_Delete);
    plain.changeImageWithPasteboard(dropped.get());
    EXPECT_TRUE(log.contains(QStringLiteral("deleteKeyPressed: not implemented")));
    EXPECT_TRUE(log.contains(QStringLiteral("changeImageWithPasteboard: not implemented")));
}

// Presses Space three times: without a picture no panel is made, with one the panel opens, and the
// third press closes it and detaches the well from it.
TEST(ImageWell, TheSpaceBarShowsThePictureInThePreviewPanelOnlyWhenThereIsOne)
{
    THAppTest::prepareApplication();
    Wells w(1);
    ThalvonAppDelegate delegate;
    const QString reef = writePicture(w.outside.filePath(QStringLiteral("reef.png")));

    key(&w.well, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_EQ(delegate.previewPanel(), nullptr) << "no picture: nothing happens";

    w.well.changeImageWithPasteboard(filePasteboard({reef}).get());
    key(&w.well, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    THPreviewPanel *panel = delegate.previewPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(w.well.previewPanel(), panel);
    EXPECT_EQ(panel->itemCount(), 1);
    EXPECT_EQ(panel->currentTitle(), QStringLiteral("Site 1"));
    EXPECT_TRUE(panel->showsPicture());
    // The preview points to the stored copy in the image folder, not to the source picture
    // outside.
    EXPECT_EQ(w.well.previewItem().previewItemURL().toLocalFile(), QDir(w.folder).filePath(w.pictureOf(0)));

    key(&w.well, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(w.well.previewPanel(), nullptr);
    EXPECT_TRUE(w.well.previewItem().previewItemURL().isEmpty());
}

TEST(ImageWell, TheStyledWellFitsThePictureIntoItsFrameEnlargedOrReduced)
{
    THAppTest::prepareApplication();
    struct Case {
        QSizeF well, picture;
        QRectF place;
    };
    // The frame keeps 4 points free on each side, which leaves 200 by 150. The smaller scale wins:
    // for 50 by 25 that is min(200/50, 150/25) = 4, giving 200 by 100 at y = (158 - 100) / 2 = 29.
    // For 20 by 40 it is 150/40 = 3.75, giving 75 by 150 at x = (208 - 75) / 2 = 66.5.
    const QList<Case> cases = {
        {{208, 158}, {50, 25}, {4, 29, 200, 100}}, // small: enlarged to the width
        {{208, 158}, {20, 40}, {66.5, 4, 75, 150}}, // tall: to the height
        {{208, 158}, {2000, 1500}, {4, 4, 200, 150}}, // large: reduced
    };
    for (const Case &c : cases) {
        const QRectF place = THStyledImageView::pictureRect(c.well, c.picture);
        EXPECT_NEAR(place.x(), c.place.x(), 0.01);
        EXPECT_NEAR(place.y(), c.place.y(), 0.01);
        EXPECT_NEAR(place.width(), c.place.width(), 0.01);
        EXPECT_NEAR(place.height(), c.place.height(), 0.01);
    }
    THStyledImageView well;
    EXPECT_EQ(well.emptyText(), THLocalized(QStringLiteral("DragImageHere")));
    // If the lookup returned the key itself, the comparison above would still pass and this one
    // would fail.
    EXPECT_NE(well.emptyText(), QStringLiteral("DragImageHere")) << "the localised text";

    // Drawn: a small red picture fills the middle of a well.
    well.resize(208, 158);
    QImage red(50, 25, QImage::Format_RGB32);
    red.fill(Qt::red);
    well.setImage(red);
    const QImage shot = well.grab().toImage();
    EXPECT_EQ(shot.pixelColor(104, 79), QColor(Qt::red));
    // The enlarged picture covers x from 4 to 204 and y from 29 to 129, so this point is red. At
    // its own size, centred, the picture would start near x = 79 and miss it.
    EXPECT_EQ(shot.pixelColor(20, 40), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor(104, 20), QColor(Qt::red)) << "above the enlarged picture";
}

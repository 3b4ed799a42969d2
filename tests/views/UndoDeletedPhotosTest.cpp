// Undo of a deleted dive brings its photos back with their files, through the real window; a
// photo still deleted when the window closes loses its file then.
#include "PhotosTestSupport.h"

#include "app/THShellTestSupport.h"
#include "model/THDive.h"
#include "model/THDiveImage.h"
#include "platform/THSettings.h"
#include "platform/store/THUndoManager.h"
#include "support/THTestSupport.h"
#include "views/THContentViews.h"
#include "views/catalogue/photos/THImageFlowView.h"
#include "views/dives/THViewControllerDives.h"

#include <QAction>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>

using THShellTest::Logbook;
using THShellTest::settle;
using THShellTest::waitFor;
using THShellTest::Window;

namespace {

const QColor kPhotoColour(30, 90, 160);

// True when the widget, as drawn, shows a pixel of the photos' colour (a missing file draws a
// placeholder instead).
bool showsPhotoColour(QWidget *widget)
{
    const QImage drawn = widget->grab().toImage();
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            if (std::abs(c.red() - kPhotoColour.red()) < 12 && std::abs(c.green() - kPhotoColour.green()) < 12
                && std::abs(c.blue() - kPhotoColour.blue()) < 12)
                return true;
        }
    return false;
}

}

TEST(UndoDeletedPhotos, UndoBringsTheDiveBackWithItsPhotoFilesAndClosingRemovesWhatStaysDeleted)
{
    THAppTest::SettingsGuard settings{{QStringLiteral("warnBeforeDeletingItems")}};
    THTest::TemporaryDataHome home;
    QTemporaryDir sources;
    Window window([](Logbook &l) {
        l.dive({{QStringLiteral("rawDate"), QDateTime(QDate(2024, 5, 1), QTime(10, 0))},
                {QStringLiteral("totalDuration"), 3000},
                {QStringLiteral("diveNumber"), 1}});
    });
    THContentViews::registerContentViews();
    window.awake();
    auto *dives = static_cast<THViewControllerDives *>(window.wc->viewControllerDives());
    dives->view();
    window.wc->window()->show();
    THSettings::shared().setValue(QStringLiteral("warnBeforeDeletingItems"), false);
    window.wc->divesController()->setSelectionIndexes({0});
    settle();
    dives->addImagesWithPaths({THPhotosTest::jpeg(sources.path(), QStringLiteral("reef.jpg")),
                               THPhotosTest::jpeg(sources.path(), QStringLiteral("wreck.jpg"))});
    ASSERT_TRUE(waitFor([&] { return !dives->isAddingPhotos(); }, 20000));
    auto *dive = dynamic_cast<THDive *>(window.wc->divesController()->arrangedObjects().value(0));
    ASSERT_NE(dive, nullptr);
    QStringList files;
    for (THManagedObject *image : dive->objectsForKey(QStringLiteral("relationshipDiveImages")))
        files << static_cast<THDiveImage *>(image)->fullPath();
    ASSERT_EQ(files.size(), 2);

    // Deleted and saved: the files stay while Edit › Undo can bring the dive back.
    dives->deleteSelectedItems();
    ASSERT_TRUE(waitFor([&] { return !dives->isRunningCommand(); }));
    ASSERT_TRUE(window.wc->divesController()->arrangedObjects().isEmpty());
    EXPECT_FALSE(window.context()->hasChanges()) << "the deletion is saved";
    for (const QString &file : files)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();

    ASSERT_TRUE(window.wc->menuUndo()->isEnabled());
    window.wc->menuUndo()->trigger();
    settle();
    ASSERT_EQ(window.wc->divesController()->arrangedObjects().size(), 1);
    window.wc->divesController()->setSelectionIndexes({0});
    dives->selectView(THViewControllerDives::PhotoMode);
    settle();
    ASSERT_EQ(dives->currentImages().size(), 2);
    for (const QString &file : files)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // The cover flow reads its pictures from the files in the background.
    EXPECT_TRUE(waitFor([&] { return showsPhotoColour(dives->coverFlowView()); }, 10000)) << "the photo shows";
    ASSERT_TRUE(window.context()->save());

    // One photo deleted (saved): still there until the window closes.
    const QString deleted = static_cast<THDiveImage *>(dives->currentImages().at(0))->fullPath();
    const QString kept = files.at(files.at(0) == deleted ? 1 : 0);
    dives->deletePhotosAtIndexes({0});
    EXPECT_FALSE(window.context()->hasChanges());
    EXPECT_TRUE(QFileInfo::exists(deleted));
    window.wc->window()->close();
    window.wc.reset();
    EXPECT_FALSE(QFileInfo::exists(deleted)) << "closing ends what Undo could bring back";
    EXPECT_TRUE(QFileInfo::exists(kept));
}

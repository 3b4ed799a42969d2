// The inspector list owns the threads that make its cells' thumbnails: its going drops the
// reads not begun and waits for those in hand, no result reaches a cell afterwards, and a read
// it dropped is tried again by the next request.
#include "views/inspector/THInspectorCell.h"
#include "views/inspector/THInspectorList.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

TEST(InspectorThumbnailOwner, TheListsGoingEndsItsReadsAndADroppedReadIsTriedAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    for (int i = 0; i < 24; ++i) {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 15, 200, 200));
        paths << dir.filePath(QStringLiteral("kit%1.png").arg(i));
        ASSERT_TRUE(image.save(paths.last()));
    }

    auto list = std::make_unique<THInspectorList>(QStringLiteral("gear"));
    THInspectorCell *cell = list->addRow(QStringLiteral("row"), false);
    int readyAfterwards = 0;
    for (const QString &path : std::as_const(paths))
        THInspectorThumbnails::thumbnail(path, cell, [&] { ++readyAfterwards; });
    // No event is handled before the list goes: every result would arrive after it.
    list.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(readyAfterwards, 0) << "no result reached a cell of the list gone";

    // Every path is made when asked again: none was left marked as being read.
    const QImage placeholder = THInspectorThumbnails::noImage().toImage();
    QObject receiver;
    int ready = 0;
    int cached = 0;
    for (const QString &path : std::as_const(paths)) {
        const QImage shown = THInspectorThumbnails::thumbnail(path, &receiver, [&] { ++ready; }).toImage();
        if (shown != placeholder)
            ++cached;
    }
    THInspectorThumbnails::waitForWorkers();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(cached + ready, int(paths.size()));
    for (const QString &path : std::as_const(paths))
        EXPECT_NE(THInspectorThumbnails::thumbnail(path, &receiver, {}).toImage(), placeholder) << path.toStdString();
}

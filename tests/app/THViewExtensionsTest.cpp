#include "app/THAppTestSupport.h"
#include "app/THViewExtensions.h"
#include "util/THSplitViewAutosave.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QSplitter>
#include <QWidget>

TEST(ViewExtensions, TheChildUnderAPointIsTheFirstInOrderThatIsNotExcluded)
{
    QWidget view;
    view.resize(300, 200);
    auto *back = new QWidget(&view);
    back->setGeometry(0, 0, 200, 200);
    auto *front = new QWidget(&view);
    front->setGeometry(100, 50, 150, 100);
    auto *grandchild = new QWidget(front);
    grandchild->setGeometry(0, 0, 20, 20);
    auto *window = new QDialog(&view); // a child window is not a view of it
    window->setGeometry(0, 0, 300, 200);

    const struct {
        QPoint point;
        QWidget *excluding;
        QWidget *expected;
    } cases[] = {
        {{150, 100}, nullptr, back}, // in both: the first in order
        {{150, 100}, back, front},     {{220, 60}, nullptr, front}, // in the front one only
        {{100, 50}, back, front}, // on its top left corner
        {{250, 150}, back, nullptr}, // just beyond its right and bottom edges
        {{280, 10}, nullptr, nullptr}, // in none
        {{105, 55}, front, back}, // the grandchild there is not searched
    };
    for (const auto &c : cases)
        EXPECT_EQ(THViewExtensions::viewAtPoint(&view, c.point, c.excluding), c.expected)
            << c.point.x() << "," << c.point.y();
    EXPECT_EQ(THViewExtensions::viewAtPoint(nullptr, {1, 1}), nullptr);
}

TEST(ViewExtensions, ASplitterKeepsItsPanesSizesUnderItsKey)
{
    THAppTest::prepareApplication();
    const QString key = QStringLiteral("THDivesTableSplitView");
    THAppTest::SettingsGuard guard({key});
    auto makeSplitter = [](Qt::Orientation orientation) {
        auto splitter = std::make_unique<QSplitter>(orientation);
        splitter->addWidget(new QWidget);
        splitter->addWidget(new QWidget);
        splitter->resize(600, 400);
        splitter->show();
        return splitter;
    };

    auto saved = makeSplitter(Qt::Vertical);
    saved->setSizes({120, 280});
    const QList<int> sizes = saved->sizes();
    ASSERT_LT(sizes[0], sizes[1] / 2);
    THViewExtensions::saveDefault(saved.get(), key);
    const std::optional<THSplitViewAutosave::Frames> record = THSplitViewAutosave::restoreDefault(key);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->first.height(), sizes[0]);
    EXPECT_EQ(record->second.height(), sizes[1]);
    EXPECT_EQ(record->second.y(), sizes[0] + saved->handleWidth());

    // A new splitter takes the sizes back.
    auto restored = makeSplitter(Qt::Vertical);
    EXPECT_TRUE(THViewExtensions::restoreDefault(restored.get(), key));
    EXPECT_EQ(restored->sizes(), sizes);

    // Nothing changes for a record that cannot be read whole, a missing key, or a splitter of
    // another number of panes.
    auto untouched = makeSplitter(Qt::Horizontal);
    untouched->setSizes({300, 300});
    const QList<int> before = untouched->sizes();
    THSettings::shared().setValue(key, QStringLiteral("0 0 100 400 104 0 496"));
    EXPECT_FALSE(THViewExtensions::restoreDefault(untouched.get(), key));
    THSettings::shared().remove(key);
    EXPECT_FALSE(THViewExtensions::restoreDefault(untouched.get(), key));
    EXPECT_EQ(untouched->sizes(), before);
    THViewExtensions::saveDefault(saved.get(), key);
    untouched->addWidget(new QWidget);
    const QList<int> threePanes = untouched->sizes();
    EXPECT_FALSE(THViewExtensions::restoreDefault(untouched.get(), key));
    EXPECT_EQ(untouched->sizes(), threePanes);

    // A splitter with one pane saves the missing one as zeros.
    QSplitter single;
    single.addWidget(new QWidget);
    THViewExtensions::saveDefault(&single, key);
    EXPECT_EQ(THSplitViewAutosave::restoreDefault(key)->second, QRectF());
}

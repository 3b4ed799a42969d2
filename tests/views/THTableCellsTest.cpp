/*
 * Checks the table views and cell drawing helpers without opening a window. Key codes go to the
 * table with a made-up clock, key events are sent straight to the widget, and layouts and colours
 * come from static functions as plain values. Selection is tested in two steps, first the grouping
 * of row numbers into ranges, then the selection a real table ends up with.
 */
#include "views/dives/THGradientView.h"
#include "views/dives/THIconAndTextCell.h"
#include "views/dives/THStyledBox.h"
#include "views/dives/THTableView.h"
#include "views/dives/THTableViewDelete.h"
#include "views/dives/THVerticallyCenteredTextFieldCell.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QCoreApplication>
#include <QStandardItemModel>

namespace {
// Keeps the row of each call in order, so a test can compare both how many calls came and what
// they carried.
struct Recorder : THTableViewDeleteDelegate {
    QList<int> rows;
    void deleteKeyPressed(QTableView *, int row) override { rows << row; }
};
}

TEST(THTableView, TheHiddenKeySequence)
{
    // The last two codes are B and A, as the checks on virtualKeyCode at the end of this test
    // show.
    const QList<int> sequence{126, 126, 125, 125, 123, 124, 123, 124, 11, 0};
    struct Case {
        const char *what;
        QList<int> before; // keys typed first, 100 ms apart
        qint64 pauseBefore; // before the key at pauseAt
        int pauseAt;
        bool shows;
    };
    // The limit applies to the gap between two keys and excludes 2000 ms itself. In the 1999 case
    // the whole sequence takes 8 * 100 + 1999 = 2799 ms and still counts, so its total length is
    // not what matters.
    const QList<Case> cases{
        {"typed in time", {}, 0, 0, true},
        {"after other keys", {1003, 126, 1010}, 0, 0, true},
        {"a 2 s pause inside", {}, 2000, 4, false},
        {"a pause of just under 2 s", {}, 1999, 4, true},
        {"a pause before it starts", {126, 126}, 2500, 0, true},
    };
    for (const Case &c : cases) {
        // The table remembers keys between calls, so each case needs a fresh one.
        THTableView table;
        qint64 now = 0;
        bool shown = false;
        for (int key : c.before) {
            now += 100;
            shown |= table.collectKey(key, now);
        }
        for (int i = 0; i < sequence.size(); ++i) {
            now += i == c.pauseAt ? c.pauseBefore : 100;
            // A true result from any key is kept, including one from the keys typed before the
            // sequence.
            shown |= table.collectKey(sequence[i], now);
        }
        EXPECT_EQ(shown, c.shows) << c.what;
    }
    EXPECT_EQ(THTableView::virtualKeyCode(Qt::Key_B), 11);
    EXPECT_EQ(THTableView::virtualKeyCode(Qt::Key_A), 0);
}

TEST(THTableView, SelectedRowsAreHeldAsRunsOfNeighbours)
{
    QStandardItemModel model(10, 4);
    struct Case {
        const char *what;
        QList<int> rows;
        QList<std::pair<int, int>> runs;
    };
    // Row numbers may come unsorted, repeated or outside the model: 5, 1, 3, 2, 2 becomes the runs
    // 1 to 3 and 5 to 5, and of -3 to 14 only rows 0 and 9 remain.
    const QList<Case> cases{
        {"none", {}, {}},
        {"one", {3}, {{3, 3}}},
        {"any order, repeats", {5, 1, 3, 2, 2}, {{1, 3}, {5, 5}}},
        {"every row", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0, 9}}},
        {"rows the model lacks", {-3, -1, 0, 9, 10, 14}, {{0, 0}, {9, 9}}},
    };
    for (const Case &c : cases) {
        QList<std::pair<int, int>> runs;
        for (const QItemSelectionRange &range : THTableView::rowRanges(&model, c.rows)) {
            runs.append({range.top(), range.bottom()});
            // Each range must span all four columns, because Qt's selectedRows() counts a row only
            // when it is selected in every column.
            EXPECT_EQ(range.left(), 0) << c.what;
            EXPECT_EQ(range.right(), 3) << c.what;
        }
        EXPECT_EQ(runs, c.runs) << c.what;
    }

    // Thousands of selected rows stay one range, and select just those rows.
    QStandardItemModel many(3000, 4);
    THTableView table;
    table.setModel(&many);
    table.selectRow(2999);
    QList<int> rows;
    for (int row = 0; row < 3000; ++row)
        if (row != 1500)
            rows << row;
    table.selectRows(rows);
    // Leaving out row 1500 splits the rows into 0 to 1499 and 1501 to 2999. Row 2999 was selected
    // before and must not remain as a third range.
    EXPECT_EQ(table.selectionModel()->selection().size(), 2);
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 2999);
    EXPECT_FALSE(table.selectionModel()->isRowSelected(1500, QModelIndex()));
    // An empty list clears the selection instead of leaving the old one.
    table.selectRows({});
    EXPECT_FALSE(table.selectionModel()->hasSelection());
}

TEST(THTableView, EmptyMessagesAndTheDeleteKeys)
{
    THTableView table;
    QStandardItemModel empty;
    table.setModel(&empty);
    EXPECT_TRUE(table.shownEmptyMessage().isEmpty()) << "an ordinary empty table";
    // Allowing multiple objects is enough to give an empty table a default message, which a
    // message set by the caller then replaces.
    table.setAllowsMultipleObjects(true);
    EXPECT_FALSE(table.shownEmptyMessage().isEmpty());
    table.setEmptyMessage(QStringLiteral("No Profile Available"));
    EXPECT_EQ(table.shownEmptyMessage(), QStringLiteral("No Profile Available"));

    // The model and the recorder are passed by address and declared before the table, so they
    // outlive it.
    QStandardItemModel rows(3, 1);
    Recorder recorder;
    THTableViewDelete deleting;
    deleting.setModel(&rows);
    deleting.setDeleteDelegate(&recorder);
    auto press = [](QWidget *w, int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent delivers the key before it returns, so the recorder is up to date without
        // running an event loop.
        QCoreApplication::sendEvent(w, &event);
    };
    press(&deleting, Qt::Key_Backspace);
    deleting.selectRow(2);
    press(&deleting, Qt::Key_Delete);
    press(&deleting, Qt::Key_Down);
    EXPECT_EQ(recorder.rows, (QList<int>{-1, 2})) << "nothing selected reports -1; other keys pass";
}

TEST(THIconAndTextCell, LinesSitByWhetherThereIsATertiaryLine)
{
    // The icon is inset by 1 and its side is the frame height less 1, so it ends at x = 11 + 39 =
    // 50 and the text starts 10 further on. With two lines the second starts at half height, 20 +
    // 40 / 2 = 40; a third line moves it up to 35.
    const QRectF frame(10, 20, 200, 40);
    const THIconAndTextCell::Layout two = THIconAndTextCell::layout(frame, false);
    EXPECT_EQ(two.iconSquare, QRectF(11, 21, 39, 39));
    EXPECT_EQ(two.primary, QPointF(60, 20));
    EXPECT_EQ(two.secondary, QPointF(60, 40));
    const THIconAndTextCell::Layout three = THIconAndTextCell::layout(frame, true);
    EXPECT_EQ(three.secondary, QPointF(60, 35));
    EXPECT_EQ(three.tertiary, QPointF(60, 49));

    THIconAndTextCell cell;
    cell.setPrimaryTextKeyPath(QStringLiteral("title"));
    const QVariantMap data{{QStringLiteral("title"), QStringLiteral("Phone")}};
    // No delegate was set, so the cell supplies one that looks the text up by key path.
    EXPECT_EQ(cell.dataDelegate()->primaryTextForCell(cell, data), QStringLiteral("Phone"));
    EXPECT_TRUE(cell.dataDelegate()->secondaryTextForCell(cell, data).isEmpty()) << "no key path set";
    // The text is centred by moving the top down (30 - 14) / 2 = 8, while the bottom edge stays,
    // which leaves a height of 22 and not 14.
    EXPECT_EQ(THVerticallyCenteredTextFieldCell::titleRect(QRect(0, 0, 100, 30), 14), QRect(0, 8, 100, 22));
}

TEST(THTableCells, ColoursOfTheLightAndDarkAppearance)
{
    // The argument is true for the dark appearance and false for the light one.
    EXPECT_EQ(THStyledBox::fillColour(true), QColor(56, 56, 56));
    EXPECT_EQ(THStyledBox::borderColour(false), QColor(207, 207, 207));
    EXPECT_EQ(THGradientView::coloursFor(false).secondLine, QColor(109, 122, 133));
    EXPECT_EQ(THGradientView::coloursFor(true).gradientEnd, QColor(44, 44, 44));
}

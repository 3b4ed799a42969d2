// The line graph renderer and the bar chart's geometry.

#include "views/statistics/THBarGraphView.h"
#include "views/statistics/THLineGraph.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QThread>

#include <cmath>

namespace {

// Paints onto plain white at the size asked for, so that inkIn can take every pixel that is not
// white as drawn by the graph.
QImage render(const THLineGraph &graph, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    graph.paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // Ends the painting before the image is returned; the painter's destructor would run only
    // after the return value is set up.
    painter.end();
    return image;
}

// Counts the pixels of area that are not pure white. QRect's bottom() and right() are the last row
// and column inside it, hence the <=: QRect(0, 0, 400, 200) visits columns 0 to 399 and rows 0 to
// 199. The area has to lie within the image.
int inkIn(const QImage &image, const QRect &area)
{
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                ++ink;
    return ink;
}

THStatistics::Buckets buckets(const QList<QPair<QString, int>> &bars)
{
    THStatistics::Buckets b;
    for (const auto &[label, count] : bars)
        b.insert(label, {count, label, nullptr});
    return b;
}

}

TEST(StatisticsLineGraph, TickTables)
{
    struct Step {
        int n, step;
    };
    // Pairs on both sides of a change of step: 10 values get a tick each, 11 one at every second
    // value; 140 still take steps of ten, 150 steps of fifteen.
    for (const Step &s :
         QList<Step>{{1, 1}, {10, 1}, {11, 2}, {25, 3}, {50, 5}, {60, 5}, {99, 10}, {120, 10}, {140, 10}, {150, 15}})
        EXPECT_EQ(THLineGraph::pointTickStep(s.n), s.step) << s.n;

    const auto twenty = THLineGraph::timeTicks(20, 400);
    // Asserted, not expected, because the entries read next must exist.
    ASSERT_GE(twenty.size(), 4);
    EXPECT_EQ(twenty[0].second, "00:00");
    EXPECT_EQ(twenty[1].second, "00:05");
    EXPECT_EQ(twenty[2].second, "00:10");
    EXPECT_DOUBLE_EQ(twenty[1].first, 100) << "5 s of 20 over 400";
    const auto fortyFive = THLineGraph::timeTicks(45 * 60, 900);
    // 2700 s in steps of 5 minutes give ticks at 0, 5 ... 40, nine in all; the end at 45 gets
    // none. The labels are now bare minutes, not minutes and seconds.
    ASSERT_EQ(fortyFive.size(), 9);
    EXPECT_EQ(fortyFive[0].second, "0");
    EXPECT_EQ(fortyFive[1].second, "5");
    EXPECT_EQ(fortyFive[8].second, "40");
    EXPECT_EQ(THLineGraph::timeTicks(50, 500)[1].second, "00:10");
    EXPECT_EQ(THLineGraph::timeTicks(200, 500)[1].second, "00:20");

    EXPECT_EQ(THLineGraph::referenceValues(0, 5, 10), (QList<double>{0, 5, 10}));
    EXPECT_EQ(THLineGraph::referenceValues(0, 10, 10), (QList<double>{0, 10})) << "mean at the top: two lines";
}

// One graph goes through all the cases, each building on what the last one set: the single value
// 45 stays while only the scale and the flags change, so the order of the blocks matters.
TEST(StatisticsLineGraph, DrawingCases)
{
    const QSize size(400, 200);
    THLineGraph graph;
    graph.drawsEmptyString = true;
    graph.noDataString = QStringLiteral("No SAC Information Available!");
    EXPECT_GT(inkIn(render(graph, size), QRect(0, 0, 400, 200)), 0) << "the no-data text";
    graph.drawsEmptyString = false;
    EXPECT_EQ(inkIn(render(graph, size), QRect(0, 0, 400, 200)), 0);

    // One value of 45 on a scale from 45 to 45: "Incomplete Data" (centred text, no line).
    graph.values = {45};
    graph.setYAxisScale(45, 45);
    const QImage incomplete = render(graph, size);
    EXPECT_GT(inkIn(incomplete, QRect(100, 80, 200, 40)), 0);
    EXPECT_EQ(inkIn(incomplete, QRect(0, 0, 400, 60)), 0);

    // One value on a real scale: one point, no division by zero.
    graph.setYAxisScale(40, 50);
    graph.yReversed = true;
    graph.drawsLabels = false;
    const QImage point = render(graph, size);
    // yForValue measures upwards from the bottom here, while image rows count downwards, so the
    // height is taken from 200.
    const double y = 200 - graph.yForValue(45, 200);
    // The plot starts at x = 51 and is 400 - 50 - 20 - 2 = 328 wide; a single point sits in its
    // middle, at 51 + 164 = 215.
    const int mid = 50 + 1 + (400 - 50 - 20 - 2) / 2;
    EXPECT_GT(inkIn(point, QRect(mid - 3, int(y) - 3, 7, 7)), 10);

    // Larger values higher when reversed, lower otherwise.
    EXPECT_GT(graph.yForValue(50, 200), graph.yForValue(40, 200));
    graph.yReversed = false;
    EXPECT_LT(graph.yForValue(50, 200), graph.yForValue(40, 200));
}

// A trend over a hundred thousand dives, more values than the plot has pixels across, shows
// the picture a line through every value would: the same shape as a thousand values of the
// same series, and one value far off the line still reaches its height.
TEST(StatisticsLineGraph, MoreValuesThanPixelsKeepTheirShape)
{
    const QSize size(400, 200);
    // One sine wave between 15 and 25 whatever n is, so two lengths differ only in how densely
    // they sample the same curve.
    const auto series = [](size_t n) {
        std::vector<double> values(n);
        for (size_t i = 0; i < n; ++i)
            values[i] = 20 + 5 * std::sin(6.283 * double(i) / double(n));
        return values;
    };
    THLineGraph graph;
    graph.drawsLabels = false;
    graph.yReversed = true;
    graph.setYAxisScale(10, 40);
    // About 305 values fall on each of the 328 pixel columns; the series of 1000 puts about 3 on
    // each.
    graph.values = series(100000);
    const QImage many = render(graph, size);
    graph.values = series(1000);
    const QImage few = render(graph, size);
    int differ = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            differ += qAbs(qGray(many.pixel(x, y)) - qGray(few.pixel(x, y))) > 64;
    // Slight differences of shade are allowed for: a pixel counts only if its greys differ by more
    // than 64, and fewer than 40 of the 80000 may.
    EXPECT_LT(differ, 40) << "the shape of the series";

    graph.values = series(100000);
    // The index is odd, so a renderer that thinned the series by taking every second value from 0
    // would miss the spike.
    graph.values[50001] = 38;
    const QImage spiked = render(graph, size);
    // 51 + 50001 * 328 / 99999 is 215, the column of the spike.
    const int x = int(50 + 1 + 50001 * (400.0 - 50 - 20 - 2) / 99999);
    const int top = int(200 - graph.yForValue(38, 200)), curve = int(200 - graph.yForValue(25, 200));
    // Looks at rows top + 2 to top + 5, just under the spike's tip. The next two checks give this
    // its meaning: the same place is blank without the spike, and it lies wholly above the row of
    // 25, the highest the curve itself reaches.
    EXPECT_GT(inkIn(spiked, QRect(x - 2, top + 2, 5, 4)), 0) << "the one far value";
    EXPECT_EQ(inkIn(many, QRect(x - 2, top + 2, 5, 4)), 0);
    EXPECT_LT(top + 6, curve);
}

TEST(StatisticsLineGraph, RendersTheSamePixelsOnAWorkerThread)
{
    THLineGraphView view;
    view.resize(500, 220);
    THLineGraph &graph = view.graph();
    graph.values = {30, 42, 38, 45, 41, 39, 44};
    graph.setYAxisScale(30, 45);
    graph.yReversed = true;
    graph.xAxisLabel = QStringLiteral("Average over 7 dives");
    graph.yAxisLabel = QStringLiteral("Time (Mins)");
    graph.labelXStart = QStringLiteral("Jan 1, 2020");
    graph.labelXEnd = QStringLiteral("Dec 1, 2020");

    const THLineGraph shown = view.graphForDisplay();
    QImage onWorker;
    // The lambda holds the locals by reference, so wait() must come before onWorker is read and
    // before any of them goes out of scope.
    QThread *worker = QThread::create([&] { onWorker = render(shown, view.size()); });
    worker->start();
    worker->wait();
    delete worker;

    QImage fromWidget(view.size(), QImage::Format_ARGB32_Premultiplied);
    fromWidget.fill(Qt::white);
    // Leaves out QWidget::DrawWindowBackground, which is among the default flags, so the widget is
    // drawn over the same white as in render().
    view.render(&fromWidget, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(onWorker, fromWidget);
    // Two blank images would be equal too; this shows that something was drawn.
    EXPECT_GT(inkIn(onWorker, QRect(60, 10, 400, 150)), 100);
}

TEST(StatisticsBarGraph, Geometry)
{
    // A highest count of 7: grid lines 0, 2 ... 10; the tallest bar 7/10 of the plot.
    const auto seven = buckets({{"a", 7}, {"b", 3}});
    // Of the height of 455 the plot gets 400. With the scale ending at 10, the bar of 7 is 7 * 400
    // / 10 = 280 high and the line for 2 lies 80 above the base at 30.
    THBarGraphLayout layout = THBarGraphLayout::make(seven, {"a", "b"}, 80, 455, false);
    QList<int> ticks;
    for (const auto &tick : layout.ticks)
        ticks << tick.value;
    EXPECT_EQ(ticks, (QList<int>{0, 2, 4, 6, 8, 10}));
    EXPECT_DOUBLE_EQ(layout.plotHeight, 400);
    EXPECT_DOUBLE_EQ(layout.bars[0].height, 280);
    EXPECT_DOUBLE_EQ(layout.ticks[1].y, 30 + 80);
    EXPECT_DOUBLE_EQ(layout.bars[1].x, 40 + 100);

    // All counts below 5: two grid lines, 0 and the highest count.
    layout = THBarGraphLayout::make(buckets({{"a", 3}, {"b", 1}}), {"a", "b"}, 80, 455, false);
    ASSERT_EQ(layout.ticks.size(), 2);
    // The upper line is the count itself, 3, not rounded up to an even number as above.
    EXPECT_EQ(layout.ticks[1].value, 3);

    // 40 bars of width 80 need 4047 points.
    QList<QPair<QString, int>> forty;
    QStringList order;
    for (int i = 0; i < 40; ++i) {
        forty.append({QStringLiteral("bar %1").arg(i), i + 1});
        order << QStringLiteral("bar %1").arg(i);
    }
    EXPECT_DOUBLE_EQ(THBarGraphLayout::make(buckets(forty), order, 80, 300, false).width, 4047);

    // Texts under the bars.
    EXPECT_EQ(THBarGraphLayout::barText(QStringLiteral("eighteen chars xyz"), false), "eighteen chars xyz");
    // 18 characters are kept whole; from 19 on the text is cut to its first 16 and three dots.
    EXPECT_EQ(THBarGraphLayout::barText(QStringLiteral("nineteen chars wxyz"), false), "nineteen chars w...");
    EXPECT_EQ(THBarGraphLayout::barText(QStringLiteral("3"), true), QString(3, QChar(0x2605)));
    EXPECT_EQ(THBarGraphLayout::barText(QStringLiteral("0"), true), "");
}

TEST(StatisticsBarGraph, ScrollsWhenWiderThanItsPlace)
{
    QScrollArea scroll;
    scroll.resize(600, 300);
    auto *chart = new THBarGraphView;
    // The scroll area takes ownership of the chart, so the test does not delete it.
    scroll.setWidget(chart);
    QList<QPair<QString, int>> forty;
    for (int i = 0; i < 40; ++i)
        forty.append({QStringLiteral("bar %1").arg(i, 2, 10, QLatin1Char('0')), i + 1});
    chart->setData(buckets(forty));
    EXPECT_EQ(chart->width(), 4047);
    chart->setData({});
    // Without bars the chart falls back to the width of the viewport.
    EXPECT_EQ(chart->width(), scroll.viewport()->width());
    EXPECT_TRUE(chart->currentLayout().bars.isEmpty());
}

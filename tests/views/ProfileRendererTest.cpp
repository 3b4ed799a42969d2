// The profile drawing: scales, time grid, marks, the blank and message cases.
#include "views/profile/THProfileRenderer.h"

#include "util/THColour.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

THProfileScene sceneOf(std::vector<THSample> samples, double maxDepth)
{
    THProfileScene scene;
    scene.samples = std::make_shared<const std::vector<THSample>>(std::move(samples));
    scene.values.resize(scene.samples->size());
    scene.hasDive = true;
    scene.diveMaxDepth = maxDepth;
    scene.maxDepth = maxDepth;
    scene.showAll();
    return scene;
}

// A square dive: down in a minute, flat, up in a minute.
std::vector<THSample> squareDive(float duration, float depth)
{
    std::vector<THSample> samples;
    for (float t = 0; t <= duration; t += 10) {
        THSample s;
        s.time = t;
        s.depth = t < 60 ? depth * t / 60 : t > duration - 60 ? depth * (duration - t) / 60 : depth;
        samples.push_back(s);
    }
    return samples;
}

THProfileRenderOptions plain()
{
    THProfileRenderOptions options;
    options.overlayTemp = options.overlayAir = options.overlayPPO2 = options.overlayRMV = false;
    options.overlayNDT = options.overlayTTS = options.overlayBPM = options.overlayDeco = false;
    options.fontFamily = QStringLiteral("DejaVu Sans");
    return options;
}

QImage render(const THProfileScene &scene, const THProfileRenderOptions &options, QSize size = {800, 400})
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    THProfileRenderer::paint(painter, QRectF(image.rect()), scene, options);
    return image;
}

int countNear(const QImage &image, QColor colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 30 && std::abs(c.green() - colour.green()) < 30
                && std::abs(c.blue() - colour.blue()) < 30)
                ++n;
        }
    return n;
}

}

TEST(ProfileRenderer, DepthAxisTable)
{
    struct Case {
        double metres;
        int units;
        int step, axisMax;
    } cases[] = {
        {20.0, 0, 5, 25},
        {50.0, 0, 5, 55},
        {51.0, 0, 20, 60},
        {3.2, 0, 5, 5},
        {100 / 3.2808399, 1, 10, 110},
        {240 / 3.2808399, 1, 30, 270},
        {140 / 3.2808399, 1, 15, 150},
        {400 / 3.2808399, 1, 40, 440},
        {-3, 0, 5, 5},
    };
    for (const Case &c : cases) {
        const auto axis = THProfileRenderer::depthAxis(c.metres, c.units);
        EXPECT_EQ(axis.step, c.step) << c.metres;
        EXPECT_EQ(axis.axisMax, c.axisMax) << c.metres;
    }
    EXPECT_EQ(THProfileRenderer::depthLabelStep(5, 5, true), 1);
    EXPECT_EQ(THProfileRenderer::depthLabelStep(10, 5, true), 2);
    EXPECT_EQ(THProfileRenderer::depthLabelStep(25, 5, true), 5);
    EXPECT_EQ(THProfileRenderer::depthLabelStep(20, 10, false), 5);
    EXPECT_EQ(THProfileRenderer::depthLabelStep(110, 10, false), 10);
}

TEST(ProfileRenderer, TimeTicks)
{
    struct Case {
        double span, interval;
    } cases[] = {{20, 5}, {45, 10}, {90, 20}, {240, 40}, {2700, 600}, {3600, 900}, {300, 300}, {7300, 1500}};
    for (const Case &c : cases)
        EXPECT_EQ(THProfileRenderer::tickInterval(c.span), c.interval) << c.span;

    // A 45-minute dive: ticks every 10 minutes, the first on the plot's left edge.
    const THProfileScene scene = sceneOf(squareDive(2700, 20), 20);
    const THProfileLayout layout = THProfileRenderer::layout(QRectF(0, 0, 800, 400), scene, plain());
    const auto ticks = THProfileRenderer::timeTicks(layout, scene);
    ASSERT_EQ(ticks.size(), 5u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].seconds, int(i) * 600);
        EXPECT_TRUE(ticks[i].labelled);
    }
    EXPECT_EQ(ticks[0].x, 40);
    EXPECT_NEAR(ticks[4].x, 40 + 2400 * (800 - 62) / 2700.0, 1e-9);

    // Zoomed from 100 s: the first tick is the next multiple of the interval.
    THProfileScene zoomed = scene;
    zoomed.timeStart = 100;
    zoomed.timeEnd = 340;
    EXPECT_EQ(THProfileRenderer::firstTick(40, zoomed), 120);
}

TEST(ProfileRenderer, LayoutPlacesSamplesOnTheScales)
{
    const THProfileScene scene = sceneOf(squareDive(600, 20), 20);
    THProfileRenderOptions options = plain();
    THProfileLayout layout = THProfileRenderer::layout(QRectF(0, 0, 800, 400), scene, options);
    ASSERT_EQ(layout.kind, THProfileLayout::Kind::Profile);
    EXPECT_EQ(layout.plotWidth, 738);
    EXPECT_EQ(layout.plotHeight, 345);
    EXPECT_EQ(layout.axisMax, 25);
    // Depth grows downwards from the surface line 15 points below the top.
    EXPECT_EQ(layout.points.front(), QPointF(40, 15));
    EXPECT_NEAR(layout.points[30].y(), 15 + 20 * 345 / 25.0, 1e-9);
    EXPECT_NEAR(layout.points.back().x(), 40 + 738, 1e-9);

    // Feet: the same dive against a 70 ft axis.
    options.units = 1;
    layout = THProfileRenderer::layout(QRectF(0, 0, 800, 400), scene, options);
    EXPECT_EQ(layout.axisMax, 70);
    EXPECT_NEAR(layout.points[30].y(), 15 + 20 * 3.2808399 * 345 / 70.0, 1e-6);
}

// Nothing but the background for a scale beyond 5,000 m; a dive that holds no deepest point of
// its own drawn on a scale that holds its samples; the message (and only it) without samples.
TEST(ProfileRenderer, BlankAndMessage)
{
    THProfileScene scene = sceneOf(squareDive(600, 20), 5000.1);
    QImage image = render(scene, plain());
    EXPECT_EQ(countNear(image, Qt::white), image.width() * image.height());

    for (double handed : {0.0, 12.0, 30.0}) {
        SCOPED_TRACE(handed);
        scene = sceneOf(squareDive(600, 20), handed);
        scene.diveMaxDepth.reset();
        const THProfileLayout layout = THProfileRenderer::layout(QRectF(0, 0, 800, 400), scene, plain());
        ASSERT_EQ(layout.kind, THProfileLayout::Kind::Profile);
        EXPECT_EQ(layout.axisMax, handed > 20 ? 35 : 25);
        EXPECT_GT(countNear(render(scene, plain()), THColour::profileFillColour(false)), 50000);
    }

    scene = sceneOf({}, 20);
    scene.emptyText = QStringLiteral("No Profile Data");
    image = render(scene, plain());
    const int grey = countNear(image, QColor(128, 128, 128));
    EXPECT_GT(grey, 50);
    // The text is centred: nothing drawn near the edges.
    EXPECT_EQ(countNear(image.copy(0, 0, 800, 120), Qt::white), 800 * 120);
    scene.emptyText.clear();
    EXPECT_EQ(countNear(render(scene, plain()), Qt::white), 800 * 400);

    // Dark background.
    THProfileRenderOptions dark = plain();
    dark.dark = true;
    scene = sceneOf(squareDive(600, 20), 5000.1);
    EXPECT_EQ(countNear(render(scene, dark), QColor(32, 32, 32)), 800 * 400);
}

// Ascents above 0.075 m/s are marked: orange up to 0.15 m/s, red above; never on a freedive.
TEST(ProfileRenderer, AscentMarks)
{
    struct Case {
        float ascent;
        bool freedive;
        bool orange, red;
    } cases[] = {
        {0.075f, false, false, false},
        {0.1f, false, true, false},
        {0.2f, false, false, true},
        {0.2f, true, false, false},
    };
    for (const Case &c : cases) {
        THProfileScene scene = sceneOf(squareDive(600, 20), 20);
        scene.freedive = c.freedive;
        for (size_t i = 50; i < scene.values.size(); ++i)
            scene.values[i].ascent = c.ascent;
        const QImage image = render(scene, plain());
        EXPECT_EQ(countNear(image, QColor(255, 128, 0)) > 20, c.orange) << c.ascent;
        EXPECT_EQ(countNear(image, QColor(255, 0, 0)) > 20, c.red) << c.ascent;
    }
    // Switched off by the setting.
    THProfileScene scene = sceneOf(squareDive(600, 20), 20);
    for (THSampleDisplayValues &v : scene.values)
        v.ascent = 0.2f;
    THProfileRenderOptions off = plain();
    off.ascents = false;
    EXPECT_LE(countNear(render(scene, off), QColor(255, 0, 0)), 20);
}

// The decompression stretch between the last marks 31 and 32 is drawn in green; an overlay
// only when the dive has its data and its setting is on.
TEST(ProfileRenderer, StretchAndOverlays)
{
    THProfileScene scene = sceneOf(squareDive(600, 20), 20);
    const int before = countNear(render(scene, plain()), QColor(0, 255, 0));
    scene.decoMarkStart = 200;
    EXPECT_EQ(countNear(render(scene, plain()), QColor(0, 255, 0)), before); // one mark alone: nothing
    scene.decoMarkEnd = 400;
    EXPECT_GT(countNear(render(scene, plain()), QColor(0, 255, 0)), before + 100);

    scene = sceneOf(squareDive(600, 20), 20);
    THProfileRenderOptions options = plain();
    options.overlayTemp = true;
    const QImage without = render(scene, options); // no temperature recorded
    scene.hasTemp = true;
    scene.tempLow = 10;
    scene.tempHigh = 20;
    const QImage with = render(scene, options);
    EXPECT_NE(with, without);
    options.overlayTemp = false;
    EXPECT_EQ(render(scene, options), without);
}

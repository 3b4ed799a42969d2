#pragma once

#include "views/profile/THProfileScene.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

// Which overlays and marks a drawing shows, and how it looks. fromSettings() reads the user's
// settings (on any thread); a PDF page or a test may fill its own.
struct THProfileRenderOptions {
    int units = 0; // the setting "units": 0 metres, otherwise feet on the depth axis
    bool ascents = true; // fast-ascent marks (never on freedives)
    bool showAlarms = true; // the depth-alarm line
    bool dark = false; // the dark appearance
    bool liveResize = false; // a coarser drawing while the size keeps changing
    bool overlayTemp = true, overlayAir = true, overlayPPO2 = false, overlayRMV = false;
    bool overlayNDT = true, overlayTTS = false, overlayBPM = true, overlayDeco = true;
    QString fontFamily; // the text's family (empty: the default font's)

    static THProfileRenderOptions fromSettings(bool dark);
};

// Where a drawing put things: the plot area, the scales and the position of every drawn
// sample. The graph places its event icons from it between drawings.
struct THProfileLayout {
    enum class Kind { Message, Blank, Profile };
    Kind kind = Kind::Message;
    QRectF bounds;
    double plotWidth = 0; // W
    double plotHeight = 0; // H
    double depthIncrement = 0; // points per display unit (metre or foot) of the depth axis
    double depthIncrementMetres = 0; // points per metre
    double pixelsPerSecond = 0;
    double zoomStart = 0; // the time at the plot's left edge
    int axisMax = 0; // the depth axis' deepest value, display units
    int gridStep = 0;
    // Positions of the drawn samples (scene.first .. scene.last), in the painter's coordinates.
    std::vector<QPointF> points;
};

// Draws the dive profile of a THProfileScene into a rectangle of any QPainter: the filled depth
// curve on its time and depth grid, the fast-ascent marks, the stretch between the computer's
// decompression marks, the ceiling and up to seven overlay curves, or a message when there is
// no profile. Plot margins: 40 left, 22 right, 15 top, 40 bottom. Depth grows downwards.
//
// Stateless and free of widgets: a worker thread may draw into a QImage and a report into a
// PDF page with the same result the screen shows.
class THProfileRenderer {
public:
    static constexpr double kLeftMargin = 40;
    static constexpr double kRightMargin = 22;
    static constexpr double kTopMargin = 15;
    static constexpr double kBottomMargin = 40;
    // A depth scale beyond this (metres) draws nothing but the background.
    static constexpr double kLargestDepthScale = 5000;

    // The layout of scene in bounds (no drawing).
    static THProfileLayout layout(const QRectF &bounds, const THProfileScene &scene,
                                  const THProfileRenderOptions &options);
    // Draws scene into bounds; the painter's state is left as it was.
    static THProfileLayout paint(QPainter &painter, const QRectF &bounds, const THProfileScene &scene,
                                 const THProfileRenderOptions &options);

    // The depth axis of a deepest point: its grid step and its maximum, in display units (feet
    // unless units is 0). The maximum is always above the whole part of the depth.
    struct DepthAxis {
        int step = 5;
        int axisMax = 5;
    };
    static DepthAxis depthAxis(double maxDepthMetres, int units);
    // The step of the depth labels for an axis.
    static int depthLabelStep(int axisMax, int gridStep, bool metric);
    // The time grid's interval (seconds) for a span of seconds.
    static double tickInterval(double span);
    // The first tick at or after the zoom start (0 when not zoomed).
    static double firstTick(double interval, const THProfileScene &scene);

    // The time grid of a profile layout: each tick's x, its time and whether it has a label
    // (labels start 5 points right of their line, inside the plot).
    struct Tick {
        double x = 0;
        int seconds = 0;
        bool labelled = false;
    };
    static std::vector<Tick> timeTicks(const THProfileLayout &layout, const THProfileScene &scene);

    // The depth (metres) of the sample nearest the time, of all samples; 0 without any.
    static double depthForTime(const THProfileScene &scene, double time);
};

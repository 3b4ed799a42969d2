#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The fixed palette of the profile graph, its overlays, the statistics bar graph and the
// attached popup windows, and a line exactly one device pixel wide.
//
// Colours with a dark variant follow THUtilities::isDarkMode() at the moment of the call (the
// overloads taking `dark` choose explicitly, for painting that must not depend on the
// application, such as PDF pages). Colours are not cached. Callable from any thread.
namespace THColour {

// Overlays of the profile graph.
QColor overlayAirColour(); // cylinder pressure
QColor overlayAir2Colour(); // second cylinder pressure
QColor overlayBPMColour(); // heart rate
QColor overlayPPO2Colour(); // ppO2
QColor overlayNDTColour(); // no-decompression time
QColor overlayTempColour(); // temperature
QColor overlaySACColour(); // gas consumption
QColor overlayDecoColour(); // decompression
QColor profileDecoColour(); // decompression ceiling, half opaque
QColor overlayTTSColour(); // time to surface

// The profile fill of the light appearance, plain and under the mouse.
QColor defaultProfileFillColour();
QColor defaultProfileFillColourHover();

// Colours with a light and a dark variant.
QColor profileFillColour();
QColor profileFillColour(bool dark);
QColor profileFillColourHover();
QColor profileFillColourHover(bool dark);
QColor profileKeylineColour();
QColor profileKeylineColour(bool dark);
QColor profileStroke();
QColor profileStroke(bool dark);
QColor barGraphStroke();
QColor barGraphStroke(bool dark);
QColor barGraphFillColour();
QColor barGraphFillColour(bool dark);
QColor barGraphFillColourHover();
QColor barGraphFillColourHover(bool dark);
QColor barGraphStrokeHover();
QColor barGraphStrokeHover(bool dark);
QColor attachedWindowBackgroundColour();
QColor attachedWindowBackgroundColour(bool dark);

// Strokes, in colour, a line one device pixel wide across rect (in the painter's logical
// coordinates; the paint device's pixel ratio maps them to device pixels). rect is first
// rounded outwards to whole device pixels. A horizontal line lies on device-pixel row
// `position` counted from the rect's top (with `flip`, counted from its bottom, so position 0
// is the last row) and runs from `inset` device pixels after the rect's left edge to `inset`
// before its right edge; a vertical line likewise on column `position` from the left (with
// `flip`, from the right), inset from top and bottom. The painter's state is left as it was.
void drawPixelThickLineAtPosition(QPainter &painter, const QColor &colour, int position, int inset, const QRectF &rect,
                                  bool horizontal, bool flip);

}

#pragma once

#include "util/THGasType.h"
#include "util/THUtilities+GasNames.h"

#include <QImage>
#include <QString>

class THKeyValueCoding;

// Naming and classifying breathing gases, and the ring image that shows a gas's shares. Every
// function may be called from any thread.
namespace THUtilities {

// The colours of the ring's four shares.
namespace GasRingColours {
QRgb oxygen();
QRgb helium();
QRgb nitrogen();
QRgb remainder();
}

// The ring image of a gas, read through key-value access: `oxygen`, `helium` and `nitrogen`
// (when the object does not answer `nitrogen`, 100 - oxygen - helium, 0 outside 0..100), drawn
// at applicationBackingScale(). Images are kept in a shared cache under "gas_<oxygen>_<helium>"
// (whole percentages; "@<scale>" is added for scales other than 1, so that an image drawn for
// one screen is not shown on another); the cache may drop entries at any time. A null gas
// gives a null image.
QImage displayIconForGas(const THKeyValueCoding *gas);

// The ring itself: 36 x 36 logical pixels times scale (the image carries scale as its device
// pixel ratio). Shares of oxygen, helium, nitrogen and the rest to 100, in that order, drawn
// clockwise from the top as arcs of one ring; a share of 0 (or below) draws nothing.
QImage gasRingImage(double oxygen, double helium, double nitrogen, qreal scale = 1.0);

// The scale of the application's screen: on the application's thread, the device pixel ratio
// of its first visible top-level window; 1 when there is none, without a graphical application
// and on other threads (windows belong to the application's thread).
qreal applicationBackingScale();

}

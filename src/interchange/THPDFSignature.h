#pragma once

#include <QRectF>
#include <QString>
#include <functional>

class QPainter;

// The seam through which the dive log PDF draws a dive's signature (its stored signature string)
// in the verification area. The signature renderer plugs in here when it exists (setPainter);
// until then nothing is drawn for a signature.
namespace THPDFSignature {

using Painter = std::function<void(QPainter &painter, const QRectF &rect, const QString &signature)>;

// Replaces the drawing (an empty function: nothing is drawn). Set once at start-up.
void setPainter(Painter painter);
// Draws the signature into the rectangle (painter coordinates); false when no renderer is set.
bool paint(QPainter &painter, const QRectF &rect, const QString &signature);

}

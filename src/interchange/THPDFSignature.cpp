/*
 * Keeps one signature painter for the whole process behind a mutex; paint copies it under the lock
 * and calls the copy afterwards, so a long drawing does not hold up setPainter or other threads.
 */
#include "THPDFSignature.h"

#include <QMutex>

namespace {

QMutex &signatureMutex()
{
    static QMutex m;
    return m;
}

THPDFSignature::Painter &signaturePainter()
{
    static THPDFSignature::Painter painter;
    return painter;
}

}

namespace THPDFSignature {

void setPainter(Painter painter)
{
    QMutexLocker lock(&signatureMutex());
    signaturePainter() = std::move(painter);
}

bool paint(QPainter &painter, const QRectF &rect, const QString &signature)
{
    Painter custom;
    {
        QMutexLocker lock(&signatureMutex());
        custom = signaturePainter();
    }
    if (!custom)
        return false;
    custom(painter, rect, signature);
    return true;
}

}

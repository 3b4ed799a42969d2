#include "THPDFSignature.h"

#include <QMutex>

namespace {

QMutex &mutex()
{
    static QMutex m;
    return m;
}

THPDFSignature::Painter &installed()
{
    static THPDFSignature::Painter painter;
    return painter;
}

}

namespace THPDFSignature {

void setPainter(Painter painter)
{
    QMutexLocker lock(&mutex());
    installed() = std::move(painter);
}

bool paint(QPainter &painter, const QRectF &rect, const QString &signature)
{
    Painter custom;
    {
        QMutexLocker lock(&mutex());
        custom = installed();
    }
    if (!custom)
        return false;
    custom(painter, rect, signature);
    return true;
}

}

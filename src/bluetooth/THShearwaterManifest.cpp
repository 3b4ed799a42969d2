/*
 * Decodes one manifest record at a byte offset of a page and builds the text identifier of its
 * dive. recordAt checks the room and the marker before it reads a field, then passes the start
 * time to identifierFor, so date and identifier come from the same UTC second count.
 */
#include "THShearwaterManifest.h"

#include "parsers/THByteReader.h"
#include "parsers/THParserShearwaterPredator.h"
#include "util/THUnitConstants.h"

#include <QTimeZone>

namespace THShearwaterManifest {

QString identifierFor(quint32 unixTime, const QString &serial)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(qint64(unixTime), QTimeZone::utc());
    const QDate d = start.date();
    const QTime t = start.time();
    auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    // One call fills all seven places at once, so a serial that itself holds "%1" is not
    // substituted again.
    return QStringLiteral("%1%2%3%4%5%6-%7")
        .arg(QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char(' ')), two(d.month()), two(d.day()), two(t.hour()),
             two(t.minute()), two(t.second()), serial);
}

std::optional<THPetrelManifest> recordAt(const QByteArray &page, qsizetype offset, const QString &serial)
{
    const THByteReader reader(page);
    if (!reader.has(offset, recordSize) || reader.beBits(offset, 2) != marker)
        return std::nullopt;
    THPetrelManifest m;
    m.diveNumber = reader.beBits(offset + 2, 2);
    m.unixTime = reader.beBits(offset + 4, 4);
    m.duration = reader.beBits(offset + 12, 4);
    const double depth = reader.beBits(offset + 16, 2) / 10.0;
    // A stored 1000 is 100.0; with flag 1 that is feet, kept as about 30.48 m.
    m.maxDepth = reader.u8(offset + 28) == 1 ? depth * THUnitConstants::kMetresPerFoot : depth;
    m.addressStart = reader.beBits(offset + 20, 4);
    m.addressEnd = reader.beBits(offset + 24, 4);
    m.date = QDateTime::fromSecsSinceEpoch(qint64(m.unixTime), QTimeZone::utc());
    m.identifier = identifierFor(m.unixTime, serial);
    return m;
}

}

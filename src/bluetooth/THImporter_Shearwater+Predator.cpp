// The Predator download: the computer's whole log memory copied over classic Bluetooth (or a
// memory image the user saved), and the dives found in its ring of 128-byte blocks.

#include "THImporter_Shearwater.h"

#include "bluetooth/ShearwaterConnectorMacIO.h"
#include "model/THDive.h"
#include "model/THGearItem.h"
#include "platform/THLog.h"

#include <QFile>
#include <algorithm>

namespace {

constexpr qsizetype kBlock = 128;
constexpr qsizetype kLastRingBlock = THImporter_Shearwater::ringSize - kBlock;

enum class BlockKind { Empty, Opening, Closing, Sample };

BlockKind kindOf(const QByteArray &ring, qsizetype at)
{
    const char *b = ring.constData() + at;
    if (std::all_of(b, b + kBlock, [](char c) { return quint8(c) == 0xFF; }))
        return BlockKind::Empty;
    if (quint8(b[0]) == 0xFF && quint8(b[1]) == 0xFF)
        return BlockKind::Opening;
    if (quint8(b[0]) == 0xFF && quint8(b[1]) == 0xFE)
        return BlockKind::Closing;
    return BlockKind::Sample;
}

int numberAt(const QByteArray &ring, qsizetype at)
{
    return (quint8(ring.at(at + 2)) << 8) | quint8(ring.at(at + 3));
}

// The block below at in the ring, wrapping from block 0 to the last block.
qsizetype below(qsizetype at)
{
    return at == 0 ? kLastRingBlock : at - kBlock;
}

}

QString THImporter_Shearwater::dumpModel(const QByteArray &dump)
{
    switch (quint8(dump.at(finalBlock + 13))) {
    case 3:
        return QStringLiteral("Petrel");
    case 4:
        return QStringLiteral("NERD");
    default:
        return QStringLiteral("Predator");
    }
}

QString THImporter_Shearwater::dumpSerial(const QByteArray &dump)
{
    QString serial;
    for (int i = 2; i <= 5; ++i)
        serial += QStringLiteral("%1").arg(quint8(dump.at(finalBlock + i)), 2, 16, QLatin1Char('0'));
    return serial.toUpper();
}

bool THImporter_Shearwater::extractDives(const QByteArray &dump, QList<QByteArray> &records)
{
    records.clear();
    if (dump.size() != dumpSize)
        return false;
    const QByteArray ring = dump.left(ringSize);

    // The newest dive: walking down from the top of the ring, the end of the dive with the
    // highest number, until a number not below the highest shows the newest has been passed.
    int highest = 0;
    qsizetype rotation = ringSize;
    qsizetype pendingClosing = -1;
    qsizetype endPoint = -1;
    qsizetype at = kLastRingBlock;
    for (qsizetype steps = 0; steps < 2 * (ringSize / kBlock) + 2; ++steps) {
        const BlockKind kind = kindOf(ring, at);
        if (kind == BlockKind::Closing) {
            pendingClosing = at;
        } else if (kind == BlockKind::Opening && pendingClosing >= 0) {
            const qsizetype diveEnd = (pendingClosing + kBlock) % ringSize;
            const int number = numberAt(ring, at);
            if (number > highest)
                rotation = diveEnd == 0 ? ringSize : diveEnd;
            if (highest != 0 && number >= highest)
                break;
            if (endPoint < 0)
                endPoint = diveEnd;
            if (number != numberAt(ring, pendingClosing)) {
                THLog(QStringLiteral("Unexpected dive number."));
                return false;
            }
            highest = qMax(highest, number);
            pendingClosing = -1;
        }
        const qsizetype next = below(at);
        // One turn after the first dive found; without one, the walk ends after block 0.
        if ((endPoint < 0 && at == 0) || next == endPoint)
            break;
        at = next;
    }

    // The ring from the rotation point, then from its start: the newest dive ends at the top, and
    // a spare block follows for the final block behind it.
    QByteArray copy = ring.mid(rotation % ringSize) + ring.left(rotation % ringSize);
    copy.append(QByteArray(kBlock, '\0'));
    const QByteArray final = dump.mid(finalBlock, kBlock);

    pendingClosing = -1;
    for (qsizetype pos = kLastRingBlock; pos >= 0; pos -= kBlock) {
        const BlockKind kind = kindOf(copy, pos);
        if (kind == BlockKind::Empty)
            break;
        if (kind == BlockKind::Closing) {
            pendingClosing = pos;
        } else if (kind == BlockKind::Opening && pendingClosing >= 0) {
            copy.replace(pendingClosing + kBlock, kBlock, final);
            records.append(copy.mid(pos, pendingClosing + 2 * kBlock - pos));
            pendingClosing = -1;
        }
    }
    return true;
}

void THImporter_Shearwater::importFromPredator()
{
    if (!filename().isEmpty()) {
        parseDump(filename());
        return;
    }
    THLog(QStringLiteral("[Shearwater] Initialising Predator Connection"));
    ShearwaterConnectorMacIO connector;
    connector.setWindowController([this](const QString &text) { updateProgressWithString(text); });
    connector.setStopRequest([this] { return shouldCancel(); });
    connector.connect();
    if (shouldCancel()) {
        importCancelled();
        return;
    }
    if (!connector.errorCode().isNull()) {
        raiseError(connector.errorMessage());
        return;
    }
    if (connector.dumpFile().isNull()) {
        raiseError(QStringLiteral("Failed to request dives."));
        return;
    }
    // The dump lies in the connector's own folder, which goes with it.
    parseDump(connector.dumpFile());
}

void THImporter_Shearwater::parseDump(const QString &path)
{
    updateProgressWithString(QStringLiteral("Reading Dives..."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        raiseError(QStringLiteral("The memory image %1 could not be read.").arg(path));
        return;
    }
    // Read no more than one byte past the size an image has, to tell a wrong one.
    const QByteArray dump = file.read(dumpSize + 1);
    if (dump.size() != dumpSize) {
        raiseError(QStringLiteral("The memory image %1 is %2 bytes long; a Shearwater memory image has %3 bytes.")
                       .arg(path)
                       .arg(dump.size() > dumpSize ? file.size() : dump.size())
                       .arg(dumpSize));
        return;
    }

    THUserData userData;
    userData.brand = QStringLiteral("Shearwater");
    userData.justModel = dumpModel(dump);
    userData.serial = dumpSerial(dump);
    userData.managedObjectContext = managedObjectContext();
    userData.importer = this;
    userData.windowController = controller();

    THDive *latest = nullptr;
    if (THGearItem *computer = existingComputerWithNameManufacturerSerialOwner(userData.justModel, userData.brand,
                                                                               userData.serial, QString())) {
        for (THDive *dive : computer->dives())
            if (!latest || dive->date() > latest->date())
                latest = dive;
    }

    QList<QByteArray> records;
    if (!extractDives(dump, records)) {
        raiseError(QStringLiteral("Unexpected dive number."));
        return;
    }
    for (const QByteArray &record : records) {
        processDive(record, userData, latest);
        if (!userData.error.isEmpty()) {
            // A dive that could not be saved ends the run; the ones before it are kept.
            postProcessDives(userData.diveObjects);
            raiseError(userData.error);
            return;
        }
    }
    postProcessDives(userData.diveObjects);
    if (divesNotRead() > 0)
        importIncompleteWithNewDives(userData.divesProcessed, divesNotRead());
    else
        importCompletedWithNewDives(userData.divesProcessed);
}

// Cloud sync change-set files: another computer's changes as the merge reads them, the header
// checked, every item read and every record decoded against the logbook's model. The checksum
// would keep almost every mutated file at the door, so an input is a body the reader puts behind
// a sound header (its length, checksum, model version and the item count its first byte gives);
// an input that begins with 'F' is a whole file instead, header and all.

#include "THFuzzReaders.h"

#include "model/THDataModel.h"
#include "platform/store/THChangeRecord.h"
#include "sync/cloud/THChangeSetFile.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

template <typename T> QByteArray le(T value)
{
    QByteArray bytes(int(sizeof(T)), Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

void readChangeSet(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    const THManagedObjectModelPtr model = THDataModel::currentModel();
    const QString modelHash = model->versionHash();
    QByteArray file;
    if (input.front() == 'F') {
        file = input.mid(1);
    } else {
        const QByteArray body = input.mid(1);
        file = QByteArray("THSYNC\x01\x00", 8) + le<quint32>(quint32(THChangeSetFile::kHeaderSize))
               + le<quint32>(THChangeSetFile::Changes) + le<quint64>(quint64(body.size()))
               + QCryptographicHash::hash(body, QCryptographicHash::Sha256)
               + modelHash.toLatin1().leftJustified(64, '\0', true) + le<quint64>(quint8(input.front())) + body;
    }
    THChangeSetReader reader(THFuzzReaders::inputFile(file, QStringLiteral(".thcs")));
    THError error;
    if (!reader.open(modelHash, &error))
        return;
    THChangeSetReader::Item item;
    while (reader.next(&item, &error)) {
        if (item.isTransaction)
            continue;
        THChangeRecord record;
        if (THChangeRecord::decode(item.record, *model, &record, nullptr))
            (void)record.encode();
    }
}

}

TH_FUZZ_READER("changeset", readChangeSet);

// Suunto SDE archives as the importer reads them: unpacked within the archive's limits into a
// folder of their own, then each dive file read as an SDM document and decoded, within the
// samples one archive may hold.

#include "THFuzzReaders.h"

#include "download/THSDMDocument.h"
#include "download/THSuuntoFiles.h"
#include "platform/THZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {

void readSde(const QByteArray &input)
{
    const QString archive = THFuzzReaders::inputFile(input, QStringLiteral(".sde"));
    QDir folder(THFuzzReaders::scratchFolder() + QStringLiteral("/sde"));
    folder.removeRecursively();
    QDir().mkpath(folder.path());
    THZipArchive::Limits limits;
    limits.maxEntries = 200;
    limits.maxTotalBytes = 4 << 20;
    if (!THZipArchive::extract(archive, folder.path(), limits, nullptr))
        return;
    int samplesLeft = 100000;
    for (QDirIterator it(folder.path(), {QStringLiteral("*.xml"), QStringLiteral("*.XML")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        THSDMDocument document;
        if (!THSDMDocument::read(file.readAll(), document, nullptr, samplesLeft))
            continue;
        samplesLeft -= int(document.samples.size());
        const THSuuntoFileDive dive = THSuuntoFiles::decodeSDM(document);
        (void)dive;
    }
    folder.removeRecursively();
}

}

TH_FUZZ_READER("sde", readSde);

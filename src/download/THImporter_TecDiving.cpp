/*
 * Downloads dives over a serial port and stores them as the walk delivers them. import() runs the
 * base import first and then downloadDives(), which fills in a THWiredDownload and hands it to
 * runWiredDownload(). The work on a dive happens in the callback named there: it decodes the
 * bytes, stores the result and gives the store's answer back to the walk.
 */
#include "THImporter_TecDiving.h"

#include "download/THTecDivingDecoder.h"
#include "download/THWiredDownload.h"
#include "platform/THLog.h"

int dceu_dive_callback(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
                       void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    if (!record || !record->importer)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), data ? qsizetype(size) : 0);
    // The record is filled in before decode(), because decode() is handed record->model().
    record->brand = QStringLiteral("TecDiving");
    record->serial = THTecDivingDecoder::serialText(bytes);
    record->justModel = THTecDivingDecoder::modelName(bytes);
    const THDecodedDive decoded = THTecDivingDecoder::decode(bytes, record->model());
    const int answer = THWiredDownloadDive::storeInline(decoded, *record);
    THLog(QStringLiteral("Identifier [%1] rc: %2").arg(decoded.identifier).arg(answer));
    return answer;
}

void THImporter_TecDiving::import()
{
    THImporter::import();
    downloadDives();
}

void THImporter_TecDiving::downloadDives()
{
    THWiredDownload download;
    download.family = thdc::FAMILY_TECDIVING_DIVECOMPUTEREU;
    download.channel = THWiredDownload::Channel::Serial;
    download.portPatterns = {QStringLiteral("/dev/tty.Divecomputer*")};
    download.noPortKey = QStringLiteral("NoSerialPortBluetooth");
    download.diveCallback = dceu_dive_callback;
    download.walkFailure = QStringLiteral("Failed to download dive.");
    download.reportParserError = true;
    runWiredDownload(download);
}

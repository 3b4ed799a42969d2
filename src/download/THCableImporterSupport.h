#pragma once

// Small pieces shared by the callbacks of the cable importers.

#include "download/THCableDecoders.h"
#include "download/THImporter.h"
#include "download/THUserData.h"
#include "platform/THLog.h"

#include <QByteArray>

namespace THCableImporterSupport {

// The run's record, or null when the callback was given none (or one without its importer).
inline THUserData *recordOf(void *userdata)
{
    auto *record = static_cast<THUserData *>(userdata);
    return record && record->importer ? record : nullptr;
}

// What a decoder knows of the download.
inline THCableDecoders::Context contextOf(const THUserData &record)
{
    return {record.model(), record.justModel, record.serial, record.importer->timezone()};
}

inline QByteArray bytesOf(const unsigned char *data, unsigned int size)
{
    return QByteArray(reinterpret_cast<const char *>(data), data ? qsizetype(size) : 0);
}

// Ends a run the importer type does not name.
inline void unsupported(THImporter &importer)
{
    const QString message = QStringLiteral("Unsupported Device Type: %1").arg(importer.deviceType());
    THLog(message);
    importer.raiseError(message);
}

}

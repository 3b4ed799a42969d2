#pragma once

#include "THImageSyncObjectType.h"

#include <QString>

// One file to move between this computer and the cloud.
class THImageSyncTransferOperation {
public:
    enum TransferType : unsigned { Upload = 0, Download = 1 };

    unsigned transferType = Upload;
    QString localPath; // full local path
    QString remotePath; // full remote path
    unsigned objectType = THImageSyncObjectTypeCertification;
    QString uuid; // the uuid of the object the image belongs to

    // "download" or "upload", as the log names it.
    QString transferName() const;
};

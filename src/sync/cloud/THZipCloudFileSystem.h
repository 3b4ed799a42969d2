#pragma once

#include "THCloudFileSystem.h"

// Wraps another cloud file system so that every file travels deflated: an upload is packed into
// a zip archive of one entry ("data") and a download unpacked from one. Listing, folders and
// removal pass through.
//
// What comes down is outside input: an archive must hold exactly one regular entry named
// "data", unpacking is capped (entries and bytes, see setMaxUnpackedBytes), and anything else
// (a second entry, a "../" name, a link, more bytes than the cap) fails the download with
// THCloudFileSystemErrorTooLarge or THCloudFileSystemErrorForbidden; nothing is left behind.
class THZipCloudFileSystem : public THCloudFileSystem {
public:
    // workFolder holds the archives while they are packed and unpacked.
    THZipCloudFileSystem(THCloudFileSystemPtr cloudFileSystem, QString workFolder);

    const THCloudFileSystemPtr &cloudFileSystem() const { return m_inner; }
    void setMaxUnpackedBytes(qint64 bytes) { m_maxBytes = bytes; }
    qint64 maxUnpackedBytes() const { return m_maxBytes; }

    bool connect(THError *error) override;
    bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) override;
    bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) override;
    bool createDirectory(const QString &path, THError *error) override;
    bool removeItem(const QString &path, THError *error) override;
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override;
    // The archive may be no larger than maxBytes and a little room for its own records, and it
    // unpacks to no more than maxBytes (and the cap); both are checked before anything is copied
    // or unpacked past them.
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override;
    // Packs a few files at once on worker threads (deflating is most of an upload's work) and
    // hands them to the wrapped file system strictly in order.
    bool uploadLocalFiles(const std::vector<Upload> &files, THError *error) override;

private:
    QString workPath(const QString &suffix) const;

    THCloudFileSystemPtr m_inner;
    QString m_work;
    // Our largest files are baselines split at 64 MB; a little room above that.
    qint64 m_maxBytes = qint64(256) * 1024 * 1024;
};

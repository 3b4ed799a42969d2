#pragma once

#include "THCloudFileSystem.h"

// The cloud as a folder on disk: a folder that a file-sync client, a network share or a
// removable disk keeps in step between computers. Uploads are written under a temporary name
// beside their place and renamed into it, so a reader sees a file whole or not at all. A local
// file on the same disk is linked rather than copied: the caller must not change it afterwards.
class THFolderCloudFileSystem : public THCloudFileSystem {
public:
    explicit THFolderCloudFileSystem(QString rootFolder);

    const QString &rootFolder() const { return m_root; }

    bool connect(THError *error) override;
    bool fileExists(const QString &path, bool *exists, bool *isDirectory, THError *error) override;
    bool contentsOfDirectory(const QString &path, QList<THCloudItem> *items, THError *error) override;
    bool createDirectory(const QString &path, THError *error) override;
    bool removeItem(const QString &path, THError *error) override;
    bool uploadLocalFile(const QString &localPath, const QString &path, THError *error) override;
    bool downloadFromPath(const QString &path, const QString &localPath, THError *error) override;

    // The local path of a cloud path inside the root; empty (with *error) when it would leave it.
    QString localPath(const QString &path, THError *error) const;

private:
    QString m_root;
};

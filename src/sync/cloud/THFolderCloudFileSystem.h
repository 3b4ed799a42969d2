#pragma once

#include "THCloudFileSystem.h"

// The cloud as a folder on disk: a folder that a file-sync client, a network share or a
// removable disk keeps in step between computers. Uploads are written under a temporary name
// beside their place and renamed into it, so a reader sees a file whole or not at all. A local
// file on the same disk is linked rather than copied: the caller must not change it afterwards.
//
// What lies in the folder comes from elsewhere: below the root (which may itself be a link the
// user chose) every path is walked one folder at a time without following a link, so nothing is
// read from or written to a place outside the folder through a link put inside it. A link in
// a listing is left out; reading one fails with THCloudFileSystemErrorForbidden; a download
// larger than its limit fails with THCloudFileSystemErrorTooLarge before anything is copied.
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
    bool downloadFromPath(const QString &path, const QString &localPath, qint64 maxBytes, THError *error) override;

    // The local path of a cloud path inside the root; empty (with *error) when it would leave it.
    QString localPath(const QString &path, THError *error) const;

private:
    // The parts of a cloud path; false (with *error) for a part that would leave the folder.
    static bool splitPath(const QString &path, QStringList *parts, THError *error);
    // The folder the parts name below the root, opened without following a link (made when
    // missing with create); -1 with *error.
    int openFolder(const QStringList &parts, bool create, THError *error) const;
    // The folder holding the last of the parts (which are not empty), opened as openFolder does,
    // and that last part's name. With missing, a folder on the way that is not there sets it and
    // is no error.
    int openParent(QStringList parts, bool create, QByteArray *leaf, bool *missing, THError *error) const;

    QString m_root;
};

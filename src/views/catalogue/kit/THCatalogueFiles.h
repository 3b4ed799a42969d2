#pragma once

#include <QString>
#include <functional>

// Opening the catalogue's picture and photo files in the desktop's default application: only a
// regular file (not a link, not a folder) that lies inside the folder it belongs to is opened,
// so a stored or imported name can never make the desktop open something else.
namespace THCatalogueFiles {

using Opener = std::function<bool(const QString &path)>;

// The desktop's default application for the file.
bool openWithDefaultApplication(const QString &path);

// True when path is an existing regular file (not a symbolic link) inside folder (at any depth).
bool isConfinedRegularFile(const QString &path, const QString &folder);

// Opens path with opener (the default application when empty) when it is a confined regular
// file of folder; logs and answers false otherwise.
bool openConfinedFile(const QString &path, const QString &folder, const Opener &opener = {});

}

#include <QList>

class THManagedObject;

namespace THCatalogueFiles {

// A double click on an edit panel's picture: with exactly one object selected, its picture (path
// of it, when not empty) is opened as openConfinedFile opens it. Always true: the click is taken.
bool openPictureOfOnly(const QList<THManagedObject *> &selected, const std::function<QString(THManagedObject *)> &path,
                       const QString &folder, const Opener &opener);

}

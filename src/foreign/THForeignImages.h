#pragma once

#include <QByteArray>
#include <QString>

// Pictures other programs' logbooks hold as data, written into the application's image folders
// under names of our own.
namespace THForeignImages {

// Writes the data, unchanged, as "<new unique id>.<extension>" in the folder, only when it
// decodes as an image within the image size limits; the file appears whole or not at all.
// Answers the file name, or a null text when nothing was written (logged with the reason).
QString writeImage(const QByteArray &data, const QString &folder, const QString &extension);

}

// Where the application keeps its files, identities and a few facts about the application.
#include "THUtilities.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THKeyValueCoding.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace {

// Works out where the application keeps its pictures, makes those folders on demand, and supplies
// new identifiers and the version text. The calls for one kind of picture go through namedFolder,
// which joins the name to applicationSupportFolder and lets folderAtPath make it. The two calls
// for one dive's pictures start from the Photos folder and pass the last name through confinedPath
// first. A failure gives an empty path and an error built here, so callers test for empty before
// they use a path.
THError folderError(int code, const QString &key, const QString &path)
{
    return THError(THUtilities::errorDomain, code, THLocalized(key).arg(path), {{QStringLiteral("path"), path}});
}

// A named folder directly under the application folder, made on request.
QString namedFolder(const QString &name, THError *error)
{
    const QString root = THUtilities::applicationSupportFolder();
    if (root.isEmpty()) {
        THLog(QStringLiteral("[Core] No location for application data"));
        THSetError(error, folderError(THUtilities::NoApplicationFolderError, QStringLiteral("NoApplicationFolder"),
                                      QString()));
        return QString();
    }
    // The parent need not exist yet: folderAtPath makes the application folder together with the
    // named one.
    return THUtilities::folderAtPath(QDir(root).filePath(name), error);
}

}

QString THUtilities::applicationSupportFolder()
{
    // Only the path is worked out here; nothing is created on disk. An empty base must stay empty,
    // or the joined path would be relative to the working folder.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return QString();
    return QDir(base).filePath(QStringLiteral("Thalvon"));
}

QString THUtilities::folderAtPath(const QString &path, THError *error)
{
    if (path.isEmpty()) {
        THSetError(error, folderError(FolderCreationError, QStringLiteral("FolderCreateFailed"), path));
        return QString();
    }
    const QFileInfo info(path);
    if (info.isDir())
        return path;
    // A file in the way, or a link whose target is gone (exists() follows the link and says no),
    // counts as a failure. mkpath makes missing parents too.
    if (info.exists() || info.isSymLink() || !QDir().mkpath(path)) {
        THLog(QStringLiteral("[Core] Could not create folder: %1").arg(path));
        THSetError(error, folderError(FolderCreationError, QStringLiteral("FolderCreateFailed"), path));
        return QString();
    }
    return path;
}

QString THUtilities::certificationImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Certification Images"), error);
}
QString THUtilities::critterImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Critter Images"), error);
}
QString THUtilities::diveImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Photos"), error);
}
QString THUtilities::diveLogImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("SmartLog Images"), error);
}
QString THUtilities::gearImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Gear Images"), error);
}
QString THUtilities::groupImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Group Images"), error);
}
QString THUtilities::metaImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Meta Images"), error);
}
QString THUtilities::personalImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Diver Images"), error);
}
QString THUtilities::siteImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Site Images"), error);
}
QString THUtilities::tagImageFolder(THError *error)
{
    return namedFolder(QStringLiteral("Tag Images"), error);
}

bool THUtilities::isSafePathComponent(const QString &name)
{
    // "." would name the parent folder itself and ".." the one above it, so both are refused
    // although they hold no separator. "a..b" passes.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            return false;
    }
    return true;
}

QString THUtilities::confinedPath(const QString &folder, const QString &name, THError *error)
{
    if (folder.isEmpty() || !isSafePathComponent(name)) {
        THLog(QStringLiteral("[Core] Refused unsafe folder name: %1").arg(name));
        THSetError(error, folderError(UnsafeFolderNameError, QStringLiteral("UnsafeFolderName"), name));
        return QString();
    }
    return QDir(folder).filePath(name);
}

// The folder is named by the dive's uuid. A null dive or one without a uuid gives an empty name,
// which confinedPath refuses, so pictures never land directly in Photos. The Photos folder is made
// before the name is tested.
QString THUtilities::diveImageFolderForDive(const THKeyValueCoding *dive, THError *error)
{
    const QString uuid = dive ? dive->valueForKey(QStringLiteral("uuid")).toString() : QString();
    const QString photos = diveImageFolder(error);
    if (photos.isEmpty())
        return QString();
    const QString path = confinedPath(photos, uuid, error);
    return path.isEmpty() ? QString() : folderAtPath(path, error);
}

QString THUtilities::pathForDiveImagesFromDate(const QDateTime &date, THError *error)
{
    if (!date.isValid()) {
        THSetError(error, folderError(UnsafeFolderNameError, QStringLiteral("UnsafeFolderName"), QString()));
        return QString();
    }
    // The name is in local time: 5 March 2024, 09:07:02 gives "20240305090702". Fractions of a
    // second are dropped, so two dates within the same second share a folder, and the same moment
    // gets another name after a change of time zone.
    const QDateTime local = date.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const QString name =
        QString::asprintf("%04d%02d%02d%02d%02d%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    const QString photos = diveImageFolder(error);
    if (photos.isEmpty())
        return QString();
    const QString path = confinedPath(photos, name, error);
    return path.isEmpty() ? QString() : folderAtPath(path, error);
}

QString THUtilities::generateUniqueID()
{
    // Upper-case hexadecimal digits with hyphens and no braces, 36 characters in all.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString THUtilities::thalvonVersion()
{
    const QString version = QCoreApplication::applicationVersion();
#ifdef THALVON_VERSION
    // The version built into the program serves only while the application object has none set.
    if (version.isEmpty())
        return QStringLiteral(THALVON_VERSION);
#endif
    return version;
}

#include "THEntitySupport.h"

#include "platform/THLocalization.h"
#include "platform/THLog.h"
#include "platform/store/THEntityDescription.h"
#include "platform/store/THManagedObject.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/THSettings.h"
#include "util/THConversionFunctions.h"
#include "util/THStringExtensions.h"
#include "util/THUtilities.h"
#include "model/THEntityKeys.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>

void THEntitySupport::assignNewUUID(THManagedObject *object)
{
    object->setPrimitiveValueForKey(THEveryEntityKeys::uuid, THUtilities::generateUniqueID());
}

void THEntitySupport::stampNow(THManagedObject *object, const QString &key)
{
    object->setPrimitiveValueForKey(key, QDateTime::currentDateTimeUtc());
}

QString THEntitySupport::pictureFullPath(QString (*folder)(THError *), const QString &fileName)
{
    if (fileName.isEmpty())
        return QString();
    // Check the name before asking for the folder, which makes it when it is missing.
    if (!THUtilities::isSafePathComponent(fileName)) {
        THLog(QStringLiteral("[Core] Refused unsafe picture name: %1").arg(fileName));
        return QString();
    }
    const QString base = folder(nullptr);
    return base.isEmpty() ? QString() : THUtilities::confinedPath(base, fileName);
}

bool THEntitySupport::liveObjectNamesFile(THManagedObjectContext *context, const QString &entity, const QString &key,
                                          const QString &fileName, const THManagedObject *except)
{
    THFetchRequest request(entity);
    request.setPredicate(THPredicate::predicateWithFormat(QStringLiteral("%K == %@"), {key, fileName}));
    if (!context || !request.predicate())
        return true; // cannot tell: keep the file
    THError error;
    const QList<THManagedObject *> found = context->executeFetchRequest(request, &error);
    if (!error.isNull())
        return true;
    for (THManagedObject *other : found)
        if (other != except && !other->isDeleted())
            return true;
    return false;
}

THEntitySupport::PictureRemoval THEntitySupport::removePictureAfterSave(THManagedObject *object, const QString &key,
                                                                        const QString &fullPath)
{
    const QString fileName = object->valueForKey(key).toString();
    if (fileName.isEmpty())
        return {PictureRemoval::NoPicture, {}};
    if (fullPath.isEmpty())
        return {PictureRemoval::Failed, QStringLiteral("no safe path for \"%1\"").arg(fileName)};
    THManagedObjectContext *context = object->managedObjectContext();
    const QString entity = object->entity()->name();
    if (liveObjectNamesFile(context, entity, key, fileName, object))
        return {PictureRemoval::InUse, {}};
    // Asked again when the removal is decided: an undone deletion of a copy may name it again.
    return removeFileAfterSave(object, fullPath, [context, entity, key, fileName] {
        return liveObjectNamesFile(context, entity, key, fileName, nullptr);
    });
}

THEntitySupport::PictureRemoval THEntitySupport::removeFileAfterSave(THManagedObject *object, const QString &path,
                                                                     std::function<bool()> stillNamed)
{
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        if (!info.exists())
            return {PictureRemoval::Failed, QStringLiteral("no file at %1").arg(path)};
        if (!info.isFile())
            return {PictureRemoval::Failed, QStringLiteral("not a file: %1").arg(path)};
    }
    THManagedObjectContext *context = object->managedObjectContext();
    if (!context)
        return {PictureRemoval::Failed, QStringLiteral("the object has no context")};
    context->removeFileAfterSave(path, std::move(stillNamed));
    return {PictureRemoval::Scheduled, {}};
}

double THEntitySupport::number(const THManagedObject *object, const QString &key)
{
    if (!object)
        return 0;
    bool ok = false;
    const double value = object->valueForKey(key).toDouble(&ok);
    return ok && !std::isnan(value) ? value : 0;
}

QString THEntitySupport::text(const THManagedObject *object, const QString &key)
{
    return object ? object->valueForKey(key).toString() : QString();
}

qint64 THEntitySupport::leadingInteger(QStringView text)
{
    return THStringExtensions::leadingWholeNumber(text, 1'000'000'000);
}

bool THEntitySupport::metricUnits()
{
    return THConversionFunctions::currentUnits() == THUnitSystemMetric;
}

QString THEntitySupport::unitLabel(const char *metricKey, const char *imperialKey)
{
    return THLocalized(QString::fromLatin1(metricUnits() ? metricKey : imperialKey));
}

QString THEntitySupport::timeTextFollowingPreference(double seconds)
{
    if (THSettings::shared().boolValue(QStringLiteral("THPreferencePreferShortTimes")))
        return THConversionFunctions::formattedTimeStringFromSeconds(seconds,
                                                                     THTimeComponentHours | THTimeComponentMinutes);
    return THConversionFunctions::formattedTimeStringWithTimeInSeconds(seconds);
}

QString THEntitySupport::divesCountText(qsizetype count)
{
    return QStringLiteral("%1 Dive%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

QVariant THEntitySupport::objectValue(THManagedObject *object)
{
    return object ? THKVC::fromObject(object) : QVariant();
}

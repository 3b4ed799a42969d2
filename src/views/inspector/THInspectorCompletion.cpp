/*
 * Finds completions for the inspector's fields and creates, converts and deletes the token objects
 * behind them. A TokenKind selects the entity, its name key and the two relationship directions,
 * so that one set of functions serves tags, types and buddies. Suggestions pass through
 * sortedUnique before they are returned. Deleting and converting first run as an undo step and
 * save only when that step was kept, whereas representedObjectForEditingString inserts without a
 * step or a save of its own.
 */
#include "THInspectorCompletion.h"

#include "app/THEditStep.h"
#include "model/THEntityKeys.h"
#include "platform/THLog.h"
#include "platform/THSettings.h"
#include "platform/store/THFetchRequest.h"
#include "platform/store/THManagedObjectContext.h"

#include <QCollator>

namespace THInspectorCompletion {

namespace {

// Needs a context; the callers check it. A format that does not parse gives an empty list, and the
// error is not passed on, so a caller sees it as nothing found.
QList<THManagedObject *> fetch(THManagedObjectContext *context, const QString &entity, const QString &format,
                               const QVariantList &arguments)
{
    THError error;
    THFetchRequest request(entity);
    request.setPredicate(THPredicate::predicateWithFormat(format, arguments, &error));
    if (!request.predicate())
        return {};
    return context->executeFetchRequest(request, &error);
}

// The relationship from a token object to the dives that use it.
QString usageKey(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Tags:
        return THTagKeys::relationshipDives;
    case TokenKind::Types:
        return THDiveTypeKeys::relationshipTypeToDives;
    case TokenKind::Buddies:
        break;
    }
    return THBuddyKeys::relationshipDive;
}

// Logs a failure and also copies its text to message, which may be null.
bool saveContext(THManagedObjectContext *context, QString *message)
{
    THError error;
    if (context->save(&error))
        return true;
    THLog(QStringLiteral("[VCD] Saving after a token command failed: %1").arg(error.toString()));
    if (message)
        *message = error.toString();
    return false;
}

// Moves every dive of from (a token of fromKind) onto the token of toKind with the same name.
bool convert(THManagedObjectContext *context, THManagedObject *from, TokenKind fromKind, TokenKind toKind,
             const QString &actionName, QString *error)
{
    if (!context || !from)
        return false;
    const QString name = from->valueForKey(nameKeyForKind(fromKind)).toString();
    const QString toEntity = entityForKind(toKind);
    const bool done = undoStep(context, actionName, [&] {
        // [cd] ignores case and accents, so a tag "Wreck" joins an existing type "wreck" and takes
        // on its spelling. A new object is made only when there is no match.
        const QList<THManagedObject *> found =
            fetch(context, toEntity, QStringLiteral("%K ==[cd] %@"), {nameKeyForKind(toKind), name});
        THManagedObject *to = found.isEmpty() ? nullptr : found.first();
        if (!to) {
            to = context->insertNewObjectForEntityForName(toEntity);
            if (!to)
                return;
            to->setValueForKey(nameKeyForKind(toKind), name);
        }
        // The dives are read from the old token, so they have to be linked to the new one before
        // the old one is deleted.
        for (THManagedObject *dive : from->objectsForKey(usageKey(fromKind)))
            dive->addObjectForKey(diveRelationshipForKind(toKind), to);
        context->deleteObject(from);
    });
    // A conversion given up has told the diver why already (*error stays empty).
    return done && saveContext(context, error);
}

}

// An identifier that is neither of the two named here counts as buddies.
TokenKind tokenKindForIdentifier(const QString &identifier)
{
    if (identifier == QLatin1String("tokenFieldTags"))
        return TokenKind::Tags;
    if (identifier == QLatin1String("tokenFieldTypes"))
        return TokenKind::Types;
    return TokenKind::Buddies;
}

// Buddies is the result after the switch, here as in usageKey, diveRelationshipForKind and
// nameKeyForKind. A new kind needs a case in all four, or it is treated as a buddy.
QString entityForKind(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Tags:
        return QStringLiteral("Tag");
    case TokenKind::Types:
        return QStringLiteral("DiveType");
    case TokenKind::Buddies:
        break;
    }
    return QStringLiteral("Buddy");
}

QString diveRelationshipForKind(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Tags:
        return THDiveKeys::relationshipTags;
    case TokenKind::Types:
        return THDiveKeys::relationshipDiveTypes;
    case TokenKind::Buddies:
        break;
    }
    return THDiveKeys::relationshipBuddies;
}

QString nameKeyForKind(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Tags:
        return THTagKeys::name;
    case TokenKind::Types:
        return THDiveTypeKeys::name;
    case TokenKind::Buddies:
        break;
    }
    return THBuddyKeys::name;
}

// Sorts without regard to case but drops only exact repeats, so "Reef" and "reef" both stay.
QStringList sortedUnique(QStringList values)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(values.begin(), values.end(),
                     [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    QStringList unique;
    // Equal texts need not be neighbours: "Reef", "reef", "Reef" compare as equal and keep their
    // order. Each value is therefore looked up in the whole result, not just compared with the
    // last one.
    for (const QString &value : std::as_const(values))
        if (!unique.contains(value))
            unique.append(value);
    return unique;
}

QStringList tokenCompletions(THManagedObjectContext *context, TokenKind kind, const QString &typed)
{
    if (!context)
        return {};
    QStringList names;
    const QString usage = usageKey(kind);
    const QString key = nameKeyForKind(kind);
    for (THManagedObject *object :
         fetch(context, entityForKind(kind), QStringLiteral("%K BEGINSWITH[cd] %@"), {key, typed})) {
        const QString name = object->valueForKey(key).toString();
        // A token that no dive uses any more is not suggested, though its object still exists.
        if (!name.isEmpty() && object->countForKey(usage) > 0)
            names.append(name);
    }
    return sortedUnique(names);
}

THManagedObject *representedObjectForEditingString(THManagedObjectContext *context, TokenKind kind, const QString &text,
                                                   bool *created)
{
    // Set first, so that the early returns leave it false as well.
    if (created)
        *created = false;
    const QString name = text.trimmed();
    if (!context || name.isEmpty())
        return nullptr;
    const QString entity = entityForKind(kind);
    const QList<THManagedObject *> found =
        fetch(context, entity, QStringLiteral("(%K = %@)"), {nameKeyForKind(kind), name});
    if (!found.isEmpty())
        return found.first();
    THManagedObject *object = context->insertNewObjectForEntityForName(entity);
    if (!object)
        return nullptr;
    object->setValueForKey(nameKeyForKind(kind), name);
    if (created)
        *created = true;
    return object;
}

// lowerCasedText must already be in lower case, since only the stored side is lowered here; "Re"
// would match nothing.
QStringList uniqueMatchesForString(THManagedObjectContext *context, const QString &lowerCasedText,
                                   const QString &entityName, const QString &key)
{
    if (!context)
        return {};
    THFetchRequest request(entityName);
    request.setPropertiesToFetch({key});
    request.setReturnsDistinctResults(true);
    THError error;
    const QList<QVariantMap> rows = context->executeFetchRequestForDictionaries(request, &error);
    QStringList matches;
    for (const QVariantMap &row : rows) {
        const QVariant value = row.value(key);
        if (!value.isValid() || value.isNull())
            continue;
        const QString text = value.toString();
        // The match is made on the text as stored and the trimmed text is offered. "Reef" and
        // "Reef " are distinct rows but become one suggestion in sortedUnique.
        if (text.toLower().startsWith(lowerCasedText))
            matches.append(text.trimmed());
    }
    return sortedUnique(matches);
}

QStringList freeTextCompletions(THManagedObjectContext *context, const QString &identifier, const QString &partialWord)
{
    const QVariant autocomplete = THSettings::shared().value(QStringLiteral("THPreferenceAutocomplete"));
    // Completion is on unless the setting holds a value that reads as false; a setting never
    // written leaves it on.
    if (autocomplete.isValid() && !autocomplete.toBool())
        return {};
    const QString word = partialWord.toLower();
    // Each text starts with the empty string, so without this test an empty field would offer all
    // stored values.
    if (word.isEmpty() || identifier.isEmpty())
        return {};
    return uniqueMatchesForString(context, word, QStringLiteral("Dive"), identifier);
}

bool deleteTokenObject(THManagedObjectContext *context, THManagedObject *object, QString *error)
{
    if (!context || !object)
        return false;
    // A deletion given up has told the diver why already (*error stays empty).
    return undoStep(context, QStringLiteral("Delete"), [&] { context->deleteObject(object); })
           && saveContext(context, error);
}

// The name is carried over by convert, which also removes the tag, all in one undo step under this
// title.
bool convertTagToType(THManagedObjectContext *context, THManagedObject *tag, QString *error)
{
    return convert(context, tag, TokenKind::Tags, TokenKind::Types, QStringLiteral("Convert Tag"), error);
}

bool convertTypeToTag(THManagedObjectContext *context, THManagedObject *type, QString *error)
{
    return convert(context, type, TokenKind::Types, TokenKind::Tags, QStringLiteral("Convert Type"), error);
}

// Callers pass lambdas that capture their locals by reference and read the results straight
// afterwards, so change has to run before this returns. A false result means that the step was not
// kept.
bool undoStep(THManagedObjectContext *context, const QString &name, const std::function<void()> &change)
{
    return THEditStep::run(context, name, change);
}

}

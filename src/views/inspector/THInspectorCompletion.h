#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class THManagedObject;
class THManagedObjectContext;

// What the inspector's fields offer while the diver types, and the objects behind the tokens of
// the tags, types and buddies fields. All run on the main context's thread.
namespace THInspectorCompletion {

enum class TokenKind { Tags, Types, Buddies };

// The token field's identifier ("tokenFieldTags", "tokenFieldTypes", anything else: buddies).
TokenKind tokenKindForIdentifier(const QString &identifier);
QString entityForKind(TokenKind kind); // "Tag", "DiveType", "Buddy"
QString diveRelationshipForKind(TokenKind kind); // relationshipTags, relationshipDiveTypes, relationshipBuddies
QString nameKeyForKind(TokenKind kind); // the key the token objects keep their names under

// The names of the objects of that kind whose name begins with the typed text (ignoring case and
// diacritics) and that are used by at least one dive; unique, in the locale's case-insensitive
// order. There is no address book on this system: buddies come from the logbook only.
QStringList tokenCompletions(THManagedObjectContext *context, TokenKind kind, const QString &typed);

// The object for a typed token: the first of that kind named exactly as the text without its
// surrounding white space, else a new one of that name (inserted and made known to fetches at
// once). Null for a text that is blank.
THManagedObject *representedObjectForEditingString(THManagedObjectContext *context, TokenKind kind, const QString &text,
                                                   bool *created = nullptr);

// Distinct values of one attribute over all objects of the entity whose lower-cased form begins
// with the (lower-cased) text; trimmed, unique, in the locale's case-insensitive order.
QStringList uniqueMatchesForString(THManagedObjectContext *context, const QString &lowerCasedText,
                                   const QString &entityName, const QString &key);
// A free-text field's completions: nothing when "THPreferenceAutocomplete" is off, when the
// word is empty or the field has no identifier; otherwise the matches of the Dive attribute
// named by the identifier.
QStringList freeTextCompletions(THManagedObjectContext *context, const QString &identifier, const QString &partialWord);

// The token menu's commands. Each is one undo step and ends with a save; false (with the
// context's error in *error) when the save failed, or (with *error left empty: the diver was
// told already) when the store refused a part of it.
bool deleteTokenObject(THManagedObjectContext *context, THManagedObject *object, QString *error = nullptr);
// Moves every dive of the tag (type) onto a type (tag) of the same name, found ignoring case
// and diacritics or made anew, and deletes the tag (type).
bool convertTagToType(THManagedObjectContext *context, THManagedObject *tag, QString *error = nullptr);
bool convertTypeToTag(THManagedObjectContext *context, THManagedObject *type, QString *error = nullptr);

// Runs change as one named undo step of the context (THEditStep): a change the store refused in
// any part (an insert, or a change that needs what could not be read) is taken back whole and
// the diver told why: false then.
bool undoStep(THManagedObjectContext *context, const QString &name, const std::function<void()> &change);

// The locale's case-insensitive order, then unique.
QStringList sortedUnique(QStringList values);

}

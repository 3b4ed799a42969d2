#pragma once

#include <QString>

// User-visible texts are keys into the English localisation table (the JSON files under
// resources/strings, merged). A key with no entry shows the key itself.
QString THLocalized(const QString &key);

namespace THLocalization {
// Loads the table again from the resource files (tests call it after adding a file).
void reload();
// Adds or replaces entries at run time (tests use it for keys a test needs).
void addEntries(const QHash<QString, QString> &entries);
}

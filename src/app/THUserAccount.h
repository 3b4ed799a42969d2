#pragma once

#include <QString>

// The account the program runs under, as the first diver of a new logbook is named after it.
namespace THUserAccount {

// The account's full name: the first field of the password entry's comment (GECOS) field, with
// "&" standing for the login name with its first letter in upper case; the login name when that
// field is empty. Empty only when the account cannot be found at all.
QString fullUserName();

// The same rule on given values (the comment field and the login name).
QString fullNameFromPasswdEntry(const QString &gecos, const QString &login);

}

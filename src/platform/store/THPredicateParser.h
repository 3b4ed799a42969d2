#pragma once

#include "THComparisonPredicate.h"
#include "THExpression.h"
#include "THPredicate.h"
#include "platform/THError.h"

#include <QString>
#include <QVariantList>

// Reads predicate format strings. The grammar, loosest binding first:
//
//   predicate   := and ( ("OR" | "||") and )*
//   and         := not ( ("AND" | "&&") not )*
//   not         := ("NOT" | "!") not | "(" predicate ")" | "TRUEPREDICATE" | "FALSEPREDICATE" | comparison
//   comparison  := [ "ANY" | "SOME" | "ALL" | "NONE" ] expression operator[options] expression
//   operator    := "=" | "==" | "!=" | "<>" | "<" | "<=" | "=<" | ">" | ">=" | "=>" | "IN" | "BEGINSWITH"
//                  | "ENDSWITH" | "CONTAINS" | "LIKE" | "MATCHES"            options := "[c]" | "[d]" | "[cd]"
//   expression  := constant | keypath | "SELF" [ "." keypath ] | "$" name [ "." keypath ]
//                  | "SUBQUERY(" expression "," "$" name "," predicate ")" [ "." keypath ]
//                  | "CAST(" constant "," "\"NSDate\"" | "\"THManagedObjectID\"" ")" | "{" constants "}"
//                  | "%@" | "%d" | "%f" ... (an argument)
//   keypath     := component ( "." component )*      component := name | "#"name | "@"name | "%K"
//   constant    := number | 'text' | "text" | "nil" | "NULL" | "YES" | "NO" | "TRUE" | "FALSE"
//
// Keywords are read in any letter case. Arguments are taken in order: %K a key path text (it
// may hold dots, and may stand for one component of a longer key path), %@ any value, %d %i
// %u %ld %lld %lu ... an integer, %f %lf %e %g a floating-point number. Inside quotes nothing
// is substituted. A text's escapes are \" \' \\ \n \r \t \0 and \uXXXX; any other backslash
// is kept with its character, so regular-expression escapes pass through.
// A date is written CAST(seconds since 2001-01-01 00:00:00 UTC, "NSDate"), an object id
// CAST("x-thalvon://...", "THManagedObjectID").
namespace THPredicateParser {

enum ErrorCode {
    SyntaxError = 1,
    ArgumentError = 2,
};

THPredicatePtr parse(const QString &format, const QVariantList &arguments, THError *error);

}

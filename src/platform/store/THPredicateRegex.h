#pragma once

#include <QString>

// Bounded regular-expression matching for MATCHES: the pattern must match the whole subject.
// Compiled patterns are kept per thread. The work of one match is bounded: long patterns and
// subjects are refused, patterns whose quantified groups hold unbounded quantifiers are
// refused, and the matcher runs with a step budget; every refusal answers false.
namespace THPredicateRegex {

// Step budget of one match (the regular-expression engine's match limit).
constexpr int matchStepLimit = 100000;

bool matches(const QString &subject, const QString &pattern, bool caseInsensitive);

// True when the pattern has a group with an unbounded quantifier ("*", "+", "{n,}") inside
// another group that is itself repeated without bound, the shape that backtracks
// exponentially ("(a+)+", "(?:x*y*)*").
bool hasNestedUnboundedQuantifier(const QString &pattern);

}

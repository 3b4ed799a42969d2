#pragma once

#include "parsers/THParser.h"

#include <QString>

class THDive;
class THManagedObjectContext;

// Rebuilding a stored dive from the raw bytes it was downloaded with, by the parser that wrote
// it (found by the dive's `parserType` in THParserRegistry). Runs on the caller's thread in the
// caller's context (normally the main context) and saves nothing.
namespace THParseRefresh {

// The message of a dive whose parser type no registered parser reads.
inline const QString THParseMessageUnsupportedSource =
    QStringLiteral("You have tried to refresh data from an unsupported source. Please contact support.");

// True when the dive has raw data, its `parserType` names a registered parser, and either force
// is set or the stored `parserVersion` is below that parser's current version.
bool canRefreshDive(const THDive *dive, bool force = false);

// Re-parses the dive's `rawData` into the same dive in context. An unknown parser type answers
// 2 (not implemented) with the unsupported-source message. Any other failure leaves the dive
// exactly as it was (see THParser::parse) and answers the parser's result with its error in
// *error (a parse error "Unknown Error - please contact support!" when the parser gave none).
THParseResult refreshDive(THDive *dive, THManagedObjectContext *context, THError *error = nullptr);

}

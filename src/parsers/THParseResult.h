#pragma once

#include "platform/THError.h"

#include <QString>

// The integer answer of a parse (THParser::parse) and of a decoder (THDecodedDive::result).
enum [[nodiscard]] THParseResult : int{
    THParseResultSuccess = 0, // the Dive was created or refreshed
    THParseResultFailed = 1, // the parse failed; the error says why (a few decoders give none)
    THParseResultNotImplemented = 2, // the base class has no decoder
    THParseResultDiveExists = 3, // a dive with the same identifier exists; nothing was inserted
    THParseResultNoHeader = 4, // the log has no usable header; skipped, nothing inserted
};

// Parse errors: this domain, code 1, and the message under the user-info key "detail" (also in
// THError::message). The domain is shown to the diver beside the message.
inline const QString THParseErrorDomain = QStringLiteral("Parse Error");
inline constexpr int THParseErrorCode = 1;
inline const QString THParseErrorDetailKey = QStringLiteral("detail");

// Messages shared by every parser.
inline const QString THParseMessageNoData = QStringLiteral("No data found.");
inline const QString THParseMessageNoDevice = QStringLiteral("Failed to determine device.");

// A parse error carrying message.
THError THParseError(const QString &message);
// The "detail" text of an error (empty when it has none).
QString THParseErrorDetail(const THError &error);

#include "THParseRefresh.h"

#include "THParserRegistry.h"

#include "THParserShearwater.h"
#include "THParserShearwaterPNF.h"

#include "model/THDive.h"
#include "platform/THLog.h"

namespace {

// A program reaches parsers here only through the table. Naming a function of each parser
// kept in this library makes the linker keep the parser, and with it its registration, in
// every program that refreshes dives.
[[maybe_unused]] QByteArray (*const volatile kLinkShearwater)(const QByteArray &) =
    &THParserShearwater::decompressRunLengthEncodedData;
[[maybe_unused]] QByteArray (*const volatile kLinkShearwaterPNF)(const QByteArray &) =
    &THParserShearwaterPNF::decompressRunLengthEncodedData;

}

namespace THParseRefresh {

bool canRefreshDive(const THDive *dive, bool force)
{
    if (!dive)
        return false;
    if (dive->valueForKey(QStringLiteral("rawData")).toByteArray().isEmpty())
        return false;
    const int current = THParserRegistry::shared().currentVersionForType(
        dive->valueForKey(QStringLiteral("parserType")).toString());
    if (current == 0)
        return false;
    return force || dive->valueForKey(QStringLiteral("parserVersion")).toInt() < current;
}

THParseResult refreshDive(THDive *dive, THManagedObjectContext *context, THError *error)
{
    if (!dive) {
        THSetError(error, THParseError(THParseMessageNoData));
        return THParseResultFailed;
    }
    const QString type = dive->valueForKey(QStringLiteral("parserType")).toString();
    std::unique_ptr<THParser> parser = THParserRegistry::shared().createParser(type, dive);
    if (!parser) {
        THLog(QStringLiteral("[Parser] No parser for type [%1]").arg(type));
        THSetError(error, THParseError(THParseMessageUnsupportedSource));
        return THParseResultNotImplemented;
    }
    parser->setMoc(context);
    const THParseResult result = parser->parse();
    if (result != THParseResultSuccess)
        THSetError(error, parser->hasError()
                              ? parser->error()
                              : THParseError(QStringLiteral("Unknown Error - please contact support!")));
    return result;
}

}

#include "THParseRefresh.h"

#include "THParserRegistry.h"

#include "model/THDive.h"
#include "platform/THLog.h"
#include "model/THEntityKeys.h"

namespace THParseRefresh {

bool canRefreshDive(const THDive *dive, bool force)
{
    if (!dive)
        return false;
    const int current =
        THParserRegistry::shared().currentVersionForType(dive->valueForKey(THDiveKeys::parserType).toString());
    if (current == 0)
        return false;
    if (!force && dive->valueForKey(THDiveKeys::parserVersion).toInt() >= current)
        return false;
    // The raw data is a lazy blob read from the store on first access: it is looked at only once
    // the dive's parser and version ask for a refresh (every selection change asks this).
    return !dive->valueForKey(THDiveKeys::rawData).toByteArray().isEmpty();
}

THParseResult refreshDive(THDive *dive, THManagedObjectContext *context, THError *error)
{
    if (!dive) {
        THSetError(error, THParseError(THParseMessageNoData));
        return THParseResultFailed;
    }
    const QString type = dive->valueForKey(THDiveKeys::parserType).toString();
    std::unique_ptr<THParser> parser = THParserRegistry::shared().createParser(type, dive);
    if (!parser) {
        THLog(QStringLiteral("[Parser] No parser for type [%1]").arg(type));
        THSetError(error, THParseError(THParseMessageUnsupportedSource));
        return THParseResultNotImplemented;
    }
    parser->setMoc(context);
    const THParseResult result = parser->parse();
    if (result != THParseResultSuccess)
        THSetError(error, parser->hasError() ? parser->error()
                                             : THParseError(QStringLiteral("Unknown Error - please contact support!")));
    return result;
}

}

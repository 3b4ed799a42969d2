#include "BrandParserRuns.h"

#include "model/THDive.h"
#include "platform/store/THManagedObjectContext.h"
#include "support/THTestSupport.h"

namespace BrandTest {

void expectErrorOrValidDive(const THParser &parser, THParseResult result, THManagedObjectContext &context,
                            int divesBefore, Allowed allowed)
{
    const bool silentFailure = result == THParseResultFailed && !parser.hasError() && allowed.failureWithoutError;
    const bool skipped = result == THParseResultNoHeader && allowed.noHeader;
    if (silentFailure || skipped) {
        EXPECT_EQ(context.countForFetchRequest(THFetchRequest(THDive::entityName())), divesBefore)
            << "a parse that inserted nothing left a dive behind (result " << int(result) << ")";
        EXPECT_EQ(parser.dive(), nullptr);
        return;
    }
    THParserTest::expectErrorOrValidDive(parser, result, context, divesBefore);
}

void runDamaged(THManagedObjectContext &context, const QByteArray &bytes,
                const std::function<std::unique_ptr<THParser>(const QByteArray &)> &make, Allowed allowed, quint32 seed,
                int rounds, int flips)
{
    // Damaged logs make the parsers log a great deal; none of it is the subject here.
    THTest::LogCapture quiet;
    const int before = int(context.countForFetchRequest(THFetchRequest(THDive::entityName())));
    auto check = [&](const QByteArray &damaged) {
        std::unique_ptr<THParser> parser = make(damaged);
        const THParseResult result = parser->parse();
        expectErrorOrValidDive(*parser, result, context, before, allowed);
        context.rollback();
    };
    THParserTest::forEachTruncation(bytes, check);
    THParserTest::forEachMutation(bytes, seed, rounds, flips, check);
}

}

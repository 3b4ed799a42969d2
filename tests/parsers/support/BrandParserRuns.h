#pragma once

// Running brand parsers in the tests: one configured parse, and the damaged-input runs (every
// truncation and seeded random byte flips) with the check that each gives an error or a valid
// dive and never anything half-built.

#include "../THParserTestSupport.h"

#include "parsers/THParser.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace BrandTest {

// A download parse: the parser gets the brand, model name, serial, bytes and context.
template <typename Parser>
std::unique_ptr<Parser> download(THManagedObjectContext &context, const QByteArray &bytes, const QString &manufacturer,
                                 const QString &device, const QString &serial = QStringLiteral("1234"))
{
    auto parser = std::make_unique<Parser>();
    parser->setManufacturer(manufacturer);
    parser->setDevice(device);
    parser->setSerial(serial);
    parser->setData(bytes);
    parser->setMoc(&context);
    return parser;
}

// What a parser may answer for damaged input besides a parse error or a valid dive.
struct Allowed {
    bool failureWithoutError = false; // result 1 with no error object (the sample-stream failures)
    bool noHeader = false; // result 4 (a log without a header)
};

// Checks one parse of damaged input.
void expectErrorOrValidDive(const THParser &parser, THParseResult result, THManagedObjectContext &context,
                            int divesBefore, Allowed allowed);

// Feeds make()'s parser every truncation of bytes and rounds copies with flips random bytes
// changed (seeded), checking each result; the context is rolled back after each parse.
void runDamaged(THManagedObjectContext &context, const QByteArray &bytes,
                const std::function<std::unique_ptr<THParser>(const QByteArray &)> &make, Allowed allowed,
                quint32 seed = 20240611, int rounds = 400, int flips = 3);

}

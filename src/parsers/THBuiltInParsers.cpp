// The parsers built into the application. Each registers itself in the parser table from its
// own source file; naming their link functions here keeps those object files, and so their
// registrations, in every program that uses the table, whatever else it calls.
#include "THParserRegistry.h"

void thLinkParser_THParserAtom2();
void thLinkParser_THParserGoa();
void thLinkParser_THParserDeepsix();
void thLinkParser_THParserEON();
void thLinkParser_THParserG2();
void thLinkParser_THParserGenius();
void thLinkParser_THParserIconHD();
void thLinkParser_THParserShearwater();
void thLinkParser_THParserShearwaterPNF();

void THParserRegistry::linkBuiltInParsers()
{
    thLinkParser_THParserAtom2();
    thLinkParser_THParserGoa();
    thLinkParser_THParserDeepsix();
    thLinkParser_THParserEON();
    thLinkParser_THParserG2();
    thLinkParser_THParserGenius();
    thLinkParser_THParserIconHD();
    thLinkParser_THParserShearwater();
    thLinkParser_THParserShearwaterPNF();
}

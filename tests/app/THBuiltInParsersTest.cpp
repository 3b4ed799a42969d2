// The application reaches parsers only through the parser table (refreshing a stored dive), so
// every built-in parser must be registered in a program that never names a parser class.
#include "parsers/THParserRegistry.h"

#include <gtest/gtest.h>

TEST(BuiltInParsers, EveryParserIsInTheTableOfTheApplication)
{
    for (const char *type :
         {"oceanic_atom2_parser", "shearwater_rle", "shearwater_teric", "g2_parser", "mares_genius_style_parser",
          "cressi_goa_parser", "mares_icon_style_parser", "suunto_eonsteel_parser", "deepsix_excursion_parser"})
        EXPECT_GE(THParserRegistry::shared().currentVersionForType(QString::fromLatin1(type)), 1) << type;
}

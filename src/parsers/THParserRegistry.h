#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class THDive;
class THParser;

// The table of brand parsers: a stored dive's `parserType` text leads to the parser class that
// wrote it and to that parser's current version (a dive stored by an older version can be
// rebuilt from its raw data). Parsers register themselves with one line in their own source:
//
//   TH_REGISTER_PARSER(THParserShearwater, "shearwater_rle", 4);
//
// The class needs a constructor taking a THDive* (null for a download). Safe to use from any
// thread; registration normally happens during static initialisation.
class THParserRegistry {
public:
    using Factory = std::function<std::unique_ptr<THParser>(THDive *dive)>;

    struct Entry {
        QString parserType;
        int version = 0;
        Factory factory;
    };

    static THParserRegistry &shared();

    // Adds (or replaces) the parser of parserType. An empty type, a version below 1 or no factory
    // is refused with a log line and false.
    bool registerParser(const QString &parserType, int version, Factory factory);
    // Forgets a type (tests).
    void unregisterParser(const QString &parserType);

    // The entry of exactly that type (case counts), if any.
    std::optional<Entry> entryForType(const QString &parserType) const;
    // The current version of the parser of that type; 0 when no parser has the type.
    int currentVersionForType(const QString &parserType) const;
    // A new parser of that type over dive (null for a download); null when no parser has it.
    std::unique_ptr<THParser> createParser(const QString &parserType, THDive *dive) const;
    // Every registered type, sorted.
    QStringList parserTypes() const;

private:
    // Names every built-in parser so the linker keeps them (THBuiltInParsers.cpp).
    static void linkBuiltInParsers();

    THParserRegistry() = default;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};

#define TH_PARSER_REGISTRY_JOIN2(a, b) a##b
#define TH_PARSER_REGISTRY_JOIN(a, b) TH_PARSER_REGISTRY_JOIN2(a, b)

// Registers ParserClass under the type text with its current version, once, before main runs.
// It also defines thLinkParser_<ParserClass>(), which THBuiltInParsers.cpp names so that every
// program using the table keeps the parser's object file, and with it this registration, when
// linking the parser library.
#define TH_REGISTER_PARSER(ParserClass, parserTypeText, parserVersion)                                                 \
    namespace {                                                                                                        \
    const bool TH_PARSER_REGISTRY_JOIN(th_parserRegistered_, __COUNTER__) = THParserRegistry::shared().registerParser( \
        QStringLiteral(parserTypeText), (parserVersion),                                                               \
        [](THDive *dive) -> std::unique_ptr<THParser> { return std::make_unique<ParserClass>(dive); });                \
    }                                                                                                                  \
    void TH_PARSER_REGISTRY_JOIN(thLinkParser_, ParserClass)() {}

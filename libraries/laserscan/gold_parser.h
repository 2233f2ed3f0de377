// GoldParser: a table-driven scanner and LALR(1) parser whose grammar comes
// entirely from tables in the "GOLD Parser Tables/v5.0" record layout
// (character sets, symbols, productions, a DFA over 16-bit units and the
// LALR states). A parse builds a parse tree and then walks it, calling the
// handler for every nonterminal on entering and on leaving and for every
// terminal with its text.
//
// The tree lives in one arena per parse and is walked with an explicit
// stack: left-recursive lists (an element's content) make trees as deep as
// the list is long, which a recursive walk could not survive. The state and
// node stacks of the parser hold 1024 entries each; deeper nesting fails the
// parse. Diagnostics go to the standard error stream.
//
// A parser holds only its tables: parses with one parser may run on several
// threads at once.
#pragma once

#include "libraries/laserscan/byte_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vm::laserscan {

enum GoldSymbolKind : std::uint16_t {
    kGoldNonterminal = 0,
    kGoldTerminal = 1,
    kGoldNoise = 2,
    kGoldEndOfInput = 3,
    kGoldCommentStart = 4,
    kGoldCommentEnd = 5,
    kGoldCommentLine = 6,
    kGoldError = 7,
};

enum GoldActionKind : std::uint16_t { kGoldShift = 1, kGoldReduce = 2, kGoldGoto = 3, kGoldAccept = 4 };

struct GoldRange {
    std::uint16_t start;
    std::uint16_t end; // inclusive
};

struct GoldCharacterSet {
    std::uint16_t index = 0;
    std::uint16_t plane = 0;
    std::vector<GoldRange> ranges;
    bool contains(std::uint16_t ch) const;
};

struct GoldSymbol {
    std::uint16_t index = 0;
    std::u16string name;
    std::uint16_t kind = 0;
};

struct GoldProduction {
    std::uint16_t index = 0;
    std::uint16_t head = 0;
    std::vector<std::uint16_t> body;
};

struct GoldDfaEdge {
    std::uint16_t characterSet;
    std::uint16_t target;
};

struct GoldDfaState {
    std::uint16_t index = 0;
    bool accepting = false;
    std::uint16_t acceptedSymbol = 0;
    std::vector<GoldDfaEdge> edges;
};

struct GoldAction {
    std::uint16_t symbol;
    std::uint16_t action;
    std::uint16_t target;
};

struct GoldLalrState {
    std::uint16_t index = 0;
    std::vector<GoldAction> actions;
};

struct GoldProperty {
    std::uint16_t index = 0;
    std::u16string name;
    std::u16string value;
};

struct GoldTables {
    std::vector<GoldProperty> properties; // at most 8 kept
    std::vector<GoldCharacterSet> characterSets;
    std::vector<GoldSymbol> symbols;
    std::vector<GoldProduction> productions;
    std::vector<GoldDfaState> dfaStates;
    std::vector<GoldLalrState> lalrStates;
    std::uint16_t dfaInitial = 0;
    std::uint16_t lalrInitial = 0;
};

class GoldParser {
public:
    const GoldTables& tables() const { return tables_; }
    // The index of the symbol named `name`, or 0xFFFF.
    std::uint16_t symbolIndex(std::u16string_view name) const;

private:
    friend bool loadGoldTables(GoldParser& parser, ByteSource& reader);
    GoldTables tables_;
};

// Null when the tables do not load (or memory runs out).
std::unique_ptr<GoldParser> createGoldParser(ByteSource& reader);
// Replaces the parser's tables by those of `reader`; on failure the parser
// holds no usable tables (every parse fails).
bool loadGoldTables(GoldParser& parser, ByteSource& reader);

// The character at `position`; 0 is the end of input.
class GoldCharacterSource {
public:
    virtual ~GoldCharacterSource() = default;
    virtual char16_t at(std::uint32_t position) = 0;
};

inline constexpr std::uint16_t kGoldNoParent = 0xFFFF;

class GoldParseHandler {
public:
    virtual ~GoldParseHandler() = default;
    // Each returns whether to go on.
    virtual bool nonterminal(std::uint16_t symbol, std::uint16_t parent, bool entering) = 0;
    virtual bool terminal(std::uint16_t symbol, std::uint16_t parent, std::u16string_view text, std::uint32_t line,
                          std::uint32_t column) = 0;
};

inline constexpr std::size_t kGoldStackDepth = 1024;
// Reductions one token may cause before it is shifted. A sound table
// stays far below this; a cycle of unit productions (A -> B -> A) would
// reduce for ever.
inline constexpr std::size_t kGoldReductionsPerToken = 8 * kGoldStackDepth;

// Scans and parses the source, then walks the tree; true when the source
// was accepted and every callback went on.
bool runGoldParse(const GoldParser& parser, GoldCharacterSource& source, GoldParseHandler& handler);

} // namespace vm::laserscan

// The XML grammar tables of the E57 reader, generated from the grammar in
// grammar/make_grammar_tables.py (which a test runs again and compares).
#pragma once

#include "libraries/laserscan/gold_parser.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vm::laserscan {

extern const std::uint8_t kXmlGrammarTables[];
extern const std::size_t kXmlGrammarTablesSize;

// A parser loaded with the XML grammar; null when memory runs out.
std::unique_ptr<GoldParser> createXmlGrammarParser();

} // namespace vm::laserscan

/*
 * Embeds the generated grammar tables as a byte array and builds the parser by reading them
 * through an in-memory stream.
 */
#include "libraries/laserscan/xml_grammar.h"

#include "applications/core/streams/memory_stream.h"

namespace vm::laserscan {

const std::uint8_t kXmlGrammarTables[] = {
#include "libraries/laserscan/grammar/xml_grammar_tables.inc"
};
// The size is taken here because the header declares the array without a bound.
const std::size_t kXmlGrammarTablesSize = sizeof kXmlGrammarTables;

std::unique_ptr<GoldParser> createXmlGrammarParser()
{
    ReadOnlyMemoryStream stream;
    initReadOnlyMemoryStream(stream);
    setReadOnlyMemoryStreamBuffer(stream, kXmlGrammarTables, kXmlGrammarTablesSize);
    StreamByteSource source(&stream);
    return createGoldParser(source);
}

} // namespace vm::laserscan

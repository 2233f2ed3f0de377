// Grammar tables: loaded, and when they load, a short text parsed with them.
#include "applications/core/streams/memory_stream.h"
#include "libraries/laserscan/gold_parser.h"

#include <cstddef>
#include <cstdint>

using namespace vm::laserscan;

namespace {

class Text final : public GoldCharacterSource {
public:
    // The literal holds 24 units, so index 23 is the last one taken from it; from 24 on the answer
    // is 0, which the parse takes as the end of the text.
    char16_t at(std::uint32_t p) override { return p < 24 ? u"<a b='1'>x &amp; y</a>  "[p] : 0; }
};

class Quiet final : public GoldParseHandler {
public:
    // Answering true lets the walk over the tree run to its end.
    bool nonterminal(std::uint16_t, std::uint16_t, bool) override { return true; }
    bool terminal(std::uint16_t, std::uint16_t, std::u16string_view, std::uint32_t, std::uint32_t) override
    {
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, data, size);
    StreamByteSource source(&stream);
    auto parser = createGoldParser(source);
    // Null unless the tables were complete and consistent, so the parse starts only with usable
    // ones.
    if (parser) {
        Text text;
        Quiet handler;
        (void)runGoldParse(*parser, text, handler);
    }
    return 0;
}

// An XML section: parsed into the element tree and read as an E57 root.
#include "libraries/laserscan/e57_document.h"
#include "libraries/laserscan/xml_grammar.h"

#include <cstddef>
#include <cstdint>

using namespace vm::laserscan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto parser = createXmlGrammarParser();
    if (!parser)
        return 0;
    auto root = parseXmlBytes(*parser, data, size);
    // Each lookup guards the next one, so an input without e57Root, data3D, vectorChild or points
    // simply ends the walk. Only a document with the full path reaches readE57CompressedVector,
    // whose result is dropped.
    if (root && root->element())
        if (const E57Element* e57 = root->element()->childElement(u"e57Root"))
            if (const E57Element* data3D = e57->childElement(u"data3D"))
                if (const E57Element* scan = data3D->childElement(u"vectorChild"))
                    if (const E57Element* points = scan->childElement(u"points"))
                        (void)readE57CompressedVector(*points, kE57PointColumns);
    return 0;
}

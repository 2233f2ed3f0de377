// An E57 file held in memory, opened the way the conversion opens a file:
// a byte source over a memory stream, the paged file, the grammar and the
// document.
#pragma once

#include "applications/core/streams/memory_stream.h"
#include "libraries/laserscan/e57_document.h"
#include "libraries/laserscan/xml_grammar.h"

#include <memory>
#include <vector>

namespace vm::laserscan::testing {

struct OpenedE57 {
    explicit OpenedE57(std::vector<std::uint8_t> data) : bytes(std::move(data))
    {
        initReadOnlyMemoryStream(stream);
        setReadOnlyMemoryStreamBuffer(stream, bytes.data(), bytes.size());
        source = std::make_unique<StreamByteSource>(&stream);
        file = openE57PagedFile(*source, bytes.size());
        parser = createXmlGrammarParser();
        if (file && parser)
            document = openE57Document(*file, *parser);
    }
    ~OpenedE57()
    {
        document.reset();
        file.reset();
        source.reset();
    }
    std::vector<std::uint8_t> bytes;
    ReadOnlyMemoryStream stream;
    std::unique_ptr<StreamByteSource> source;
    std::unique_ptr<E57PagedFile> file;
    std::unique_ptr<GoldParser> parser;
    std::unique_ptr<E57Document> document;
};

} // namespace vm::laserscan::testing

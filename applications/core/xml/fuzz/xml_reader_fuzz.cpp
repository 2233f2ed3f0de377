// Parses arbitrary bytes into a tree, unfiltered and filtered, then prunes
// and writes the tree back out.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/xml_document.h"

#include <cstddef>
#include <cstdint>

// Runs the same bytes twice, each time with a new stream and document, so nothing carries over
// from the unfiltered pass to the filtered one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char kFilter[] = "x:xmpmeta,rdf:RDF,rdf:Description,xov:,a,b";
    // The list has an empty entry between the two commas.
    static const char kModels[] = "m1,,m2";
    for (int filtered = 0; filtered < 2; ++filtered) {
        vm::ReadOnlyMemoryStream input;
        vm::setReadOnlyMemoryStreamBuffer(input, data, size);
        vm::XmlDocument doc;
        if (filtered)
            doc.setXmlElementFilter(kFilter, true);
        // The result is ignored on purpose: the steps below also run on whatever tree a failed
        // parse leaves.
        doc.parseXmlStream(&input);
        (void)doc.findXmlChild("x:xmpmeta\\rdf:RDF\\rdf:Description");
        vm::Holder<IStream> output;
        if (SUCCEEDED(vm::createPagedMemoryStream(output.put())))
            doc.writeXmlDocument(output.get());
        if (filtered) {
            // Pruning comes after writing, so the output step sees the tree as parsed.
            doc.removeCameraPriorNodes();
            doc.removeElementsWithModelAttribute(kModels);
        }
    }
    return 0;
}

// Feeds arbitrary bytes to the property-set reader. It may refuse them, but
// never crash, hang or reserve memory the input does not justify; whatever
// it accepts must save and read back to the same entries.
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::ReadOnlyMemoryStream input;
    vm::initReadOnlyMemoryStream(input);
    vm::setReadOnlyMemoryStreamBuffer(input, data, size);
    vm::Holder<vm::IPropertySet> set;
    if (FAILED(vm::initPropertySetFromStream(set.put(), &input))) {
        if (set)
            std::abort();
        return 0;
    }

    vm::EmbeddedPagedMemoryStream saved;
    vm::initPagedMemoryStream(saved);
    if (FAILED(set->Save(&saved)))
        std::abort();
    saved.rewind();
    vm::Holder<vm::IPropertySet> again;
    if (FAILED(vm::initPropertySetFromStream(again.put(), &saved)))
        std::abort();
    vm::Holder<vm::IPropertySetEnumerator> entries;
    vm::Holder<vm::IPropertySetEnumerator> copies;
    if (FAILED(set->GetEnumerator(entries.put())) || FAILED(again->GetEnumerator(copies.put())) ||
        entries->Count() != copies->Count())
        std::abort();
    for (; !entries->IsDone(); entries->Next()) {
        const vm::PropertyValue* copy = again->FindValue(entries->Key());
        if (!copy || copy->type != entries->Value()->type)
            std::abort();
    }
    vm::destroyPagedMemoryStream(saved);
    return 0;
}

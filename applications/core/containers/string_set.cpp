#include "applications/core/containers/string_set.h"

#include "applications/core/containers/hash_table.h"
#include "applications/core/base/string_object.h"

#include <cstdint>

namespace vm {

namespace {

class StringSet final : public ComObject<StringSet, IStringSet> {
public:
    HRESULT Add(const char16_t* text) override { return texts_.insertText(text, std::uint8_t{1}); }

    bool Contains(const char16_t* text) override
    {
        // The lookup goes through a string object like every other name
        // lookup, but one that borrows the caller's text instead of copying.
        IString* key = nullptr;
        if (FAILED(createStaticString(&key, text)))
            return false;
        const StringHolder holder = StringHolder::adopt(key);
        if (texts_.bucketCount() == 0)
            return false;
        return texts_.find(stringText(holder)) != nullptr;
    }

private:
    // The value byte is always 1; only membership is used.
    StringKeyTable<std::uint8_t> texts_;
};

} // namespace

HRESULT createStringSet(IStringSet** out) { return createObject<IStringSet, StringSet>(out); }

} // namespace vm

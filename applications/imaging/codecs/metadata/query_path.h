// Query paths and reader locations, shared by the directory readers and the
// XMP reader.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/metadata/metadata_query_reader.h"

#include <cstddef>

namespace vm::imaging {

// The first step of a query path "/step/rest": its start, its length in
// `length` (up to the next "/" or the end). Null for a path that does not
// start with "/" or whose first step is empty: neither names anything.
inline const char16_t* firstQueryStep(const char16_t* name, std::size_t* length)
{
    if (name[0] != u'/')
        return nullptr;
    const char16_t* step = name + 1;
    std::size_t n = 0;
    while (step[n] && step[n] != u'/')
        ++n;
    if (n == 0)
        return nullptr;
    *length = n;
    return step;
}

// A child reader's location: the parent's, "/" and `length` characters of
// the step, cut to `capacity` characters including the terminator. The top
// reader's lone "/" is not doubled. A parent already at the capacity stays
// cut there rather than running past the end.
template <class Char>
void childLocation(const char16_t* parent, const Char* step, std::size_t length, char16_t* location,
                   std::size_t capacity)
{
    std::size_t at = 0;
    while (parent[at] && at + 1 < capacity) {
        location[at] = parent[at];
        ++at;
    }
    if (at == 1)
        at = 0;
    if (at + 1 < capacity)
        location[at++] = u'/';
    for (std::size_t i = 0; i < length && at + 1 < capacity; ++i)
        location[at++] = char16_t(step[i]);
    location[at] = 0;
}

// The implementation base of the query readers: the location, which a top
// reader sets to "/" and a child reader derives from its parent's, and the
// answers that do not depend on the kind of reader. The reader gives its
// format as `containerFormat()`.
template <class Derived, std::size_t kCapacity>
class LocatedQueryReader : public ComObject<Derived, IWICMetadataQueryReader> {
public:
    HRESULT GetContainerFormat(GUID* format) override
    {
        if (!format)
            return E_INVALIDARG;
        *format = static_cast<const Derived*>(this)->containerFormat();
        return S_OK;
    }
    HRESULT GetLocation(std::uint32_t capacity, char16_t* buffer, std::uint32_t* actual) override
    {
        return answerText(location_, capacity, buffer, actual);
    }
    HRESULT GetEnumerator(IEnumString** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

    // Checks the arguments, empties `value` and hands the path, split at
    // its first (non-empty) step, to the reader's own
    // `answerPath(step, length, value)`.
    HRESULT GetMetadataByName(const char16_t* name, PROPVARIANT* value) override
    {
        if (!name || !value)
            return E_INVALIDARG;
        PropVariantInit(value);
        std::size_t length = 0;
        const char16_t* step = firstQueryStep(name, &length);
        if (!step)
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        return static_cast<Derived*>(this)->answerPath(step, length, value);
    }

protected:
    void setTopLocation()
    {
        location_[0] = u'/';
        location_[1] = 0;
    }
    template <class Char>
    void setChildLocation(const LocatedQueryReader& parent, const Char* step, std::size_t length)
    {
        childLocation(parent.location_, step, length, location_, kCapacity);
    }

private:
    char16_t location_[kCapacity] = {};
};

} // namespace vm::imaging

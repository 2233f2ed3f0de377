/*
 * Implements the three kinds of JSON value as reference-counted objects that resolve
 * slash-separated paths together. Each container consumes its own part of a path and passes the
 * rest to the child it selects, until nothing is left and the value reached is handed out. For
 * "/a/2", the object finds member "a" and passes on "/2", and the array there picks its third
 * item. Lookup gives the caller a reference of its own, whereas the direct getters return borrowed
 * pointers.
 */
#include "applications/core/json/json_value.h"

#include "applications/core/containers/interface_array.h"

namespace vm {
namespace {

// Skips the leading "/" of a path; true when nothing is left.
bool skipSlashes(const char16_t*& path)
{
    // A null path, an empty one and one made of slashes alone all mean the value itself, and
    // repeated slashes count as one.
    if (!path)
        return true;
    while (*path == u'/')
        ++path;
    return *path == 0;
}

HRESULT handOutSelf(IJsonValue* self, IJsonValue** out)
{
    if (!out)
        return E_POINTER;
    // This reference belongs to the caller, who must release it.
    self->AddRef();
    *out = self;
    return S_OK;
}

class JsonObject final : public ComObject<JsonObject, IJsonValue, IJsonObject> {
public:
    std::uint32_t GetKind() override { return std::uint32_t(JsonKind::Object); }

    HRESULT Lookup(const char16_t* path, IJsonValue** out) override
    {
        if (skipSlashes(path))
            return handOutSelf(this, out);
        const char16_t* end = path;
        while (*end && *end != u'/')
            ++end;
        StringHolder segment;
        // The segment is copied because it ends at a slash, while the member search needs text of
        // its own.
        VM_RETURN_IF_FAILED(setStringN(segment, path, std::uint64_t(end - path)));
        IJsonValue* member = find(segment.get());
        if (!member)
            return E_FAIL;
        // The rest is passed on with its slash, which the member skips; "/a/" therefore finds the
        // same value as "/a".
        if (*end == u'/')
            return member->Lookup(end, out);
        return handOutSelf(member, out);
    }

    HRESULT Set(IString* name, IJsonValue* value) override
    {
        // Null values are kept out, so a null from the getters means that the member is absent.
        if (!value)
            return E_INVALIDARG;
        StringHolder key(name);
        return members_.insert(key, Holder<IJsonValue>(value));
    }

    IJsonValue* Get(const char16_t* name) override
    {
        const auto* node = members_.find(name ? name : u"");
        return node ? node->value.get() : nullptr;
    }

    IJsonValue* GetByString(IString* name) override { return find(name); }

    HRESULT First(JsonMemberCursor* out) override
    {
        if (!out)
            return E_POINTER;
        *out = std::as_const(members_).begin();
        return S_OK;
    }

    std::uint64_t GetMemberCount() override { return members_.size(); }

private:
    IJsonValue* find(IString* name)
    {
        // A null name, or one without text, looks up the empty name.
        const char16_t* text = name ? stringText(name) : nullptr;
        const auto* node = members_.find(text ? text : u"");
        return node ? node->value.get() : nullptr;
    }

    JsonMemberTable members_;
};

class JsonArray final : public ComObject<JsonArray, IJsonValue, IJsonArray> {
public:
    std::uint32_t GetKind() override { return std::uint32_t(JsonKind::Array); }

    HRESULT Lookup(const char16_t* path, IJsonValue** out) override
    {
        if (skipSlashes(path))
            return handOutSelf(this, out);
        // readIndex moves `path` past the digits it used, so the call below hands on only what
        // follows them.
        const std::uint64_t index = readIndex(path);
        if (index >= items_.size())
            return E_FAIL;
        return items_.get(index)->Lookup(path, out);
    }

    HRESULT Append(IJsonValue* value) override
    {
        // Lookup calls straight through stored items, so a null must never get in.
        if (!value)
            return E_INVALIDARG;
        Holder<IJsonValue> item(value);
        return items_.push(item);
    }

    std::uint64_t GetCount() override { return items_.size(); }

    IJsonValue* GetItem(std::uint64_t index) override { return index < items_.size() ? items_.get(index) : nullptr; }

private:
    // The C rules of an unsigned number with its base from the prefix;
    // saturates rather than wrapping, so a huge index stays out of range.
    static std::uint64_t readIndex(const char16_t*& p)
    {
        std::uint32_t base = 10;
        // "0x1F" gives 31 and "010" gives 8. The prefix counts only when a hexadecimal digit
        // follows, and testing from left to right never reads beyond the terminator.
        if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        } else if (p[0] == u'0') {
            base = 8;
        }
        std::uint64_t value = 0;
        for (;; ++p) {
            const std::uint32_t d = digitValue(*p);
            if (d >= base)
                break;
            // The comparison is made before multiplying, so the product cannot overflow. Once at
            // the maximum, the value stays there for all further digits.
            value = value > (~std::uint64_t(0) - d) / base ? ~std::uint64_t(0) : value * base + d;
        }
        return value;
    }

    static std::uint32_t digitValue(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return std::uint32_t(c - u'0');
        if (c >= u'a' && c <= u'f')
            return std::uint32_t(c - u'a' + 10);
        if (c >= u'A' && c <= u'F')
            return std::uint32_t(c - u'A' + 10);
        // 99 is above every base, so any other character, the terminator included, ends the
        // number.
        return 99;
    }

    InterfaceArray<IJsonValue> items_;
};

class JsonScalar final : public ComObject<JsonScalar, IJsonValue, IJsonScalar> {
public:
    std::uint32_t GetKind() override { return std::uint32_t(JsonKind::Scalar); }

    HRESULT Lookup(const char16_t* path, IJsonValue** out) override
    {
        if (skipSlashes(path))
            return handOutSelf(this, out);
        // A scalar has no children, so any path left over names nothing.
        return E_FAIL;
    }

    HRESULT SetValue(const PropertyValue& value) override
    {
        value_ = value;
        return S_OK;
    }

    // The pointer leads into this object: it is valid only while the scalar lives, and a later
    // SetValue changes what it shows.
    const PropertyValue* GetValue() override { return &value_; }

private:
    PropertyValue value_;
};

} // namespace

HRESULT createJsonObject(IJsonValue** out) { return createObject<IJsonValue, JsonObject>(out); }
HRESULT createJsonArray(IJsonValue** out) { return createObject<IJsonValue, JsonArray>(out); }
HRESULT createJsonScalar(IJsonValue** out) { return createObject<IJsonValue, JsonScalar>(out); }

} // namespace vm

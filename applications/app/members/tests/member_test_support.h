// Objects for the member tests that write their name into a shared log when
// their last reference goes, so a test can see what an owner released and
// in which order.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/text/guid_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vm::testing {

using ReleaseLog = std::vector<std::string>;

struct ITrackedObject : IUnknown {
    static constexpr IID IID_ = makeGuid("3F1C2A57-6E0B-4D7A-9C21-5B8E7F0A1D42");
};

class TrackedObject final : public ComObject<TrackedObject, ITrackedObject> {
public:
    TrackedObject(ReleaseLog* log, std::string name) : log_(log), name_(std::move(name)) {}
    ~TrackedObject() override { log_->push_back(name_); }

    // One reference for the caller.
    static ITrackedObject* make(ReleaseLog& log, std::string name)
    {
        auto* object = new TrackedObject(&log, std::move(name));
        object->AddRef();
        return object;
    }

private:
    ReleaseLog* log_;
    std::string name_;
};

class TrackedString final : public ComObject<TrackedString, IString> {
public:
    TrackedString(ReleaseLog* log, std::u16string text, std::string name)
        : log_(log), text_(std::move(text)), name_(std::move(name))
    {
    }
    ~TrackedString() override { log_->push_back(name_); }

    std::uint64_t GetLength() override { return text_.size(); }
    HRESULT GetBuffer(const char16_t** chars, std::uint64_t* count) override
    {
        if (!chars || !count)
            return E_INVALIDARG;
        *chars = text_.c_str();
        *count = text_.size() + 1;
        return S_OK;
    }

    static IString* make(ReleaseLog& log, std::u16string text, std::string name)
    {
        auto* object = new TrackedString(&log, std::move(text), std::move(name));
        object->AddRef();
        return object;
    }

private:
    ReleaseLog* log_;
    std::u16string text_;
    std::string name_;
};

// A listener that keeps the code of every application event it hears.
class EventRecorder final : public ComObject<EventRecorder, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void*) override
    {
        codes.push_back(code);
        return S_OK;
    }
    std::vector<std::uint32_t> codes;
};

// The object's reference count, read through AddRef and Release.
inline std::uint32_t countOf(IUnknown* object)
{
    const std::uint32_t count = object->AddRef() - 1;
    object->Release();
    return count;
}

inline std::string guidName(const IID& iid)
{
    char text[kGuidTextBytes];
    formatGuid(iid, text, sizeof text);
    return text;
}

// Checks that `object` answers each IID of `layout` (in layout order, the
// first being its identity) with a distinct pointer that holds a reference,
// and without an out pointer too; that IUnknown gives the first; and that
// each IID of `refused` is refused with the out pointer left as it was. The
// count ends where it began.
inline void expectInterfaceLayout(IUnknown* object, const std::vector<IID>& layout, const std::vector<IID>& refused)
{
    const std::uint32_t before = countOf(object);
    std::vector<void*> pointers;
    for (const IID& iid : layout) {
        SCOPED_TRACE(guidName(iid));
        void* out = nullptr;
        ASSERT_EQ(object->QueryInterface(iid, &out), S_OK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(countOf(object), before + 1);
        pointers.push_back(out);
        static_cast<IUnknown*>(out)->Release();
        EXPECT_EQ(object->QueryInterface(iid, nullptr), S_OK);
    }
    // Each interface of the layout is a distinct pointer.
    for (std::size_t i = 0; i < pointers.size(); ++i)
        for (std::size_t j = i + 1; j < pointers.size(); ++j)
            EXPECT_NE(pointers[i], pointers[j]);

    void* identity = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, pointers.front());
    static_cast<IUnknown*>(identity)->Release();
    // A query without an out pointer answers and adds no reference.
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), S_OK);
    EXPECT_EQ(countOf(object), before);

    for (const IID& iid : refused) {
        SCOPED_TRACE(guidName(iid));
        void* sentinel = &identity;
        void* out = sentinel;
        EXPECT_EQ(object->QueryInterface(iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, sentinel);
    }
    EXPECT_EQ(countOf(object), before);
}

} // namespace vm::testing

// The interface-based object model: objects expose GUID-identified
// interfaces, count their references atomically and free themselves at
// zero; every fallible operation returns an HRESULT and nothing throws.
//
// What lives here:
// - `ComObject<Derived, Primary, Secondary...>`: the reference-counting and
//   QueryInterface implementation every class derives from. The primary
//   interface answers IUnknown; IIDs are compared in the listed order.
// - `CountOnlyObject<...>`: for interfaces implemented by a larger owner
//   (a listener inside a view): the count moves but never frees anything.
// - `createObject`: the factory convention (allocate, initialise, hand out
//   one reference through the out pointer).
// - holder operations on raw slots, and `Holder<I>`, the RAII slot that owns
//   one reference; every change clears the slot before calling Release so
//   code run by the Release never sees a dangling pointer.
#pragma once

#include "platform/unknown.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace vm {

// ---------------------------------------------------------------------------
// QueryInterface over a fixed list of interfaces.

namespace detail {

template <class Object, class I, class... Rest>
bool matchInterface(Object* object, const IID& iid, void** out)
{
    if (iid == iidOf<I>()) {
        I* itf = static_cast<I*>(object);
        if (out) {
            *out = itf;
            itf->AddRef();
        }
        return true;
    }
    if constexpr (sizeof...(Rest) > 0)
        return matchInterface<Object, Rest...>(object, iid, out);
    else
        return false;
}

} // namespace detail

// Answers the listed interfaces in order, then IUnknown with the first one.
// A null out pointer is not an error: an answered IID gives S_OK and the
// count is left alone. An unanswered IID leaves *out untouched.
template <class Primary, class... Secondary, class Object>
HRESULT queryInterfaces(Object* object, const IID& iid, void** out)
{
    if (detail::matchInterface<Object, Primary, Secondary...>(object, iid, out))
        return S_OK;
    if (iid == IID_IUnknown) {
        Primary* itf = static_cast<Primary*>(object);
        if (out) {
            *out = static_cast<IUnknown*>(itf);
            itf->AddRef();
        }
        return S_OK;
    }
    return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------
// Reference-counted implementation base.

template <class Derived, class Primary, class... Secondary>
class ComObject : public Primary, public Secondary... {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<Primary, Secondary...>(static_cast<Derived*>(this), iid, out);
    }

    std::uint32_t AddRef() override
    {
        return static_cast<std::uint32_t>(refs_.fetch_add(1, std::memory_order_relaxed) + 1);
    }

    std::uint32_t Release() override
    {
        const std::int32_t previous = refs_.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1)
            Derived::destroy(static_cast<Derived*>(this));
        return static_cast<std::uint32_t>(previous - 1);
    }

    // The primary interface pointer, i.e. the object's identity.
    Primary* primary() { return static_cast<Primary*>(this); }

    // Objects are allocated with nothrow new and freed here; classes with a
    // different allocation (a string whose text follows its header) hide it.
    static void destroy(Derived* object) { delete object; }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    std::int32_t referenceCount() const { return refs_.load(std::memory_order_relaxed); }
    void setInitialReferenceCount(std::int32_t n) { refs_.store(n, std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> refs_{0};
};

// An interface implemented inside an owner that decides the lifetime: the
// count is kept for symmetry with other objects but reaching zero frees
// nothing.
template <class Derived, class Primary, class... Secondary>
class CountOnlyObject : public Primary, public Secondary... {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<Primary, Secondary...>(static_cast<Derived*>(this), iid, out);
    }
    std::uint32_t AddRef() override
    {
        return static_cast<std::uint32_t>(refs_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    std::uint32_t Release() override
    {
        return static_cast<std::uint32_t>(refs_.fetch_sub(1, std::memory_order_relaxed) - 1);
    }

protected:
    CountOnlyObject() = default;
    ~CountOnlyObject() = default;

private:
    std::atomic<std::int32_t> refs_{0};
};

// ---------------------------------------------------------------------------
// Factory convention.

template <class T>
concept HasInit = requires(T* t)
{
    &T::init;
};

// Allocates T, runs its `init(args...)` when it has one, and hands out the
// object as interface I with one reference. E_OUTOFMEMORY when allocation
// fails; the initialisation's failure (object destroyed); E_POINTER for a
// null out pointer (object destroyed).
template <class I, class T, class... Args>
HRESULT createObject(I** out, Args&&... args)
{
    T* object = new (std::nothrow) T();
    if (!object)
        return E_OUTOFMEMORY;
    if constexpr (sizeof...(Args) > 0 || HasInit<T>) {
        const HRESULT hr = object->init(std::forward<Args>(args)...);
        if (FAILED(hr)) {
            object->AddRef();
            object->Release();
            return hr;
        }
    }
    if (!out) {
        object->AddRef();
        object->Release();
        return E_POINTER;
    }
    I* itf = static_cast<I*>(object);
    itf->AddRef();
    *out = itf;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Holder operations on raw slots.

template <class I>
void releaseInterface(I*& slot)
{
    if (I* old = slot) {
        slot = nullptr;
        old->Release();
    }
}

// AddRef the new value first, so assigning the value a slot already holds
// keeps the object alive.
template <class I>
I* assignInterface(I*& slot, I* value)
{
    if (value)
        value->AddRef();
    releaseInterface(slot);
    slot = value;
    return value;
}

template <class I>
void constructInterfacePointer(I*& slot, I* value)
{
    if (value)
        value->AddRef();
    slot = value;
}

// Hands out the held value with a new reference.
template <class I>
HRESULT getHeldInterface(I* const& slot, I** out)
{
    if (!out)
        return E_POINTER;
    if (!slot)
        return E_FAIL;
    slot->AddRef();
    *out = slot;
    return S_OK;
}

// Hands out one face of an object with a reference of its own; a null out
// is left alone.
template <class I>
HRESULT answerFace(I* face, void** out)
{
    if (out) {
        *out = face;
        face->AddRef();
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Holder: a slot that owns one reference or is null.

template <class I>
class Holder {
public:
    Holder() = default;
    Holder(std::nullptr_t) {}
    // Takes a new reference to `value`.
    explicit Holder(I* value) { constructInterfacePointer(ptr_, value); }
    Holder(const Holder& other) { constructInterfacePointer(ptr_, other.ptr_); }
    Holder(Holder&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    ~Holder() { releaseInterface(ptr_); }

    Holder& operator=(const Holder& other)
    {
        assignInterface(ptr_, other.ptr_);
        return *this;
    }
    Holder& operator=(Holder&& other) noexcept
    {
        if (this != &other) {
            I* taken = other.ptr_;
            other.ptr_ = nullptr;
            I* old = ptr_;
            ptr_ = taken;
            if (old)
                old->Release();
        }
        return *this;
    }
    Holder& operator=(std::nullptr_t)
    {
        releaseInterface(ptr_);
        return *this;
    }

    // Adopts a reference the caller already owns (a factory's result).
    static Holder adopt(I* value)
    {
        Holder h;
        h.ptr_ = value;
        return h;
    }
    void attach(I* value)
    {
        I* old = ptr_;
        ptr_ = value;
        if (old)
            old->Release();
    }
    [[nodiscard]] I* detach()
    {
        I* value = ptr_;
        ptr_ = nullptr;
        return value;
    }

    // assignInterface / retainInterface: AddRef new, release old, store.
    I* retain(I* value) { return assignInterface(ptr_, value); }
    void reset() { releaseInterface(ptr_); }

    // For out parameters: releases what is held and exposes the slot.
    I** put()
    {
        releaseInterface(ptr_);
        return &ptr_;
    }
    // Exposes the slot without releasing (for holder operations on slots).
    I*& slot() { return ptr_; }

    HRESULT copyTo(I** out) const { return getHeldInterface(ptr_, out); }

    // QueryInterface into another holder.
    template <class J>
    HRESULT queryTo(Holder<J>& target) const
    {
        if (!ptr_)
            return E_POINTER;
        J* result = nullptr;
        const HRESULT hr = ptr_->QueryInterface(iidOf<J>(), reinterpret_cast<void**>(&result));
        if (SUCCEEDED(hr))
            target.attach(result);
        return hr;
    }

    I* get() const { return ptr_; }
    I* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    bool operator==(const Holder& other) const { return ptr_ == other.ptr_; }
    bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

private:
    I* ptr_ = nullptr;
};

// A borrowed lookup: queries for I, releases the reference at once and
// returns the bare pointer, valid only while `owner` keeps the object alive.
template <class I>
I* borrowInterface(IUnknown* owner)
{
    if (!owner)
        return nullptr;
    I* result = nullptr;
    if (FAILED(owner->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(&result))) || !result)
        return nullptr;
    result->Release();
    return result;
}

// ---------------------------------------------------------------------------
// Early-return helpers for result codes.

#define VM_RETURN_IF_FAILED(expr)      \
    do {                               \
        const HRESULT vm_hr_ = (expr); \
        if (FAILED(vm_hr_))            \
            return vm_hr_;             \
    } while (0)

} // namespace vm

// The holders of the current selection and of the current highlight. A
// holder keeps one object (or none), tells its listeners about every change,
// newest listener first, and runs candidate selections through a chain of
// filters, newest filter first, each of which may replace the candidate.
//
// One class serves both holders; the factory fixes which interface an
// instance answers. The holders do not lock: they live on the user-interface
// thread.
#pragma once

#include "applications/core/base/object_model.h"

namespace vm {

struct ISelectionListener : IUnknown {
    static constexpr IID IID_ = makeGuid("8E8774C9-F849-4C2F-8BA0-12AF79BF66F9");
    virtual HRESULT OnChanged(IUnknown* object) = 0;
};

// The application context's listener on its highlight holder: the same
// operation under its own identity.
struct IHighlightChangeSink : ISelectionListener {
    static constexpr IID IID_ = makeGuid("00BE6E58-2B75-419F-BB82-08D972B55C5D");
};
using ISelectionChangeSink = ISelectionListener;

struct ISelectionFilter : IUnknown {
    static constexpr IID IID_ = makeGuid("A10C9CFF-C49D-4BE8-9102-1EFDA29834A1");
    // On success `*replacement` (possibly null) takes the candidate's place;
    // E_NOTIMPL means the filter does not apply to this candidate.
    virtual HRESULT Apply(IUnknown* candidate, IUnknown** replacement) = 0;
};

struct ISelectionHolder : IUnknown {
    static constexpr IID IID_ = makeGuid("5D6FED74-71F4-4E94-A1A8-900EE8BC19C1");

    // The current object with a reference, null when empty. E_POINTER for
    // a null out.
    virtual HRESULT Get(IUnknown** out) = 0;
    // Stores the object (null empties the holder), then notifies the
    // listeners newest first; the first failure stops the notification and
    // is returned, the object staying set.
    virtual HRESULT Set(IUnknown* object) = 0;
    // E_INVALIDARG for null.
    virtual HRESULT AddListener(ISelectionListener* listener) = 0;
    // Removes the first occurrence: S_OK, S_FALSE when absent, E_INVALIDARG
    // for null.
    virtual HRESULT RemoveListener(ISelectionListener* listener) = 0;
    // The candidate after every filter: E_INVALIDARG for a null candidate,
    // E_POINTER for a null out, E_FAIL when a filter left nothing, a
    // filter's failure other than E_NOTIMPL as it came.
    virtual HRESULT Filter(IUnknown* candidate, IUnknown** out) = 0;
    virtual HRESULT AddFilter(ISelectionFilter* filter) = 0;
    virtual HRESULT RemoveFilter(ISelectionFilter* filter) = 0;
};

// The same operations; an instance answers one of the two identities.
struct IHighlightHolder : ISelectionHolder {
    static constexpr IID IID_ = makeGuid("65748B8B-4C8F-4D4E-AA61-A43B7A5F318E");
};

HRESULT createSelectionHolder(ISelectionHolder** out);
HRESULT createHighlightHolder(IHighlightHolder** out);

} // namespace vm

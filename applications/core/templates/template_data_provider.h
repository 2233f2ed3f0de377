// The interface of the report data providers: objects that, attached to a
// report host, register their template functions in the host's context.
// The providers themselves belong to the report generator.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/templates/template_context.h"

#include <cstdint>

namespace vm {

// What a provider attaches to: the host of one report expansion.
struct ITemplateHost : IUnknown {
    static constexpr IID IID_ = makeGuid("5E0C7B1D-3F4A-4C55-9B8E-0A6D2F71C3A9");

    // The context the report is expanded in; valid while the host lives.
    virtual HRESULT GetTemplateContext(TemplateContext** out) = 0;
};

struct ITemplateDataProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("B774F2F0-E2DD-489C-9630-625ACF42FC5E");

    // A small constant the report generator interprets.
    virtual std::uint32_t GetKind() = 0;
    virtual HRESULT GetEstimate(std::int32_t* count, double* cost, std::int32_t* steps) = 0;
    virtual HRESULT Prepare(IUnknown* source, IUnknown* settings, std::uint32_t flags) = 0;
    // Always S_OK.
    virtual HRESULT Reserved() = 0;
    // Keeps the host (one reference, releasing a previous one) and registers
    // the provider's template functions in the host's context.
    virtual HRESULT Attach(ITemplateHost* host) = 0;
};

} // namespace vm

// The protocol between a template export and its data providers: objects
// that register named template functions and variables in the context of
// one run before its template is expanded.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/templates/template_context.h"

#include <cstdint>
#include <string>

namespace vm {

// The folder beside an export's output that receives its extra files.
struct IAttachmentFolder : IUnknown {
    static constexpr IID IID_ = makeGuid("3A6E0F52-8C1D-4B7A-9E24-5D0B7C9F1A63");

    // The folder's path, as it was made.
    virtual HRESULT GetPath(IString** out) = 0;
};

// The record of one template export run, handed to every provider.
struct TemplateJob {
    char eulerFormat[4] = {'z', 'y', 'x', 0};
    // (position of 'x') + 3 * (position of 'y') within eulerFormat.
    std::uint32_t eulerOrder = 5;
    std::u16string body;     // the template text
    std::u16string fileName; // the output's name: the path after its last separator
    std::u16string filePath; // the output's folder with its separator; empty without one
    Holder<IAttachmentFolder> attachments;
    Holder<IProgressReportCallback> progress;
};

// The context of one run: the evaluator every template function works on.
struct ITemplateContext : IUnknown {
    static constexpr IID IID_ = makeGuid("95B6498E-A0D4-4B92-8C99-7A4C2E4C62AE");

    // Valid while the context object lives.
    virtual HRESULT GetTemplate(TemplateContext** out) = 0;
};

inline constexpr std::uint32_t kTemplateProviderNeedsAttachments = 0x1;

struct ITemplateDataProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("B774F2F0-E2DD-489C-9630-625ACF42FC5E");

    // Bit 0 (kTemplateProviderNeedsAttachments): the provider writes files of
    // its own beside the output.
    virtual std::uint32_t GetFlags() = 0;
    // Progress weights of the provider in the prepare, expand and finish
    // phases of a run.
    virtual HRESULT GetWeights(float* prepare, float* expand, float* finish) = 0;
    // Takes the provider's own copy of the job; work that must precede
    // registration.
    virtual HRESULT Prepare(const TemplateJob& job) = 0;
    virtual HRESULT Finish() = 0;
    // Keeps one reference to the context (releasing a previous one) and
    // registers the provider's functions and variables in the innermost scope
    // of its template.
    virtual HRESULT RegisterFunctions(ITemplateContext* context) = 0;
};

// What most providers share: no flags, nothing to prepare or finish, no
// share of the prepare and finish phases and `expandWeight()` of the
// expansion; the registration keeps the job's context and hands its
// template to `registerFunctions`. A provider overrides what it does
// otherwise.
struct PlainTemplateDataProvider : ITemplateDataProvider {
    std::uint32_t GetFlags() override { return 0; }
    HRESULT GetWeights(float* prepare, float* expand, float* finish) override
    {
        if (prepare)
            *prepare = 0;
        if (expand)
            *expand = expandWeight();
        if (finish)
            *finish = 0;
        return S_OK;
    }
    HRESULT Prepare(const TemplateJob&) override { return S_OK; }
    HRESULT Finish() override { return S_OK; }
    HRESULT RegisterFunctions(ITemplateContext* host) override
    {
        if (!host)
            return E_INVALIDARG;
        TemplateContext* context = nullptr;
        VM_RETURN_IF_FAILED(host->GetTemplate(&context));
        host_.retain(host);
        return registerFunctions(context);
    }
    // Registers the provider's functions in the template's innermost scope.
    virtual HRESULT registerFunctions(TemplateContext* context) = 0;

protected:
    virtual float expandWeight() { return 0; }

    Holder<ITemplateContext> host_;
};

} // namespace vm

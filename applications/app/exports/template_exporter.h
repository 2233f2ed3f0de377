// The template exporter: runs one text export by expanding a format's
// template body over the functions its data providers register, and
// writes the bytes to the output stream. The template's own bytes pass
// through unchanged; text values expand as UTF-8.
//
// A run: phase shares from the providers' weights (each phase normalised
// over the providers; 0, 1, 0 when all weights are 0), the job (output
// name and folder, attachments folder, template body), a fresh context
// with one scope, every provider's Prepare, then RegisterFunctions and the
// expansion. Progress stages are skipped without a sink.
#pragma once

#include "applications/core/templates/template_data_provider.h"
#include "platform/stream.h"

#include <cstdint>
#include <string>

namespace vm {

inline constexpr std::uint32_t kTemplatePrepareStage = 20583;
inline constexpr std::uint32_t kTemplateExpandStage = 20581;
inline constexpr std::uint32_t kTemplateFinishStage = 20584;

struct ITemplateExporter : IUnknown {
    static constexpr IID IID_ = makeGuid("FDBEA766-7604-46E8-8011-78C4CD53B045");

    // A failing GetWeights counts as 0, 0, 0.
    virtual HRESULT AddProvider(ITemplateDataProvider* provider) = 0;
    // `descriptor`: a format's body (8-bit); `outputPath` names the output,
    // which `output` receives. Without `attachments` a folder is made when a
    // provider's flags ask for one.
    virtual HRESULT Export(const char* descriptor, const char16_t* outputPath, IStream* output,
                           IAttachmentFolder* attachments, IProgressReportCallback* progress) = 0;
    // The job of the last run.
    virtual const TemplateJob& Job() = 0;
};

HRESULT createTemplateExporter(ITemplateExporter** out);
// A context in the 8-bit file flavour, with UTF-8 text values, no scopes.
HRESULT createTemplateContext(ITemplateContext** out);
HRESULT createAttachmentFolder(const char16_t* path, IAttachmentFolder** out);

// The output path without its extension plus "_Attachments", and the first
// free number from 0 appended when a folder of that name exists and the
// output file does not.
HRESULT attachmentFolderPathFor(const char16_t* outputPath, std::u16string& out);

// The path of folder `to` relative to folder `from`, "/" separators, with a
// trailing separator ("./" for the same folder). E_FAIL when one is
// absolute and the other not.
HRESULT relativeFolderPath(const std::u16string& from, const std::u16string& to, std::u16string& out);

} // namespace vm

/*
 * Turns a template body and a set of data providers into the bytes of one output, and works out
 * the folder names that go with it. Providers are added first; Export then fills one TemplateJob,
 * hands it to their Prepare, lets them register in a new context, and expands the whole body into
 * that context's paged output before the first byte goes to the stream. The job stays in the
 * exporter after the run, the context does not. attachmentFolderPathFor only asks the file system
 * whether names are taken; the folder itself is created in Export.
 */
#include "applications/app/exports/template_exporter.h"

#include "applications/app/exports/export_format_list.h"
#include "applications/core/base/out_of_memory.h"
#include "platform/file_system.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace vm {

namespace {

class TemplateContextObject final : public ComObject<TemplateContextObject, ITemplateContext> {
public:
    TemplateContextObject() : context_(TemplateFlavour::File) { context_.utf8Values = true; }
    // Hands out a pointer to a member, without a reference of its own: it is valid only while this
    // object lives, so the caller must keep the ITemplateContext as well.
    HRESULT GetTemplate(TemplateContext** out) override
    {
        if (!out)
            return E_POINTER;
        *out = &context_;
        return S_OK;
    }

private:
    TemplateContext context_;
};

class AttachmentFolder final : public ComObject<AttachmentFolder, IAttachmentFolder> {
public:
    explicit AttachmentFolder(std::u16string path) : path_(std::move(path)) {}
    HRESULT GetPath(IString** out) override
    {
        if (!out)
            return E_POINTER;
        StringHolder text;
        // A new string for each call; detach passes its reference on to the caller.
        VM_RETURN_IF_FAILED(setString(text, path_.c_str()));
        *out = text.detach();
        return S_OK;
    }

private:
    std::u16string path_;
};

// A provider with its weights in phase order: prepare, expand, finish. computeShares replaces the
// raw weights by fractions of each phase's sum.
struct ProviderEntry {
    float weights[3];
    Holder<ITemplateDataProvider> provider;
};

class TemplateExporter final : public ComObject<TemplateExporter, ITemplateExporter> {
public:
    HRESULT AddProvider(ITemplateDataProvider* provider) override
    {
        if (!provider)
            return E_INVALIDARG;
        ProviderEntry entry{{0, 0, 0}, Holder<ITemplateDataProvider>(provider)};
        // All three are reset, since a failing call may already have written some of them.
        if (FAILED(provider->GetWeights(&entry.weights[0], &entry.weights[1], &entry.weights[2])))
            entry.weights[0] = entry.weights[1] = entry.weights[2] = 0;
        // push_back can run out of memory and throw, so it runs inside the wrapper and the caller
        // gets an HRESULT.
        return answerOutOfMemory([&] {
            providers_.push_back(std::move(entry));
            return S_OK;
        });
    }

    HRESULT Export(const char* descriptor, const char16_t* outputPath, IStream* output, IAttachmentFolder* attachments,
                   IProgressReportCallback* progress) override
    {
        if (!outputPath || !output)
            return E_INVALIDARG;
        computeShares();
        // A new job, so that no attachments folder or body of an earlier run carries over.
        job_ = TemplateJob{};
        const std::u16string path = outputPath;
        // The separator stays with the folder: "out/a.txt" gives "a.txt" and "out/", and a bare
        // "a.txt" gives an empty folder. Later code can therefore join folder and name by
        // appending.
        const std::size_t cut = path.find_last_of(u"/\\");
        job_.fileName = cut == std::u16string::npos ? path : path.substr(cut + 1);
        job_.filePath = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
        job_.progress.retain(progress);
        if (attachments) {
            job_.attachments.retain(attachments);
        } else if (needsAttachments()) {
            std::u16string folder;
            VM_RETURN_IF_FAILED(attachmentFolderPathFor(outputPath, folder));
            // createAttachmentFolder only wraps a path, so the folder has to be made on disk here.
            if (!folderExists(folder.c_str()))
                VM_RETURN_IF_FAILED(createFolders(folder.c_str()));
            VM_RETURN_IF_FAILED(createAttachmentFolder(folder.c_str(), job_.attachments.put()));
        }
        VM_RETURN_IF_FAILED(readTemplateBody(descriptor, job_));

        Holder<ITemplateContext> context;
        VM_RETURN_IF_FAILED(createTemplateContext(context.put()));
        TemplateContext* evaluator = nullptr;
        // The evaluator points into the context, which must stay held until the end of this
        // method.
        VM_RETURN_IF_FAILED(context->GetTemplate(&evaluator));
        VM_RETURN_IF_FAILED(pushTemplateScope(evaluator));

        IProgressReportCallback* sink = job_.progress.get();
        if (sink)
            sink->BeginStage(kTemplatePrepareStage, shares_[0]);
        HRESULT hr = S_OK;
        for (ProviderEntry& entry : providers_) {
            // A stage nested in the prepare stage, with this provider's fraction of that phase as
            // its weight.
            if (sink)
                sink->BeginStage(0, entry.weights[0]);
            hr = entry.provider->Prepare(job_);
            if (sink)
                sink->EndStage(hr, nullptr);
            if (FAILED(hr))
                break;
        }
        if (sink)
            sink->EndStage(hr, nullptr);

        // Opened even when Prepare failed: the work inside is then skipped and the stage ends with
        // the failing code, so each begun stage is also ended.
        if (sink)
            sink->BeginStage(kTemplateExpandStage, shares_[1]);
        if (SUCCEEDED(hr)) {
            // All providers register before the expansion starts, because the body may call
            // functions of any of them.
            for (ProviderEntry& entry : providers_) {
                hr = entry.provider->RegisterFunctions(context.get());
                if (FAILED(hr))
                    break;
            }
        }
        if (SUCCEEDED(hr))
            hr = expandAndWrite(evaluator, output);
        if (sink)
            sink->EndStage(hr, nullptr);
        // Stands before the result check so that a failed expansion frees the context's contents
        // too.
        freeTemplateContext(evaluator);
        if (FAILED(hr))
            return hr;
        if (sink) {
            // This phase has no work of its own here; beginning and ending it accounts for its
            // share of the progress.
            sink->BeginStage(kTemplateFinishStage, shares_[2]);
            sink->EndStage(S_OK, nullptr);
        }
        return S_OK;
    }

    const TemplateJob& Job() override { return job_; }

private:
    // Two providers with weights 1, 2, 0 and 3, 2, 0 give the sums 4, 4, 0. Their fractions become
    // 0.25, 0.5, 0 and 0.75, 0.5, 0, and the phases get shares of 0.5, 0.5 and 0. A phase with sum
    // 0 is not divided.
    void computeShares()
    {
        float sums[3] = {0, 0, 0};
        for (const ProviderEntry& entry : providers_)
            for (int k = 0; k < 3; ++k)
                sums[k] += entry.weights[k];
        for (ProviderEntry& entry : providers_)
            for (int k = 0; k < 3; ++k)
                entry.weights[k] = sums[k] > 0 ? entry.weights[k] / sums[k] : 0.0f;
        const float total = sums[0] + sums[1] + sums[2];
        for (int k = 0; k < 3; ++k)
            shares_[k] = total > 0 ? sums[k] / total : (k == 1 ? 1.0f : 0.0f);
    }

    bool needsAttachments()
    {
        return std::any_of(providers_.begin(), providers_.end(), [](const ProviderEntry& e) {
            return (e.provider->GetFlags() & kTemplateProviderNeedsAttachments) != 0;
        });
    }

    // Expands the job's body completely, then copies the pages to the stream. A failed expansion
    // returns before anything is written and without the message below, which is for write errors
    // only.
    HRESULT expandAndWrite(TemplateContext* evaluator, IStream* output)
    {
        setTemplateSource(evaluator, job_.body.data(), job_.body.size());
        VM_RETURN_IF_FAILED(expandTemplateToBytes(evaluator));
        const PagedStore<char>& bytes = evaluator->output8;
        HRESULT hr = S_OK;
        for (std::uint64_t at = 0; at < bytes.size() && SUCCEEDED(hr);) {
            // Pages are 65,536 bytes: one write never crosses a page.
            const std::uint64_t inPage = bytes.pageSize() - at % bytes.pageSize();
            // The smallest of what is left, the rest of this page and 65536. An output of 150,000
            // bytes goes out as 65,536, 65,536 and 18,928.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({bytes.size() - at, inPage, 65536}));
            std::uint32_t written = 0;
            hr = output->Write(bytes.at(at), n, &written);
            // A stream that takes fewer bytes without an error still leaves the output incomplete,
            // so this counts as a failure.
            if (SUCCEEDED(hr) && written != n)
                hr = E_FAIL;
            at += n;
        }
        if (FAILED(hr) && job_.progress) {
            StringHolder message;
            (void)formatString(message, u"Could not output file \"%s\"", job_.fileName.c_str());
            job_.progress->ReportError(hr, textArgument(stringText(message)), nullptr);
        }
        return hr;
    }

    std::vector<ProviderEntry> providers_;
    float shares_[3] = {0, 1, 0};
    TemplateJob job_;
};

// Cuts a path at either separator and drops empty and "." parts: "/a//./b/" gives a and b. The
// leading separator is lost, so callers compare isAbsolute separately.
std::vector<std::u16string> splitFolder(const std::u16string& path)
{
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'/' || c == u'\\') {
            if (!part.empty() && part != u".")
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty() && part != u".")
        parts.push_back(part);
    return parts;
}

bool isAbsolute(const std::u16string& path) { return !path.empty() && (path[0] == u'/' || path[0] == u'\\'); }

} // namespace

HRESULT createTemplateExporter(ITemplateExporter** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) TemplateExporter;
    if (*out)
        (*out)->AddRef(); // objects start without references
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT createTemplateContext(ITemplateContext** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) TemplateContextObject;
    if (*out)
        (*out)->AddRef(); // objects start without references
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT createAttachmentFolder(const char16_t* path, IAttachmentFolder** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    // Ends the folder in a separator so that names can be appended. An empty path stays empty,
    // because a lone "/" would mean the root.
    std::u16string folder = path;
    if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\')
        folder.push_back(u'/');
    *out = new (std::nothrow) AttachmentFolder(std::move(folder));
    if (*out)
        (*out)->AddRef(); // objects start without references
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT attachmentFolderPathFor(const char16_t* outputPath, std::u16string& out)
{
    if (!outputPath)
        return E_INVALIDARG;
    std::u16string base = outputPath;
    const std::size_t cut = base.find_last_of(u"/\\");
    const std::size_t dot = base.find_last_of(u'.');
    // The dot must come after the last separator to be an extension: "a.b/report" keeps its full
    // name and gives "a.b/report_Attachments", while "a.b/report.txt" loses ".txt".
    if (dot != std::u16string::npos && (cut == std::u16string::npos || dot > cut))
        base.resize(dot);
    base += u"_Attachments";
    // An existing folder is used again when the output file exists too, so a repeated export to
    // one name keeps one folder.
    if (!folderExists(base.c_str()) || fileExists(outputPath) == S_OK) {
        out = base;
        return S_OK;
    }
    // Tries the suffixes 0 to 99999 and fails when all of them are taken.
    for (std::uint32_t n = 0; n < 100000; ++n) {
        std::u16string candidate = base;
        for (char c : std::to_string(n))
            candidate.push_back(char16_t(c));
        if (!folderExists(candidate.c_str())) {
            out = candidate;
            return S_OK;
        }
    }
    return E_FAIL;
}

// Skips the parts both paths share, goes up once for each part left in from, then down into to:
// from "/a/b/" to "/a/c/d/" is "../c/d/". Names are compared exactly, including case.
HRESULT relativeFolderPath(const std::u16string& from, const std::u16string& to, std::u16string& out)
{
    if (isAbsolute(from) != isAbsolute(to))
        return E_FAIL;
    const std::vector<std::u16string> a = splitFolder(from);
    const std::vector<std::u16string> b = splitFolder(to);
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
        ++common;
    out.clear();
    for (std::size_t i = common; i < a.size(); ++i)
        out += u"../";
    for (std::size_t i = common; i < b.size(); ++i)
        out += b[i] + u"/";
    if (out.empty())
        out = u"./";
    return S_OK;
}

} // namespace vm

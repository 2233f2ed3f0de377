/*
 * Sorts dropped files by extension into one category and starts the importer for it.
 * importDroppedFiles first checks the drop as a whole, then classifies each path again to leave
 * out the sidecars, and finally switches on the category. Both passes use one pattern list, so
 * they agree on every path. Images and components travel on as a block of zero-terminated names,
 * the other categories as paths.
 */
#include "applications/app/jobs/imports/file_drop.h"

#include "applications/app/context/shell_utilities.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/app/jobs/imports/component_import_task.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/templates/message_template.h"

#include <cwctype>
#include <string>

namespace vm {

namespace {

// Folds A to Z only, so ".PTX" equals ".ptx", while letters outside ASCII must match exactly.
char16_t lowered(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool equalFolded(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowered(a[i]) != lowered(b[i]))
            return false;
    return true;
}

// Logs a dispatch that did not happen and answers its code.
HRESULT logDropFailure(IAppQueues* queues, HRESULT code, const char16_t* what)
{
    Holder<IProgressReportCallback> sink;
    // Logging is optional: without queues or a sink the code is still handed back, so callers can
    // return this call directly.
    if (queues && SUCCEEDED(queues->getProgressSink(sink.put())) && sink)
        (void)sink->Log(textArgument(u"The dropped %s could not be imported (0x%08X)."), what,
                        static_cast<unsigned>(code));
    return code;
}

// The block of zero-terminated names ended by an empty name.
std::u16string nameBlock(const std::vector<std::u16string>& paths)
{
    std::u16string block;
    for (const std::u16string& path : paths) {
        // Paths "a" and "b" become a, 0, b, 0, 0. An empty path would end the list early for the
        // reader; the caller passes only paths with a known extension, which are never empty.
        block += path;
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

// The command files the user lets run, each asked about by name.
std::vector<std::u16string> confirmedCommandFiles(UiServices* ui, const std::vector<std::u16string>& files)
{
    std::vector<std::u16string> confirmed;
    // With nobody to ask, no file counts as confirmed.
    if (!ui)
        return confirmed;
    constexpr auto kWide = static_cast<std::uint32_t>(TemplateValueType::WideText);
    for (const std::u16string& path : files) {
        StringHolder title;
        StringHolder text;
        // A file whose question cannot be composed is skipped, just as if the answer had been No.
        if (FAILED(formatMessageById(title, kDroppedCommandFileTitle, 0)) ||
            FAILED(formatMessageById(text, kDroppedCommandFileQuestion, 1, "file", kWide, path.c_str())))
            continue;
        if (ui->askQuestion(stringText(title), stringText(text)))
            confirmed.push_back(path);
    }
    return confirmed;
}

HRESULT dispatchCommandFiles(const AppServices& services, const DropTargets& targets,
                             const std::vector<std::u16string>& files)
{
    IAppQueues* queues = services.queues.get();
    if (!targets.commandFiles)
        return logDropFailure(queues, E_UNEXPECTED, u"command files");
    UiServices* ui = services.shell->uiServices();
    std::vector<std::u16string> confirmed;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        confirmed = confirmedCommandFiles(ui, files);
        return S_OK;
    }));
    // A refusal by the user is not a failure, so nothing is logged here.
    if (confirmed.empty())
        return S_FALSE;
    Holder<ITask> task;
    HRESULT hr = targets.commandFiles->createCommandFileTask(task.put(), confirmed, ui);
    if (SUCCEEDED(hr))
        hr = queues->postMainTask(task.get());
    // Other success codes are folded into S_OK, which leaves S_FALSE to mean that nothing was
    // confirmed.
    return FAILED(hr) ? logDropFailure(queues, hr, u"command files") : S_OK;
}

} // namespace

HRESULT dropImagePatterns(std::u16string& out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string codecs;
        VM_RETURN_IF_FAILED(listImageCodecExtensions(codecs));
        out = codecs;
        // The leading ";" closes the last decoder entry. If the decoder list already ends in one,
        // an empty entry arises, which matchesDropPatterns passes over because it has no dot.
        out += u";*.lsp;*.imagelist;";
        return S_OK;
    });
}

bool matchesDropPatterns(std::u16string_view extension, std::u16string_view patterns)
{
    std::size_t start = 0;
    while (start < patterns.size()) {
        std::size_t end = patterns.find(u';', start);
        if (end == std::u16string_view::npos)
            end = patterns.size();
        const std::u16string_view entry = patterns.substr(start, end - start);
        const std::size_t dot = entry.find(u'.');
        // The whole rest of the entry is compared: for "*.jpg" that is ".jpg", so ".JPG" matches
        // and ".jp" does not.
        if (dot != std::u16string_view::npos && equalFolded(entry.substr(dot), extension))
            return true;
        // Without a final ";" this lands beyond the end of the patterns, which ends the loop.
        start = end + 1;
    }
    return false;
}

std::int32_t classifyDroppedFile(std::u16string_view extension, std::u16string_view imagePatterns)
{
    const struct {
        std::int32_t category;
        std::u16string_view patterns;
    } table[] = {
        {kDropImages, imagePatterns},     {kDropLaserScans, u"*.ptx;*.e57;"}, {kDropProject, u"*.vmproj;*.out;"},
        {kDropComponents, u"*.vmalign;"}, {kDropCommandFiles, u"*.vmcmd;"},
    };
    // The first matching row wins, so an extension that an image decoder also claims is taken as
    // an image.
    for (const auto& row : table)
        if (matchesDropPatterns(extension, row.patterns))
            return row.category;
    return kDropNotImportable;
}

// The result is a view into `path` and must not outlive its text. Cutting at the last separator
// first keeps dots in folder names out: "a.b/photo" gives nothing, "a/x.tar.gz" gives ".gz".
std::u16string_view dropExtension(std::u16string_view path)
{
    const std::size_t slash = path.find_last_of(u"/\\");
    const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
}

std::int32_t classifyDropPath(std::u16string_view path, std::u16string_view imagePatterns)
{
    const std::u16string_view extension = dropExtension(path);
    if (extension.empty())
        return kDropNotImportable;
    // Tested ahead of the categories, so a sidecar extension stays a sidecar even if an image
    // decoder lists it.
    if (matchesDropPatterns(extension, kDropSidecarPatterns))
        return kDropSidecar;
    return classifyDroppedFile(extension, imagePatterns);
}

std::int32_t checkDroppedFiles(const std::vector<std::u16string>& paths, std::u16string_view imagePatterns)
{
    // The start value also means "none found yet", so a drop of sidecars alone ends as refused.
    // a.jpg, a.xmp and b.jpg give 1, while a.jpg with b.ptx gives -1.
    std::int32_t category = kDropNotImportable;
    for (const std::u16string& path : paths) {
        const std::int32_t c = classifyDropPath(path, imagePatterns);
        if (c == kDropSidecar)
            continue;
        if (c == kDropNotImportable || (category != kDropNotImportable && c != category))
            return kDropNotImportable;
        category = c;
    }
    return category;
}

HRESULT importDroppedFiles(const AppServices& services, const DropTargets& targets,
                           const std::vector<std::u16string>& paths)
{
    if (!services.queues || !services.shell)
        return E_INVALIDARG;
    IAppQueues* queues = services.queues.get();
    std::u16string patterns;
    VM_RETURN_IF_FAILED(dropImagePatterns(patterns));
    const std::int32_t category = checkDroppedFiles(paths, patterns);
    if (category == kDropNotImportable)
        return E_INVALIDARG;
    std::vector<std::u16string> files;
    std::u16string block;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // Sidecars classify as 0 and fall out here; a path with -1 cannot occur, because the check
        // above has refused such a drop.
        for (const std::u16string& path : paths)
            if (classifyDropPath(path, patterns) > 0)
                files.push_back(path);
        block = nameBlock(files);
        return S_OK;
    }));
    if (files.empty())
        return E_UNEXPECTED;

    HRESULT hr = S_OK;
    switch (category) {
    case kDropImages: {
        Holder<ITask> add;
        hr = createAddFilesTask(add.put(), services, block.data(), block.size());
        // The add task is posted ahead of the detection task on the same queue. If only the
        // detection fails, its code is returned although the add task stays posted.
        if (SUCCEEDED(hr))
            hr = queues->postProcessingTask(add.get());
        if (FAILED(hr))
            return logDropFailure(queues, hr, u"images");
        Holder<ITask> detection;
        hr = createBackgroundDetectionTask(detection.put(), services);
        if (SUCCEEDED(hr))
            hr = queues->postProcessingTask(detection.get());
        return FAILED(hr) ? logDropFailure(queues, hr, u"images") : S_OK;
    }
    case kDropLaserScans:
        // Without the laser-scan import nothing takes them.
        hr = targets.laserScans ? targets.laserScans(files) : E_NOTIMPL;
        // Hands on the import's own success code, where the other categories answer S_OK.
        return FAILED(hr) ? logDropFailure(queues, hr, u"laser scans") : hr;
    case kDropProject:
        hr = targets.projects ? openProjectFile(services, targets.projects, files.front().c_str()) : E_UNEXPECTED;
        return FAILED(hr) ? logDropFailure(queues, hr, u"project") : S_OK;
    case kDropComponents: {
        Holder<ITask> task;
        // The prefix is empty because the dropped paths are used as they are.
        hr = createComponentImportTask(services, u"", block.data(), block.size(), task.put());
        if (SUCCEEDED(hr))
            hr = queues->postMainTask(task.get());
        return FAILED(hr) ? logDropFailure(queues, hr, u"components") : S_OK;
    }
    case kDropCommandFiles:
        return dispatchCommandFiles(services, targets, files);
    default:
        return E_INVALIDARG;
    }
}

} // namespace vm

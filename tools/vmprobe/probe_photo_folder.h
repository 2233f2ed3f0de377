// What the subcommands that work on a folder of photographs share: the
// folder's images in name order and a progress sink that prints every
// reported error message as "message TEXT".
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/tasks/progress_report.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace vmprobe {

// A file name ending in .jpg, .jpeg, .png, .tif or .tiff, in any case.
inline bool isPhotoFileName(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* ext : {".jpg", ".jpeg", ".png", ".tif", ".tiff"}) {
        const std::size_t n = std::strlen(ext);
        if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0)
            return true;
    }
    return false;
}

// The regular files of `folder` with a photograph's name, sorted by file
// name; false when the folder cannot be listed.
inline bool listPhotoFolder(const char* folder, std::vector<std::filesystem::path>& out)
{
    out.clear();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && isPhotoFileName(it->path().filename().string()))
            out.push_back(it->path());
    }
    if (ec)
        return false;
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return true;
}

// Adds the photographs of `folder` to the front end in name order, each
// file name to `names` at its input's index. A file that cannot be opened
// as an image (or names an image already added) is left out with a line on
// standard error. 0, or 1 when the folder cannot be listed.
inline int addFolderInputs(const char* command, vm::ISfmPipeline* frontEnd, const char* folder,
                           std::vector<std::string>& names)
{
    constexpr std::uint32_t kInputOpenFlags = vm::kOpenNoSidecar | vm::kOpenNoProjectionFile;
    std::vector<std::filesystem::path> images;
    if (!listPhotoFolder(folder, images)) {
        std::fprintf(stderr, "vmprobe %s: cannot list %s\n", command, folder);
        return 1;
    }
    names.clear();
    for (const auto& image : images) {
        vm::Holder<vm::ISfmInput> input;
        const std::u16string path = vm::utf8ToUtf16(image.string());
        const HRESULT hr = frontEnd->addInput(path.c_str(), nullptr, kInputOpenFlags, input.put());
        if (FAILED(hr) || hr == S_FALSE || !input) {
            std::fprintf(stderr, "vmprobe %s: %s left out: 0x%08X\n", command, image.filename().string().c_str(),
                         unsigned(hr));
            continue;
        }
        names.push_back(image.filename().string());
    }
    return 0;
}

// Prints each error message reported to it as "message TEXT" on standard
// output (string ids resolved); log lines go to standard error. Safe to
// call from several threads.
class MessagePrintingSink final : public vm::ComObject<MessagePrintingSink, vm::IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId format, ...) override
    {
        if (!format || vm::isStringIdArgument(format))
            return S_OK;
        char16_t line[1025];
        va_list args;
        va_start(args, format);
        vm::formatTextV(line, 1025, reinterpret_cast<const char16_t*>(format), args);
        va_end(args);
        line[1024] = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(stderr, "log %s\n", vm::utf16ToUtf8(line).c_str());
        return S_OK;
    }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, vm::TextOrStringId message, const char16_t*) override
    {
        ++messages_;
        char16_t buffer[1024];
        const char16_t* text = nullptr;
        if (vm::isStringIdArgument(message))
            text = vm::loadLocalizedStringBuffer(static_cast<std::uint32_t>(message), buffer, std::size(buffer),
                                                 nullptr);
        else if (message)
            text = reinterpret_cast<const char16_t*>(message);
        if (text && *text) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::printf("message %s\n", vm::utf16ToUtf8(text).c_str());
        }
        return S_OK;
    }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    int messages() const { return messages_.load(); }

private:
    std::mutex mutex_;
    std::atomic<int> messages_{0};
};

} // namespace vmprobe

// What the uploader's tests share: a model whose OBJ files are prepared
// bytes, a sink that records what an upload reports, and the form fields
// read back from the bytes a POST sent.
#pragma once

#include "applications/app/online/model_upload.h"
#include "platform/wide_text.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vm::upload_testing {

namespace fs = std::filesystem;

inline constexpr GUID kModelId = makeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
inline constexpr char kToken[] = "0123456789abcdefABCDEF0123456789";

// The standard fixes the output of mt19937, so equal n and seed give equal bytes and a test can
// rebuild what writeObjFiles wrote. Random bytes hardly compress, so a packed file stays about as
// large as n.
inline std::string noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = char(gen());
    return out;
}

// A model whose OBJ files are prepared bytes; simplified copies halve them.
struct StubModel : UploadModel {
    std::string name = "M";
    GUID modelId = kModelId; // each simplified copy one more in its first field
    std::uint64_t triangles = 800;
    std::size_t bytes = 2000;
    unsigned seed = 1;
    bool textured = false;
    int writes = 0;
    // Borrowed from the test and handed on to each simplified copy, so one vector gathers the
    // whole chain; null records nothing. The vectors must outlive the model and its copies.
    std::vector<std::string>* made = nullptr;
    std::vector<std::string>* removed = nullptr;
    std::vector<std::uint64_t>* asked = nullptr; // triangle limits asked of simplify
    // Extra entries to plant in the folder while writing (name -> link target).
    std::map<std::string, std::string> links;

    GUID id() const override { return modelId; }
    std::u16string displayName() const override { return utf8ToUtf16(name.c_str()); }
    std::uint64_t vertexCount() const override { return triangles / 2; }
    std::uint64_t triangleCount() const override { return triangles; }
    bool hasTexture() const override { return textured; }
    std::uint64_t texturePixels() const override { return textured ? 1024 : 0; }
    // The folder is used as a plain prefix, so it must end with a separator: "/tmp/x/" gives
    // "/tmp/x/model.obj", while "/tmp/x" would give "/tmp/xmodel.obj".
    HRESULT writeObjFiles(const std::u16string& folder, IProgressReportCallback*) override
    {
        ++writes;
        const std::string dir = utf16ToUtf8(folder);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next one starts.
        std::ofstream(dir + "model.obj", std::ios::binary) << noise(bytes, seed);
        std::ofstream(dir + "model.mtl", std::ios::binary) << "newmtl m\n";
        if (textured)
            std::ofstream(dir + "tex_0.jpg", std::ios::binary) << noise(bytes, seed + 7);
        for (const auto& [linkName, target] : links)
            fs::create_symlink(target, dir + linkName);
        return S_OK;
    }
    // The copy's triangle count stays below this one's: from 800, a limit of 500 gives 500 and a
    // limit of 900 gives 799. The count must be above zero, as 0 - 1 would wrap. Texture, links
    // and the write count are not handed on, so a copy writes just the OBJ and MTL files.
    HRESULT simplify(std::uint64_t limit, const std::u16string& newName, IProgressReportCallback*,
                     std::shared_ptr<UploadModel>* out) override
    {
        auto copy = std::make_shared<StubModel>();
        copy->name = utf16ToUtf8(newName);
        copy->modelId = modelId;
        copy->modelId.Data1 += 1;
        copy->triangles = limit < triangles ? limit : triangles - 1;
        copy->bytes = bytes / 2;
        copy->seed = seed + 1;
        copy->made = made;
        copy->removed = removed;
        copy->asked = asked;
        if (asked)
            asked->push_back(limit);
        if (made)
            made->push_back(copy->name);
        *out = copy;
        return S_OK;
    }
    void remove() override
    {
        if (removed)
            removed->push_back(name);
    }
};

// Records the errors and log lines an upload reports.
class RecordingSink final : public IProgressReportCallback {
public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    // The counts are fixed and Release frees nothing, so the test owns the sink and must keep it
    // alive while an upload uses it.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    void BeginStage(std::uint32_t stage, float weight) override { stages.emplace_back(stage, weight); }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId format, ...) override
    {
        // An id is no pointer to text, so it is sifted out before the cast. Text is kept as the
        // bare format, its arguments unread.
        if (!isStringIdArgument(format))
            logs.push_back(utf16ToUtf8(reinterpret_cast<const char16_t*>(format)));
        return S_OK;
    }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t*) override
    {
        // One entry goes to each vector per call, so codes[i] belongs to errors[i]; "#" stands for
        // a message given by id.
        codes.push_back(code);
        errors.push_back(isStringIdArgument(message) ? std::string("#")
                                                     : utf16ToUtf8(reinterpret_cast<const char16_t*>(message)));
        return S_OK;
    }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }

    std::vector<HRESULT> codes;
    std::vector<std::string> errors;
    std::vector<std::string> logs;
    std::vector<std::pair<std::uint32_t, float>> stages;
};

// The form fields of a multipart POST, in order: name -> value, file names
// kept apart.
struct Form {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string fileName;
};

inline Form parseForm(const std::string& sent)
{
    Form form;
    // Starting at this request line skips whatever was sent before it; without the line the form
    // comes back empty.
    const std::size_t post = sent.find("POST /v2/models");
    if (post == std::string::npos)
        return form;
    const std::string key = "boundary=";
    // A header boundary of XYZ makes the delimiter "--XYZ"; the search for the first one starts
    // past the header.
    const std::size_t b = sent.find(key, post) + key.size();
    const std::string boundary = "--" + sent.substr(b, sent.find("\r\n", b) - b);
    std::size_t at = sent.find(boundary, b + 1);
    while (at != std::string::npos) {
        const std::size_t headStart = at + boundary.size() + 2;
        if (sent.compare(at + boundary.size(), 2, "--") == 0)
            break;
        const std::size_t headEnd = sent.find("\r\n\r\n", headStart);
        const std::string head = sent.substr(headStart, headEnd - headStart);
        // The line break before a delimiter belongs to the delimiter, so a value keeps its own
        // line breaks and binary bytes.
        const std::size_t next = sent.find("\r\n" + boundary, headEnd + 4);
        const std::string value = sent.substr(headEnd + 4, next - headEnd - 4);
        // Takes the first match, and "filename=" also contains "name=", so the field name must
        // come before the file name in the head.
        const std::size_t n = head.find("name=\"") + 6;
        const std::string name = head.substr(n, head.find('"', n) - n);
        const std::size_t f = head.find("filename=\"");
        if (f != std::string::npos)
            form.fileName = head.substr(f + 10, head.find('"', f + 10) - f - 10);
        form.fields.emplace_back(name, value);
        // Steps over the line break to stand on the delimiter itself; a missing next one ends the
        // loop.
        at = next == std::string::npos ? next : next + 2;
    }
    return form;
}

} // namespace vm::upload_testing

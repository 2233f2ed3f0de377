#include "applications/app/project/rig_setup_file.h"

#include "applications/app/context/out_of_memory.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/xml/xml_document.h"

#include <cstdio>
#include <string>

namespace vm {

namespace {

void appendNumbers(std::string& text, const double* values, std::size_t count)
{
    char number[40];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%.15g", values[i]);
        if (i)
            text += ' ';
        text += number;
    }
}

} // namespace

const char* rigPoseTypeWord(std::uint32_t flags)
{
    if (flags & kRigPoseExact)
        return "exact";
    return (flags & kRigPoseKnownMask) ? "draft" : "unknown";
}

HRESULT rigFileName(const GUID& rig, std::u16string& out)
{
    char text[kGuidTextBytes];
    VM_RETURN_IF_FAILED(formatGuid(rig, text, sizeof text));
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string name = u"rig";
        for (const char* c = text; *c; ++c)
            if (*c != '{' && *c != '}')
                name += static_cast<char16_t>(*c);
        name += u".vmrx";
        if (name.size() != kRigFileNameLength)
            return E_FAIL;
        out = std::move(name);
        return S_OK;
    });
}

HRESULT rigFilePathBeside(const std::u16string& image, const GUID& rig, std::u16string& out)
{
    std::u16string name;
    VM_RETURN_IF_FAILED(rigFileName(rig, name));
    return answerOutOfMemory([&]() -> HRESULT {
        const std::size_t cut = image.find_last_of(u"\\/");
        std::u16string path = cut == std::u16string::npos ? std::u16string() : image.substr(0, cut + 1);
        path += name;
        out = std::move(path);
        return S_OK;
    });
}

HRESULT writeRigSetupFile(IStream* stream, IRigDefinition* rig)
{
    if (!stream || !rig)
        return E_INVALIDARG;
    std::string text;
    const HRESULT built = answerOutOfMemory([&]() -> HRESULT {
        text = "<rigsetup>\r\n";
        const std::uint32_t count = rig->getRigCameraCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            RigCamera camera{};
            VM_RETURN_IF_FAILED(rig->getRigCamera(i, &camera));
            const char* type = rigPoseTypeWord(camera.priorFlags);
            text += "  <pose type=\"";
            text += type;
            text += '"';
            if (camera.priorFlags & kRigPoseKnownMask) {
                text += " rotation=\"";
                appendNumbers(text, camera.rotation, 9);
                text += "\" position=\"";
                appendNumbers(text, camera.translation, 3);
                text += '"';
            }
            text += "/>\r\n";
        }
        text += "</rigsetup>\r\n";
        return S_OK;
    });
    VM_RETURN_IF_FAILED(built);
    return writeAllBytes(stream, text.data(), text.size());
}

} // namespace vm

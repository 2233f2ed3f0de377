/*
 * Converts between a rig's camera poses and a small XML text file, and names that file after the
 * rig's GUID so that it can be found beside an image. Writing builds the whole text from a rig
 * definition before it touches the stream. Reading goes through a pull reader into a vector of
 * RigCamera, which applyRigSetupPoses then copies onto a definition. File and definition are
 * matched by position alone, so the order and number of the poses carry meaning in both
 * directions.
 */
#include "applications/app/project/rig_setup_file.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/text/strict_number.h"
#include "applications/core/xml/byte_reader.h"
#include "applications/core/xml/xml_document.h"
#include "applications/core/xml/xml_pull_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace vm {

namespace {

void appendNumbers(std::string& text, const double* values, std::size_t count)
{
    char number[40];
    for (std::size_t i = 0; i < count; ++i) {
        // Fifteen significant digits need at most 22 characters, as in -1.23456789012345e-308, so
        // 40 bytes hold any finite value.
        std::snprintf(number, sizeof number, "%.15g", values[i]);
        if (i)
            text += ' ';
        text += number;
    }
}

// The name without the prefix up to its first ":".
bool localNameIs(const char* name, const char* local)
{
    if (!name)
        return false;
    // A prefixed name matches by its last part: "x:pose" is taken as "pose".
    const char* colon = std::strchr(name, ':');
    return std::strcmp(colon ? colon + 1 : name, local) == 0;
}

bool isSeparator(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// `count` numbers separated by blanks, tabs and line ends; fewer, a token
// that is no number, or one too large for a double (it would be written back
// as "inf", which reads as no number), is E_UNEXPECTED. Numbers past `count`
// are not looked at.
HRESULT parseNumbers(const char16_t* text, double* out, std::size_t count)
{
    if (!text)
        return E_UNEXPECTED;
    for (std::size_t i = 0; i < count; ++i) {
        while (*text && isSeparator(*text))
            ++text;
        const char16_t* start = text;
        while (*text && !isSeparator(*text))
            ++text;
        // An empty token means the text ended early, as "1 0" does when three numbers are wanted.
        if (text == start)
            return E_UNEXPECTED;
        if (FAILED(parseDoubleStrict(start, &out[i], static_cast<std::uint64_t>(text - start))) ||
            !std::isfinite(out[i]))
            return E_UNEXPECTED;
    }
    return S_OK;
}

bool sameWord(const char16_t* text, const char* word)
{
    if (!text)
        return false;
    // A text shorter than the word stops at its terminating zero, which differs from the word's
    // letter. The final check refuses a longer one, so "exactly" is not "exact".
    for (; *word; ++word, ++text)
        if (*text != static_cast<char16_t>(*word))
            return false;
    return *text == 0;
}

HRESULT readPose(IXmlPullReader* reader, RigCamera& pose)
{
    pose = RigCamera{};
    return forEachChildItem(reader, [&pose](std::uint32_t kind, const char* name, const char16_t* value) -> HRESULT {
        if (kind != ItemNameValue || !name)
            return S_OK;
        if (std::strcmp(name, "rotation") == 0 || std::strcmp(name, "position") == 0) {
            const bool rotation = name[0] == 'r';
            VM_RETURN_IF_FAILED(parseNumbers(value, rotation ? pose.rotation : pose.translation, rotation ? 9 : 3));
            // Numbers without a type count as a draft. Flags that a type has already set are kept,
            // and a type that comes later replaces these, so the order of the items does not
            // matter.
            if (pose.priorFlags == 0)
                pose.priorFlags = 0x600;
        } else if (std::strcmp(name, "type") == 0) {
            if (sameWord(value, "exact"))
                pose.priorFlags = kRigPoseExact;
            else if (sameWord(value, "draft"))
                pose.priorFlags = 0x600;
        }
        return S_OK;
    });
}

// Bounds the recursion of skipElement, so a deeply nested file ends in an error instead of
// exhausting the stack. The first skipped element has depth 1; the 65th level is refused.
constexpr std::uint32_t kMaxSkippedDepth = 64;

// Enters the element just reported and reads past its end, its children
// with it.
HRESULT skipElement(IXmlPullReader* reader, std::uint32_t depth)
{
    if (depth > kMaxSkippedDepth)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(reader->Enter());
    for (;;) {
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        VM_RETURN_IF_FAILED(reader->Next(&kind, &name, &value));
        if (kind == ItemEnd)
            break;
        if (kind == ItemStart)
            VM_RETURN_IF_FAILED(skipElement(reader, depth + 1));
    }
    return reader->Leave();
}

HRESULT readPoses(IXmlPullReader* reader, std::vector<RigCamera>& out)
{
    // Up to the "rigsetup" element at the document level; data that ends
    // first is no rig setup.
    for (;;) {
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        const HRESULT next = reader->Next(&kind, &name, &value);
        // Running out of data before the root element is reported as E_FAIL, so an empty or
        // unrelated file looks the same to callers whichever end code the reader gave.
        if (next == kReadPastEndOfData || next == HRESULT_FROM_WIN32(ERROR_HANDLE_EOF))
            return E_FAIL;
        VM_RETURN_IF_FAILED(next);
        if (kind == ItemEnd)
            return E_FAIL;
        if (kind == ItemStart && localNameIs(name, "rigsetup"))
            break;
        if (reader->IsAtEnd() && kind != ItemStart)
            return E_FAIL;
    }
    VM_RETURN_IF_FAILED(reader->Enter());
    for (;;) {
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        VM_RETURN_IF_FAILED(reader->Next(&kind, &name, &value));
        if (kind == ItemEnd)
            break;
        const bool pose = localNameIs(name, "pose");
        if (kind == ItemStart && !pose) {
            // Another element is passed over with its content.
            VM_RETURN_IF_FAILED(skipElement(reader, 1));
            continue;
        }
        // A "pose" reported as a name and value has no children to read. It is still added, with
        // default values, because leaving it out would move the later poses to the wrong camera.
        if (!pose || (kind != ItemStart && kind != ItemNameValue))
            continue;
        if (out.size() >= kMaxRigSetupPoses)
            return E_UNEXPECTED;
        RigCamera camera{};
        if (kind == ItemStart)
            VM_RETURN_IF_FAILED(readPose(reader, camera));
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // Capacity grows 4, 8, 16 and so on.
            if (out.size() == out.capacity())
                out.reserve(out.empty() ? 4 : out.size() * 2);
            out.push_back(camera);
            return S_OK;
        }));
    }
    return reader->Leave();
}

} // namespace

const char* rigPoseTypeWord(std::uint32_t flags)
{
    // Exact is tested first, so it wins when other known bits are set as well.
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
        // The braces are dropped from the GUID text. With 36 characters left, the name has 3 + 36
        // + 5 = 44.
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
        // The separator is kept, so "a/b.jpg" gives a path starting with "a/". An image name
        // without a folder gives the bare file name.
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
            // A pose that is not known is written with its type alone, which still holds its place
            // in the order.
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
    // Nothing has been written yet at this point, so a camera that cannot be read leaves the
    // stream as it was.
    VM_RETURN_IF_FAILED(built);
    return writeAllBytes(stream, text.data(), text.size());
}

// The vector is emptied first, but a failure partway leaves the poses read before it, so callers
// must check the result before using them.
HRESULT readRigSetupFile(IStream* stream, std::vector<RigCamera>& out)
{
    out.clear();
    if (!stream)
        return E_INVALIDARG;
    Holder<IXmlPullReader> reader;
    const HRESULT created = createXmlPullReader(reader.put(), stream);
    if (created == kReadPastEndOfData || created == HRESULT_FROM_WIN32(ERROR_HANDLE_EOF))
        return E_FAIL;
    VM_RETURN_IF_FAILED(created);
    return readPoses(reader.get(), out);
}

HRESULT readRigSetupFilePath(const char16_t* path, std::vector<RigCamera>& out)
{
    out.clear();
    if (!path)
        return E_INVALIDARG;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openFileStream(path, 0, stream.put()));
    return readRigSetupFile(stream.get(), out);
}

HRESULT applyRigSetupPoses(IRigDefinition* rig, const std::vector<RigCamera>& poses)
{
    if (!rig)
        return E_INVALIDARG;
    const std::uint32_t count = rig->getRigCameraCount();
    // Stops at the shorter of the two: with 4 cameras and 3 poses the last camera keeps its pose.
    // Each camera is read before it is written back, so fields other than these three survive. A
    // failure leaves the earlier cameras changed.
    for (std::uint32_t i = 0; i < count && i < poses.size(); ++i) {
        RigCamera camera{};
        VM_RETURN_IF_FAILED(rig->getRigCamera(i, &camera));
        std::memcpy(camera.rotation, poses[i].rotation, sizeof camera.rotation);
        std::memcpy(camera.translation, poses[i].translation, sizeof camera.translation);
        camera.priorFlags = poses[i].priorFlags;
        VM_RETURN_IF_FAILED(rig->setRigCamera(i, &camera));
    }
    return S_OK;
}

} // namespace vm

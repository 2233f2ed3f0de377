// zip-write, json-read, degree, delimited and folder-search: the core's
// archive writer, JSON readers, degree texts, delimited-record reader and
// folder searches driven from outside, for checks with other tools.
#include "applications/core/files/folder_search.h"
#include "applications/core/files/zip_writer.h"
#include "applications/core/json/json_reader.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/degree_text.h"
#include "applications/core/text/signed_coordinate.h"
#include "applications/core/text/text_scanner.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

bool readWholeFile(const char* path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::u16string wide(const char* utf8) { return vm::utf8ToUtf16(utf8); }

// The units of a scanner or reader text, each one byte as it was read.
std::string bytesOf(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += char(*text & 0xFF);
    return out;
}

bool parseCount(const char* text, unsigned long long limit, unsigned long long* out)
{
    char* end = nullptr;
    if (!text || !*text || text[0] == '-')
        return false;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!end || *end || v > limit)
        return false;
    *out = v;
    return true;
}

int usageError(const char* name)
{
    std::fprintf(stderr, "vmprobe %s: bad arguments; see --help\n", name);
    return 2;
}

} // namespace

int runZipWrite(int argc, char** argv)
{
    if (argc < 4)
        return usageError("zip-write");
    const char* outPath = argv[1];
    unsigned long long mode = 99;
    unsigned long long many = 0;
    std::vector<std::string> entries;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
            if (!parseCount(argv[++i], 2, &mode))
                return usageError("zip-write");
        } else if (std::strcmp(argv[i], "--many") == 0 && i + 1 < argc) {
            if (!parseCount(argv[++i], 1000000, &many))
                return usageError("zip-write");
        } else if (std::strchr(argv[i], '=') && argv[i][0] != '=') {
            entries.emplace_back(argv[i]);
        } else {
            return usageError("zip-write");
        }
    }
    if (mode > 2)
        return usageError("zip-write");
    Holder<IStream> file;
    HRESULT hr = vm::createFileStream(file.put(), wide(outPath).c_str(), 0x1001);
    Holder<vm::IFileContainer> zip;
    if (SUCCEEDED(hr))
        hr = vm::createZipWriter(zip.put(), file.get(), std::uint32_t(mode));
    for (unsigned long long k = 0; SUCCEEDED(hr) && k < many; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "e%06llu", k);
        Holder<IStream> entry;
        hr = zip->CreateFile(wide(name).c_str(), 0, entry.put());
        if (SUCCEEDED(hr))
            hr = entry->Commit(0);
    }
    for (const std::string& entryArgument : entries) {
        if (FAILED(hr))
            break;
        const std::size_t eq = entryArgument.find('=');
        std::string name = entryArgument.substr(0, eq);
        std::string path = entryArgument.substr(eq + 1);
        bool release = false;
        if (path.size() > 8 && path.compare(path.size() - 8, 8, ":release") == 0) {
            release = true;
            path.resize(path.size() - 8);
        }
        std::string data;
        if (!readWholeFile(path.c_str(), data)) {
            std::fprintf(stderr, "vmprobe zip-write: cannot read %s\n", path.c_str());
            return 2;
        }
        Holder<IStream> entry;
        hr = zip->CreateFile(wide(name.c_str()).c_str(), 0, entry.put());
        for (std::size_t at = 0; SUCCEEDED(hr) && at < data.size();) {
            const std::uint32_t step = std::uint32_t(std::min<std::size_t>(data.size() - at, 65536));
            std::uint32_t written = 0;
            hr = entry->Write(data.data() + at, step, &written);
            at += step;
        }
        if (SUCCEEDED(hr) && !release)
            hr = entry->Commit(0);
    }
    if (zip) {
        const HRESULT closed = zip->Close();
        if (SUCCEEDED(hr))
            hr = closed;
    }
    std::printf("result 0x%08X\n", unsigned(hr));
    return 0;
}

namespace {

void printJsonValue(vm::IJsonValue* root, const char* path)
{
    Holder<vm::IJsonValue> found;
    const HRESULT hr = root->Lookup(wide(path).c_str(), found.put());
    if (FAILED(hr)) {
        std::printf("%s = fail 0x%08X\n", path, unsigned(hr));
        return;
    }
    if (auto* object = vm::borrowInterface<vm::IJsonObject>(found.get())) {
        std::printf("%s = object %llu\n", path, (unsigned long long)object->GetMemberCount());
        return;
    }
    if (auto* array = vm::borrowInterface<vm::IJsonArray>(found.get())) {
        std::printf("%s = array %llu\n", path, (unsigned long long)array->GetCount());
        return;
    }
    auto* scalar = vm::borrowInterface<vm::IJsonScalar>(found.get());
    const vm::PropertyValue* v = scalar ? scalar->GetValue() : nullptr;
    if (!v) {
        std::printf("%s = fail 0x%08X\n", path, unsigned(E_UNEXPECTED));
        return;
    }
    switch (v->type) {
    case vm::PropertyValueType::Void:
        std::printf("%s = null\n", path);
        break;
    case vm::PropertyValueType::Bool:
        std::printf("%s = bool %u\n", path, v->uint32() ? 1u : 0u);
        break;
    case vm::PropertyValueType::Double:
        std::printf("%s = number %.17g\n", path, v->real());
        break;
    default: {
        std::string bytes;
        if (v->text) {
            const char16_t* units = nullptr;
            std::uint64_t count = 0;
            v->text->GetBuffer(&units, &count);
            for (std::uint64_t i = 0; i < v->text->GetLength(); ++i)
                bytes += char(units[i] & 0xFF);
        }
        std::printf("%s = text %s\n", path, jsonString(bytes).c_str());
        break;
    }
    }
}

} // namespace

int runJsonRead(int argc, char** argv)
{
    int i = 1;
    bool memory = false;
    if (i < argc && std::strcmp(argv[i], "--memory") == 0) {
        memory = true;
        ++i;
    }
    if (i >= argc)
        return usageError("json-read");
    const char* file = argv[i++];
    Holder<vm::IJsonValue> root;
    HRESULT hr = S_OK;
    if (memory) {
        std::string data;
        if (readWholeFile(file, data)) {
            vm::JsonMemoryReader reader;
            vm::initJsonMemoryReader(reader, data.data(), data.size());
            hr = vm::readJsonValue(reader, root.put());
        } else {
            hr = HRESULT_FROM_WIN32(2); // the file is not there
        }
    } else {
        Holder<IStream> stream;
        hr = vm::createFileStream(stream.put(), wide(file).c_str(), 0);
        // The reader's buffer is large; keep it off the stack.
        auto* reader = new vm::ByteReader;
        vm::initByteReader(*reader);
        vm::setJsonSkipSet(*reader);
        if (SUCCEEDED(hr))
            hr = vm::attachByteReaderStream(*reader, stream.get());
        if (SUCCEEDED(hr))
            hr = vm::readJsonValue(*reader, root.put());
        vm::releaseByteReaderStream(*reader);
        delete reader;
    }
    std::printf("read 0x%08X\n", unsigned(hr));
    if (SUCCEEDED(hr) && root) {
        for (; i < argc; ++i)
            printJsonValue(root.get(), argv[i]);
    }
    return 0;
}

int runDegree(int argc, char** argv)
{
    if (argc < 2)
        return usageError("degree");
    const char* verb = argv[1];
    if (std::strcmp(verb, "parse") == 0) {
        for (int i = 2; i < argc; ++i) {
            double degrees = 0;
            const HRESULT hr = vm::parseSignedCoordinate(wide(argv[i]).c_str(), &degrees);
            if (hr == S_OK)
                std::printf("parse %s = %.17g\n", argv[i], degrees);
            else
                std::printf("parse %s = fail 0x%08X\n", argv[i], unsigned(hr));
        }
        return 0;
    }
    const bool latitude = std::strcmp(verb, "lat") == 0;
    if (!latitude && std::strcmp(verb, "lon") != 0)
        return usageError("degree");
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const double radians = std::strtod(argv[i], &end);
        if (!end || *end)
            return usageError("degree");
        char16_t buffer[128];
        const int n = latitude ? vm::formatLatitudeDms(radians, 128, buffer)
                               : vm::formatLongitudeDms(radians, 128, buffer);
        std::printf("%s %s = %s\n", verb, argv[i], n < 0 ? "fail" : vm::utf16ToUtf8(buffer).c_str());
    }
    return 0;
}

namespace {

// "\n", "\t", "\\" and "\s" (space) in a set given on the command line.
std::string unescapeSet(const char* text)
{
    std::string out;
    for (; *text; ++text) {
        if (*text == '\\' && text[1]) {
            ++text;
            out += *text == 'n' ? '\n' : *text == 't' ? '\t' : *text == 's' ? ' ' : *text;
        } else {
            out += *text;
        }
    }
    return out;
}

struct FieldSlot {
    std::uint32_t type;
    std::int32_t column;
};

// Room for any field: the largest value is a string holder.
struct FieldValue {
    union {
        std::uint8_t byte;
        std::int32_t int32;
        std::uint32_t uint32;
        float single;
        double real;
    } number;
    vm::StringHolder text;
};

} // namespace

int runDelimited(int argc, char** argv)
{
    if (argc < 2)
        return usageError("delimited");
    const char* file = argv[1];
    std::string delimiters = ",";
    std::string skip;
    std::vector<FieldSlot> slots;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--delimiters") == 0 && i + 1 < argc) {
            delimiters = unescapeSet(argv[++i]);
        } else if (std::strcmp(argv[i], "--skip") == 0 && i + 1 < argc) {
            skip = unescapeSet(argv[++i]);
        } else if (std::strcmp(argv[i], "--field") == 0 && i + 1 < argc) {
            unsigned type = 0;
            int column = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%u:%d%c", &type, &column, &tail) != 2 || type > 8 || column < 0)
                return usageError("delimited");
            slots.push_back({type, column});
        } else {
            return usageError("delimited");
        }
    }
    if (slots.empty() || delimiters.size() > 15 || skip.size() > 15)
        return usageError("delimited");
    std::vector<FieldValue> values(slots.size());
    std::vector<vm::DelimitedField> fields;
    const auto* base = reinterpret_cast<const std::uint8_t*>(values.data());
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const bool text = slots[k].type == 7 || slots[k].type == 8;
        const auto* at = text ? reinterpret_cast<const std::uint8_t*>(&values[k].text)
                              : reinterpret_cast<const std::uint8_t*>(&values[k].number);
        fields.push_back({slots[k].type, slots[k].column, std::uint32_t(at - base)});
    }
    Holder<IStream> stream;
    HRESULT hr = vm::createFileStream(stream.put(), wide(file).c_str(), 0);
    auto* scanner = new vm::TextScanner;
    if (SUCCEEDED(hr))
        hr = scanner->initDelimited(stream.get(), skip.c_str(), delimiters.c_str());
    while (SUCCEEDED(hr)) {
        for (FieldValue& v : values) {
            v.number.real = 0;
            v.text.reset();
        }
        hr = scanner->readDelimitedRecord(std::uint32_t(fields.size()), fields.data(), values.data());
        if (FAILED(hr))
            break;
        std::string line;
        for (std::size_t k = 0; k < slots.size(); ++k) {
            if (k)
                line += " | ";
            char number[40] = "";
            const FieldValue& v = values[k];
            switch (slots[k].type) {
            case 0:
                std::snprintf(number, sizeof number, "%u", unsigned(v.number.byte));
                break;
            case 1:
                std::snprintf(number, sizeof number, "%d", v.number.int32);
                break;
            case 2:
                std::snprintf(number, sizeof number, "%u", v.number.uint32);
                break;
            case 3:
                std::snprintf(number, sizeof number, "%.17g", double(v.number.single));
                break;
            case 4:
            case 5:
                std::snprintf(number, sizeof number, "%.17g", v.number.real);
                break;
            case 6:
                break;
            default:
                line += bytesOf(vm::stringText(v.text));
                break;
            }
            line += number;
        }
        std::printf("record 0x%08X %s\n", unsigned(hr), line.c_str());
    }
    delete scanner;
    std::printf("end 0x%08X\n", unsigned(hr));
    return 0;
}

int runFolderSearch(int argc, char** argv)
{
    if (argc < 3 || argc > 4)
        return usageError("folder-search");
    const bool recursive = argc == 4 && std::strcmp(argv[3], "--recursive") == 0;
    if (argc == 4 && !recursive)
        return usageError("folder-search");
    Holder<vm::IFolderSearch> search;
    const std::u16string folder = wide(argv[1]);
    const std::u16string pattern = wide(argv[2]);
    const HRESULT hr = recursive ? vm::createRecursiveFolderSearch(search.put(), folder.c_str(), pattern.c_str())
                                 : vm::createFolderSearch(search.put(), folder.c_str(), pattern.c_str());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe folder-search: 0x%08X\n", unsigned(hr));
        return 0;
    }
    for (; !search->IsDone(); search->Next())
        std::printf("%s\n", vm::utf16ToUtf8(search->Current()->name).c_str());
    return 0;
}

} // namespace vmprobe

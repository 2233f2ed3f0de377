/*
 * Derives a report's identifier and its upload file name from the bytes of a minidump. A file is
 * loaded whole, then one pass over the stream directory finds the module, exception and extended
 * thread lists, and their entries supply the parts of the identifier. Separately, the start of the
 * dump is folded into a four-byte key, which encodes the identifier into the file name. The
 * functions share only constants, so they can be called independently.
 */
#include "applications/app/crash/crash_report_identifier.h"

#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace vm {

namespace {

// The scheme's constants, shared with the crash-report service.
constexpr char16_t kTextA[] = u"VMK7RPTA";
constexpr char16_t kTextB[] = u"OFS2MODB";
constexpr char16_t kTextC[] = u"END9CRSC";
constexpr std::uint8_t kSumMultiplier = 0x3B;
constexpr std::uint8_t kMixMultiplier = 0x95;
constexpr std::uint8_t kCarryMultiplier = 0x1D;
constexpr std::uint8_t kLastMultiplier = 0xA7;
constexpr std::uint32_t kEncodingMultiplier = 0x1B3D;
constexpr char kAlphabet[] = "VHC8crzmYTgftRWGj0sKe3J-1QlFOS6LXInUED4iqNyhpZd2bAovPB9x57uMkaw_";

constexpr std::uint32_t kSignature = 0x504D444D; // "MDMP"
// Entry sizes as stored in the dump, where module entries are packed; sizeof of an ordinary C++
// struct could include padding and would step wrongly through the list.
constexpr std::uint32_t kModuleSize = 108;
constexpr std::uint32_t kThreadExSize = 64;
// The longest module name read (bytes of UTF-16).
constexpr std::uint32_t kMaxNameBytes = 0x10000;

// A view that does not own the bytes. The readers do no checking, so a caller must first have
// `holds` confirm the range. `holds` subtracts where an addition could wrap: a huge `n` fails the
// comparison and does not come out as a small end offset. Values are assembled byte by byte as
// little-endian, so alignment and the host's byte order do not matter.
class DumpBytes {
public:
    DumpBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Whether [at, at + n) lies inside the dump.
    bool holds(std::uint64_t at, std::uint64_t n) const { return at <= size_ && n <= size_ - at; }
    std::uint32_t u32(std::uint64_t at) const
    {
        const std::uint8_t* p = data_ + at;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    std::uint64_t u64(std::uint64_t at) const { return u32(at) | std::uint64_t(u32(at + 4)) << 32; }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// `present` is set only after the range was checked, so later code may read within `size` bytes
// from `at`.
struct Stream {
    std::uint64_t at = 0;
    std::uint32_t size = 0;
    bool present = false;
};

// The module's file name: the name's part after the last separator.
bool moduleFileName(const DumpBytes& dump, std::uint32_t nameRva, std::u16string& out)
{
    if (!dump.holds(nameRva, 4))
        return false;
    // The name is a four-byte length, counted in bytes, followed by UTF-16 units; an odd length
    // cannot be whole units and is refused.
    const std::uint32_t bytes = dump.u32(nameRva);
    if (bytes > kMaxNameBytes || bytes % 2 != 0 || !dump.holds(std::uint64_t(nameRva) + 4, bytes))
        return false;
    out.clear();
    for (std::uint32_t i = 0; i < bytes; i += 2) {
        const char16_t u = dump.u16(std::uint64_t(nameRva) + 4 + i);
        // Starting over at each separator leaves the last part: "C:\a\b.exe" ends as "b.exe", and
        // a name ending in a separator comes out empty.
        if (u == u'/' || u == u'\\')
            out.clear();
        else
            out.push_back(u);
    }
    return true;
}

void appendNumber(std::u16string& out, const char* format, long long value)
{
    // A 64-bit decimal needs at most 20 characters, sign included, so 32 is enough.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<char16_t>(*p));
}

HRESULT identify(const DumpBytes& dump, const std::u16string& programName, std::u16string& out)
{
    // Only the low 16 bits of the version field are fixed by the format, so the upper half is
    // masked off.
    if (!dump.holds(0, 32) || dump.u32(0) != kSignature || (dump.u32(4) & 0xFFFF) != 0xA793)
        return E_FAIL;
    const std::uint32_t count = dump.u32(8);
    const std::uint32_t directory = dump.u32(12);
    // Directory entries are 12 bytes: type, size, offset. The count is widened before multiplying
    // so that a large one cannot wrap past the check.
    if (!dump.holds(directory, std::uint64_t(count) * 12))
        return E_FAIL;
    Stream modules, exception, threadsEx;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = std::uint64_t(directory) + 12 * i;
        const std::uint32_t type = dump.u32(entry);
        // Types 4, 6 and 8 are the module list, the exception and the extended thread list. The
        // first entry of each type counts; duplicates and other types are skipped without looking
        // at their ranges.
        Stream* stream = type == 4 ? &modules : type == 6 ? &exception : type == 8 ? &threadsEx : nullptr;
        if (!stream || stream->present)
            continue;
        stream->size = dump.u32(entry + 4);
        stream->at = dump.u32(entry + 8);
        if (!dump.holds(stream->at, stream->size))
            return E_FAIL;
        stream->present = true;
    }
    // The exception address is eight bytes at offset 24, hence the minimum of 32. The minimum of 4
    // for modules also keeps the `size - 4` below from wrapping.
    if (!modules.present || !exception.present || modules.size < 4 || exception.size < 32)
        return E_FAIL;

    const std::uint32_t moduleCount = dump.u32(modules.at);
    // A stream of 220 bytes has room for two modules: 220 - 4 = 216 = 2 * 108.
    if (std::uint64_t(moduleCount) * kModuleSize > modules.size - 4)
        return E_FAIL;
    const std::uint32_t thread = dump.u32(exception.at);
    const std::uint64_t address = dump.u64(exception.at + 24);

    bool ownModule = false;
    bool found = false;
    std::u16string name, faultingName;
    std::uint64_t offset = address;
    std::int32_t versions[6] = {0, 0, 0, 0, 0, 0};
    for (std::uint32_t i = 0; i < moduleCount; ++i) {
        const std::uint64_t m = modules.at + 4 + std::uint64_t(i) * kModuleSize;
        // Names are read for all modules, even after the faulting one is found, because the
        // program's own module may come later. One damaged name therefore rejects the dump.
        if (!moduleFileName(dump, dump.u32(m + 20), name))
            return E_FAIL;
        ownModule = ownModule || name == programName;
        const std::uint64_t base = dump.u64(m);
        const std::uint32_t size = dump.u32(m + 8);
        // The first module containing the address wins. With base 0x1000 and size 0x200, address
        // 0x11FF is inside at offset 0x1FF and 0x1200 is outside; subtracting avoids overflow in
        // base + size.
        if (found || address < base || address - base >= size)
            continue;
        found = true;
        faultingName = name;
        offset = address - base;
        // File version low and high, product version low and high, file
        // date low and high, from the version record at 24.
        const std::uint64_t record = m + 24;
        // The furthest field ends at 24 + 48 + 4 = 76, inside the 108-byte entry already checked.
        const std::uint32_t fields[6] = {12, 8, 20, 16, 48, 44};
        for (int f = 0; f < 6; ++f)
            versions[f] = static_cast<std::int32_t>(dump.u32(record + fields[f]));
    }
    if (!ownModule)
        return E_FAIL;

    std::int32_t threadValue = 0;
    if (threadsEx.present) {
        if (threadsEx.size < 4)
            return E_FAIL;
        const std::uint32_t threads = dump.u32(threadsEx.at);
        // An absent thread list is accepted, but one whose count does not fit its stream fails the
        // dump.
        if (std::uint64_t(threads) * kThreadExSize > threadsEx.size - 4)
            return E_FAIL;
        for (std::uint32_t i = 0; i < threads; ++i) {
            const std::uint64_t t = threadsEx.at + 4 + std::uint64_t(i) * kThreadExSize;
            if (dump.u32(t) == thread) {
                threadValue = static_cast<std::int32_t>(dump.u32(t + 4));
                break;
            }
        }
    }

    out = kTextA;
    out += faultingName;
    out += kTextB;
    // The cast only fits the parameter type; %llu prints the value as unsigned, so high addresses
    // get no minus sign. The version fields below are signed, and 0xFFFFFFFF prints as -1.
    appendNumber(out, "%llu", static_cast<long long>(offset));
    for (std::int32_t v : versions)
        appendNumber(out, "%lld", v);
    appendNumber(out, "%lld", threadValue);
    out += kTextC;
    return S_OK;
}

// Valid only for '0' to '9' and 'A' to 'Z', giving 0 to 35; 'A' is 10.
int base36(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

} // namespace

HRESULT crashReportIdentifier(const std::uint8_t* dump, std::size_t size, const std::u16string& programName,
                              std::u16string& out)
{
    if (!dump && size != 0)
        return E_INVALIDARG;
    out.clear();
    return answerOutOfMemory([&] {
        std::u16string text;
        // Built in a local text, so `out` stays empty when the dump is refused.
        const HRESULT hr = identify(DumpBytes(dump, size), programName, text);
        if (SUCCEEDED(hr))
            out = std::move(text);
        return hr;
    });
}

HRESULT readCrashDumpFile(const char16_t* path, std::vector<std::uint8_t>& out)
{
    if (!path)
        return E_INVALIDARG;
    out.clear();
    const std::string native = nativePath(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return hresultFromLastErrno();
    struct stat st {};
    // The open descriptor is examined, not the path, so the checks concern the very file that is
    // read. From here errors are kept in `hr` so that the descriptor is closed on the common way
    // out.
    HRESULT hr = ::fstat(fd, &st) == 0 ? S_OK : hresultFromLastErrno();
    if (SUCCEEDED(hr) && (!S_ISREG(st.st_mode) || st.st_size < 0 || std::uint64_t(st.st_size) > kMaxCrashDumpBytes))
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        hr = answerOutOfMemory([&] {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
            std::size_t got = 0;
            // A read may return less than asked, so the loop continues from `got`. Bytes added to
            // the file after fstat are not read.
            while (got < bytes.size()) {
                const ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    return E_FAIL; // shorter than it said
                got += static_cast<std::size_t>(r);
            }
            out = std::move(bytes);
            return S_OK;
        });
    }
    ::close(fd);
    return hr;
}

HRESULT crashReportIdentifierOfFile(const char16_t* path, const std::u16string& programName, std::u16string& out)
{
    out.clear();
    std::vector<std::uint8_t> bytes;
    VM_RETURN_IF_FAILED(readCrashDumpFile(path, bytes));
    // An empty file arrives as size 0, possibly with a null pointer, which is accepted as an
    // argument and then fails as too short.
    return crashReportIdentifier(bytes.data(), bytes.size(), programName, out);
}

HRESULT runningProgramFileName(std::u16string& out)
{
    return answerOutOfMemory([&] {
        std::u16string path;
        VM_RETURN_IF_FAILED(getProgramFile(path));
        const std::size_t slash = path.find_last_of(u'/');
        out = slash == std::u16string::npos ? path : path.substr(slash + 1);
        // A path ending in '/' leaves no name, which counts as failure.
        return out.empty() ? E_FAIL : S_OK;
    });
}

std::array<std::uint8_t, 4> crashReportKey(const std::uint8_t* dump, std::size_t size)
{
    const std::size_t n = dump ? (size < 1024 ? size : 1024) : 0;
    std::uint8_t sum = 0, mix = 0, carry = 0, last = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Mixing in the position makes equal bytes count differently at different places.
        const auto e = static_cast<std::uint8_t>(dump[i] ^ (i & 0xFF));
        sum = static_cast<std::uint8_t>(sum + e * kSumMultiplier);
        mix = static_cast<std::uint8_t>((mix ^ e) * kMixMultiplier);
        // This uses the `sum` just updated, so the order of these lines is part of the result. A
        // single byte 0x02 gives sum 0x76, mix 0x2A, carry 0x24 and a fourth value of 0xCA.
        carry = static_cast<std::uint8_t>((carry + (e ^ sum)) * kCarryMultiplier);
        last = e;
    }
    return {sum, mix, carry, static_cast<std::uint8_t>((last ^ carry) * kLastMultiplier)};
}

std::string crashReportFileName(const std::u16string& identifier, const std::array<std::uint8_t, 4>& key)
{
    const std::size_t n = identifier.size() < 255 ? identifier.size() : 255;
    std::string name;
    name.reserve(n + 4);
    for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(identifier[i] & 0xFF);
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // This must precede base36, which accepts nothing else; "app.exe" becomes "APPZEXE".
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            c = 'Z';
        const std::uint32_t k = key[i % 4];
        // Both operands are below 64, so their XOR stays within the 64 characters. Key value 1
        // gives 0x1B3D >> 8 = 27, and with 'A' (10) the index is 27 ^ 10 = 17. The four key values
        // repeat along the name.
        name.push_back(kAlphabet[(((k * kEncodingMultiplier) >> 8) & 63) ^ static_cast<std::uint32_t>(base36(c))]);
    }
    return name + ".dmp";
}

const char* crashReportAlphabet() { return kAlphabet; }

} // namespace vm

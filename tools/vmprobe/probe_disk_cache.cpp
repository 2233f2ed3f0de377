// `vmprobe disk-cache`: opens a disk cache in a folder, creates numbered
// entries with a few bytes each, renames and exports some of them, looks
// keys up and closes, so that the folder and its "index.ovdb" can be checked
// from outside.
#include "applications/imaging/diskcache/disk_cache.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vmprobe {

namespace {

// The limit keeps the casts of entry numbers to 32 bits lossless and the sum of the rename and
// export counts far from overflow.
constexpr std::uint64_t kMaxEntries = 1000000;
// Entries are created under the first kind, and a rename moves them to the second with their
// number unchanged. The lookup relies on this when it tries both kinds.
constexpr std::uint32_t kCreatedKind = 1;
constexpr std::uint32_t kRenamedKind = 2;

// `text` is null when the option was the last argument, and is passed on as it is.
bool parseCount(const char* text, std::uint64_t* out) { return parseDecimalCount(text, kMaxEntries, out); }

// Answers the exit code 1, so that a caller can report and return in one statement.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe disk-cache: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}

} // namespace

// The steps run in a fixed order, whatever the order of the options: create, rename, export, look
// up, close. Each prints its line when it is done, so the output before a failure shows how far
// the run came. Bad options answer 2, a failing cache 1.
int runDiskCache(int argc, char** argv)
{
    const char* folder = nullptr;
    std::uint64_t create = 0;
    std::uint64_t rename = 0;
    std::uint64_t exportCount = 0;
    std::uint64_t lookup = 0;
    bool lookupAsked = false;
    bool close = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (option == "--folder" && value) {
            folder = value;
            ++i;
        } else if (option == "--create") {
            ok = parseCount(value, &create);
            ++i;
        } else if (option == "--rename") {
            ok = parseCount(value, &rename);
            ++i;
        } else if (option == "--export") {
            ok = parseCount(value, &exportCount);
            ++i;
        } else if (option == "--lookup") {
            ok = parseCount(value, &lookup);
            // A flag of its own, so that "--lookup 0" still prints "found 0".
            lookupAsked = true;
            ++i;
        } else if (option == "--close") {
            close = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe disk-cache: bad option '%s'\n", option.c_str());
            return 2;
        }
    }
    // Renames take entries from the front and exports from the back, so this limit keeps the two
    // ranges apart. With N = 10, R = 3 and E = 4, entries 0 to 2 are renamed and 6 to 9 exported,
    // still under the kind they were created with.
    if (!folder || !*folder || rename + exportCount > create) {
        std::fprintf(stderr, "vmprobe disk-cache: --folder is required; --rename R plus --export E may not exceed --create N\n");
        return 2;
    }

    const std::u16string base = vm::utf8ToUtf16(folder);
    vm::Holder<vm::IFileDiskCache> cache;
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, base.c_str(), cache.put());
    if (FAILED(hr))
        return fail("opening the cache", hr);
    std::printf("folder %s\n", vm::utf16ToUtf8(cache->getFolder()).c_str());

    for (std::uint64_t i = 0; i < create; ++i) {
        const auto sub = static_cast<std::uint32_t>(i);
        // Declared inside the loop, so each entry's stream is released before the next entry is
        // created and before any rename.
        vm::Holder<IStream> stream;
        hr = cache->createEntryStream(kCreatedKind, nullptr, sub, stream.put());
        if (FAILED(hr))
            return fail("creating an entry", hr);
        char text[32];
        const int length = std::snprintf(text, sizeof text, "entry %u\n", sub);
        std::uint32_t written = 0;
        hr = stream->Write(text, static_cast<std::uint32_t>(length), &written);
        // A short write counts as a failure even if the call succeeded; E_FAIL then stands in for
        // a code that would read as success.
        if (FAILED(hr) || written != static_cast<std::uint32_t>(length))
            return fail("writing an entry", FAILED(hr) ? hr : E_FAIL);
    }
    std::printf("created %llu\n", static_cast<unsigned long long>(create));

    for (std::uint64_t i = 0; i < rename; ++i) {
        const auto sub = static_cast<std::uint32_t>(i);
        hr = cache->renameEntry(kCreatedKind, nullptr, sub, kRenamedKind, nullptr, sub, false);
        // Success codes other than S_OK, such as S_FALSE, also count as failures here and are
        // reported as E_FAIL.
        if (hr != S_OK)
            return fail("renaming an entry", FAILED(hr) ? hr : E_FAIL);
    }
    std::printf("renamed %llu\n", static_cast<unsigned long long>(rename));

    if (exportCount) {
        // The name is appended without adding a separator, so the folder text has to end with one.
        const std::u16string target = std::u16string(cache->getFolder()) + u"exported/";
        hr = vm::createFolders(target.c_str());
        if (FAILED(hr))
            return fail("creating the export folder", hr);
        // The subtraction cannot wrap, because the option check has made sure that exportCount
        // does not exceed create.
        for (std::uint64_t i = create - exportCount; i < create; ++i) {
            const auto sub = static_cast<std::uint32_t>(i);
            char name[32];
            std::snprintf(name, sizeof name, "entry_%u.bin", sub);
            const std::u16string path = target + vm::utf8ToUtf16(name);
            hr = cache->exportEntry(1, kCreatedKind, nullptr, sub, path.c_str());
            if (hr != S_OK)
                return fail("exporting an entry", FAILED(hr) ? hr : E_FAIL);
        }
    }
    std::printf("exported %llu\n", static_cast<unsigned long long>(exportCount));

    if (lookupAsked) {
        std::uint64_t found = 0;
        for (std::uint64_t i = 0; i < lookup; ++i) {
            const auto sub = static_cast<std::uint32_t>(i);
            // Renamed entries answer only under the second kind, so both are tried and an entry
            // counts once.
            if (cache->exists(kCreatedKind, nullptr, sub) == S_OK || cache->exists(kRenamedKind, nullptr, sub) == S_OK)
                ++found;
        }
        std::printf("found %llu\n", static_cast<unsigned long long>(found));
    }

    if (close) {
        hr = cache->close();
        if (FAILED(hr))
            return fail("closing the cache", hr);
        // The outcome of writing the index is asked for separately; "closed" is printed only if
        // both it and the close succeeded.
        hr = cache->getLastFlushResult();
        if (FAILED(hr))
            return fail("writing the index", hr);
        std::printf("closed\n");
    }
    return 0;
}

} // namespace vmprobe

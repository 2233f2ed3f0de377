// block-cache: the keyed block cache of image tiles over formula images,
// driven by a script of calls or by random reads and holds on threads.
#include "applications/texturing/tilecache/block_cache.h"
#include "applications/texturing/tilecache/pattern_tile_source.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_numbers.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vmprobe {

namespace {

// An --images list with more entries than this is refused as a whole, not cut short.
constexpr std::uint32_t kMaxProbeImages = 4096;
// The limit also keeps runStress inside int32: a start coordinate stays below 1048576 and at most
// 299 is added to it.
constexpr std::uint32_t kMaxProbeImageSide = 1u << 20;
// runScript tests a rectangle against this before it allocates the read buffer. 2^26 pixels at 4
// bytes each would be 256 MiB.
constexpr std::uint64_t kMaxProbeRectPixels = 1ull << 26;

// "W×H,W×H,..." (an x or X between the numbers is accepted too).
bool parseImageSizes(const char* text, std::vector<vm::PatternImageSize>& sizes)
{
    // The loop condition is `<=` so that an empty item after a trailing comma is still visited:
    // "4x4," yields "4x4" and then "", which has no separator and fails the list. After the last
    // item `at` becomes size() + 1, which ends the loop. On failure `sizes` may already hold the
    // entries parsed so far.
    std::string list(text);
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        std::string item = list.substr(at, comma - at);
        std::size_t sep = item.find("\xC3\x97"); // U+00D7 in UTF-8
        // The multiplication sign takes two bytes in UTF-8 and the letter one, so the length of
        // the separator has to be remembered to find where the height begins. For "640x480" the
        // separator is at 3 and the height starts at 4.
        std::size_t sepLength = 2;
        if (sep == std::string::npos) {
            sep = item.find_first_of("xX");
            sepLength = 1;
        }
        if (sep == std::string::npos)
            return false;
        const std::string w = item.substr(0, sep);
        const std::string h = item.substr(sep + sepLength);
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        if (!parseDecimalCount(w.c_str(), kMaxProbeImageSide, &width) ||
            !parseDecimalCount(h.c_str(), kMaxProbeImageSide, &height) || width == 0 || height == 0)
            return false;
        sizes.push_back({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
        if (sizes.size() > kMaxProbeImages)
            return false;
        at = comma + 1;
    }
    return !sizes.empty();
}

// Accepts a whole decimal int32 with an optional minus sign. from_chars skips no blanks and takes
// no plus sign, and the end-pointer test rejects trailing characters, so "-5" passes while "+5",
// "5x", an empty string and 2147483648 fail.
bool parseInt32(const std::string& text, std::int32_t* out)
{
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    const auto r = std::from_chars(begin, end, *out);
    return begin < end && r.ec == std::errc() && r.ptr == end;
}

// The steady clock cannot be set back, so a change of the system time during a call does not
// distort the printed duration.
double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The state shared by both modes. Members are destroyed in reverse order, so the cache holder lets
// go before the source holder. The stress threads read `sizes` and `pixelBytes` without a lock,
// which requires that neither changes once the threads run.
struct ProbeCache {
    vm::Holder<vm::ITileImageSource> source;
    vm::Holder<vm::IBlockCache> cache;
    std::vector<vm::PatternImageSize> sizes;
    std::uint32_t pixelBytes = 4;
};

// Both corners belong to the rectangle, hence the + 1: x 2..5 by y 0..1 is 4 * 2 = 8 pixels. An
// inverted rectangle counts as 0.
std::uint64_t rectPixels(const vm::PixelRect& rect)
{
    if (rect.x1 < rect.x0 || rect.y1 < rect.y0)
        return 0;
    // Widening to 64 bits before subtracting keeps extreme corners from overflowing int32. Each
    // side is at most 2^32, so the product can wrap only when both sides are that long, and it
    // then becomes 0, which runScript refuses like an empty rectangle.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(rect.x1) - rect.x0 + 1) *
           static_cast<std::uint64_t>(static_cast<std::int64_t>(rect.y1) - rect.y0 + 1);
}

// Executes one call per line in file order and prints one result line for each. Blank lines and
// lines starting with '#' are skipped but still counted, so messages give the line's position in
// the file. A malformed line stops the script with status 1; the calls before it have already
// taken effect and been printed.
int runScript(ProbeCache& probe, const char* scriptPath, const char* dumpPath)
{
    std::ifstream script(scriptPath);
    if (!script) {
        std::fprintf(stderr, "block-cache: cannot read %s\n", scriptPath);
        return 1;
    }
    std::FILE* dump = nullptr;
    if (dumpPath) {
        // Append mode keeps what the file already holds, so several runs can add to one dump. A
        // caller who wants a fresh dump must remove the file first.
        dump = std::fopen(dumpPath, "ab");
        if (!dump) {
            std::fprintf(stderr, "block-cache: cannot open %s\n", dumpPath);
            return 1;
        }
    }
    int status = 0;
    std::string line;
    std::size_t lineNumber = 0;
    while (std::getline(script, line)) {
        ++lineNumber;
        std::istringstream words(line);
        std::string name;
        if (!(words >> name) || name[0] == '#')
            continue;
        auto start = std::chrono::steady_clock::now();
        HRESULT hr = S_OK;
        if (name == "anyheld") {
            hr = probe.cache->IsAnyHeld();
        } else {
            std::int32_t values[5] = {};
            std::string word;
            int count = 0;
            // The tests run left to right, so a word is taken from the line only while a slot is
            // free, and the first word that is not an int32 ends the loop with a count below 5. A
            // sixth word is left for `extra` to find, so both too few and too many arguments are
            // refused.
            while (count < 5 && words >> word && parseInt32(word, &values[count]))
                ++count;
            std::string extra;
            if (count != 5 || (words >> extra)) {
                std::fprintf(stderr, "block-cache: line %zu: %s needs I X0 Y0 X1 Y1\n", lineNumber, name.c_str());
                status = 1;
                // Leaving by break rather than return lets the dump file be closed after the loop.
                break;
            }
            const std::int32_t image = values[0];
            const vm::PixelRect rect{values[1], values[2], values[3], values[4]};
            const bool reads = name == "read" || name == "readrel" || name == "readifres";
            std::vector<std::uint8_t> buffer;
            if (reads) {
                const std::uint64_t pixels = rectPixels(rect);
                if (pixels == 0 || pixels > kMaxProbeRectPixels) {
                    std::fprintf(stderr, "block-cache: line %zu: bad rectangle\n", lineNumber);
                    status = 1;
                    break;
                }
                // Sized for the full rectangle, including any part beyond the image, and zeroed,
                // so bytes that a call leaves unwritten appear as 0 in the dump.
                buffer.assign(pixels * probe.pixelBytes, 0);
            }
            // Restarting the clock here leaves argument parsing and the buffer allocation out of
            // the printed time.
            start = std::chrono::steady_clock::now();
            if (name == "hold")
                hr = probe.cache->Hold(1, &image, &rect);
            else if (name == "release")
                hr = probe.cache->ReleaseHolds(1, &image, &rect);
            else if (name == "read")
                hr = probe.cache->Read(image, rect, 0, buffer.data());
            else if (name == "readrel")
                hr = probe.cache->ReadAndRelease(image, rect, 0, buffer.data());
            else if (name == "resident")
                hr = probe.cache->IsResident(image, rect);
            else if (name == "readifres")
                hr = probe.cache->ReadIfResident(image, rect, 0, buffer.data());
            else {
                std::fprintf(stderr, "block-cache: line %zu: unknown call %s\n", lineNumber, name.c_str());
                status = 1;
                break;
            }
            // Success codes other than S_OK add nothing to the dump. The rectangles follow each
            // other without a header, so a reader needs the script and the printed results to tell
            // them apart.
            if (reads && hr == S_OK && dump)
                std::fwrite(buffer.data(), 1, buffer.size(), dump);
        }
        // A failing HRESULT is output like any other result: it leaves the status at 0 and the
        // script goes on, so a script can provoke refusals on purpose.
        std::printf("%s r=0x%08X ms=%.3f\n", name.c_str(), static_cast<std::uint32_t>(hr), millisecondsSince(start));
    }
    // Closing flushes the buffered bytes, so a write error may first show up here. The null test
    // is needed because fclose must not be given a null pointer.
    if (dump && std::fclose(dump) != 0)
        status = 1;
    return status;
}

// Each thread makes `reads` random calls, of which about half are reads checked against the
// pattern, a quarter are holds released at once and a quarter are asynchronous holds released in
// batches. After the join the remaining holds are returned, so the final held state reflects the
// cache with this function's holds handed back.
int runStress(ProbeCache& probe, std::uint32_t threadCount, std::uint32_t reads, std::uint64_t seed)
{
    std::atomic<std::uint64_t> readCount{0};
    std::atomic<std::uint64_t> mismatches{0};
    std::atomic<std::uint64_t> errors{0};
    // One list per thread, created before any thread starts. A thread touches just its own list
    // and the outer vector is never resized, so no lock is needed; the main thread reads the lists
    // after the join.
    std::vector<std::vector<std::pair<std::int32_t, vm::PixelRect>>> prefetched(threadCount);
    std::vector<std::thread> threads;
    const auto imageCount = static_cast<std::uint32_t>(probe.sizes.size());
    for (std::uint32_t t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // A generator per thread avoids sharing and makes each thread's sequence of calls
            // repeatable for a given seed, although the interleaving still varies. Seed 1 and
            // thread 2 give 1000005.
            std::mt19937_64 random(seed * 1000003u + t);
            std::vector<std::uint8_t> buffer;
            for (std::uint32_t n = 0; n < reads; ++n) {
                const auto image = static_cast<std::int32_t>(random() % imageCount);
                const vm::PatternImageSize size = probe.sizes[static_cast<std::size_t>(image)];
                const auto x0 = static_cast<std::int32_t>(random() % size.width);
                const auto y0 = static_cast<std::int32_t>(random() % size.height);
                // Braces evaluate their elements left to right, which fixes the order of the two
                // draws. The start lies inside the image but the end may pass its right or bottom
                // edge, so rectangles of 1 to 300 pixels a side also exercise the borders.
                const vm::PixelRect rect{x0, y0, x0 + static_cast<std::int32_t>(random() % 300),
                                         y0 + static_cast<std::int32_t>(random() % 300)};
                const std::uint32_t kind = static_cast<std::uint32_t>(random() % 4);
                HRESULT hr = S_OK;
                if (kind == 1) {
                    hr = probe.cache->Hold(1, &image, &rect);
                    // The release is attempted whatever Hold returned and its failure is counted
                    // separately; Hold's own result goes to the common check at the end of the
                    // iteration.
                    const HRESULT released = probe.cache->ReleaseHolds(1, &image, &rect);
                    if (FAILED(released))
                        ++errors;
                } else if (kind == 2) {
                    hr = probe.cache->HoldAsync(1, &image, &rect);
                    prefetched[t].push_back({image, rect});
                    // Prefetched holds pin their blocks; hand them back now
                    // and then so that the budget keeps serving reads.
                    if (prefetched[t].size() >= 4) {
                        if (FAILED(vm::waitForBlockCachePrefetches(probe.cache.get())))
                            ++errors;
                        for (const auto& [heldImage, heldRect] : prefetched[t])
                            if (FAILED(probe.cache->ReleaseHolds(1, &heldImage, &heldRect)))
                                ++errors;
                        prefetched[t].clear();
                    }
                } else {
                    const auto w = static_cast<std::uint32_t>(rect.x1 - rect.x0 + 1);
                    const auto h = static_cast<std::uint32_t>(rect.y1 - rect.y0 + 1);
                    // Refilling with zeros removes the bytes of the previous read, so they cannot
                    // be mistaken for the result of this one.
                    buffer.assign(static_cast<std::size_t>(w) * h * probe.pixelBytes, 0);
                    hr = probe.cache->Read(image, rect, 0, buffer.data());
                    ++readCount;
                    if (hr == S_OK) {
                        // The comparison stops at the image edge. With a width of 1000 and x
                        // 900..1100, xEnd is 1000 and 100 columns are compared, while the rows in
                        // the buffer stay 201 pixels apart.
                        const std::uint32_t xEnd = std::min<std::uint32_t>(size.width, rect.x1 + 1u);
                        const std::uint32_t yEnd = std::min<std::uint32_t>(size.height, rect.y1 + 1u);
                        bool bad = false;
                        for (std::uint32_t y = static_cast<std::uint32_t>(rect.y0); y < yEnd && !bad; ++y)
                            for (std::uint32_t x = static_cast<std::uint32_t>(rect.x0); x < xEnd && !bad; ++x) {
                                const std::uint8_t* pixel = buffer.data() +
                                                            (static_cast<std::size_t>(x - rect.x0) +
                                                             static_cast<std::size_t>(y - rect.y0) * w) *
                                                                probe.pixelBytes;
                                for (std::uint32_t k = 0; k < probe.pixelBytes; ++k)
                                    if (pixel[k] != vm::patternPixelByte(static_cast<std::uint32_t>(image), x, y, k))
                                        bad = true;
                            }
                        // The first bad pixel ends both loops, so the counter gives the number of
                        // wrong reads, not of wrong pixels or bytes.
                        if (bad)
                            ++mismatches;
                    }
                }
                // A full cache is an expected outcome here, since holds of several threads compete
                // for one budget, so it is not counted as an error.
                if (FAILED(hr) && hr != vm::kBlockCacheFull)
                    ++errors;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each thread can leave up to three asynchronous holds, because its list is emptied on
    // reaching four. They are waited for first and then released.
    if (FAILED(vm::waitForBlockCachePrefetches(probe.cache.get())))
        ++errors;
    for (const auto& list : prefetched)
        for (const auto& [image, rect] : list)
            if (FAILED(probe.cache->ReleaseHolds(1, &image, &rect)))
                ++errors;
    const HRESULT held = probe.cache->IsAnyHeld();
    // The outcome is in this line: the return value is 0 whatever the counters say, so a caller
    // has to read them. `reads` counts attempted reads, including those the cache refused.
    std::printf("reads %" PRIu64 " mismatches %" PRIu64 " errors %" PRIu64 " anyheld %d\n", readCount.load(),
                mismatches.load(), errors.load(), static_cast<int>(held));
    return 0;
}

} // namespace

int runBlockCache(int argc, char** argv)
{
    ProbeCache probe;
    std::uint64_t format = 0;
    std::uint64_t budget = 0;
    bool haveImages = false;
    bool haveFormat = false;
    bool haveBudget = false;
    const char* scriptPath = nullptr;
    const char* dumpPath = nullptr;
    bool stress = false;
    std::uint64_t threads = 0;
    std::uint64_t reads = 0;
    std::uint64_t seed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option at the end of the line without its value matches no branch and ends up in the
        // last one, which reports it as incomplete.
        const bool hasValue = i + 1 < argc;
        if (option == "--images" && hasValue) {
            haveImages = parseImageSizes(argv[++i], probe.sizes);
            if (!haveImages) {
                std::fprintf(stderr, "block-cache: bad --images\n");
                return 2;
            }
        } else if (option == "--format" && hasValue) {
            // An unreadable number just leaves the flag false, and the usage check after the loop
            // then refuses the run. The upper limit makes the later cast to 32 bits lossless.
            haveFormat = parseDecimalCount(argv[++i], 0xFFFFFFFFu, &format);
        } else if (option == "--budget" && hasValue) {
            haveBudget = parseDecimalCount(argv[++i], UINT64_MAX, &budget);
        } else if (option == "--script" && hasValue) {
            scriptPath = argv[++i];
        } else if (option == "--dump" && hasValue) {
            dumpPath = argv[++i];
        } else if (option == "--stress" && i + 3 < argc) {
            // The limits let the thread and read counts fit in 32 bits. Zero reads are accepted,
            // zero threads are not.
            stress = parseDecimalCount(argv[i + 1], 256, &threads) &&
                     parseDecimalCount(argv[i + 2], 1u << 24, &reads) &&
                     parseDecimalCount(argv[i + 3], UINT64_MAX, &seed) && threads > 0;
            if (!stress) {
                std::fprintf(stderr, "block-cache: bad --stress\n");
                return 2;
            }
            i += 3;
        } else {
            std::fprintf(stderr, "block-cache: unknown or incomplete option %s\n", option.c_str());
            return 2;
        }
    }
    // Exactly one of the two modes must be chosen. With neither, the last test is true == true,
    // and with both it is false == false, so each is refused; a script alone gives false == true
    // and passes.
    if (!haveImages || !haveFormat || !haveBudget || (scriptPath == nullptr) == !stress) {
        std::fprintf(stderr, "usage: vmprobe block-cache --images WxH,... --format F --budget BYTES "
                             "(--script FILE | --stress THREADS READS SEED) [--dump FILE]\n");
        return 2;
    }
    const auto pixelFormat = static_cast<std::uint32_t>(format);
    probe.pixelBytes = vm::blockCachePixelBytes(pixelFormat);
    // The fallback of 4 applies to the source alone. `probe.pixelBytes` stays 0 and the cache
    // still receives the format as given, so a refusal by createBlockCache is what gets printed.
    HRESULT hr = vm::createPatternTileSource(probe.source.put(), probe.sizes.data(),
                                             static_cast<std::uint32_t>(probe.sizes.size()),
                                             probe.pixelBytes ? probe.pixelBytes : 4, nullptr);
    if (SUCCEEDED(hr))
        hr = vm::createBlockCache(probe.cache.put(), pixelFormat, probe.source.get(), nullptr, budget, 4);
    if (FAILED(hr)) {
        std::printf("create r=0x%08X\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    if (stress)
        return runStress(probe, static_cast<std::uint32_t>(threads), static_cast<std::uint32_t>(reads), seed);
    return runScript(probe, scriptPath, dumpPath);
}

} // namespace vmprobe

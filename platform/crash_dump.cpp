/*
 * Catches fatal signals and writes a minidump of the crashing thread. installCrashHandler stores
 * the messages, describes the system and hooks the signals; setCrashDumpTarget publishes where
 * dumps go, and without a target none is written. On a signal onFatalSignal lets one thread in,
 * handleCrash opens the file, writeMinidump plans the layout and streams it through DumpWriter,
 * and the process exits with 3. The handler uses static buffers and its own text formatting,
 * because the heap may be damaged or locked at that moment.
 */
#include "platform/crash_dump.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace vm {

namespace {

// ---------------------------------------------------------------------------
// State prepared before any crash.

struct TargetSlot {
    // The texts are copied in, so the handler does not depend on the caller's strings being alive.
    char folder[kCrashFolderCapacity];
    char prefix[kCrashAffixCapacity];
    char suffix[kCrashAffixCapacity];
    CrashNameTime time;
    bool announce;
};

// Two slots, so that a new target is written beside the one in use and
// switched to in one store.
TargetSlot gTargets[2];
// Index of the slot the handler reads, -1 until a target is set. It is stored only after the slot
// has been filled.
std::atomic<int> gActiveTarget{-1};
// Orders the callers of setCrashDumpTarget among themselves. The handler does not take it: if the
// crashed thread held it, the handler would wait for ever.
std::mutex gTargetMutex;

char gSaved[kCrashMessageCapacity];
char gNotCreated[kCrashMessageCapacity];
char gNotWritten[kCrashMessageCapacity];

// Set as the last step of installCrashHandler; while it is false, ThreadSignalStack sets up
// nothing.
std::atomic<bool> gInstalled{false};
// The thread inside the handler (its kernel id), 0 while none is.
std::atomic<long> gHandlingThread{0};

// The system's description, taken at installation (uname is not on the
// list of async-signal-safe calls).
char16_t gSystemText[256];
// Units without the terminating zero; 0 while there is no description.
std::uint32_t gSystemTextUnits = 0;
std::uint32_t gSystemVersion[3] = {0, 0, 0};
std::uint8_t gProcessors = 1;

constexpr std::size_t kMainSignalStack = std::size_t{64} << 10;
// The alternate stack of the thread that calls installCrashHandler. Other threads get theirs from
// ThreadSignalStack.
alignas(16) unsigned char gMainSignalStack[kMainSignalStack];

// The handler's buffers.
constexpr std::size_t kMapsCapacity = std::size_t{1} << 20;
// Static because a megabyte would not fit on the handler's signal stack of 64 KiB.
char gMaps[kMapsCapacity];
// One mapping of the process, from start up to but not including end.
struct MapLine {
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t path; // offset in gMaps, 0 for a line without a file
    std::uint32_t length; // bytes of the path
};
constexpr std::size_t kMaxMapLines = 16384;
MapLine gLines[kMaxMapLines];
char gPath[kCrashFolderCapacity + 2 * kCrashAffixCapacity + 32];
char gMessage[kCrashMessageCapacity + sizeof gPath + 32];
constexpr std::size_t kOutCapacity = std::size_t{64} << 10;
unsigned char gOut[kOutCapacity];
constexpr std::size_t kContextSize = 1232; // the AMD64 context record
unsigned char gContext[kContextSize];
unsigned char gZeros[4096];

// The most stack the dump keeps, counted from the stack pointer upwards.
constexpr std::uint64_t kMaxStackBytes = std::uint64_t{64} << 10;

// Copies the text with its zero or not at all; null and texts of capacity bytes or more give
// false.
bool copyText(char* out, std::size_t capacity, const char* text)
{
    if (!text)
        return false;
    const std::size_t n = std::strlen(text);
    if (n >= capacity)
        return false;
    std::memcpy(out, text, n + 1);
    return true;
}

long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// ---------------------------------------------------------------------------
// Text by hand.

// Appends `text` to out[*at]; false when it does not fit (one byte is kept
// for the terminating zero).
bool append(char* out, std::size_t capacity, std::size_t* at, const char* text, std::size_t n)
{
    // Needs *at below capacity, which each success preserves, so the subtraction cannot wrap. With
    // capacity 8 and *at 3, four bytes fit and five do not. What does not fit is left out whole.
    if (n >= capacity - *at)
        return false;
    std::memcpy(out + *at, text, n);
    *at += n;
    out[*at] = '\0';
    return true;
}

bool appendText(char* out, std::size_t capacity, std::size_t* at, const char* text)
{
    return append(out, capacity, at, text, std::strlen(text));
}

// Decimal, at least `width` digits.
bool appendNumber(char* out, std::size_t capacity, std::size_t* at, long long value, int width = 1)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negated as unsigned, since the smallest long long has no positive counterpart.
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value)
                                    : static_cast<unsigned long long>(value);
    do {
        // Filled from the back, as the lowest digit comes first: 307 stores 7, 0 and 3, and the
        // text then starts n bytes before the end.
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 20);
    // 5 with a width of 2 becomes 05. The sign is added afterwards and does not count towards the
    // width.
    while (n < width && n < 20)
        digits[sizeof digits - 1 - n++] = '0';
    if (negative)
        digits[sizeof digits - 1 - n++] = '-';
    return append(out, capacity, at, digits + sizeof digits - n, static_cast<std::size_t>(n));
}

// The message template with "%s" and "%d" filled.
std::size_t expandMessage(const char* pattern, const char* path, int error)
{
    // Builds the text in gMessage and returns its length in bytes. The first piece that does not
    // fit ends the message.
    std::size_t at = 0;
    gMessage[0] = '\0';
    for (const char* p = pattern; *p; ++p) {
        bool ok = true;
        if (p[0] == '%' && p[1] == 's') {
            ok = appendText(gMessage, sizeof gMessage, &at, path);
            // Steps onto the letter, which the loop's own increment then passes. Any other percent
            // sign is copied as it stands.
            ++p;
        } else if (p[0] == '%' && p[1] == 'd') {
            ok = appendNumber(gMessage, sizeof gMessage, &at, error);
            ++p;
        } else {
            ok = append(gMessage, sizeof gMessage, &at, p, 1);
        }
        if (!ok)
            break;
    }
    (void)append(gMessage, sizeof gMessage, &at, "\n", 1);
    return at;
}

void writeAll(int fd, const char* text, std::size_t n)
{
    // write may take only part of the bytes, so the rest is offered again. An error other than
    // EINTR ends the output unreported.
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

// ---------------------------------------------------------------------------
// The dump's output: a buffered writer that remembers the first error.

class DumpWriter {
public:
    // The writer does not own fd: its creator must call flush at the end and close the file
    // itself.
    explicit DumpWriter(int fd) : fd_(fd) {}

    // The position of the next byte, buffered or already written. padTo measures the planned
    // offsets against it.
    std::uint32_t offset() const { return written_ + static_cast<std::uint32_t>(used_); }
    int error() const { return error_; }

    void bytes(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        while (n > 0) {
            if (used_ == kOutCapacity)
                flush();
            std::size_t take = kOutCapacity - used_;
            if (take > n)
                take = n;
            std::memcpy(gOut + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
        }
    }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    // The integers are taken apart by hand, low byte first, so their layout does not depend on the
    // machine's byte order.
    void u16(std::uint16_t v)
    {
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        bytes(b, 2);
    }
    void u32(std::uint32_t v)
    {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        bytes(b, 4);
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void zeros(std::size_t n)
    {
        while (n > 0) {
            const std::size_t take = n < sizeof gZeros ? n : sizeof gZeros;
            bytes(gZeros, take);
            n -= take;
        }
    }
    void padTo(std::uint32_t at)
    {
        if (offset() < at)
            zeros(at - offset());
    }
    // Process memory, written by the kernel from where it lies; what cannot
    // be read (EFAULT) becomes zeros. The system call is made directly: a
    // sanitizer's wrapper of write would take the stack's guard zones for
    // an overflow.
    void memory(const void* start, std::size_t n)
    {
        // The buffered bytes must go out first, because the call below bypasses the buffer.
        flush();
        const char* p = static_cast<const char*>(start);
        while (n > 0 && error_ == 0) {
            const ssize_t w = static_cast<ssize_t>(::syscall(SYS_write, fd_, p, n));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EFAULT) {
                // Skips one block at most and tries again behind it: 10000 unreadable bytes become
                // 4096, 4096 and 1808 zeros. Each byte of memory thus keeps its place in the dump.
                const std::size_t take = n < 4096 ? n : 4096;
                zeros(take);
                // Sent now, so that the zeros stand before whatever the next direct write adds.
                flush();
                p += take;
                n -= take;
                continue;
            }
            if (w <= 0) {
                // A write that returns 0 sets no errno, so it is recorded as EIO.
                error_ = w < 0 ? errno : EIO;
                return;
            }
            written_ += static_cast<std::uint32_t>(w);
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    void flush()
    {
        std::size_t at = 0;
        // After the first error nothing more is written, and error_ keeps that first cause.
        while (at < used_ && error_ == 0) {
            const ssize_t w = ::write(fd_, gOut + at, used_ - at);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error_ = w < 0 ? errno : EIO;
                break;
            }
            at += static_cast<std::size_t>(w);
        }
        // The buffer is emptied even after an error; bytes() would otherwise find no room and loop
        // without end. Counting the bytes keeps offset() in step with the planned layout.
        written_ += static_cast<std::uint32_t>(used_);
        used_ = 0;
    }

private:
    int fd_;
    std::size_t used_ = 0;
    std::uint32_t written_ = 0;
    int error_ = 0;
};

// ---------------------------------------------------------------------------
// /proc/self/maps.

std::size_t readMaps()
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    // With no listing the dump is still written, but without modules and without stack memory.
    if (fd < 0)
        return 0;
    std::size_t size = 0;
    // The listing arrives in pieces, so it is read until the end. One byte stays free for the
    // terminating zero.
    while (size < kMapsCapacity - 1) {
        const ssize_t r = ::read(fd, gMaps + size, kMapsCapacity - 1 - size);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        size += static_cast<std::size_t>(r);
    }
    ::close(fd);
    // A cut listing keeps its whole lines only.
    if (size == kMapsCapacity - 1)
        while (size > 0 && gMaps[size - 1] != '\n')
            --size;
    gMaps[size] = '\0';
    return size;
}

// Reads lower-case digits and leaves p behind the last one; false when there was none. For 1f the
// result is 1 << 4 | 15 = 31.
bool hexNumber(const char*& p, const char* end, std::uint64_t& out)
{
    out = 0;
    const char* start = p;
    for (; p < end; ++p) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else
            break;
        out = out << 4 | static_cast<std::uint64_t>(d);
    }
    return p > start;
}

// The lines: "start-end perms offset dev inode   path".
std::size_t parseMaps(std::size_t size)
{
    std::size_t count = 0;
    const char* p = gMaps;
    const char* const end = gMaps + size;
    while (p < end && count < kMaxMapLines) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        MapLine line{0, 0, 0, 0};
        const char* q = p;
        // ++q steps over the dash before the second number is read. A line that does not start
        // with a range is dropped without taking a place in gLines.
        if (hexNumber(q, lineEnd, line.start) && q < lineEnd && *q == '-' && hexNumber(++q, lineEnd, line.end)) {
            // Five fields, then the path when there is one.
            for (int field = 0; field < 4 && q < lineEnd; ++field) {
                // Each round passes the blanks and then one field: permissions, offset, device and
                // inode.
                while (q < lineEnd && *q == ' ')
                    ++q;
                while (q < lineEnd && *q != ' ')
                    ++q;
            }
            while (q < lineEnd && *q == ' ')
                ++q;
            // Only absolute paths count as files, so entries such as [stack] do not become
            // modules. Their ranges are kept all the same, since the search for the stack needs
            // them.
            if (q < lineEnd && *q == '/') {
                line.path = static_cast<std::uint32_t>(q - gMaps);
                line.length = static_cast<std::uint32_t>(lineEnd - q);
            }
            gLines[count++] = line;
        }
        p = lineEnd + 1;
    }
    return count;
}

bool samePath(const MapLine& a, const MapLine& b)
{
    // The paths lie inside gMaps without a zero behind them, hence the comparison by length and
    // bytes.
    return a.length == b.length && std::memcmp(gMaps + a.path, gMaps + b.path, a.length) == 0;
}

// Whether line i is the first of its file.
bool firstOfFile(std::size_t i)
{
    // A file is usually mapped in several pieces. Taking only its first line gives one module per
    // file, and lines without a file are left out.
    if (gLines[i].length == 0)
        return false;
    for (std::size_t j = 0; j < i; ++j)
        if (samePath(gLines[j], gLines[i]))
            return false;
    return true;
}

// The file's range over all its lines from i on.
void fileRange(std::size_t i, std::size_t count, std::uint64_t& low, std::uint64_t& high)
{
    // i must be the file's first line, as earlier ones are not looked at. Pieces at 0x1000-0x3000
    // and 0x5000-0x6000 give 0x1000 to 0x6000, with the gap included.
    low = gLines[i].start;
    high = gLines[i].end;
    for (std::size_t j = i + 1; j < count; ++j) {
        if (!samePath(gLines[j], gLines[i]))
            continue;
        if (gLines[j].start < low)
            low = gLines[j].start;
        if (gLines[j].end > high)
            high = gLines[j].end;
    }
}

// UTF-8 to UTF-16 one unit at a time: malformed bytes become U+FFFD.
template <typename Sink>
std::uint32_t utf16Units(const char* text, std::size_t n, Sink sink)
{
    // Calls sink once per unit and returns how many there were. An empty sink serves to measure a
    // name before it is written; both passes must agree, since the offsets in the dump rest on the
    // count.
    std::uint32_t units = 0;
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            const std::size_t need = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
            if (need != 0 && i + need <= n) {
                std::uint32_t v = need == 4 ? b & 0x07u : need == 3 ? b & 0x0Fu : b & 0x1Fu;
                bool ok = true;
                for (std::size_t k = 1; k < need && ok; ++k) {
                    const auto c = static_cast<unsigned char>(text[i + k]);
                    ok = (c & 0xC0) == 0x80;
                    v = v << 6 | (c & 0x3Fu);
                }
                // Rejects overlong forms: E0 80 80 decodes to 0, but three bytes must stand for at
                // least 0x800.
                const std::uint32_t least = need == 4 ? 0x10000 : need == 3 ? 0x800 : 0x80;
                if (ok && v >= least && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        // A rejected sequence advances by a single byte, so decoding resumes at the very next one.
        i += len;
        if (cp >= 0x10000) {
            // A surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give 0xD83D
            // and whose lower ten bits 0x200 give 0xDE00.
            sink(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            sink(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            units += 2;
        } else {
            sink(static_cast<char16_t>(cp));
            ++units;
        }
    }
    return units;
}

// A MINIDUMP_STRING: byte length, the units, a terminating zero unit;
// padded to 4 bytes.
std::uint32_t stringRecordSize(std::uint32_t units) { return (4 + 2 * units + 2 + 3) & ~3u; }

// ---------------------------------------------------------------------------
// The thread's context as the AMD64 context record.

void put16(unsigned char* at, std::uint16_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// What the other parts of the dump need from the context. The values stay zero and false when
// there is no context or the processor is not AMD64.
struct Registers {
    std::uint64_t ip = 0;
    std::uint64_t sp = 0;
    bool write = false;
};

Registers fillContext(const ucontext_t* uc)
{
    // Fields not set below must read as zero.
    std::memset(gContext, 0, sizeof gContext);
    Registers r;
#if defined(__x86_64__)
    if (!uc)
        return r;
    const greg_t* g = uc->uc_mcontext.gregs;
    constexpr std::uint32_t kAmd64 = 0x00100000, kControl = 0x1, kInteger = 0x2, kFloatingPoint = 0x8;
    std::uint32_t flags = kAmd64 | kControl | kInteger;
    // The kernel packs several segment registers into this slot; CS is the lowest 16 bits.
    put16(gContext + 0x38, static_cast<std::uint16_t>(g[REG_CSGSFS] & 0xFFFF)); // SegCs
    put32(gContext + 0x44, static_cast<std::uint32_t>(g[REG_EFL]));
    // The record has its own register order, which differs from that of gregs. RSP, at index 4,
    // lands at 0x78 + 32 = 0x98, and R15 at 0xF0, right before RIP.
    const int order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                           REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
    for (int i = 0; i < 16; ++i)
        put64(gContext + 0x78 + 8 * i, static_cast<std::uint64_t>(g[order[i]]));
    put64(gContext + 0xF8, static_cast<std::uint64_t>(g[REG_RIP]));
    // fpregs may be null. The flag then stays off, so that readers do not take the zeros for real
    // floating-point state.
    if (uc->uc_mcontext.fpregs) {
        // The FXSAVE image is the record's floating-point save area.
        std::memcpy(gContext + 0x100, uc->uc_mcontext.fpregs, 512);
        put32(gContext + 0x34, uc->uc_mcontext.fpregs->mxcsr);
        flags |= kFloatingPoint;
    }
    put32(gContext + 0x30, flags);
    r.ip = static_cast<std::uint64_t>(g[REG_RIP]);
    r.sp = static_cast<std::uint64_t>(g[REG_RSP]);
    // Bit 1 of the processor's page-fault code is set when the access was a write.
    r.write = (g[REG_ERR] & 2) != 0;
#else
    (void)uc;
#endif
    return r;
}

constexpr std::uint16_t kArchitecture =
#if defined(__x86_64__)
    9; // AMD64
#elif defined(__aarch64__)
    12; // ARM64
#else
    0xFFFF;
#endif

// ---------------------------------------------------------------------------
// The handler.

void handleCrash(int signalNumber, siginfo_t* info, ucontext_t* context)
{
    // Read once, so that the whole dump uses one slot.
    const int active = gActiveTarget.load();
    if (active < 0)
        return;
    const TargetSlot& slot = gTargets[active];
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const CrashTime time = crashTimeFromUnixSeconds(now.tv_sec);
    const CrashDumpTarget target{slot.folder, slot.prefix, slot.time, slot.suffix, slot.announce};
    if (!formatCrashDumpPath(gPath, sizeof gPath, target, time))
        return;
    // O_EXCL makes an existing name fail, so an earlier dump is not overwritten. Mode 0600 limits
    // the file to its owner, as it holds stack memory.
    const int fd = ::open(gPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Taken at once, before a later call can change errno.
        const int error = errno;
        // gMessage is a fixed array, so it does not matter whether its address or expandMessage is
        // evaluated first.
        if (slot.announce)
            writeAll(2, gMessage, expandMessage(gNotCreated, gPath, error));
        return;
    }
    const int error = writeMinidump(fd, signalNumber, info, context);
    ::close(fd);
    if (slot.announce)
        writeAll(2, gMessage, expandMessage(error == 0 ? gSaved : gNotWritten, gPath, error));
}

extern "C" void onFatalSignal(int signalNumber, siginfo_t* info, void* context)
{
    const long self = threadId();
    long expected = 0;
    // The first thread claims the handler. When the exchange fails, expected holds the id of the
    // thread that is inside, which tells the two cases below apart.
    if (!gHandlingThread.compare_exchange_strong(expected, self)) {
        // A fault inside the handler ends the process at once; another
        // thread's fault waits for the first one to end it.
        if (expected == self)
            ::_exit(3);
        // pause returns after a caught signal, hence the loop.
        for (;;)
            ::pause();
    }
    // The exit that follows skips destructors and exit handlers, which could fail or hang in a
    // crashed process.
    handleCrash(signalNumber, info, static_cast<ucontext_t*>(context));
    ::_exit(3);
}

// Turns an uncaught exception into SIGABRT, which is among the hooked signals and so leads to a
// dump as well.
[[noreturn]] void onTerminate() { std::abort(); }

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Takes 64 KiB or four times the system's minimum, whichever is larger, rounded up to whole pages.
// A minimum of 20000 gives 80000 and, with pages of 4096, 81920.
std::size_t signalStackSize()
{
    std::size_t size = kMainSignalStack;
    const long least = ::sysconf(_SC_MINSIGSTKSZ);
    if (least > 0 && static_cast<std::size_t>(least) * 4 > size)
        size = static_cast<std::size_t>(least) * 4;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0)
        size = (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
               static_cast<std::size_t>(page);
    return size;
}

void describeSystem()
{
    utsname names{};
    // On failure the defaults stand: no text, version 0.0.0 and one processor.
    if (::uname(&names) != 0)
        return;
    char text[sizeof gSystemText / sizeof gSystemText[0]];
    std::size_t at = 0;
    text[0] = '\0';
    // The parts are added until one does not fit, and that one is left out whole.
    const char* const parts[] = {names.sysname, " ", names.release, " ", names.version, " ", names.machine};
    for (const char* part : parts)
        if (!appendText(text, sizeof text, &at, part))
            break;
    std::uint32_t units = 0;
    (void)utf16Units(text, at, [&](char16_t u) {
        if (units < sizeof gSystemText / sizeof gSystemText[0] - 1)
            gSystemText[units++] = u;
    });
    gSystemTextUnits = units;
    // "6.1.0-13-amd64": major, minor, build.
    const char* p = names.release;
    // Reads a number, then skips to the next digit. The 13 in the example is not reached, and a
    // release with fewer than three numbers leaves the others at 0.
    for (int i = 0; i < 3 && *p; ++i) {
        std::uint32_t v = 0;
        while (*p >= '0' && *p <= '9')
            v = v * 10 + static_cast<std::uint32_t>(*p++ - '0');
        gSystemVersion[i] = v;
        while (*p && (*p < '0' || *p > '9'))
            ++p;
    }
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // The record has a single byte for the count, so it is held between 1 and 255.
    gProcessors = processors <= 0 ? 1 : processors > 255 ? 255 : static_cast<std::uint8_t>(processors);
}

} // namespace

// Gives UTC by plain arithmetic, since handleCrash needs it and the library's calendar functions
// are not async-signal-safe.
CrashTime crashTimeFromUnixSeconds(std::int64_t seconds)
{
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division rounds towards zero, so times before 1970 need a correction: -1 gives day 0 and
    // rest -1, which become day -1 and 86399, that is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CrashTime t;
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    // Days to the civil date (eras of 400 years from 0000-03-01).
    const std::int64_t z = days + 719468;
    // Subtracting 146096 first makes the division round down for negative z.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. For 1970-01-01 doe is 135080, and (135080 -
    // 92 + 3 - 0) / 365 gives year 369 of era 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and any five from there span 153 days in this formula. Day 306
    // gives mp = 1532 / 153 = 10, which is January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next civil one: 369 +
    // 1600 + 1 = 1970.
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
}

// Also runs inside the handler, so it allocates nothing. A missing part or one that does not fit
// gives false and an empty text, not a shortened path.
bool formatCrashDumpPath(char* out, std::size_t capacity, const CrashDumpTarget& target, const CrashTime& t)
{
    if (!out || capacity == 0)
        return false;
    std::size_t at = 0;
    out[0] = '\0';
    bool ok = target.folder && target.prefix && target.suffix && appendText(out, capacity, &at, target.folder) &&
              appendText(out, capacity, &at, target.prefix);
    if (ok && target.time == CrashNameTime::DayAndSecond) {
        // 2024-03-05 01:02:03 gives 24 * 365 + 3 * 31 + 5 = 8858 and 3600 + 120 + 3 = 3723, so the
        // name contains 8858_3723.
        ok = appendNumber(out, capacity, &at, (t.year - 2000) * 365 + t.month * 31 + t.day) &&
             append(out, capacity, &at, "_", 1) &&
             appendNumber(out, capacity, &at, t.hour * 3600 + t.minute * 60 + t.second);
    } else if (ok) {
        // Fixed widths make the names sort by time; the same moment gives 20240305-010203.
        ok = appendNumber(out, capacity, &at, t.year, 4) && appendNumber(out, capacity, &at, t.month, 2) &&
             appendNumber(out, capacity, &at, t.day, 2) && append(out, capacity, &at, "-", 1) &&
             appendNumber(out, capacity, &at, t.hour, 2) && appendNumber(out, capacity, &at, t.minute, 2) &&
             appendNumber(out, capacity, &at, t.second, 2);
    }
    ok = ok && appendText(out, capacity, &at, target.suffix);
    if (!ok)
        out[0] = '\0';
    return ok;
}

namespace {

// The SystemInfo stream and its text, which stands right behind it.
void writeSystemInfo(DumpWriter& out, std::uint32_t systemText)
{
    // The fields up to the text must add up to kSystemInfoSize: 8 + 12 + 8 + 4 + 24 = 56.
    out.u16(kArchitecture);
    out.u16(0); // level
    out.u16(0); // revision
    out.u8(gProcessors);
    out.u8(1); // a workstation
    out.u32(gSystemVersion[0]);
    out.u32(gSystemVersion[1]);
    out.u32(gSystemVersion[2]);
    out.u32(0x8201); // the platform id dump readers take for Linux
    out.u32(systemText);
    out.u16(0); // suite mask
    out.u16(0);
    out.zeros(24); // processor details
    // The length is in bytes and leaves out the terminating zero: 10 units give 20.
    out.u32(2 * gSystemTextUnits);
    out.bytes(gSystemText, 2 * gSystemTextUnits);
    out.u16(0);
}

// The Exception stream: the signal, where it struck and, for a memory
// fault, whether it wrote and the address; the context is the thread's.
void writeException(DumpWriter& out, long thread, int signalNumber, const siginfo_t* info, const Registers& regs,
                    std::uint32_t contextAt)
{
    const bool memoryFault = signalNumber == SIGSEGV || signalNumber == SIGBUS;
    // The stream must fill kExceptionSize exactly: 8 for the thread, 32 for the record's head, 120
    // for its parameters and 8 for the context, 168 in all.
    out.u32(static_cast<std::uint32_t>(thread));
    out.u32(0);
    out.u32(static_cast<std::uint32_t>(signalNumber));
    out.u32(info ? static_cast<std::uint32_t>(info->si_code) : 0);
    out.u64(0); // no nested record
    out.u64(regs.ip);
    out.u32(memoryFault ? 2 : 0);
    out.u32(0);
    // The record has 15 parameter places in any case. A memory fault uses two, the access kind and
    // the address, and the rest are zeros.
    if (memoryFault) {
        out.u64(regs.write ? 1 : 0);
        out.u64(info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0);
        out.zeros(13 * 8);
    } else {
        out.zeros(15 * 8);
    }
    out.u32(static_cast<std::uint32_t>(kContextSize));
    out.u32(contextAt);
}

// The ModuleList stream, one module per mapped file, then the modules'
// names from names on.
void writeModuleList(DumpWriter& out, std::size_t lineCount, std::uint32_t modules, std::uint32_t names)
{
    out.u32(modules);
    // Runs ahead over names that are not written yet. The second loop must therefore visit the
    // same files in the same order and write records of the same size.
    std::uint32_t nameAt = names;
    for (std::size_t i = 0; i < lineCount; ++i) {
        if (!firstOfFile(i))
            continue;
        std::uint64_t low, high;
        fileRange(i, lineCount, low, high);
        const std::uint64_t size = high - low;
        // An entry takes 24 + 52 + 8 + 8 + 16 = 108 bytes, the figure moduleListSize is built on.
        out.u64(low);
        // The field has 32 bits, so a larger range is capped.
        out.u32(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
        out.u32(0); // checksum
        out.u32(0); // time stamp
        out.u32(nameAt);
        out.zeros(52); // version record
        out.zeros(8); // CodeView record
        out.zeros(8); // misc record
        out.zeros(16);
        nameAt += stringRecordSize(utf16Units(gMaps + gLines[i].path, gLines[i].length, [](char16_t) {}));
    }
    out.padTo(names);
    for (std::size_t i = 0; i < lineCount; ++i) {
        if (!firstOfFile(i))
            continue;
        const std::uint32_t units = utf16Units(gMaps + gLines[i].path, gLines[i].length, [](char16_t) {});
        // Fixed before anything is written, so that the padding below reaches exactly the offset
        // nameAt assumed for the next record.
        const std::uint32_t recordEnd = out.offset() + stringRecordSize(units);
        out.u32(2 * units);
        (void)utf16Units(gMaps + gLines[i].path, gLines[i].length, [&](char16_t u) { out.u16(u); });
        out.u16(0);
        out.padTo(recordEnd);
    }
}

} // namespace

// Writes the dump front to back without seeking, so each offset is worked out before the first
// byte goes out. Returns 0 or the error number of the first failed write, and leaves fd open.
int writeMinidump(int fd, int signalNumber, const siginfo_t* info, const ucontext_t* context)
{
    const std::size_t lineCount = parseMaps(readMaps());
    const Registers regs = fillContext(context);
    const long thread = threadId();

    // The stack from the stack pointer on, inside its mapping.
    std::uint64_t stackStart = regs.sp;
    std::uint64_t stackSize = 0;
    // If no mapping contains the stack pointer, the size stays 0 and the dump carries no stack
    // bytes.
    for (std::size_t i = 0; i < lineCount; ++i) {
        if (regs.sp >= gLines[i].start && regs.sp < gLines[i].end) {
            // The stack grows downwards, so the frames in use lie between the stack pointer and
            // the end of the mapping.
            stackSize = gLines[i].end - regs.sp;
            if (stackSize > kMaxStackBytes)
                stackSize = kMaxStackBytes;
            break;
        }
    }

    // The modules and the size of their names.
    std::uint32_t modules = 0;
    std::uint32_t namesSize = 0;
    for (std::size_t i = 0; i < lineCount; ++i) {
        if (!firstOfFile(i))
            continue;
        ++modules;
        // Must match what writeModuleList writes later. A name of 4 units takes 4 + 8 + 2 = 14
        // bytes, padded to 16.
        namesSize += stringRecordSize(utf16Units(gMaps + gLines[i].path, gLines[i].length, [](char16_t) {}));
    }

    // The layout: header, directory, system information with its text, the
    // context, the thread list, the exception, the module list and its
    // names, the stack.
    constexpr std::uint32_t kStreams = 4;
    constexpr std::uint32_t kDirectory = 32;
    // The directory has 12 bytes for each stream, so this is 32 + 48 = 80. A further stream must
    // raise kStreams and moves all that follows.
    constexpr std::uint32_t kSystemInfo = kDirectory + kStreams * 12;
    constexpr std::uint32_t kSystemInfoSize = 56;
    const std::uint32_t systemText = kSystemInfo + kSystemInfoSize;
    const std::uint32_t contextAt = systemText + stringRecordSize(gSystemTextUnits);
    const std::uint32_t threadList = contextAt + static_cast<std::uint32_t>(kContextSize);
    constexpr std::uint32_t kThreadListSize = 4 + 48;
    // Rounded up to 8. With an empty system text the context stands at 144 and the thread list at
    // 1376; that list ends at 1428, so the exception begins at 1432.
    const std::uint32_t exception = (threadList + kThreadListSize + 7) & ~7u;
    constexpr std::uint32_t kExceptionSize = 168;
    const std::uint32_t moduleList = exception + kExceptionSize;
    const std::uint32_t moduleListSize = 4 + 108 * modules;
    const std::uint32_t names = (moduleList + moduleListSize + 3) & ~3u;
    const std::uint32_t stack = (names + namesSize + 15) & ~15u;

    DumpWriter out(fd);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.u32(0x504D444D); // "MDMP"
    out.u32(0xA793);
    out.u32(kStreams);
    out.u32(kDirectory);
    out.u32(0); // checksum
    out.u32(static_cast<std::uint32_t>(now.tv_sec));
    out.u64(0); // flags: a plain dump

    // Each entry holds the stream's type, size and offset. The sizes must equal what the writers
    // below produce.
    const std::uint32_t directory[kStreams][3] = {{7, kSystemInfoSize, kSystemInfo},
                                                  {3, kThreadListSize, threadList},
                                                  {6, kExceptionSize, exception},
                                                  {4, moduleListSize, moduleList}};
    for (const auto& entry : directory) {
        out.u32(entry[0]);
        out.u32(entry[1]);
        out.u32(entry[2]);
    }

    writeSystemInfo(out, systemText);
    out.padTo(contextAt);

    out.bytes(gContext, kContextSize);

    // ThreadList: the faulting thread.
    out.u32(1);
    out.u32(static_cast<std::uint32_t>(thread));
    out.u32(0); // suspend count
    out.u32(0); // priority class
    out.u32(0); // priority
    out.u64(0); // thread environment block
    out.u64(stackStart);
    out.u32(static_cast<std::uint32_t>(stackSize));
    out.u32(stack);
    out.u32(static_cast<std::uint32_t>(kContextSize));
    out.u32(contextAt);
    out.padTo(exception);

    writeException(out, thread, signalNumber, info, regs, contextAt);

    writeModuleList(out, lineCount, modules, names);
    out.padTo(stack);
    // The stack comes last because it is written past the buffer. Unreadable pages become zeros,
    // so the size noted in the thread list still holds.
    out.memory(reinterpret_cast<const void*>(stackStart), static_cast<std::size_t>(stackSize));
    out.flush();
    return out.error();
}

HRESULT installCrashHandler(const CrashMessages& messages)
{
    // All lengths are checked before the first copy, so a refused call leaves the earlier messages
    // untouched.
    if (!messages.saved || !messages.notCreated || !messages.notWritten ||
        std::strlen(messages.saved) >= kCrashMessageCapacity ||
        std::strlen(messages.notCreated) >= kCrashMessageCapacity ||
        std::strlen(messages.notWritten) >= kCrashMessageCapacity)
        return E_INVALIDARG;
    (void)copyText(gSaved, sizeof gSaved, messages.saved);
    (void)copyText(gNotCreated, sizeof gNotCreated, messages.notCreated);
    (void)copyText(gNotWritten, sizeof gNotWritten, messages.notWritten);
    // A repeated call only replaces the messages.
    if (gInstalled.load())
        return S_OK;
    describeSystem();

    stack_t stackInfo{};
    stackInfo.ss_sp = gMainSignalStack;
    stackInfo.ss_size = sizeof gMainSignalStack;
    // An alternate stack belongs to the calling thread alone.
    if (::sigaltstack(&stackInfo, nullptr) != 0)
        return hresultFromLastErrno();
    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    // SA_ONSTACK lets the handler run when the thread's own stack has overflowed. SA_NODEFER
    // leaves the signal unblocked, so a second fault inside the handler enters onFatalSignal again
    // and ends the process there.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kFatalSignals)
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return hresultFromLastErrno();
    std::set_terminate(&onTerminate);
    gInstalled.store(true);
    return S_OK;
}

HRESULT setCrashDumpTarget(const CrashDumpTarget& target)
{
    std::lock_guard<std::mutex> lock(gTargetMutex);
    const int active = gActiveTarget.load();
    // Fills the slot that is not active: slot 0 after -1 or 1, slot 1 after 0.
    TargetSlot& slot = gTargets[active == 0 ? 1 : 0];
    // A text that is null or too long returns before the switch, so the previous target stays in
    // force.
    if (!copyText(slot.folder, sizeof slot.folder, target.folder) ||
        !copyText(slot.prefix, sizeof slot.prefix, target.prefix) ||
        !copyText(slot.suffix, sizeof slot.suffix, target.suffix))
        return E_INVALIDARG;
    slot.time = target.time;
    slot.announce = target.announce;
    gActiveTarget.store(active == 0 ? 1 : 0);
    return S_OK;
}

// Gives the current thread its own alternate stack. The object must be destroyed on the same
// thread, because the destructor restores the stack of whichever thread runs it.
ThreadSignalStack::ThreadSignalStack()
{
    // memory_ stays null on each early return, which tells the destructor that there is nothing to
    // undo.
    if (!gInstalled.load())
        return;
    const std::size_t size = signalStackSize();
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stackInfo{};
    stackInfo.ss_sp = memory;
    stackInfo.ss_size = size;
    if (::sigaltstack(&stackInfo, &previous_) != 0) {
        ::munmap(memory, size);
        return;
    }
    memory_ = memory;
    size_ = size;
}

ThreadSignalStack::~ThreadSignalStack()
{
    if (!memory_)
        return;
    stack_t back = previous_;
    if (back.ss_flags & SS_ONSTACK)
        back.ss_flags &= ~SS_ONSTACK;
    // If the previous stack cannot be put back, the alternate stack is switched off; the thread
    // would otherwise keep using memory that is unmapped below.
    if (::sigaltstack(&back, nullptr) != 0) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        (void)::sigaltstack(&off, nullptr);
    }
    ::munmap(memory_, size_);
}

} // namespace vm

/*
 * Finds crash dumps left in the temporary folder and prepares the texts that describe a report.
 * The search yields full paths; the version text is read back from the file name in such a path,
 * with the running program's version as fallback. The note joins name, email and comment and
 * converts them to UTF-8 one code point at a time up to a byte limit. No state is kept between
 * calls.
 */
#include "applications/app/crash/crash_reports.h"

#include "applications/app/crash/crash_record.h"
#include "applications/core/base/out_of_memory.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace vm {

namespace {

bool pendingDumpName(std::string_view name)
{
    const std::string prefix = utf16ToUtf8(kCrashDumpPrefix);
    // The length test comes first so that substr stays in range and prefix and ending cannot
    // overlap. Both the "_" and the "-" form of dump names pass.
    return name.size() >= prefix.size() + 4 && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - 4) == ".dmp";
}

// The code point starting at text[i] and its length in units; a lone
// surrogate is U+FFFD.
char32_t codePointAt(const std::u16string& text, std::size_t i, std::size_t& units)
{
    const char16_t u = text[i];
    units = 1;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        units = 2;
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        return 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
    }
    if (u >= 0xD800 && u < 0xE000)
        return 0xFFFD;
    return u;
}

// The caller must not pass surrogates, which codePointAt has already replaced. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

HRESULT findPendingCrashDumps(std::vector<std::u16string>& out)
{
    out.clear();
    std::u16string folder;
    // A folder that cannot be determined or opened means no pending dumps, not an error.
    if (FAILED(getTemporaryFolder(folder)))
        return S_OK;
    return answerOutOfMemory([&] {
        const std::string native = nativePath(folder.c_str());
        DIR* listing = ::opendir(native.c_str());
        if (!listing)
            return S_OK;
        const int folderFd = ::dirfd(listing);
        const uid_t user = ::geteuid();
        HRESULT hr = S_OK;
        // Exceptions are caught here, inside the outer guard, because the directory must still be
        // closed after one.
        try {
            while (const dirent* entry = ::readdir(listing)) {
                if (!pendingDumpName(entry->d_name))
                    continue;
                struct stat st {};
                // Symbolic links are not followed, so a link with a matching name is skipped, as
                // are directories and files of other users.
                if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                    st.st_uid != user)
                    continue;
                out.push_back(folder + utf8ToUtf16(entry->d_name));
            }
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
        ::closedir(listing);
        return hr;
    });
}

std::u16string crashDumpVersionText(const char16_t* dumpPath)
{
    std::u16string path = dumpPath ? dumpPath : u"";
    const std::size_t slash = path.find_last_of(u"/\\");
    const std::string name = utf16ToUtf8(slash == std::u16string::npos ? path : path.substr(slash + 1));
    int day = 0, second = 0, distribution = 0, major = 0, minor = 0, patch = 0, build = 0;
    char product[400] = {};
    char text[400];
    // All eight fields must be read. An empty product matches only seven, so a dump named before
    // the version was set uses the fallback, as do the "-" names of silent dumps. The width 399
    // leaves one byte of `product` for the terminator.
    if (std::sscanf(name.c_str(), "VeldmarkCrash_%i_%i-%i_%i_%i_%i_%i_%399[^.].dmp", &day, &second, &distribution,
                    &major, &minor, &patch, &build, product) == 8) {
        std::snprintf(text, sizeof text, "%i.%i.%i.%i.%i %s", distribution, major, minor, patch, build, product);
    } else {
        const CrashVersion v = programCrashVersion();
        std::snprintf(text, sizeof text, "%i.%i.%i.%i.%i %s", v.distribution, v.major, v.minor, v.patch, v.build,
                      utf16ToUtf8(v.product).c_str());
    }
    return utf8ToUtf16(text);
}

std::string crashReportNote(const std::u16string& name, const std::u16string& email, const std::u16string& comment)
{
    // The separators are present even when the fields are empty.
    const std::u16string joined = name + u" , " + email + u" , " + comment;
    std::string note;
    std::string character;
    for (std::size_t i = 0; i < joined.size();) {
        std::size_t units = 1;
        character.clear();
        appendUtf8(character, codePointAt(joined, i, units));
        // The limit is tested per whole character, so the cut never leaves a partial UTF-8
        // sequence; the first character that does not fit ends the note.
        if (note.size() + character.size() > kCrashNoteMaxBytes)
            break;
        note += character;
        i += units;
    }
    return note;
}

} // namespace vm

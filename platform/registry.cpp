#include "platform/registry.h"

#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/little_endian.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {

namespace {

constexpr const char* kMakerName = "Orvanta";
constexpr const char* kProgramName = "Veldmark";
constexpr std::string_view kValueSuffix = ".value";
constexpr std::uint32_t kTypeTagBytes = 4;

bool plainNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_';
}

// Every '.' is escaped, so a stored name never collides with the ".value"
// suffix or with a temporary file (which begins with '.').
std::string escapeName(std::u16string_view name)
{
    static const char hex[] = "0123456789ABCDEF";
    const std::string utf8 = utf16ToUtf8(name);
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if (plainNameByte(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// False for a file name this layer did not write.
bool unescapeName(std::string_view stored, std::u16string* name)
{
    std::string utf8;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c == '%') {
            if (i + 2 >= stored.size())
                return false;
            const int hi = hexDigit(stored[i + 1]);
            const int lo = hexDigit(stored[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            utf8.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (plainNameByte(static_cast<unsigned char>(c))) {
            utf8.push_back(c);
        } else {
            return false;
        }
    }
    *name = utf8ToUtf16(utf8);
    return true;
}

// The key's folder, or E_INVALIDARG for a path with an empty part.
HRESULT keyFolder(RegistryHive hive, const char16_t* keyPath, std::string* folder)
{
    if (hive != RegistryHive::CurrentUser && hive != RegistryHive::LocalMachine)
        return E_INVALIDARG;
    std::string path = registryHiveFolder(hive);
    const std::u16string_view key = keyPath ? std::u16string_view(keyPath) : std::u16string_view();
    std::size_t start = 0;
    while (start < key.size()) {
        std::size_t end = key.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = key.size();
        if (end == start)
            return E_INVALIDARG;
        path += '/';
        path += escapeName(key.substr(start, end - start));
        start = end + 1;
        if (end + 1 == key.size())
            return E_INVALIDARG; // a trailing separator names an empty key
    }
    *folder = std::move(path);
    return S_OK;
}

std::string valueFile(const std::string& folder, const char16_t* name)
{
    return folder + '/' + escapeName(name ? std::u16string_view(name) : std::u16string_view()) +
           std::string(kValueSuffix);
}

HRESULT makeFolders(const std::string& folder) { return createFolders(utf8ToUtf16(folder).c_str()); }

HRESULT keyFolderExists(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hresultFromLastErrno();
    return S_ISDIR(st.st_mode) ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

HRESULT removeTree(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? S_OK : hresultFromLastErrno();
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir)
            return hresultFromLastErrno();
        HRESULT hr = S_OK;
        while (dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const HRESULT one = removeTree(path + '/' + entry->d_name);
            if (FAILED(one) && SUCCEEDED(hr))
                hr = one;
        }
        ::closedir(dir);
        if (FAILED(hr))
            return hr;
        return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? S_OK : hresultFromLastErrno();
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? S_OK : hresultFromLastErrno();
}

enum class EntryKind { Subkey, Value };

struct StoredEntry {
    std::u16string name;
    std::string file;
    EntryKind kind;
};

HRESULT listEntries(RegistryHive hive, const char16_t* keyPath, std::vector<StoredEntry>* entries)
{
    std::string folder;
    if (const HRESULT failure = keyFolder(hive, keyPath, &folder); FAILED(failure))
        return failure;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return errno == ENOENT ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : hresultFromLastErrno();
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view stored(entry->d_name);
        if (stored.empty() || stored[0] == '.') {
            // "." and "..", temporary files and the empty value name.
            if (stored != kValueSuffix)
                continue;
        }
        struct stat st {};
        const std::string file = folder + '/' + entry->d_name;
        if (::lstat(file.c_str(), &st) != 0)
            continue;
        StoredEntry item;
        item.file = file;
        if (S_ISDIR(st.st_mode)) {
            item.kind = EntryKind::Subkey;
            if (!unescapeName(stored, &item.name))
                continue;
        } else if (S_ISREG(st.st_mode) && stored.size() >= kValueSuffix.size() &&
                   stored.substr(stored.size() - kValueSuffix.size()) == kValueSuffix) {
            item.kind = EntryKind::Value;
            if (!unescapeName(stored.substr(0, stored.size() - kValueSuffix.size()), &item.name))
                continue;
        } else {
            continue;
        }
        entries->push_back(std::move(item));
    }
    ::closedir(dir);
    return S_OK;
}

HRESULT namesOf(RegistryHive hive, const char16_t* keyPath, EntryKind kind, std::vector<std::u16string>* names)
{
    if (!names)
        return E_POINTER;
    names->clear();
    std::vector<StoredEntry> entries;
    if (const HRESULT failure = listEntries(hive, keyPath, &entries); FAILED(failure))
        return failure;
    for (StoredEntry& entry : entries)
        if (entry.kind == kind)
            names->push_back(std::move(entry.name));
    std::sort(names->begin(), names->end());
    return S_OK;
}

// Removes the listed entries whose names begin with `prefix`, going on
// past failures; the first one is returned.
HRESULT removeEntries(const std::vector<StoredEntry>& entries, std::u16string_view prefix)
{
    HRESULT hr = S_OK;
    for (const StoredEntry& entry : entries) {
        if (!entry.name.starts_with(prefix))
            continue;
        const HRESULT one = removeTree(entry.file);
        if (FAILED(one) && SUCCEEDED(hr))
            hr = one;
    }
    return hr;
}

std::u16string sectionKey(const char16_t* subkey)
{
    std::u16string key = appRegistrySection();
    if (subkey && *subkey) {
        key += u'\\';
        key += subkey;
    }
    return key;
}

} // namespace

std::string registryHiveFolder(RegistryHive hive)
{
    std::string base;
    if (hive == RegistryHive::LocalMachine) {
        const char* machine = std::getenv("VELDMARK_MACHINE_SETTINGS_DIR");
        if (machine && *machine)
            return machine;
        base = "/etc/xdg";
    } else {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        if (config && *config) {
            base = config;
        } else {
            const char* home = std::getenv("HOME");
            base = std::string(home && *home ? home : ".") + "/.config";
        }
    }
    return base + '/' + kMakerName + '/' + kProgramName;
}

HRESULT registryCreateKey(RegistryHive hive, const char16_t* keyPath)
{
    std::string folder;
    if (const HRESULT failure = keyFolder(hive, keyPath, &folder); FAILED(failure))
        return failure;
    return makeFolders(folder);
}

HRESULT registryOpenKey(RegistryHive hive, const char16_t* keyPath)
{
    std::string folder;
    if (const HRESULT failure = keyFolder(hive, keyPath, &folder); FAILED(failure))
        return failure;
    return keyFolderExists(folder);
}

HRESULT registryDeleteKey(RegistryHive hive, const char16_t* keyPath)
{
    if (!keyPath || !*keyPath)
        return E_INVALIDARG;
    std::string folder;
    if (const HRESULT failure = keyFolder(hive, keyPath, &folder); FAILED(failure))
        return failure;
    return removeTree(folder);
}

// A text value's bytes: whole UTF-16 units, the last one zero.
static bool terminatedText(const void* bytes, std::uint64_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    return p && size >= 2 && size % 2 == 0 && p[size - 2] == 0 && p[size - 1] == 0;
}

HRESULT registrySetValue(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::uint32_t type,
                         const void* bytes, std::uint64_t size)
{
    if (type != REG_BINARY && type != REG_DWORD && type != REG_SZ)
        return E_INVALIDARG;
    if ((type == REG_DWORD && size != 4) || (type == REG_SZ && !terminatedText(bytes, size)) ||
        size > kRegistryMaxValueBytes || (size > 0 && !bytes))
        return E_INVALIDARG;
    std::string folder;
    if (const HRESULT failure = keyFolder(hive, keyPath, &folder); FAILED(failure))
        return failure;
    if (const HRESULT failure = makeFolders(folder); FAILED(failure))
        return failure;

    // One file of tag and bytes, replaced in one step.
    std::vector<std::uint8_t> file(kTypeTagBytes + static_cast<std::size_t>(size));
    storeLe32(file.data(), type);
    if (size > 0)
        std::memcpy(file.data() + kTypeTagBytes, bytes, static_cast<std::size_t>(size));
    return writeWholeFile(utf8ToUtf16(valueFile(folder, name)).c_str(), file.data(), file.size());
}

HRESULT decodeRegistryValueFile(const std::uint8_t* data, std::uint64_t size, std::uint32_t* type,
                                std::vector<std::uint8_t>* payload)
{
    if (!type || !payload)
        return E_POINTER;
    constexpr HRESULT kBad = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (!data || size < kTypeTagBytes || size - kTypeTagBytes > kRegistryMaxValueBytes)
        return kBad;
    const std::uint32_t tag = loadLe32(data);
    const std::uint64_t n = size - kTypeTagBytes;
    if (tag != REG_BINARY && tag != REG_DWORD && tag != REG_SZ)
        return kBad;
    if ((tag == REG_DWORD && n != 4) || (tag == REG_SZ && !terminatedText(data + kTypeTagBytes, n)))
        return kBad;
    payload->assign(data + kTypeTagBytes, data + size);
    *type = tag;
    return S_OK;
}

HRESULT registryGetValue(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::uint32_t* type,
                         std::vector<std::uint8_t>* bytes)
{
    if (!type || !bytes)
        return E_POINTER;
    std::string folder;
    if (const HRESULT failure = keyFolder(hive, keyPath, &folder); FAILED(failure))
        return failure;
    const std::string file = valueFile(folder, name);
    int fd = -1;
    // Without O_NONBLOCK a FIFO put in a value's place would block the
    // reader until some writer came; the type check below refuses it.
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return hresultFromLastErrno();
    struct stat st {};
    HRESULT hr = ::fstat(fd, &st) == 0 ? S_OK : hresultFromLastErrno();
    if (SUCCEEDED(hr) && (!S_ISREG(st.st_mode) || st.st_size < 0 ||
                          static_cast<std::uint64_t>(st.st_size) > kRegistryMaxValueBytes + kTypeTagBytes))
        hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    std::vector<std::uint8_t> raw;
    if (SUCCEEDED(hr)) {
        raw.resize(static_cast<std::size_t>(st.st_size));
        // A file that shrank meanwhile ends the read early: what arrived is
        // judged below.
        std::uint32_t got = 0;
        hr = readFile(fd, raw.data(), static_cast<std::uint32_t>(raw.size()), &got);
        raw.resize(got);
    }
    ::close(fd);
    if (FAILED(hr))
        return hr;
    return decodeRegistryValueFile(raw.data(), raw.size(), type, bytes);
}

HRESULT registrySetDword(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::uint32_t value)
{
    std::uint8_t bytes[4];
    storeLe32(bytes, value);
    return registrySetValue(hive, keyPath, name, REG_DWORD, bytes, 4);
}

HRESULT registryGetDword(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::uint32_t* value)
{
    if (!value)
        return E_POINTER;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    if (const HRESULT failure = registryGetValue(hive, keyPath, name, &type, &bytes); FAILED(failure))
        return failure;
    if (type != REG_DWORD || bytes.size() != 4)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    *value = loadLe32(bytes.data());
    return S_OK;
}

HRESULT registryDeleteValue(RegistryHive hive, const char16_t* keyPath, const char16_t* name)
{
    std::string folder;
    if (const HRESULT failure = keyFolder(hive, keyPath, &folder); FAILED(failure))
        return failure;
    const std::string file = valueFile(folder, name);
    if (::unlink(file.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR)
        return S_OK;
    return hresultFromLastErrno();
}

HRESULT registryEnumSubkeys(RegistryHive hive, const char16_t* keyPath, std::vector<std::u16string>* names)
{
    return namesOf(hive, keyPath, EntryKind::Subkey, names);
}

HRESULT registryEnumValues(RegistryHive hive, const char16_t* keyPath, std::vector<std::u16string>* names)
{
    return namesOf(hive, keyPath, EntryKind::Value, names);
}

HRESULT registryDeleteByPrefix(RegistryHive hive, const char16_t* keyPath, const char16_t* prefix)
{
    const std::u16string_view start = prefix ? std::u16string_view(prefix) : std::u16string_view();
    std::vector<StoredEntry> entries;
    if (const HRESULT failure = listEntries(hive, keyPath, &entries); FAILED(failure))
        return failure;
    return removeEntries(entries, start);
}

HRESULT resetCleanInstall()
{
    if (FAILED(registryOpenKey(RegistryHive::CurrentUser, nullptr)))
        return E_FAIL;
    std::vector<StoredEntry> entries;
    if (FAILED(listEntries(RegistryHive::CurrentUser, nullptr, &entries)))
        return E_UNEXPECTED;
    return removeEntries(entries, {});
}

const char16_t* appRegistrySection() { return u"Settings"; }

HRESULT writeAppRegistryBinary(const char16_t* name, const void* bytes, std::uint64_t size, RegistryHive hive)
{
    return registrySetValue(hive, appRegistrySection(), name, REG_BINARY, bytes, size);
}

HRESULT readAppRegistryBinary(const char16_t* name, RegistryHive hive, std::vector<std::uint8_t>* bytes)
{
    if (!bytes)
        return E_POINTER;
    std::uint32_t type = 0;
    if (const HRESULT failure = registryGetValue(hive, appRegistrySection(), name, &type, bytes); FAILED(failure))
        return failure;
    if (type != REG_BINARY) {
        bytes->clear();
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    return S_OK;
}

HRESULT probeAppRegistryWriteAccess(RegistryHive hive, const char16_t* sectionPath)
{
    std::string folder;
    if (const HRESULT failure = keyFolder(hive, sectionPath, &folder); FAILED(failure))
        return failure;
    if (const HRESULT failure = makeFolders(folder); FAILED(failure))
        return failure;
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? S_OK : hresultFromLastErrno();
}

std::int32_t readAppRegistrySubkeyInt(const char16_t* subkey, const char16_t* name)
{
    std::uint32_t value = 0;
    const std::u16string key = sectionKey(subkey);
    if (FAILED(registryGetDword(RegistryHive::CurrentUser, key.c_str(), name, &value)))
        return -1;
    return static_cast<std::int32_t>(value);
}

bool writeAppRegistrySubkeyInt(const char16_t* subkey, const char16_t* name, std::int32_t value)
{
    const std::u16string key = sectionKey(subkey);
    return SUCCEEDED(registrySetDword(RegistryHive::CurrentUser, key.c_str(), name, static_cast<std::uint32_t>(value)));
}

HRESULT deleteAppRegistryPrefix(const char16_t* prefix)
{
    return registryDeleteByPrefix(RegistryHive::CurrentUser, appRegistrySection(), prefix);
}

HRESULT registrySetString(RegistryHive hive, const char16_t* keyPath, const char16_t* name, const char16_t* text)
{
    if (!text)
        return E_INVALIDARG;
    std::u16string units(text);
    std::vector<std::uint8_t> bytes((units.size() + 1) * 2, 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    return registrySetValue(hive, keyPath, name, REG_SZ, bytes.data(), bytes.size());
}

HRESULT registryGetString(RegistryHive hive, const char16_t* keyPath, const char16_t* name, std::u16string* text)
{
    if (!text)
        return E_POINTER;
    text->clear();
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    if (const HRESULT failure = registryGetValue(hive, keyPath, name, &type, &bytes); FAILED(failure))
        return failure;
    if (type != REG_SZ || bytes.size() % 2 != 0)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0)
            break; // the terminator, or a text cut at its first zero
        text->push_back(unit);
    }
    return S_OK;
}

std::u16string readAppRegistryString(const char16_t* name, const char16_t* fallback, RegistryHive hive)
{
    std::u16string text;
    if (FAILED(registryGetString(hive, appRegistrySection(), name, &text)))
        return fallback ? std::u16string(fallback) : std::u16string();
    return text;
}

bool writeAppRegistryString(const char16_t* name, const char16_t* text, RegistryHive hive)
{
    return SUCCEEDED(registrySetString(hive, appRegistrySection(), name, text));
}

std::int32_t readAppRegistryInt(const char16_t* name, std::int32_t fallback, RegistryHive hive)
{
    std::uint32_t value = 0;
    if (FAILED(registryGetDword(hive, appRegistrySection(), name, &value)))
        return fallback;
    return static_cast<std::int32_t>(value);
}

bool writeAppRegistryInt(const char16_t* name, std::int32_t value, RegistryHive hive)
{
    return SUCCEEDED(registrySetDword(hive, appRegistrySection(), name, static_cast<std::uint32_t>(value)));
}

HRESULT deleteAppRegistryValue(const char16_t* name, RegistryHive hive)
{
    if (FAILED(registryOpenKey(hive, appRegistrySection())))
        return E_FAIL;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    if (FAILED(registryGetValue(hive, appRegistrySection(), name, &type, &bytes)))
        return S_FALSE;
    return SUCCEEDED(registryDeleteValue(hive, appRegistrySection(), name)) ? S_OK : S_FALSE;
}

bool readAppRegistrySubkeyBinary(const char16_t* subkey, const char16_t* name, std::vector<std::uint8_t>* bytes)
{
    if (!bytes)
        return false;
    const std::u16string key = sectionKey(subkey);
    std::uint32_t type = 0;
    if (FAILED(registryGetValue(RegistryHive::CurrentUser, key.c_str(), name, &type, bytes)) || type != REG_BINARY) {
        bytes->clear();
        return false;
    }
    return true;
}

bool writeAppRegistrySubkeyBinary(const char16_t* subkey, const char16_t* name, const void* bytes, std::uint64_t size)
{
    const std::u16string key = sectionKey(subkey);
    return SUCCEEDED(registrySetValue(RegistryHive::CurrentUser, key.c_str(), name, REG_BINARY, bytes, size));
}

HRESULT clearAppRegistrySection()
{
    if (FAILED(registryOpenKey(RegistryHive::CurrentUser, appRegistrySection())))
        return E_FAIL;
    return FAILED(registryDeleteByPrefix(RegistryHive::CurrentUser, appRegistrySection(), u"")) ? E_FAIL : S_OK;
}

bool isFilteringButtonStateUnset()
{
    return readAppRegistryInt(u"filteringButtonState", -1, RegistryHive::CurrentUser) < 0;
}

} // namespace vm

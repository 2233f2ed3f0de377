/*
 * Builds output base names and keeps sources from sharing one. A base is made from the source
 * path, then reserveBase tries it and its numbered variants against the names recorded through
 * addTaken and the bases already handed out. Names are matched as exact text; nothing here looks
 * at the disk.
 */
#include "libraries/laserscan/scan_output_names.h"

namespace vm::laserscan {

// "in/scan.v2.ptx" gives "in/scan.v2", or "out/scan.v2" with the folder "out".
std::u16string makeScanOutputBase(std::u16string_view path, std::u16string_view outputFolder)
{
    const std::size_t separator = path.find_last_of(u"/\\");
    const std::u16string_view fileName = separator == std::u16string_view::npos ? path : path.substr(separator + 1);
    std::u16string base;
    if (!outputFolder.empty()) {
        base = outputFolder;
        if (base.back() != u'/' && base.back() != u'\\')
            base += u'/';
    } else if (separator != std::u16string_view::npos) {
        base = path.substr(0, separator + 1);
    }
    // Searched in the file name alone, so a dot in a folder name cuts nothing off.
    const std::size_t dot = fileName.rfind(u'.');
    base += dot == std::u16string_view::npos ? fileName : fileName.substr(0, dot);
    return base;
}

std::u16string scanFaceFileName(std::u16string_view base, std::uint32_t n)
{
    std::u16string name(base);
    name += u'_';
    const std::string digits = std::to_string(n);
    name.append(digits.begin(), digits.end());
    name += u".lsp";
    return name;
}

bool isScanFaceFileOf(std::u16string_view name, std::u16string_view base)
{
    constexpr std::u16string_view kExtension = u".lsp";
    // The length test comes first and keeps the later indexing in range: for "scan" the shortest
    // match is "scan_0.lsp", ten characters, which leaves one digit.
    if (name.size() < base.size() + 1 + 1 + kExtension.size() || name.substr(0, base.size()) != base ||
        name[base.size()] != u'_' || name.substr(name.size() - kExtension.size()) != kExtension)
        return false;
    const std::u16string_view digits = name.substr(base.size() + 1, name.size() - base.size() - 1 - kExtension.size());
    // This keeps "scan_2_0.lsp" from counting as a file of "scan": the part between is "2_0", and
    // the underscore is no digit.
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

void ScanOutputNames::addTaken(std::u16string path) { taken_.insert(std::move(path)); }

bool ScanOutputNames::collides(std::u16string_view base) const
{
    // A base handed out earlier may have no files recorded yet, so the bases are checked as well
    // as the names.
    if (bases_.count(std::u16string(base)) != 0)
        return true;
    for (const std::u16string& name : taken_) {
        if (isScanFaceFileOf(name, base))
            return true;
    }
    return false;
}

std::u16string ScanOutputNames::reserveBase(const std::u16string& base)
{
    std::u16string candidate = base;
    for (std::uint32_t suffix = 2; collides(candidate); ++suffix) {
        // Built from the original base each time, so the third "scan" becomes "scan_3" and not
        // "scan_2_3".
        candidate = base + u'_';
        const std::string digits = std::to_string(suffix);
        candidate.append(digits.begin(), digits.end());
    }
    bases_.insert(candidate);
    return candidate;
}

} // namespace vm::laserscan

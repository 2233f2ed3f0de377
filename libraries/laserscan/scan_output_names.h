// Names of the scan point files an import writes: "<base>_<n>.lsp" with n =
// scan index × 6 + face. The base comes from the source file's name, in
// the chosen output folder or beside the source; a base whose files would
// meet a name already written by this import or already an input of the
// project gets "_2", "_3", ... appended (the first free one), so that two
// sources of the same name (scan.ptx beside scan.e57, or two folders into
// one custom folder) and a second import never overwrite each other's
// faces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vm::laserscan {

// The folder (`outputFolder` when not empty, otherwise the path up to its
// last separator) joined with "/" to the file name without its last
// extension.
std::u16string makeScanOutputBase(std::u16string_view path, std::u16string_view outputFolder);

// The file of face `n` of a base.
std::u16string scanFaceFileName(std::u16string_view base, std::uint32_t n);

// Whether `name` is a face file of `base`: base, "_", decimal digits, ".lsp".
bool isScanFaceFileOf(std::u16string_view name, std::u16string_view base);

class ScanOutputNames {
public:
    // A path that must not be overwritten (an input of the project, a file
    // written by this import).
    void addTaken(std::u16string path);
    // The first of base, base_2, base_3, ... none of whose face files is
    // taken; the bases handed out count as taken from then on.
    std::u16string reserveBase(const std::u16string& base);

private:
    bool collides(std::u16string_view base) const;
    std::unordered_set<std::u16string> taken_;
    std::unordered_set<std::u16string> bases_;
};

} // namespace vm::laserscan

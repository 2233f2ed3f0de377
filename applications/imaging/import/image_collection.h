// Collecting the image paths of an add: a list of paths (each line of the
// image-list rules, `image_list.h`, with ".imagelist" files expanded in
// place) or a folder scan. Both append to `list` in the order found and
// stop at the first failure (what was appended stays).
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// Lists nest at most this many levels below the level-0 path list; a
// folder scan starts the lists it finds at level 1.
inline constexpr std::int32_t kImageListNestingLimit = 16;

// True when `extension` (".jpg", with its dot) equals an entry of `filter`
// without regard to ASCII case. A filter is entries separated by ";"; an
// entry's extension runs from its first "." to the next ";" ("*.jpg;*.png;"
// holds ".jpg" and ".png"). A null extension or filter never matches.
bool matchesExtensionFilter(const char16_t* extension, const char16_t* filter);

// `lines` is a list of texts, each ended by a 0, the list ended by an empty
// text. Each text is trimmed of blanks, tabs, carriage returns and line
// feeds at both ends and skipped when empty; a relative line is taken
// relative to the folder of `listPath` (the text up to and including its
// last separator; a base folder is passed with its separator). A line
// naming a ".imagelist" file (any case) is read and expanded at depth + 1;
// beyond `kImageListNestingLimit` E_UNEXPECTED. A list's read failure ends
// the parse with it.
HRESULT parseImageList(const char16_t* lines, const char16_t* listPath, std::int32_t depth,
                       std::vector<std::u16string>& list);

// Scans `folder` in name order (ASCII letters folded to upper case, then
// code units). Names starting with "." are skipped; a ".imagelist" file is
// expanded as a level-1 list; a file whose extension matches `filter` is
// appended as folder + name; subfolders are scanned when `subfolders` is
// set, each folder once however links lead back to it. A folder that
// cannot be listed is E_FAIL; an empty one adds nothing and succeeds.
HRESULT collectFolderImages(const char16_t* folder, const char16_t* filter, bool subfolders,
                            std::vector<std::u16string>& list);

} // namespace vm

// MissingImageResolver: the state of one load (one project file, or all
// components of one component import) that finds image files which have
// moved. A missing file is looked for first in the folders where earlier
// missing files of its folder were found; failing that the user is asked
// to locate it (a file so found teaches its folder for the rest of the
// load) or to view the project with placeholder images, after which every
// further missing file gets its placeholder without a question.
//
// Placeholders ("mock" images) are 9 x 9 JPEG files written into the
// private folder "Veldmark/" of the temporary folder; a later placeholder
// of the same name replaces the earlier one.
//
// Used by the thread of its load only; the questions and the dialog go
// through `UserPrompts`, which may be called from any thread.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/containers/interface_array.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/user_prompts.h"

#include <cstdint>

namespace vm {

// Room makeMockImageName needs, terminator included.
inline constexpr std::uint32_t kMockNameCapacity = 260;
// The placeholder's file name stays within a 255-byte file name: "mock_",
// at most this many characters of the name, ".jpeg".
inline constexpr std::uint32_t kMockStemLimit = 245;

// Placeholder pixels: black with a grey exclamation mark in column 4.
inline constexpr std::uint32_t kMockImageSize = 9;
inline constexpr std::uint8_t kMockImageGrey = 128;

class MissingImageResolver {
public:
    // Both may be null: without prompts every question is answered No and
    // the dialog cancelled; without a progress sink nothing is reported.
    MissingImageResolver(UserPrompts* prompts, IProgressReportCallback* progress);

    // `path` in and out. S_OK when the file exists (path unchanged) or a
    // placeholder was written (path replaced by its path); S_FALSE (1) when
    // the path was replaced by an existing file elsewhere, so stored paths
    // changed; E_FAIL when the user gave up (reported through the progress
    // sink); the placeholder writer's failure. E_INVALIDARG for an empty
    // path, E_OUTOFMEMORY.
    HRESULT resolveMissingImage(StringHolder& path);

    bool somethingMissing() const { return somethingMissing_; }
    // Set once the user chose to view the project without images.
    bool alwaysPlaceholder() const { return alwaysPlaceholder_; }
    std::uint64_t learnedFolderCount() const { return folders_.size(); }

private:
    HRESULT locate(StringHolder& path, const StringHolder& missingFolder, const char16_t* name);
    HRESULT learnFolder(const StringHolder& missingFolder, const char16_t* chosenFolder, std::uint64_t length);
    HRESULT giveUp(std::uint32_t message);

    UserPrompts* prompts_;
    Holder<IProgressReportCallback> progress_;
    // Missing folder to the folders its files were found in, in the order
    // they were learned (each text with its trailing separator).
    StringKeyTable<InterfaceArray<IString>> folders_;
    bool alwaysLocate_ = false;
    bool alwaysPlaceholder_ = false;
    bool somethingMissing_ = false;
};

// Writes the placeholder image for `path` and replaces `path` by the
// placeholder's path. The temporary folder's failure; E_ACCESSDENIED when
// "Veldmark" in it is not a private folder of this user (a link, another
// user's folder, one open to others); the encoder's or the writer's
// failure (E_NOTIMPL when the encoder takes neither 32- nor 24-bit BGR). On
// failure `path` is unchanged.
HRESULT createMockImage(StringHolder& path);

// The name part of a placeholder in `out` (room for kMockNameCapacity): the
// last 259 units of the path without spaces, '/', ':' and '\', each unit at
// or above 0x80 written as '_'. E_POINTER for a null argument.
HRESULT makeMockImageName(const char16_t* path, char16_t* out);

// The placeholder's file name for `path`: "mock_", the mock name without
// its extension (from its last '.') cut to its last kMockStemLimit
// characters, ".jpeg".
HRESULT makeMockFileName(const char16_t* path, StringHolder& out);

} // namespace vm

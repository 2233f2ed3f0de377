/*
 * Holds the logic of the 360-degree import dialog. The constructor reads the stored projection,
 * open() fills the list, choose() changes the projection, and close() writes it back, at the
 * latest from the destructor. Clamping on reading and the row check in choose() together keep the
 * projection within 0 to 8 at all times.
 */
#include "applications/ui/import360_dialog_state.h"

#include "applications/core/localisation/localized_string.h"
#include "applications/core/properties/property_set.h"
#include "platform/file_system.h"

#include <algorithm>
#include <utility>

namespace vm {

namespace {

std::u16string localized(std::uint32_t id, const char16_t* fallback)
{
    // Copied into a string before returning, because the loaded text may belong to this local
    // holder.
    StringHolder text;
    const char16_t* loaded = loadLocalizedString(id, text, fallback);
    return loaded ? std::u16string(loaded) : std::u16string(fallback);
}

struct ProjectionName {
    std::uint32_t id;
    const char16_t* text;
};
// The position in this table is the projection number that gets stored, so the rows may not be
// reordered. An extra row fails to compile; a missing one would leave a null text.
constexpr ProjectionName kProjectionNames[kImport360ProjectionCount] = {
    {10067, u"Cubic Cross Horizontal"},
    {10068, u"Cubic Cross Vertical"},
    {10069, u"Cubic T-Shaped Horizontal"},
    {10070, u"Cubic T-Shaped Vertical"},
    {10071, u"Cubic Strip Horizontal"},
    {10072, u"Cubic Strip Vertical"},
    {10073, u"Cubic 3x2"},
    {10074, u"Equirectangular"},
    {10075, u"Cylindrical"},
};

} // namespace

std::int32_t clampedPanoramaProjection(std::int32_t stored)
{
    // For example -3 becomes 0 and 12 becomes 8.
    return std::clamp(stored, 0, kImport360ProjectionCount - 1);
}

std::int32_t readPanoramaProjection(IPropertySet* settings)
{
    return clampedPanoramaProjection(settings ? settings->GetInt32(kImport360ProjectionKey, 0) : 0);
}

Import360DialogTexts import360DialogTexts()
{
    Import360DialogTexts texts;
    texts.title = localized(kImport360TitleId, u"Import 360\u00B0 Images");
    texts.prompt = localized(10061, u"Please select a method which was used to create provided 360\u00B0 image(s).");
    texts.projectionLabel = localized(10062, u"Projection");
    texts.previewLabel = localized(10063, u"Preview");
    texts.importButton = localized(10064, u"&Import image(s)");
    texts.cancelButton = localized(10065, u"Cancel");
    for (const ProjectionName& name : kProjectionNames)
        texts.projections.push_back(localized(name.id, name.text));
    return texts;
}

PreviewRect import360PreviewPlacement(const PreviewRect& label, std::int32_t clientWidth)
{
    PreviewRect placed;
    placed.x = label.x;
    placed.y = label.y + label.height + kImport360PreviewGap;
    // With the label at 12, a client of 300 gives 276; a client of 20 would give -4 and gets 0.
    placed.width = std::max<std::int32_t>(0, clientWidth - 2 * label.x);
    placed.height = kImport360PreviewHeight;
    return placed;
}

Import360DialogState::Import360DialogState(IPropertySet* settings, std::u16string previewPath)
    : settings_(settings), previewPath_(std::move(previewPath)), projection_(readPanoramaProjection(settings))
{
    if (settings_)
        settings_->AddRef();
}

Import360DialogState::~Import360DialogState()
{
    // Before the release, because close() still writes through settings_.
    close();
    if (settings_)
        settings_->Release();
}

bool Import360DialogState::open(const std::vector<std::u16string>& texts, bool previewExists)
{
    // Cleared first, so opening again without a preview leaves no rows from the time before.
    entries_.clear();
    if (!previewExists)
        return false;
    entries_ = texts;
    return true;
}

bool Import360DialogState::previewFileExists() const
{
    // An empty path is never looked up, and any answer other than S_OK counts as missing.
    return !previewPath_.empty() && fileExists(previewPath_.c_str()) == S_OK;
}

std::int32_t Import360DialogState::currentRow() const
{
    // Also -1 when the list is shorter than the projection number, not only when it is empty.
    return projection_ < static_cast<std::int32_t>(entries_.size()) ? projection_ : -1;
}

bool Import360DialogState::choose(std::int32_t row)
{
    // The last condition matters when open() was given more than nine texts: such a row exists in
    // the list but is no projection.
    if (row < 0 || row >= static_cast<std::int32_t>(entries_.size()) || row >= kImport360ProjectionCount)
        return false;
    projection_ = row;
    return true;
}

void Import360DialogState::close()
{
    if (closed_)
        return;
    // Set before the write, so a failed write is not tried again and the destructor's call does
    // nothing after an explicit close.
    closed_ = true;
    if (settings_)
        (void)settings_->SetInt32(kImport360ProjectionKey, projection_);
}

} // namespace vm

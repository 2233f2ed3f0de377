#include "applications/ui/panels/coordinate_system_picker.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

#include <cstring>
#include <cwctype>

namespace vm {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

char16_t foldCase(char16_t c)
{
    if (c < 0x80)
        return asciiLower(c);
    // Latin-1 capitals, whatever the process's locale.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 0x20);
    const auto lower = std::towlower(static_cast<std::wint_t>(c));
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

bool containsFolded(std::u16string_view text, std::u16string_view word)
{
    if (word.size() > text.size())
        return false;
    for (std::size_t start = 0; start + word.size() <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < word.size() && foldCase(text[start + i]) == foldCase(word[i]))
            ++i;
        if (i == word.size())
            return true;
    }
    return false;
}

std::u16string numbered(const char16_t* prefix, std::uint32_t slot)
{
    std::u16string key(prefix);
    key += static_cast<char16_t>(u'0' + slot);
    return key;
}

std::u16string readText(IPropertySet* store, const char16_t* prefix, std::uint32_t slot)
{
    if (!store)
        return {};
    const char16_t* text = store->GetString(numbered(prefix, slot).c_str(), nullptr);
    return text ? std::u16string(text) : std::u16string();
}

bool hasText(IPropertySet* store, const char16_t* prefix, std::uint32_t slot)
{
    return store && store->GetString(numbered(prefix, slot).c_str(), nullptr) != nullptr;
}

// Counts a background task finished however it ends.
class FinishedCount {
public:
    explicit FinishedCount(std::atomic<std::uint64_t>& counter) : counter_(counter) {}
    ~FinishedCount() { counter_.fetch_add(1); }
    FinishedCount(const FinishedCount&) = delete;
    FinishedCount& operator=(const FinishedCount&) = delete;

private:
    std::atomic<std::uint64_t>& counter_;
};

void postListUpdate(const std::shared_ptr<CoordinateSystemPickerShared>& shared, CoordinateSystemPickerHost& host)
{
    (void)host.postListRefresh(shared->link.get());
}

bool unitsOf(const std::u16string& definition, std::u16string* units)
{
    Holder<ICoordinateSystem> system;
    if (FAILED(CreateCoordinateSystem(definition.c_str(), system.put())) || !system)
        return false;
    StringHolder name;
    if (FAILED(system->getUnitsShortName(name.put())))
        return false;
    *units = name ? std::u16string(stringText(name)) : std::u16string();
    return true;
}

bool fitsPage(const std::u16string& text) { return text.size() <= kCsMaxEntryText; }

// One filter step under the lock: restarts the scan when the text changed
// since `shown` was built, then tests the entry at the scan position.
// False when every entry has been tested.
bool filterStep(CoordinateSystemPickerShared& shared, std::u16string& text, std::uint64_t& generation)
{
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.shownGeneration != shared.filterGeneration) {
        shared.shown.clear();
        shared.scanPosition = 0;
        shared.shownGeneration = shared.filterGeneration;
    }
    if (generation != shared.shownGeneration || text != shared.filterText) {
        text = shared.filterText;
        generation = shared.shownGeneration;
    }
    if (shared.scanPosition >= shared.entries.size())
        return false;
    const CoordinateSystemListEntry& entry = shared.entries[shared.scanPosition];
    if (matchFilterWords(entry.id, entry.name, text))
        shared.shown.push_back(static_cast<std::uint32_t>(shared.scanPosition));
    ++shared.scanPosition;
    return true;
}

// Runs filter steps up to the end of the entries read so far, posting a
// list update every slice and at the end; false when closing stopped it.
bool runFilter(const std::shared_ptr<CoordinateSystemPickerShared>& shared, CoordinateSystemPickerHost& host)
{
    std::u16string text;
    std::uint64_t generation = ~std::uint64_t{0};
    std::uint32_t sliceStart = host.tickMs();
    postListUpdate(shared, host);
    for (;;) {
        if (shared->closing.load())
            return false;
        if (!filterStep(*shared, text, generation))
            break;
        if (host.tickMs() - sliceStart >= kCsSliceMs) {
            sliceStart = host.tickMs();
            postListUpdate(shared, host);
        }
    }
    postListUpdate(shared, host);
    return true;
}

bool loadSuperseded(const CoordinateSystemPickerShared& shared, std::uint64_t generation)
{
    return shared.closing.load() || shared.loadGeneration.load() != generation;
}

void addRecentEntries(CoordinateSystemPickerShared& shared, const CoordinateSystemLoadRequest& request)
{
    for (const auto& slot : request.recent) {
        CoordinateSystemListEntry entry{slot[0], slot[1], {}, slot[2]};
        if (!fitsPage(entry.id) || !fitsPage(entry.name) || !fitsPage(entry.definition) ||
            !unitsOf(entry.definition, &entry.units))
            break;
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.entries.push_back(std::move(entry));
        ++shared.recentCount;
    }
}

void postAuthority(const std::shared_ptr<CoordinateSystemPickerShared>& shared,
                   const std::shared_ptr<CoordinateSystemPickerHost>& host, std::uint64_t generation,
                   std::u16string authority)
{
    (void)host->postMain([shared, host, generation, authority = std::move(authority)] {
        if (loadSuperseded(*shared, generation))
            return;
        if (SUCCEEDED(host->writeText(host->settings(), numbered(kCsDatabaseLruName, 0).c_str(), authority.c_str())) &&
            shared->view)
            shared->view->refillDatabases();
    });
}

// The attributes of one "cs" element; false when the entry is to be skipped.
bool readCsElement(IXmlPullReader* reader, CoordinateSystemListEntry* entry)
{
    bool hasId = false, hasName = false, hasDefinition = false, fits = true;
    const HRESULT hr = forEachChildItem(reader, [&](std::uint32_t kind, const char* name, const char16_t* value) {
        if (kind != ItemNameValue || !name)
            return S_OK;
        std::u16string* target = nullptr;
        if (std::strcmp(name, "id") == 0)
            target = &entry->id, hasId = true;
        else if (std::strcmp(name, "desc") == 0)
            target = &entry->name, hasName = true;
        else if (std::strcmp(name, "params") == 0)
            target = &entry->definition, hasDefinition = true;
        if (!target)
            return S_OK;
        const std::u16string_view text = value ? std::u16string_view(value) : std::u16string_view();
        if (text.size() > kCsMaxEntryText) {
            fits = false;
            return S_OK;
        }
        target->assign(text);
        return S_OK;
    });
    if (FAILED(hr))
        return false;
    return hasId && hasName && hasDefinition && fits && unitsOf(entry->definition, &entry->units);
}

// Reads the database's entries; stops early when the load is superseded.
void readDatabaseEntries(const std::shared_ptr<CoordinateSystemPickerShared>& shared,
                         const std::shared_ptr<CoordinateSystemPickerHost>& hostRef,
                         const CoordinateSystemLoadRequest& request, IXmlPullReader* reader)
{
    CoordinateSystemPickerHost& host = *hostRef;
    std::uint32_t kind = 0;
    const char* name = nullptr;
    const char16_t* value = nullptr;
    // To the first "CoordinateSystems" element at any depth.
    for (;;) {
        if (FAILED(reader->Next(&kind, &name, &value)))
            return;
        if (kind == ItemEnd)
            return;
        if (kind == ItemStart && name && std::strcmp(name, "CoordinateSystems") == 0)
            break;
        if (kind == ItemStart && FAILED(reader->Enter()))
            return;
    }
    if (FAILED(reader->Enter()))
        return;
    std::uint32_t sliceStart = host.tickMs();
    for (;;) {
        if (FAILED(reader->Next(&kind, &name, &value)) || kind == ItemEnd)
            break;
        if (kind == ItemNameValue && name && std::strcmp(name, "authority") == 0 && value) {
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                shared->authority = value;
            }
            postAuthority(shared, hostRef, request.generation, value);
            continue;
        }
        if (kind != ItemStart || !name || std::strcmp(name, "cs") != 0)
            continue; // a child that is not entered is skipped whole
        CoordinateSystemListEntry entry;
        if (readCsElement(reader, &entry)) {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->entries.push_back(std::move(entry));
        }
        if (host.tickMs() - sliceStart >= kCsSliceMs) {
            if (!runFilter(shared, host) || loadSuperseded(*shared, request.generation))
                return;
            sliceStart = host.tickMs();
        }
    }
}

} // namespace

CoordinateSystemPickerShared::CoordinateSystemPickerShared() : link(new CoordinateSystemDialogLink(this)) {}

CoordinateSystemPickerShared::~CoordinateSystemPickerShared() = default;

HRESULT CoordinateSystemPickerShared::refreshCoordinateSystemList()
{
    if (!closing.load() && view)
        view->refreshList();
    return S_OK;
}

bool matchFilterWords(std::u16string_view id, std::u16string_view name, std::u16string_view filter)
{
    std::size_t i = 0;
    while (i < filter.size()) {
        while (i < filter.size() && isBlank(filter[i]))
            ++i;
        const std::size_t start = i;
        while (i < filter.size() && !isBlank(filter[i]))
            ++i;
        if (i == start)
            break;
        std::u16string_view word = filter.substr(start, i - start);
        if (word.size() > kCsMaxFilterChars)
            word = word.substr(0, kCsMaxFilterChars);
        if (!containsFolded(id, word) && !containsFolded(name, word))
            return false;
    }
    return true;
}

std::u16string resolveDatabasePath(std::u16string_view path, std::u16string_view programFolder)
{
    std::u16string out(path);
    for (char16_t& c : out)
        if (c == u'\\')
            c = u'/';
    if (!out.empty() && out.front() == u'/')
        return out;
    while (out.size() >= 2 && out[0] == u'.' && out[1] == u'/')
        out.erase(0, 2);
    std::u16string folder(programFolder);
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    return folder + out;
}

// --- Background work -----------------------------------------------------------

void loadCoordinateSystemDatabase(const std::shared_ptr<CoordinateSystemPickerShared>& shared,
                                  const std::shared_ptr<CoordinateSystemPickerHost>& hostRef,
                                  const CoordinateSystemLoadRequest& request)
{
    CoordinateSystemPickerHost& host = *hostRef;
    FinishedCount finished(shared->loadsFinished);
    if (loadSuperseded(*shared, request.generation) || request.path.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->entries.clear();
        shared->shown.clear();
        shared->scanPosition = 0;
        shared->recentCount = 0;
        shared->authority.clear();
    }
    addRecentEntries(*shared, request);
    // The recent rows show whatever becomes of the file.
    if (!runFilter(shared, host))
        return;
    Holder<IStream> stream;
    Holder<IXmlPullReader> reader;
    if (FAILED(host.openFile(request.path, stream.put())) || !stream ||
        FAILED(createXmlPullReader(reader.put(), stream.get()))) {
        (void)host.postOpenError(shared->link.get());
        return;
    }
    readDatabaseEntries(shared, hostRef, request, reader.get());
    if (!loadSuperseded(*shared, request.generation))
        (void)runFilter(shared, host);
}

void filterCoordinateSystemList(const std::shared_ptr<CoordinateSystemPickerShared>& shared,
                                const std::shared_ptr<CoordinateSystemPickerHost>& hostRef)
{
    CoordinateSystemPickerHost& host = *hostRef;
    FinishedCount finished(shared->filterPassesFinished);
    if (shared->closing.load())
        return;
    (void)runFilter(shared, host);
}

// --- The dialog's state ----------------------------------------------------------

CoordinateSystemSelectDialogState::CoordinateSystemSelectDialogState(std::shared_ptr<CoordinateSystemPickerHost> host)
    : hostRef_(std::move(host)), host_(*hostRef_), shared_(std::make_shared<CoordinateSystemPickerShared>())
{
}

CoordinateSystemSelectDialogState::~CoordinateSystemSelectDialogState() { close(); }

void CoordinateSystemSelectDialogState::close()
{
    shared_->closing.store(true);
    shared_->link->setClosing();
    shared_->link->detachDialog();
    shared_->view = nullptr;
}

HRESULT CoordinateSystemSelectDialogState::startLoad()
{
    IPropertySet* settings = host_.settings();
    CoordinateSystemLoadRequest request;
    request.generation = shared_->loadGeneration.fetch_add(1) + 1;
    if (hasText(settings, kCsDatabaseLruFile, 0))
        request.path = resolveDatabasePath(readText(settings, kCsDatabaseLruFile, 0), host_.programFolder());
    for (std::uint32_t slot = 0; slot < kCsRecentSlots; ++slot) {
        std::u16string id = readText(settings, kCsLruId, slot);
        if (id.empty())
            break;
        request.recent.push_back(
            {std::move(id), readText(settings, kCsLruName, slot), readText(settings, kCsLruDesc, slot)});
    }
    const HRESULT hr = host_.postBackground(
        [shared = shared_, host = hostRef_, request] { loadCoordinateSystemDatabase(shared, host, request); });
    if (FAILED(hr))
        shared_->loadsFinished.fetch_add(1);
    return hr;
}

void CoordinateSystemSelectDialogState::setFilterText(std::u16string_view text)
{
    if (text.size() > kCsMaxFilterChars)
        text = text.substr(0, kCsMaxFilterChars);
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->filterText.assign(text);
        ++shared_->filterGeneration;
    }
    const std::uint64_t pending = shared_->filterPassesStarted.load() - shared_->filterPassesFinished.load();
    if (pending >= kCsMaxPendingPasses)
        return; // a queued pass takes the new text up
    shared_->filterPassesStarted.fetch_add(1);
    if (FAILED(host_.postBackground([shared = shared_, host = hostRef_] { filterCoordinateSystemList(shared, host); })))
        shared_->filterPassesFinished.fetch_add(1);
}

std::vector<std::pair<std::u16string, std::uint32_t>> CoordinateSystemSelectDialogState::databaseNames() const
{
    std::vector<std::pair<std::u16string, std::uint32_t>> names;
    IPropertySet* settings = host_.settings();
    for (std::uint32_t slot = 0; slot < kCsRecentSlots && hasText(settings, kCsDatabaseLruName, slot); ++slot) {
        std::u16string name = readText(settings, kCsDatabaseLruName, slot);
        if (!name.empty())
            names.emplace_back(std::move(name), slot);
    }
    return names;
}

HRESULT shiftNumberedTexts(CoordinateSystemPickerHost& host, IPropertySet* store, const char16_t* prefix,
                           std::uint32_t count)
{
    if (count >= kCsRecentSlots)
        count = kCsRecentSlots - 1;
    for (std::uint32_t slot = count; slot > 0; --slot) {
        const std::u16string text = readText(store, prefix, slot - 1);
        VM_RETURN_IF_FAILED(host.writeText(store, numbered(prefix, slot).c_str(), text.c_str()));
    }
    return S_OK;
}

HRESULT CoordinateSystemSelectDialogState::selectDatabase(std::uint32_t slot)
{
    if (slot >= kCsRecentSlots)
        return E_INVALIDARG;
    IPropertySet* settings = host_.settings();
    const std::u16string name = readText(settings, kCsDatabaseLruName, slot);
    const std::u16string file = readText(settings, kCsDatabaseLruFile, slot);
    VM_RETURN_IF_FAILED(shiftNumberedTexts(host_, settings, kCsDatabaseLruName, slot));
    VM_RETURN_IF_FAILED(shiftNumberedTexts(host_, settings, kCsDatabaseLruFile, slot));
    VM_RETURN_IF_FAILED(host_.writeText(settings, numbered(kCsDatabaseLruName, 0).c_str(), name.c_str()));
    VM_RETURN_IF_FAILED(host_.writeText(settings, numbered(kCsDatabaseLruFile, 0).c_str(), file.c_str()));
    return startLoad();
}

HRESULT CoordinateSystemSelectDialogState::importDatabase(std::int32_t* row)
{
    if (row)
        *row = 0;
    std::u16string path;
    if (!host_.chooseDatabaseFile(&path) || path.empty())
        return S_FALSE;
    IPropertySet* settings = host_.settings();
    for (std::uint32_t slot = 0; slot < kCsRecentSlots; ++slot) {
        if (!hasText(settings, kCsDatabaseLruFile, slot) || readText(settings, kCsDatabaseLruFile, slot) != path)
            continue;
        if (row) {
            const auto names = databaseNames();
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i].second == slot)
                    *row = static_cast<std::int32_t>(i);
        }
        return selectDatabase(slot);
    }
    const std::size_t cut = path.find_last_of(u"/\\");
    const std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
    VM_RETURN_IF_FAILED(shiftNumberedTexts(host_, settings, kCsDatabaseLruName, kCsRecentSlots));
    VM_RETURN_IF_FAILED(shiftNumberedTexts(host_, settings, kCsDatabaseLruFile, kCsRecentSlots));
    VM_RETURN_IF_FAILED(host_.writeText(settings, numbered(kCsDatabaseLruName, 0).c_str(), name.c_str()));
    VM_RETURN_IF_FAILED(host_.writeText(settings, numbered(kCsDatabaseLruFile, 0).c_str(), path.c_str()));
    return startLoad();
}

std::size_t CoordinateSystemSelectDialogState::rowCount() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->shown.size();
}

bool CoordinateSystemSelectDialogState::row(std::size_t index, CoordinateSystemListEntry* out) const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (index >= shared_->shown.size() || shared_->shown[index] >= shared_->entries.size())
        return false;
    if (out)
        *out = shared_->entries[shared_->shown[index]];
    return true;
}

std::int64_t CoordinateSystemSelectDialogState::entryOfRow(std::size_t row) const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return row < shared_->shown.size() ? std::int64_t{shared_->shown[row]} : -1;
}

std::size_t CoordinateSystemSelectDialogState::entryCount() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->entries.size();
}

std::uint32_t CoordinateSystemSelectDialogState::recentCount() const
{
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->recentCount;
}

HRESULT CoordinateSystemSelectDialogState::commit(std::int64_t index, const char16_t* key, IPropertySet* store)
{
    if (!key || !store)
        return E_INVALIDARG;
    const std::u16string keyText(key);
    if (keyText.empty() || keyText.size() > kCsMaxKeyChars)
        return E_INVALIDARG;
    CoordinateSystemListEntry chosen;
    bool recent = false;
    std::uint32_t slot = 0;
    std::vector<CoordinateSystemListEntry> recents;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (index < 0 || static_cast<std::size_t>(index) >= shared_->entries.size())
            return E_FAIL;
        chosen = shared_->entries[static_cast<std::size_t>(index)];
        recent = static_cast<std::uint64_t>(index) < shared_->recentCount;
        slot = static_cast<std::uint32_t>(index);
        recents.assign(shared_->entries.begin(), shared_->entries.begin() + shared_->recentCount);
    }
    Holder<ICoordinateSystem> system;
    VM_RETURN_IF_FAILED(CreateCoordinateSystem(chosen.definition.c_str(), system.put()));
    VM_RETURN_IF_FAILED(host_.writeSystemDetails(store, key, system.get()));
    VM_RETURN_IF_FAILED(host_.writeText(store, key, chosen.definition.c_str()));
    const std::u16string authority = readText(host_.settings(), kCsDatabaseLruName, 0);
    std::u16string label;
    if (recent)
        label = chosen.id + u" - " + chosen.name;
    else
        label = authority + u":" + chosen.id + u" - " + chosen.name;
    VM_RETURN_IF_FAILED(host_.writeText(store, (keyText + u"Type").c_str(), label.c_str()));
    if (!recent) {
        // A database entry equal to a recent one is that recent one.
        const std::u16string fullId = authority + u":" + chosen.id;
        for (std::uint32_t i = 0; i < recents.size(); ++i) {
            if (recents[i].id == fullId && recents[i].name == chosen.name &&
                recents[i].definition == chosen.definition) {
                recent = true;
                slot = i;
                chosen.id = fullId;
                break;
            }
        }
        if (!recent)
            chosen.id = fullId;
    }
    return updateRecentList(chosen, recent, slot);
}

HRESULT CoordinateSystemSelectDialogState::updateRecentList(const CoordinateSystemListEntry& chosen, bool recent,
                                                            std::uint32_t slot)
{
    IPropertySet* settings = host_.settings();
    const std::uint32_t count = recent ? slot : kCsRecentSlots;
    for (const char16_t* prefix : {kCsLruId, kCsLruName, kCsLruDesc})
        VM_RETURN_IF_FAILED(shiftNumberedTexts(host_, settings, prefix, count));
    VM_RETURN_IF_FAILED(host_.writeText(settings, numbered(kCsLruId, 0).c_str(), chosen.id.c_str()));
    VM_RETURN_IF_FAILED(host_.writeText(settings, numbered(kCsLruName, 0).c_str(), chosen.name.c_str()));
    return host_.writeText(settings, numbered(kCsLruDesc, 0).c_str(), chosen.definition.c_str());
}

// --- Placement -------------------------------------------------------------------

namespace {

void putWord(std::uint8_t* out, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int32_t getWord(const std::uint8_t* in)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= std::uint32_t{in[i]} << (8 * i);
    return static_cast<std::int32_t>(bits);
}

} // namespace

std::array<std::uint8_t, kCsPlacementBytes> encodeCsDialogPlacement(const CsDialogPlacement& placement)
{
    std::array<std::uint8_t, kCsPlacementBytes> out{};
    const std::int32_t words[7] = {placement.window.left,   placement.window.top, placement.window.right,
                                   placement.window.bottom, placement.columns[0], placement.columns[1],
                                   placement.columns[2]};
    for (int i = 0; i < 7; ++i)
        putWord(out.data() + 4 * i, words[i]);
    return out;
}

std::optional<CsDialogPlacement> decodeCsDialogPlacement(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != kCsPlacementBytes)
        return std::nullopt;
    CsDialogPlacement out;
    out.window = {getWord(bytes.data()), getWord(bytes.data() + 4), getWord(bytes.data() + 8),
                  getWord(bytes.data() + 12)};
    for (int i = 0; i < 3; ++i)
        out.columns[static_cast<std::size_t>(i)] = getWord(bytes.data() + 16 + 4 * i);
    return out;
}

std::optional<ScreenRect> placeCsDialog(const std::optional<CsDialogPlacement>& stored, const ScreenRect& current,
                                        std::span<const ScreenRect> monitors)
{
    if (!stored || !isUsableStoredRect(stored->window, monitors))
        return std::nullopt;
    if (monitorHoldsTopStrip(stored->window, monitors))
        return stored->window;
    const std::int32_t width = stored->window.right - stored->window.left;
    const std::int32_t height = stored->window.bottom - stored->window.top;
    return ScreenRect{current.left, current.top, current.left + width, current.top + height};
}

std::array<std::int32_t, 3> csColumnWidths(const std::optional<CsDialogPlacement>& stored)
{
    std::array<std::int32_t, 3> widths = kCsDefaultColumnWidths;
    if (!stored)
        return widths;
    for (std::size_t i = 0; i < widths.size(); ++i)
        if (stored->columns[i] >= 1 && stored->columns[i] <= kCsMaxColumnWidth)
            widths[i] = stored->columns[i];
    return widths;
}

std::optional<CsDialogPlacement> readCsDialogPlacement()
{
    std::vector<std::uint8_t> bytes;
    if (!readAppRegistrySubkeyBinary(kCsDialogRegistryKey, kCsDialogRectValue, &bytes))
        return std::nullopt;
    return decodeCsDialogPlacement(bytes);
}

bool writeCsDialogPlacement(const CsDialogPlacement& placement)
{
    const auto bytes = encodeCsDialogPlacement(placement);
    return writeAppRegistrySubkeyBinary(kCsDialogRegistryKey, kCsDialogRectValue, bytes.data(), bytes.size());
}

HRESULT clearCoordinateSystemDialogPlacement()
{
    const std::u16string section = appRegistrySection();
    if (FAILED(registryOpenKey(RegistryHive::CurrentUser, section.c_str())))
        return E_FAIL;
    const std::u16string key = section + u"\\" + kCsDialogRegistryKey;
    if (FAILED(registryOpenKey(RegistryHive::CurrentUser, key.c_str())))
        return S_FALSE;
    return SUCCEEDED(registryDeleteKey(RegistryHive::CurrentUser, key.c_str())) ? S_OK : E_FAIL;
}

} // namespace vm

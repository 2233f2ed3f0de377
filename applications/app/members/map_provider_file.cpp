#include "applications/app/members/map_provider_file.h"

#include "applications/core/xml/keyed_block.h"

#include <cstddef>
#include <iterator>

namespace vm {

namespace {

// A record as the file gives it: every number in a field of its own, wide
// enough to see a value that is out of range.
struct FileRecord {
    StringHolder name;
    StringHolder prefix;
    StringHolder postfix;
    StringHolder url;
    std::uint32_t tileResolution;
    std::uint32_t zoomLevel;
    std::uint32_t connectionPort;
    bool user;
};

const FieldDescriptor kFields[] = {
    {"Name", FieldVerbatimString, 1, offsetof(FileRecord, name)},
    {"Prefix", FieldVerbatimString, 1, offsetof(FileRecord, prefix)},
    {"Postfix", FieldVerbatimString, 1, offsetof(FileRecord, postfix)},
    {"Url", FieldVerbatimString, 1, offsetof(FileRecord, url)},
    {"TileResolution", FieldUInt32, 1, offsetof(FileRecord, tileResolution)},
    {"ZoomLevel", FieldUInt32, 1, offsetof(FileRecord, zoomLevel)},
    {"ConnectionPort", FieldUInt32, 1, offsetof(FileRecord, connectionPort)},
    {"User", FieldBool, 1, offsetof(FileRecord, user)},
};

constexpr char kRecordPath[] = "MapProviders\\MapProvider\\";

// Fills the entry with references to the record's texts (empty for the
// absent ones).
HRESULT entryFromRecord(const FileRecord& record, MapProviderEntry& entry)
{
    entry = MapProviderEntry{};
    const StringHolder* texts[4] = {&record.name, &record.prefix, &record.postfix, &record.url};
    IString** targets[4] = {&entry.name, &entry.prefix, &entry.postfix, &entry.url};
    for (int i = 0; i < 4; ++i) {
        StringHolder copy;
        if (FAILED(setString(copy, *texts[i] ? stringText(*texts[i]) : u""))) {
            releaseMapProviderEntry(entry);
            return E_OUTOFMEMORY;
        }
        *targets[i] = copy.detach();
    }
    entry.tileResolution = record.tileResolution;
    entry.zoomLevel = static_cast<std::uint16_t>(record.zoomLevel);
    entry.connectionPort = static_cast<std::uint16_t>(record.connectionPort);
    entry.user = record.user;
    entry.builtIn = false;
    return S_OK;
}

} // namespace

void releaseMapProviderEntry(MapProviderEntry& entry)
{
    releaseInterface(entry.url);
    releaseInterface(entry.postfix);
    releaseInterface(entry.prefix);
    releaseInterface(entry.name);
}

bool isUsableMapProvider(std::uint32_t tileResolution, std::uint32_t zoomLevel, std::uint32_t connectionPort)
{
    return zoomLevel >= kMinMapZoomLevels && zoomLevel <= kMaxMapZoomLevels &&
           tileResolution >= kMinMapTileResolution && tileResolution <= kMaxMapTileResolution && connectionPort >= 1 &&
           connectionPort <= 65535;
}

HRESULT readMapProviderFile(IStream* stream, GrowableArray<MapProviderEntry>& out, MapProviderFileResult* result)
{
    if (!stream)
        return E_POINTER;
    MapProviderFileResult local;
    MapProviderFileResult& r = result ? *result : local;
    r = MapProviderFileResult{};
    FileRecord records[kMaxMapProviderRecords] = {};
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyArrayDescriptor(kRecordPath, records, sizeof(FileRecord), kMaxMapProviderRecords,
                                                     kFields, static_cast<std::uint32_t>(std::size(kFields))));
    r.readResult = reader.readKeyedBlock(stream);
    std::uint64_t read = reader.recordsReadForKey(kRecordPath);
    if (read > kMaxMapProviderRecords)
        read = kMaxMapProviderRecords;
    // A record counts once its element was read whole, so the one a fault
    // stopped in is not among them.
    r.recordsRead = read;

    const std::uint64_t before = out.size();
    for (std::uint64_t i = 0; i < read; ++i) {
        const FileRecord& record = records[i];
        if (!isUsableMapProvider(record.tileResolution, record.zoomLevel, record.connectionPort)) {
            ++r.recordsSkipped;
            continue;
        }
        MapProviderEntry entry;
        HRESULT hr = entryFromRecord(record, entry);
        if (SUCCEEDED(hr)) {
            hr = out.push(entry);
            if (FAILED(hr))
                releaseMapProviderEntry(entry);
        }
        if (FAILED(hr)) {
            for (std::uint64_t k = before; k < out.size(); ++k)
                releaseMapProviderEntry(out[k]);
            (void)out.setSize(before);
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

} // namespace vm

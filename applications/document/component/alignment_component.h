// The alignment engine's components: a Component that also keeps what a
// later run needs to continue from it. Its run key (whose text names the
// component in the disk cache), texts and text pairs, one group record per
// camera, one named record per ground-control point (the reference points)
// and the run's feature data (keypoints and descriptors).
//
// They are stored as the extension of the component stream, a 'TBRE' block
// (version 4 written; 2 to 4 read) whose tail is a 'TBRD' block of the
// feature data (version 3 written; 1 to 3 read). Readers skip the tail and
// remember where it lies; the feature data are read from the data file when
// they are needed. Until the component is first saved, the feature data may
// lie in a separate file written by the engine.
//
// After a save, the feature-data position and file name switch to the new
// file only once the file is in place (`dataFileSaved`, called by whoever
// moves the written file over its target): a failed save leaves the
// component reading from the file it came from.
//
// 'TBRE' version 4, little-endian: tag, u32 4; a 40-byte header (run key,
// u32 group-record count (not read back), u32 control-point name count,
// u32 text-pair count, u32 text count, u64 tail position); the texts (u32
// character count and UTF-16 units each); the group records (u64 count and
// 112-byte records); the control-point names; the text pairs (first, then
// second); the control-point records (u64 count and 144-byte records); the
// 'TBRD' block at the tail position.
//
// 'TBRD' version 3: tag, u32 3, u32 descriptor size, a compressed section
// of the 24-byte keypoints (u64 count and records), the descriptors
// uncompressed (u64 byte count and bytes).
#pragma once

#include "applications/document/component/component.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

inline constexpr std::uint32_t kRunExtensionTag = 0x45524254; // "TBRE"
inline constexpr std::uint32_t kRunExtensionVersion = 4;
inline constexpr std::uint32_t kFeatureDataBlockTag = 0x44524254; // "TBRD"
inline constexpr std::uint32_t kFeatureDataBlockVersion = 3;
inline constexpr std::int32_t kDefaultFeatureDescriptorSize = 48;
// The disk cache keeps alignment components under this code and tag.
inline constexpr std::uint32_t kAlignmentComponentCacheCode = 4;
inline constexpr std::uint32_t kAlignmentComponentCacheTag = 0;
// Characters of the run-key text with its terminating zero, and the least
// capacity getRunKeyText accepts.
inline constexpr std::uint32_t kRunKeyTextLength = 32;
inline constexpr std::uint32_t kRunKeyTextCapacity = 34;
inline constexpr std::int32_t kUnsetDistortionModel = 0x7FFFFFFF;

// One per camera of the component.
struct GroupRecord {
    std::int32_t index;
    std::int32_t linked; // -1 when unset
    std::int32_t first;
    std::int32_t second;
    CameraIntrinsics intrinsics;
    std::int32_t distortionModel; // kUnsetDistortionModel when unset
    std::uint32_t flags;
};

// One per ground-control point of the run, stored as it is.
struct ControlPointRecord {
    std::uint8_t bytes[144];
};

// One keypoint of the run's feature data, stored as it is.
struct FeatureKeypoint {
    std::uint8_t bytes[24];
};

static_assert(sizeof(GroupRecord) == 112 && offsetof(GroupRecord, intrinsics) == 16);
static_assert(sizeof(ControlPointRecord) == 144);
static_assert(sizeof(FeatureKeypoint) == 24);
static_assert(std::is_trivially_copyable_v<GroupRecord>);

// The run's feature data: keypoints and count x descriptorSize descriptor
// bytes.
struct IFeatureDataReader : IUnknown {
    static constexpr IID IID_ = makeGuid("D49B211A-8591-44CC-9F41-66AC2510FB16");
    // Borrowed views, valid while the reader lives. E_POINTER for a null out.
    virtual HRESULT getFeatureData(FeatureKeypoint** keypoints, std::uint8_t** descriptors, std::uint64_t* count,
                                   std::int32_t* descriptorSize) = 0;
    // One 'TBRD' block of version 3. E_FAIL for a short write.
    virtual HRESULT writeFeatureDataBlock(IStream* stream) = 0;
};

// count keypoints and count x 48 descriptor bytes, zeroed; descriptor size
// 48. E_OUTOFMEMORY.
HRESULT createEmptyFeatureDataReader(IFeatureDataReader** out, std::uint64_t count);
// count keypoints of count x descriptorSize bytes, zeroed. E_INVALIDARG for
// a negative size or sizes beyond 64 bits.
HRESULT createFeatureDataReaderOfSize(IFeatureDataReader** out, std::uint64_t count, std::int32_t descriptorSize);
// Reads one 'TBRD' block from the stream's position (`readFeatureDataBlock`);
// handed out only on success. E_FAIL for a short read, E_INVALIDARG for
// another tag or version or a count the stream cannot hold, E_OUTOFMEMORY.
HRESULT createFeatureDataReader(IFeatureDataReader** out, IStream* stream);
// Copies exactly one 'TBRD' block (of any version read) from the source's
// position to the destination: its length comes from its header and byte
// counts, never from the end of the source.
HRESULT copyFeatureDataBlock(IStream* source, IStream* destination);

// The extension interface (its IID is the alignment component's class id).
struct IAlignmentComponent : IUnknown {
    static constexpr IID IID_ = kAlignmentComponentClassId;
    // Null past the count or for an empty entry.
    virtual const char16_t* getRunText(std::uint32_t index) = 0;
    // A pointer into the records, no copy. E_POINTER, E_INVALIDARG past the
    // count.
    virtual HRESULT getGroupRecord(std::uint32_t index, GroupRecord** out) = 0;
    // Copies the record and gives the name. E_INVALIDARG past the count,
    // E_POINTER for a null out.
    virtual HRESULT getControlPointRecord(std::uint32_t index, ControlPointRecord* record, const char16_t** name) = 0;
    virtual std::uint32_t getTextPairCount() = 0;
    // Null for an empty entry. E_INVALIDARG past the count, E_POINTER.
    virtual HRESULT getTextPair(std::uint32_t index, const char16_t** first, const char16_t** second) = 0;
    // The kept reader with a reference; without one, a reader over the
    // feature-data source, not kept.
    virtual HRESULT getFeatureDataReader(IFeatureDataReader** out) = 0;
    virtual HRESULT saveComponentToStream(IStream* stream) = 0;
    virtual HRESULT setFeatureDataFileName(const char16_t* path) = 0;
    virtual HRESULT setRunKey(const std::uint8_t key[16]) = 0;
};

// What else the alignment component offers its creators and its tests.
struct IAlignmentComponentSetup : IUnknown {
    static constexpr IID IID_ = makeGuid("5C7B0F4E-6D2A-4B19-9E83-0A4F2D6C1B77");
    // Sizes the embedded component (zero run id) and the extension's lists.
    virtual HRESULT setupAlignmentComponent(CameraModelCode cameraModelCode, std::uint32_t cameraCount,
                                            std::uint32_t pointCount, std::uint32_t referencePointCount,
                                            std::uint32_t observationCount, std::uint32_t textPairCount,
                                            std::uint32_t textCount, IInputRecordTable* inputTable) = 0;
    // E_INVALIDARG past the name count.
    virtual HRESULT setControlPointRecord(std::uint32_t index, const char16_t* name,
                                          const ControlPointRecord& record) = 0;
    virtual HRESULT setRunText(std::uint32_t index, const char16_t* text) = 0;
    virtual HRESULT setTextPair(std::uint32_t index, const char16_t* first, const char16_t* second) = 0;
    // Keeps the reader (a reference); null forgets a kept one.
    virtual void setFeatureDataReader(IFeatureDataReader* reader) = 0;
    virtual std::uint32_t getRunTextCount() = 0;
    virtual std::uint32_t getGroupRecordCount() = 0;
    virtual std::uint32_t getControlPointCount() = 0;
    virtual HRESULT getRunKey(std::uint8_t key[16]) = 0;
    // Where the feature data lie: the separate file (null when none) and the
    // position in the component's own data file.
    virtual const char16_t* getFeatureDataFileName() = 0;
    virtual std::uint64_t getFeatureDataOffset() = 0;
    // The version of the last extension read (0 when none was read).
    virtual std::uint32_t getExtensionVersion() = 0;
    // 32 lower-case hex digits and a zero; E_INVALIDARG below 34 characters
    // or for a null buffer.
    virtual HRESULT getRunKeyText(char16_t* buffer, std::uint32_t capacity) = 0;
};

// The run-key text of 16 key bytes into a buffer of 33 characters.
void formatRunKeyText(const std::uint8_t key[16], char16_t text[kRunKeyTextLength + 1]);

// An empty alignment component without its lock (for
// setupAlignmentComponent, which makes the lock).
HRESULT createAlignmentComponent(IComponent** out);
// An empty alignment component with its lock, ready to load a stream.
HRESULT createAlignmentComponentLocked(IComponent** out);
// A new alignment component read from a component file, which becomes its
// data file. E_INVALIDARG for a null path, E_POINTER; on failure nothing is
// handed out.
HRESULT loadComponentFile(const char16_t* path, IComponent** out);
// Saves the component to `path` through a temporary file beside it and a
// move, then tells the component where its data now lie
// (IDataFileSaveListener). On failure the target and the component are as
// they were.
HRESULT saveComponentFile(IComponent* component, const char16_t* path);

} // namespace vm

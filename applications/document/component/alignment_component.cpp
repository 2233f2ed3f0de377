// The alignment component: the run extension's members and operations, its
// 'TBRE' block, the run-key text and the loading of component files.
#include "applications/document/component/alignment_component.h"

#include "applications/core/containers/interface_array.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/text/guid_value.h"
#include "applications/document/component/component_object.h"
#include "applications/document/component/record_arrays.h"
#include "platform/file_io.h"

#include <cstring>

namespace vm {
namespace {

constexpr std::uint32_t kHeaderBytesV4 = 40;
constexpr std::uint32_t kHeaderBytesV3 = 32;
constexpr std::uint32_t kHeaderBytesV2 = 28;

// A calibration element of version-2 extensions.
struct CalibrationPair {
    std::uint32_t a;
    std::uint32_t b;
};
static_assert(sizeof(CalibrationPair) == 8);

HRESULT currentPosition(IStream* stream, std::uint64_t* position)
{
    return stream->Seek(0, STREAM_SEEK_CUR, position);
}

HRESULT seekTo(IStream* stream, std::uint64_t position)
{
    if (position > static_cast<std::uint64_t>(INT64_MAX))
        return E_INVALIDARG;
    return stream->Seek(static_cast<std::int64_t>(position), STREAM_SEEK_SET, nullptr);
}

HRESULT writeTexts(IStream* stream, const InterfaceArray<IString>& texts)
{
    for (IString* text : texts)
        VM_RETURN_IF_FAILED(writeCountedWideString(stream, Holder<IString>(text)));
    return S_OK;
}

HRESULT readTexts(IStream* stream, InterfaceArray<IString>& texts, std::uint64_t count)
{
    VM_RETURN_IF_FAILED(texts.reset(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        StringHolder text;
        const HRESULT hr = readCountedWideString(stream, text);
        if (FAILED(hr))
            return hr;
        VM_RETURN_IF_FAILED(texts.set(i, text.get()));
    }
    return S_OK;
}

const char16_t* textOf(IString* text)
{
    const char16_t* chars = stringText(text);
    return chars && *chars ? chars : nullptr;
}

class AlignmentComponent final : public Component,
                                 public IAlignmentComponent,
                                 public IAlignmentComponentSetup,
                                 public IDiskCacheKey,
                                 public IGuidValue,
                                 public IDataFileSaveListener {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IComponent, IUpdatableDataFile, IDataFileObject, IFileBacked, IComponentCameras,
                               IAlignmentComponent, IAlignmentComponentSetup, IDiskCacheKey, IGuidValue,
                               IDataFileSaveListener>(this, iid, out);
    }
    std::uint32_t AddRef() override { return Component::AddRef(); }
    std::uint32_t Release() override { return Component::Release(); }

    // IComponent
    const CLSID* getClassId() override { return &kAlignmentComponentClassId; }
    HRESULT writeExtension(IStream* stream) override;
    HRESULT readExtension(IStream* stream) override;
    // IUpdatableDataFile: an update leaves the extension where it was.
    HRESULT Update(IStream* stream) override
    {
        pendingSave_ = false;
        return Component::Update(stream);
    }
    // Feature data in a separate file must come into the data file: an
    // update would keep the old extension and its tail.
    std::uint8_t CanUpdate(std::uint8_t renumbering) override
    {
        return textOf(featureFile_.get()) ? 0 : Component::CanUpdate(renumbering);
    }

    // IAlignmentComponent
    const char16_t* getRunText(std::uint32_t index) override
    {
        return index < texts_.size() ? textOf(texts_[index]) : nullptr;
    }
    HRESULT getGroupRecord(std::uint32_t index, GroupRecord** out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= groupRecords_.size())
            return E_INVALIDARG;
        *out = &groupRecords_[index];
        return S_OK;
    }
    HRESULT getControlPointRecord(std::uint32_t index, ControlPointRecord* record, const char16_t** name) override
    {
        if (!record || !name)
            return E_POINTER;
        // Both lists come from the stream with counts of their own.
        if (index >= controlPointNames_.size() || index >= controlPointRecords_.size())
            return E_INVALIDARG;
        *record = controlPointRecords_[index];
        *name = stringText(controlPointNames_[index]);
        return S_OK;
    }
    std::uint32_t getTextPairCount() override { return static_cast<std::uint32_t>(pairFirst_.size()); }
    HRESULT getTextPair(std::uint32_t index, const char16_t** first, const char16_t** second) override
    {
        if (!first || !second)
            return E_POINTER;
        if (index >= pairFirst_.size())
            return E_INVALIDARG;
        *first = textOf(pairFirst_[index]);
        *second = textOf(pairSecond_[index]);
        return S_OK;
    }
    HRESULT getFeatureDataReader(IFeatureDataReader** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (featureData_) {
            *out = featureData_.get();
            (*out)->AddRef();
            return S_OK;
        }
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(openFeatureDataStream(stream));
        return createFeatureDataReader(out, stream.get());
    }
    HRESULT saveComponentToStream(IStream* stream) override { return saveToStream(stream); }
    HRESULT setFeatureDataFileName(const char16_t* path) override { return setString(featureFile_, path); }
    HRESULT setRunKey(const std::uint8_t key[16]) override
    {
        if (!key)
            return E_INVALIDARG;
        std::memcpy(runKey_, key, sizeof(runKey_));
        return S_OK;
    }

    // IAlignmentComponentSetup
    HRESULT setupAlignmentComponent(CameraModelCode cameraModelCode, std::uint32_t cameraCount,
                                    std::uint32_t pointCount, std::uint32_t referencePointCount,
                                    std::uint32_t observationCount, std::uint32_t textPairCount,
                                    std::uint32_t textCount, IInputRecordTable* inputTable) override
    {
        VM_RETURN_IF_FAILED(initComponent(GUID{}, cameraModelCode, cameraCount, pointCount, referencePointCount,
                                          observationCount, inputTable));
        VM_RETURN_IF_FAILED(pairFirst_.reset(textPairCount));
        VM_RETURN_IF_FAILED(pairSecond_.reset(textPairCount));
        VM_RETURN_IF_FAILED(texts_.reset(textCount));
        VM_RETURN_IF_FAILED(controlPointNames_.reset(referencePointCount));
        VM_RETURN_IF_FAILED(controlPointRecords_.reallocateFilled(referencePointCount, 0));
        return groupRecords_.reallocateFilled(cameraCount, 0);
    }
    HRESULT setControlPointRecord(std::uint32_t index, const char16_t* name, const ControlPointRecord& record) override
    {
        if (index >= controlPointNames_.size() || index >= controlPointRecords_.size())
            return E_INVALIDARG;
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, name));
        VM_RETURN_IF_FAILED(controlPointNames_.set(index, text.get()));
        controlPointRecords_[index] = record;
        return S_OK;
    }
    HRESULT setRunText(std::uint32_t index, const char16_t* value) override
    {
        if (index >= texts_.size())
            return E_INVALIDARG;
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, value));
        return texts_.set(index, text.get());
    }
    HRESULT setTextPair(std::uint32_t index, const char16_t* first, const char16_t* second) override
    {
        if (index >= pairFirst_.size())
            return E_INVALIDARG;
        StringHolder a, b;
        VM_RETURN_IF_FAILED(setString(a, first));
        VM_RETURN_IF_FAILED(setString(b, second));
        VM_RETURN_IF_FAILED(pairFirst_.set(index, a.get()));
        return pairSecond_.set(index, b.get());
    }
    void setFeatureDataReader(IFeatureDataReader* reader) override { featureData_ = Holder<IFeatureDataReader>(reader); }
    std::uint32_t getRunTextCount() override { return static_cast<std::uint32_t>(texts_.size()); }
    std::uint32_t getGroupRecordCount() override { return static_cast<std::uint32_t>(groupRecords_.size()); }
    std::uint32_t getControlPointCount() override { return static_cast<std::uint32_t>(controlPointNames_.size()); }
    HRESULT getRunKey(std::uint8_t key[16]) override
    {
        if (!key)
            return E_POINTER;
        std::memcpy(key, runKey_, sizeof(runKey_));
        return S_OK;
    }
    const char16_t* getFeatureDataFileName() override { return textOf(featureFile_.get()); }
    std::uint64_t getFeatureDataOffset() override { return featureOffset_; }
    std::uint32_t getExtensionVersion() override { return extensionVersion_; }
    HRESULT getRunKeyText(char16_t* buffer, std::uint32_t capacity) override
    {
        if (!buffer || capacity < kRunKeyTextCapacity)
            return E_INVALIDARG;
        formatRunKeyText(runKey_, buffer);
        return S_OK;
    }

    // IDiskCacheKey
    std::uint32_t GetKeyHash() override
    {
        std::uint32_t h = 0x811C9DC5u;
        for (std::uint8_t b : runKey_)
            h = (h ^ b) * 0x01000193u;
        return h;
    }
    std::uint32_t GetKind() override { return kAlignmentComponentCacheCode; }
    std::uint32_t GetIndex() override { return kAlignmentComponentCacheTag; }

    // IGuidValue: the cache names the component by its run-key text.
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        return getRunKeyText(buffer, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    }

    // IDataFileSaveListener: the new file is in place; the feature data now
    // lie in it at the tail just written.
    void OnDataFileSaved(const char16_t*) override
    {
        if (!pendingSave_)
            return;
        pendingSave_ = false;
        featureOffset_ = pendingOffset_;
        featureFile_.reset();
    }

private:
    HRESULT openFeatureDataStream(Holder<IStream>& out);
    HRESULT writeRunLists(IStream* stream);
    HRESULT readRunLists(IStream* stream, std::uint32_t version, std::uint32_t names, std::uint32_t pairs,
                         std::uint32_t texts);
    HRESULT checkListCounts(IStream* stream, std::uint64_t texts, std::uint64_t names, std::uint64_t pairs);

    std::uint8_t runKey_[16] = {};
    InterfaceArray<IString> texts_;
    CountedBuffer<GroupRecord> groupRecords_;
    InterfaceArray<IString> controlPointNames_;
    InterfaceArray<IString> pairFirst_;
    InterfaceArray<IString> pairSecond_;
    CountedBuffer<ControlPointRecord> controlPointRecords_;
    StringHolder featureFile_;
    std::uint64_t featureOffset_ = 0;
    Holder<IFeatureDataReader> featureData_;
    bool pendingSave_ = false;
    std::uint64_t pendingOffset_ = 0;
    std::uint32_t extensionVersion_ = 0;
};

HRESULT AlignmentComponent::openFeatureDataStream(Holder<IStream>& out)
{
    out.reset();
    if (const char16_t* file = textOf(featureFile_.get()))
        return createFileStream(out.put(), file, 0);
    const char16_t* path = GetFileName();
    if (!path || !*path)
        return E_FAIL;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path, 0));
    VM_RETURN_IF_FAILED(seekTo(stream.get(), featureOffset_));
    out = static_cast<Holder<IStream>&&>(stream);
    return S_OK;
}

HRESULT AlignmentComponent::writeRunLists(IStream* stream)
{
    VM_RETURN_IF_FAILED(writeTexts(stream, texts_));
    VM_RETURN_IF_FAILED(writeRecordArray(stream, groupRecords_.data(), groupRecords_.size()));
    VM_RETURN_IF_FAILED(writeTexts(stream, controlPointNames_));
    for (std::uint64_t i = 0; i < pairFirst_.size(); ++i) {
        VM_RETURN_IF_FAILED(writeCountedWideString(stream, Holder<IString>(pairFirst_[i])));
        VM_RETURN_IF_FAILED(writeCountedWideString(stream, Holder<IString>(pairSecond_[i])));
    }
    return writeRecordArray(stream, controlPointRecords_.data(), controlPointRecords_.size());
}

HRESULT AlignmentComponent::writeExtension(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    pendingSave_ = false;
    if (texts_.size() > 0xFFFFFFFFu || groupRecords_.size() > 0xFFFFFFFFu || controlPointNames_.size() > 0xFFFFFFFFu ||
        pairFirst_.size() > 0xFFFFFFFFu)
        return E_INVALIDARG;
    const std::uint32_t head[2] = {kRunExtensionTag, kRunExtensionVersion};
    VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof(head)));
    std::uint64_t headerPosition = 0;
    VM_RETURN_IF_FAILED(currentPosition(stream, &headerPosition));
    std::uint8_t header[kHeaderBytesV4] = {};
    std::memcpy(header, runKey_, 16);
    const std::uint32_t counts[4] = {static_cast<std::uint32_t>(groupRecords_.size()),
                                     static_cast<std::uint32_t>(controlPointNames_.size()),
                                     static_cast<std::uint32_t>(pairFirst_.size()),
                                     static_cast<std::uint32_t>(texts_.size())};
    std::memcpy(header + 16, counts, sizeof(counts));
    VM_RETURN_IF_FAILED(writeExactly(stream, header, sizeof(header)));
    VM_RETURN_IF_FAILED(writeRunLists(stream));
    std::uint64_t tailPosition = 0;
    VM_RETURN_IF_FAILED(currentPosition(stream, &tailPosition));
    std::memcpy(header + 32, &tailPosition, 8);
    VM_RETURN_IF_FAILED(seekTo(stream, headerPosition));
    VM_RETURN_IF_FAILED(writeExactly(stream, header, sizeof(header)));
    VM_RETURN_IF_FAILED(seekTo(stream, tailPosition));

    if (featureData_) {
        VM_RETURN_IF_FAILED(featureData_->writeFeatureDataBlock(stream));
    } else {
        // Exactly the previous 'TBRD' block: in a component file the camera
        // section follows it, which must not come along.
        Holder<IStream> source;
        VM_RETURN_IF_FAILED(openFeatureDataStream(source));
        VM_RETURN_IF_FAILED(copyFeatureDataBlock(source.get(), stream));
    }
    // Applied once the written file has replaced the old one.
    pendingSave_ = true;
    pendingOffset_ = tailPosition;
    return S_OK;
}

HRESULT AlignmentComponent::checkListCounts(IStream* stream, std::uint64_t texts, std::uint64_t names,
                                            std::uint64_t pairs)
{
    // Every text takes at least its 4-byte count, both record lists at
    // least their 8-byte counts.
    const std::uint64_t least = 4 * (texts + names) + 8 * pairs + 16;
    return least > detail::streamBytesLeft(stream) ? E_INVALIDARG : S_OK;
}

HRESULT AlignmentComponent::readRunLists(IStream* stream, std::uint32_t version, std::uint32_t names,
                                         std::uint32_t pairs, std::uint32_t texts)
{
    VM_RETURN_IF_FAILED(checkListCounts(stream, texts, names, pairs));
    VM_RETURN_IF_FAILED(readTexts(stream, texts_, texts));
    if (version >= 3) {
        VM_RETURN_IF_FAILED(readRecordArray(stream, groupRecords_));
    } else {
        CountedBuffer<CalibrationPair> calibration;
        VM_RETURN_IF_FAILED(readRecordArray(stream, calibration));
        VM_RETURN_IF_FAILED(groupRecords_.reallocate(calibration.size()));
        for (std::uint64_t j = 0; j < calibration.size(); ++j) {
            GroupRecord& r = groupRecords_[j];
            std::memset(&r, 0, sizeof(r));
            r.index = static_cast<std::int32_t>(j);
            r.linked = -1;
            r.first = static_cast<std::int32_t>(calibration[j].a);
            r.second = static_cast<std::int32_t>(calibration[j].b);
            r.intrinsics.focal = 1.0;
            r.intrinsics.aspect = 1.0;
            r.distortionModel = kUnsetDistortionModel;
            r.flags = 0;
        }
    }
    VM_RETURN_IF_FAILED(readTexts(stream, controlPointNames_, names));
    VM_RETURN_IF_FAILED(pairFirst_.reset(pairs));
    VM_RETURN_IF_FAILED(pairSecond_.reset(pairs));
    for (std::uint32_t i = 0; i < pairs; ++i) {
        StringHolder a, b;
        VM_RETURN_IF_FAILED(readCountedWideString(stream, a));
        VM_RETURN_IF_FAILED(readCountedWideString(stream, b));
        VM_RETURN_IF_FAILED(pairFirst_.set(i, a.get()));
        VM_RETURN_IF_FAILED(pairSecond_.set(i, b.get()));
    }
    return readRecordArray(stream, controlPointRecords_);
}

HRESULT AlignmentComponent::readExtension(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    pendingSave_ = false;
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof(head)));
    if (head[0] != kRunExtensionTag)
        return E_INVALIDARG;
    const std::uint32_t version = head[1];
    if (version < 2 || version > 4)
        return E_INVALIDARG;
    std::uint8_t header[kHeaderBytesV4] = {};
    const std::uint32_t headerBytes =
        version == 4 ? kHeaderBytesV4 : (version == 3 ? kHeaderBytesV3 : kHeaderBytesV2);
    VM_RETURN_IF_FAILED(readExactly(stream, header, headerBytes));
    std::memcpy(runKey_, header, 16);
    std::uint32_t words[4] = {};
    std::memcpy(words, header + 16, headerBytes - 16 < 16 ? headerBytes - 16 : 16);
    std::uint32_t names = 0, pairs = 0, texts = 0;
    if (version >= 3) {
        names = words[1];
        pairs = words[2];
        texts = words[3];
    } else {
        texts = words[0];
        names = words[1];
        pairs = words[2];
    }
    extensionVersion_ = version;
    VM_RETURN_IF_FAILED(readRunLists(stream, version, names, pairs, texts));
    std::uint64_t listEnd = 0;
    VM_RETURN_IF_FAILED(currentPosition(stream, &listEnd));
    std::uint64_t tailPosition = listEnd;
    if (version == 4) {
        std::memcpy(&tailPosition, header + 32, 8);
        // The tail lies inside the stream and after the lists.
        std::uint64_t size = 0;
        VM_RETURN_IF_FAILED(IStream_Size(stream, &size));
        if (tailPosition < listEnd || tailPosition >= size)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(seekTo(stream, tailPosition));
    }
    featureOffset_ = tailPosition;
    featureFile_.reset();
    return S_OK;
}

template <class Make>
HRESULT makeAlignmentComponent(IComponent** out, Make&& prepare)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    AlignmentComponent* component = new (std::nothrow) AlignmentComponent();
    if (!component)
        return E_OUTOFMEMORY;
    Holder<IComponent> holder(static_cast<IComponent*>(component));
    VM_RETURN_IF_FAILED(prepare(component));
    *out = holder.detach();
    return S_OK;
}

} // namespace

void formatRunKeyText(const std::uint8_t key[16], char16_t text[kRunKeyTextLength + 1])
{
    std::uint32_t s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t a = key[i] ^ i;
        s1 += a ^ (a * 123235u);
        s2 += a ^ (a * 12963745u);
        s3 += a ^ (a * 7655u);
        s4 += a ^ (a * 111927641u);
    }
    const std::uint32_t sums[4] = {s2, s3, s1, s4};
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::uint32_t k = 0;
    for (std::uint32_t sum : sums)
        for (int byte = 0; byte < 4; ++byte) {
            const std::uint32_t b = (sum >> (8 * byte)) & 0xFF;
            text[k++] = kDigits[b >> 4];
            text[k++] = kDigits[b & 15];
        }
    text[k] = 0;
}

HRESULT createAlignmentComponent(IComponent** out)
{
    return makeAlignmentComponent(out, [](AlignmentComponent*) { return S_OK; });
}

HRESULT createAlignmentComponentLocked(IComponent** out)
{
    return makeAlignmentComponent(out, [](AlignmentComponent* c) { return c->initLock(); });
}

HRESULT loadComponentFile(const char16_t* path, IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createAlignmentComponentLocked(component.put()));
    Holder<IUpdatableDataFile> storage;
    VM_RETURN_IF_FAILED(component.queryTo(storage));
    VM_RETURN_IF_FAILED(storage->SetFileName(path));
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
    VM_RETURN_IF_FAILED(storage->Load(file.get()));
    *out = component.detach();
    return S_OK;
}

HRESULT saveComponentFile(IComponent* component, const char16_t* path)
{
    if (!component || !path || !*path)
        return E_INVALIDARG;
    StringHolder temporary;
    VM_RETURN_IF_FAILED(formatString(temporary, u"%s.new", path));
    HRESULT hr = S_OK;
    {
        Holder<IStream> stream;
        hr = createFileStream(stream.put(), stringText(temporary), kFileStreamCreate | kFileStreamWrite);
        if (SUCCEEDED(hr))
            hr = component->saveToStream(stream.get());
    }
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(stringText(temporary), path);
    if (FAILED(hr)) {
        (void)deleteFile(stringText(temporary));
        return hr;
    }
    Holder<IUpdatableDataFile> storage;
    if (SUCCEEDED(component->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(storage.put())))) {
        VM_RETURN_IF_FAILED(storage->SetFileName(path));
        storage->SetModified(0);
    }
    Holder<IDataFileSaveListener> listener;
    if (SUCCEEDED(component->QueryInterface(iidOf<IDataFileSaveListener>(), reinterpret_cast<void**>(listener.put()))))
        listener->OnDataFileSaved(path);
    return S_OK;
}

} // namespace vm

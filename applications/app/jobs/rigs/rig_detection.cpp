/*
 * Sorts image paths into rigs, poses and camera numbers, and keeps a short history of rig name
 * formats in the registry. A submitted job announces its start, gathers paths from the chosen
 * source, filters them and feeds them one by one to a mapper, which either counts off fixed groups
 * or matches a name pattern. Each mapped path goes into the rig list and its pose into the
 * mapping, while the rigs themselves follow after the last path, when their camera counts are
 * known. The mappers carry state from path to path, so the order of the paths can change the
 * result.
 */
#include "applications/app/jobs/rigs/rig_detection.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/jobs/imports/add_images_task.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/id_set.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/random_guid.h"
#include "platform/registry.h"
#include "platform/wide_text.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vm {

namespace {

// Orders ids by their raw bytes. The order has no meaning beyond giving the maps below a
// consistent key order.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// Keeps rigs and placements in the order they were added, with a map from id to position beside
// each vector. Entries are never removed or moved, so a stored position stays valid.
class RigMapping final : public ComObject<RigMapping, IRigMapping> {
public:
    HRESULT addRigDefinition(const GUID& rig, std::uint32_t cameraCount, const char16_t* name) override
    {
        // The first definition of an id wins: a repeated id answers S_OK, and the new camera count
        // and name are ignored.
        if (rigIndex_.count(rig))
            return S_OK;
        Holder<IRigDefinition> definition;
        VM_RETURN_IF_FAILED(createRigDefinitionFromId(rig, cameraCount, definition.put()));
        if (name)
            VM_RETURN_IF_FAILED(definition->setRigName(name));
        // The definition is complete, name included, before it is entered, so a failure above
        // leaves the mapping as it was.
        return answerOutOfMemory([&] {
            rigIndex_[rig] = rigs_.size();
            rigs_.push_back(definition);
            return S_OK;
        });
    }
    // Answers E_FAIL for an unknown id, while the lookup by index answers E_INVALIDARG. The
    // temporary Holder takes a reference and detach passes it on, so the caller has to release the
    // result.
    HRESULT getRigDefinition(const GUID& rig, IRigDefinition** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const auto found = rigIndex_.find(rig);
        if (found == rigIndex_.end())
            return E_FAIL;
        *out = Holder<IRigDefinition>(rigs_[found->second].get()).detach();
        return S_OK;
    }
    // Works like addRigDefinition, with the placement's own id as the key. It does not check that
    // the rig is known, and detectRigsInPaths relies on that by adding placements before their
    // rigs.
    HRESULT addRigInstance(const GUID& rig, const GUID& instance, const char16_t* poseName) override
    {
        if (instanceIndex_.count(instance))
            return S_OK;
        Holder<IRigInstance> placed;
        VM_RETURN_IF_FAILED(createRigInstance(rig, instance, placed.put()));
        if (poseName)
            VM_RETURN_IF_FAILED(placed->setRigName(poseName));
        return answerOutOfMemory([&] {
            instanceIndex_[instance] = instances_.size();
            instances_.push_back(placed);
            return S_OK;
        });
    }
    HRESULT getRigInstance(const GUID& instance, IRigInstance** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const auto found = instanceIndex_.find(instance);
        if (found == instanceIndex_.end())
            return E_FAIL;
        *out = Holder<IRigInstance>(instances_[found->second].get()).detach();
        return S_OK;
    }
    std::uint32_t getRigDefinitionCount() override { return static_cast<std::uint32_t>(rigs_.size()); }
    HRESULT getRigDefinitionAt(std::uint32_t index, IRigDefinition** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= rigs_.size())
            return E_INVALIDARG;
        *out = Holder<IRigDefinition>(rigs_[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getRigInstanceCount() override { return static_cast<std::uint32_t>(instances_.size()); }
    HRESULT getRigInstanceAt(std::uint32_t index, IRigInstance** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= instances_.size())
            return E_INVALIDARG;
        *out = Holder<IRigInstance>(instances_[index].get()).detach();
        return S_OK;
    }

private:
    std::vector<Holder<IRigDefinition>> rigs_;
    std::map<GUID, std::size_t, GuidLess> rigIndex_;
    std::vector<Holder<IRigInstance>> instances_;
    std::map<GUID, std::size_t, GuidLess> instanceIndex_;
};

// Maps one path to (rig, instance, camera); S_FALSE when it does not map.
class RigMapper {
public:
    virtual ~RigMapper() = default;
    virtual HRESULT map(const std::u16string& path, GUID* rig, GUID* instance, std::int32_t* camera) = 0;
    // The two names belong to the latest path that map answered with S_OK. The pointers reach into
    // the mapper, so they have to be used or copied before the next call of map.
    virtual const char16_t* lastPoseName() const { return nullptr; }
    virtual const char16_t* lastRigName() const { return nullptr; }
};

// Ignores the path text and deals the paths out in groups of a fixed size, all in a single rig.
// With size 3, six paths get cameras 0, 1, 2, 0, 1, 2, and a new placement starts at the first and
// the fourth. A last group that is not full keeps the placement it began.
class TupleRigMapper final : public RigMapper {
public:
    HRESULT init(std::int32_t size)
    {
        // map divides by the size, so zero has to be refused here.
        if (size <= 0)
            return E_INVALIDARG;
        size_ = static_cast<std::uint32_t>(size);
        return createRandomGuid(&rig_);
    }
    HRESULT map(const std::u16string&, GUID* rig, GUID* instance, std::int32_t* camera) override
    {
        // Every call counts, so paths that are not images have to be filtered out before they
        // reach the mapper, or they would shift all the groups after them.
        const std::uint32_t index = static_cast<std::uint32_t>(count_ % size_);
        if (index == 0)
            VM_RETURN_IF_FAILED(createRandomGuid(&instance_));
        // Advanced only after the new id was made, so a failed call does not use up a position.
        ++count_;
        *rig = rig_;
        *instance = instance_;
        *camera = static_cast<std::int32_t>(index);
        return S_OK;
    }

private:
    std::uint32_t size_ = 1;
    std::uint64_t count_ = 0;
    GUID rig_{};
    GUID instance_{};
};

// Reads rig, pose and camera names out of the path by a rule. Ids are random but remembered by
// name, so equal names lead to the same id for as long as the mapper lives.
class PatternRigMapper final : public RigMapper {
public:
    HRESULT init(const std::u16string& pattern, std::int32_t cameraGrouping)
    {
        // 1 numbers the cameras by name and 0 by their order within the pose; other values are
        // refused.
        if (cameraGrouping != 0 && cameraGrouping != 1)
            return E_NOTIMPL;
        if (pattern.empty())
            return E_INVALIDARG;
        byName_ = cameraGrouping == 1;
        std::u16string text = pattern;
        for (char16_t& c : text)
            if (c == u'\\')
                c = u'/';
        VM_RETURN_IF_FAILED(parseRigNameRule(rule_, text.c_str()));
        return S_OK;
    }
    HRESULT map(const std::u16string& path, GUID* rig, GUID* instance, std::int32_t* camera) override
    {
        StringHolder rigText;
        StringHolder poseText;
        StringHolder cameraText;
        const HRESULT matched = matchRigNameRule(rule_, path.c_str(), &rigText, &poseText, &cameraText);
        // E_FAIL from the matcher only says that the path does not fit the rule, so it becomes
        // S_FALSE and the pass goes on. Other failures are passed up and end it.
        if (matched == E_FAIL)
            return S_FALSE;
        VM_RETURN_IF_FAILED(matched);
        return answerOutOfMemory([&]() -> HRESULT {
            rigName_ = textOf(rigText);
            poseName_ = textOf(poseText);
            const std::u16string cameraName = textOf(cameraText);
            auto found = rigs_.find(rigName_);
            if (found == rigs_.end()) {
                PerRig fresh;
                VM_RETURN_IF_FAILED(createRandomGuid(&fresh.rig));
                found = rigs_.emplace(rigName_, std::move(fresh)).first;
            }
            PerRig& perRig = found->second;
            // Poses are looked up inside their rig, so the same pose name under two rigs gives two
            // placements.
            auto pose = perRig.poses.find(poseName_);
            if (pose == perRig.poses.end()) {
                Pose fresh;
                VM_RETURN_IF_FAILED(createRandomGuid(&fresh.instance));
                pose = perRig.poses.emplace(poseName_, fresh).first;
            }
            *rig = perRig.rig;
            *instance = pose->second.instance;
            if (byName_) {
                auto named = perRig.cameras.find(cameraName);
                // The map's size before the insertion is the next free number: the names left,
                // right, left give 0, 1, 0. The numbers are shared by all poses of the rig, so one
                // camera name keeps its number from pose to pose.
                if (named == perRig.cameras.end())
                    named = perRig.cameras.emplace(cameraName, static_cast<std::int32_t>(perRig.cameras.size())).first;
                *camera = named->second;
            } else {
                *camera = pose->second.seen++;
            }
            return S_OK;
        });
    }
    const char16_t* lastPoseName() const override { return poseName_.c_str(); }
    const char16_t* lastRigName() const override { return rigName_.c_str(); }

private:
    // A part without text becomes an empty name, so all paths lacking it fall together under that
    // name.
    static std::u16string textOf(const StringHolder& text)
    {
        const char16_t* t = stringText(text);
        return t ? std::u16string(t) : std::u16string();
    }
    struct Pose {
        GUID instance{};
        std::int32_t seen = 0;
    };
    struct PerRig {
        GUID rig{};
        std::map<std::u16string, Pose> poses;
        std::map<std::u16string, std::int32_t> cameras;
    };

    RigNameRule rule_;
    bool byName_ = false;
    std::map<std::u16string, PerRig> rigs_;
    std::u16string rigName_;
    std::u16string poseName_;
};

// Grouping type 1 selects the name pattern, and every other value falls to the fixed groups. The
// output is set only after init succeeded, so a caller never receives a half-built mapper.
HRESULT makeMapper(const RigDetectionParams& params, std::unique_ptr<RigMapper>& out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (params.groupingType == 1) {
            auto mapper = std::make_unique<PatternRigMapper>();
            VM_RETURN_IF_FAILED(mapper->init(params.pattern, params.cameraGroupingType));
            out = std::move(mapper);
            return S_OK;
        }
        auto mapper = std::make_unique<TupleRigMapper>();
        VM_RETURN_IF_FAILED(mapper->init(params.tupleSize));
        out = std::move(mapper);
        return S_OK;
    });
}

// Folds ASCII letters only, so "JPG" equals "jpg" while accented letters have to match exactly.
char16_t folded(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Whether the path's extension (from its last ".", or none) is one of the
// filter's "*.ext" entries.
bool acceptedByFilter(const std::u16string& path, const std::u16string& filter)
{
    // An empty filter takes every path, including those without an extension.
    if (filter.empty())
        return true;
    const std::size_t dot = path.find_last_of(u'.');
    const std::size_t slash = path.find_last_of(u"/\\");
    std::u16string extension;
    // A dot before the last separator belongs to a folder name: "set.1/photo" has no extension,
    // while "set.1/photo.JPG" gives ".jpg" after folding.
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
        extension = path.substr(dot);
    for (char16_t& c : extension)
        c = folded(c);
    std::size_t start = 0;
    // The bound includes the size itself, so a filter ending in ";" yields one last empty entry;
    // start then passes the size and the loop ends.
    while (start <= filter.size()) {
        std::size_t end = filter.find(u';', start);
        if (end == std::u16string::npos)
            end = filter.size();
        std::u16string entry = filter.substr(start, end - start);
        if (!entry.empty() && entry[0] == u'*')
            entry.erase(0, 1);
        for (char16_t& c : entry)
            c = folded(c);
        // Empty entries are skipped, since otherwise a doubled or trailing ";" would let in every
        // path that has no extension.
        if (!entry.empty() && entry == extension)
            return true;
        start = end + 1;
    }
    return false;
}

// Shortens runs of the same separator, so "a//b" becomes "a/b". A slash next to a backslash is
// kept, because only equal neighbours are merged.
std::u16string collapseSeparators(const std::u16string& path)
{
    std::u16string out;
    out.reserve(path.size());
    for (char16_t c : path) {
        const bool separator = c == u'/' || c == u'\\';
        if (separator && !out.empty() && out.back() == c)
            continue;
        out += c;
    }
    return out;
}

// Lists files down to three levels below the start folder: for a start folder s, s/a/b/c/x.jpg is
// found and s/a/b/c/d/x.jpg is not. Names that begin with a dot are skipped, files and folders
// alike.
HRESULT walkFolder(const std::u16string& folder, std::uint32_t depth, std::vector<std::u16string>& out)
{
    std::vector<FolderEntry> entries;
    VM_RETURN_IF_FAILED(listFolder(folder.c_str(), entries));
    for (const FolderEntry& entry : entries) {
        if (entry.name.empty() || entry.name[0] == u'.')
            continue;
        std::u16string path = folder;
        if (path.empty() || (path.back() != u'/' && path.back() != u'\\'))
            path += u'/';
        path += entry.name;
        if (!entry.isFolder) {
            out.push_back(std::move(path));
        } else if (depth < 3) {
            // A subfolder that cannot be listed is passed over, and only running out of memory
            // stops the walk. A failure to list the start folder itself does reach the caller.
            const HRESULT walked = walkFolder(path, depth + 1, out);
            if (FAILED(walked) && walked == E_OUTOFMEMORY)
                return walked;
        }
    }
    return S_OK;
}

// 256 MiB, or 268435456 bytes. A longer list is refused before any buffer is made for it.
constexpr std::uint64_t kMaxImageListBytes = 256ull << 20;

// Reads the whole file, decodes it and adds one path per non-blank line. The decoding and the
// lines allocate without a guard here, so the caller has to wrap the call in answerOutOfMemory, as
// collectRigSourcePaths does.
HRESULT readImageListLines(const std::u16string& path, std::vector<std::u16string>& out)
{
    FileHandle file = kInvalidFileHandle;
    VM_RETURN_IF_FAILED(openFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, &file));
    std::uint64_t size = 0;
    // From here to closeFile errors are carried in hr instead of returned, so the handle is closed
    // on every path.
    HRESULT hr = fileSize(file, &size);
    if (SUCCEEDED(hr) && size > kMaxImageListBytes)
        hr = E_OUTOFMEMORY;
    std::string bytes;
    if (SUCCEEDED(hr))
        hr = answerOutOfMemory([&] {
            bytes.resize(static_cast<std::size_t>(size));
            return S_OK;
        });
    std::uint64_t done = 0;
    while (SUCCEEDED(hr) && done < size) {
        std::uint32_t read = 0;
        // Pieces of at most 16 MiB keep the length within the 32 bits that readFile takes.
        const std::uint64_t piece = size - done < (1u << 24) ? size - done : (1u << 24);
        hr = readFile(file, bytes.data() + done, static_cast<std::uint32_t>(piece), &read);
        // The file can end before the size it reported. The loop then stops, and the resize below
        // drops the unread tail.
        if (SUCCEEDED(hr) && read == 0)
            break;
        done += read;
    }
    closeFile(file);
    VM_RETURN_IF_FAILED(hr);
    bytes.resize(static_cast<std::size_t>(done));
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // FF FE marks little-endian UTF-16, so the bytes 41 00 give "A". The bound drops an odd
        // last byte.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    } else {
        text = utf8ToUtf16(bytes);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        std::size_t first = start;
        // Blanks are trimmed at the front, but at the back only carriage returns go, so a trailing
        // space stays part of the path.
        while (first < end && (text[first] == u' ' || text[first] == u'\t' || text[first] == u'\r'))
            ++first;
        std::size_t last = end;
        while (last > first && text[last - 1] == u'\r')
            --last;
        // Lines that are empty or hold only blanks add nothing.
        if (last > first)
            out.push_back(text.substr(first, last - first));
        start = end + 1;
    }
    return S_OK;
}

// Wraps one detection pass as a task, between a start event with phase 0 and an end event with
// phase 1. Off the main thread the work makes three hops: announceStart on the main queue, runPass
// on the background queue, and the end event on the main queue again.
class RigDetectionJob final : public ComObject<RigDetectionJob, ITask> {
public:
    // The list and the mapping may be null; runRigDetection then makes its own.
    HRESULT init(const AppServices& services, const RigDetectionParams& params, IRigList* list, IRigMapping* mapping)
    {
        if (!services.events)
            return E_INVALIDARG;
        services_ = services;
        list_ = Holder<IRigList>(list);
        mapping_ = Holder<IRigMapping>(mapping);
        return answerOutOfMemory([&] {
            params_ = params;
            return S_OK;
        });
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // On the main thread, or without queues, everything runs directly inside this call and
        // Invoke returns the result of the detection. On the other route it returns only whether
        // the start could be posted.
        if (!services_.queues || services_.queues->isMainThread())
            return runInTurn();
        // The listeners (the wizard's page and its rig tree) live on the
        // user-interface thread: both announcements are made there, and the
        // pass runs in between on the background queue.
        Holder<RigDetectionJob> self(this);
        return postMainCall(services_.queues.get(), [self]() { return self->announceStart(); });
    }

private:
    HRESULT runInTurn()
    {
        std::uint32_t phase = 0;
        if (services_.events->dispatchAppEvent(kAppEventRigDetection, &phase) != S_OK)
            return E_FAIL;
        const HRESULT hr = runRigDetection(services_, params_, list_.get(), mapping_.get());
        phase = 1;
        (void)services_.events->dispatchAppEvent(kAppEventRigDetection, &phase);
        return hr;
    }

    // On the main queue: nothing runs when no window heard the start.
    HRESULT announceStart()
    {
        std::uint32_t phase = 0;
        if (services_.events->dispatchAppEvent(kAppEventRigDetection, &phase) != S_OK)
            return E_FAIL;
        Holder<RigDetectionJob> self(this);
        return postBackgroundCall(services_.queues.get(), [self]() { return self->runPass(); });
    }

    // On the background queue; the end is announced whatever the pass answered.
    HRESULT runPass()
    {
        const HRESULT hr = runRigDetection(services_, params_, list_.get(), mapping_.get());
        Holder<RigDetectionJob> self(this);
        (void)postMainCall(services_.queues.get(), [self]() {
            // The phase lives only for the duration of this call, so a listener has to read it
            // during the dispatch and not keep the pointer.
            std::uint32_t phase = 1;
            (void)self->services_.events->dispatchAppEvent(kAppEventRigDetection, &phase);
            return S_OK;
        });
        return hr;
    }

    AppServices services_;
    RigDetectionParams params_;
    Holder<IRigList> list_;
    Holder<IRigMapping> mapping_;
};

// Writes the lowest byte first, whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
void appendU32(std::vector<std::uint8_t>& bytes, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The reverse of appendU32. The caller has to make sure that four bytes are there; decode checks
// this before each call.
std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Used by RigFormatHistory::load when no readable history is stored. The backslashes are turned
// into slashes only when a format is parsed.
const char16_t* const kDefaultRigFormats[] = {u"#rig\\#pose\\#camera.*", u"#rig\\#pose_#camera.*",
                                              u"#rig\\#camera_#pose.*", u"#rig_#pose_#camera.*"};

} // namespace

HRESULT createRigMapping(IRigMapping** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IRigMapping, RigMapping>(out);
}

// Maps the paths in the given order and fills the list and the mapping. A failure in the middle
// leaves the entries that were already added, so the caller has to discard both after an error.
HRESULT detectRigsInPaths(const RigDetectionParams& params, const std::vector<std::u16string>& paths,
                          const std::u16string& filter, IRigList* list, IRigMapping* mapping,
                          const RigDetectionObserver& observe)
{
    if (!list || !mapping)
        return E_INVALIDARG;
    std::unique_ptr<RigMapper> mapper;
    VM_RETURN_IF_FAILED(makeMapper(params, mapper));
    struct RigCount {
        // The highest camera number seen plus one, not the number of paths: cameras 0, 2 and 1
        // give 3.
        std::uint32_t cameras = 0;
        std::u16string name;
        bool named = false;
        // The rig's place in order of first sight, needed because the map itself is sorted by id.
        std::size_t order = 0;
    };
    std::map<GUID, RigCount, GuidLess> rigs;
    const HRESULT walked = answerOutOfMemory([&]() -> HRESULT {
        for (const std::u16string& original : paths) {
            const std::u16string path = collapseSeparators(original);
            RigDetectionEvent event;
            event.path = path.c_str();
            if (!acceptedByFilter(path, filter)) {
                // Skipped paths are reported to the observer too, with only the path filled in.
                // The pointers in an event are valid only during the call.
                if (observe)
                    observe(event);
                continue;
            }
            GUID rig{};
            GUID instance{};
            std::int32_t camera = 0;
            const HRESULT mapped = mapper->map(path, &rig, &instance, &camera);
            VM_RETURN_IF_FAILED(mapped);
            // S_FALSE is a success code and passes the check above, so it needs this test of its
            // own.
            if (mapped == S_FALSE) {
                if (observe)
                    observe(event);
                continue;
            }
            VM_RETURN_IF_FAILED(list->add(path.c_str(), rig, instance, camera));
            VM_RETURN_IF_FAILED(mapping->addRigInstance(rig, instance, mapper->lastPoseName()));
            auto found = rigs.find(rig);
            if (found == rigs.end()) {
                RigCount fresh;
                fresh.cameras = 1;
                fresh.named = mapper->lastRigName() != nullptr;
                // The name is copied because the mapper overwrites its text with the next match.
                if (fresh.named)
                    fresh.name = mapper->lastRigName();
                // Read before the insertion, so the rigs get 0, 1, 2 and so on without gaps, and
                // each slot of ordered below is filled exactly once.
                fresh.order = rigs.size();
                found = rigs.emplace(rig, std::move(fresh)).first;
            }
            if (camera >= 0 && static_cast<std::uint32_t>(camera) + 1 > found->second.cameras)
                found->second.cameras = static_cast<std::uint32_t>(camera) + 1;
            if (observe) {
                event.mapped = true;
                event.rig = rig;
                event.instance = instance;
                event.camera = camera;
                event.rigName = mapper->lastRigName();
                event.poseName = mapper->lastPoseName();
                observe(event);
            }
        }
        return S_OK;
    });
    VM_RETURN_IF_FAILED(walked);
    // The rigs in the order they were first seen.
    std::vector<std::pair<const GUID*, const RigCount*>> ordered(rigs.size());
    // The pointers refer to entries inside the map, which is not changed any more from here on.
    for (const auto& [id, count] : rigs)
        ordered[count.order] = {&id, &count};
    for (const auto& [id, count] : ordered)
        VM_RETURN_IF_FAILED(
            mapping->addRigDefinition(*id, count->cameras, count->named ? count->name.c_str() : nullptr));
    return S_OK;
}

// Source 0 takes all inputs of the project, 1 the selected ones, 2 a folder and 3 an image list
// file. The output is cleared first, so paths from an earlier call do not remain.
HRESULT collectRigSourcePaths(const AppServices& services, const RigDetectionParams& params,
                              std::vector<std::u16string>& out)
{
    out.clear();
    return answerOutOfMemory([&]() -> HRESULT {
        switch (params.source) {
        case 0:
        case 1: {
            if (!services.stores)
                return E_INVALIDARG;
            ISfmPipeline* frontEnd = services.stores->sfmPipeline();
            if (!frontEnd)
                return E_UNEXPECTED;
            Holder<ICameraSet> selection;
            // When the selection cannot be read, the holder is left empty and the loop below takes
            // every input, just as for source 0.
            if (params.source == 1 && FAILED(getServiceIdSet(services.selection.get(), selection.put())))
                selection = Holder<ICameraSet>();
            const std::uint32_t count = frontEnd->getInputCount();
            for (std::uint32_t i = 0; i < count; ++i) {
                // The ids in the selection are input indexes, so the loop counter can be looked up
                // directly.
                if (selection && !selection->containsId(i))
                    continue;
                Holder<ISfmInput> input;
                VM_RETURN_IF_FAILED(frontEnd->getInput(i, input.put()));
                if (input && input->getPath())
                    out.emplace_back(input->getPath());
            }
            return S_OK;
        }
        case 2:
            return walkFolder(params.sourcePath, 0, out);
        case 3:
            return readImageListLines(params.sourcePath, out);
        default:
            return E_NOTIMPL;
        }
    });
}

HRESULT rigDetectionFilter(std::u16string& out)
{
    VM_RETURN_IF_FAILED(listImageCodecExtensions(out));
    return answerOutOfMemory([&] {
        // The leading ";" separates these entries from the last codec extension. The trailing one
        // makes an empty entry, which acceptedByFilter skips.
        out += u";*.lsp;*.imagelist;";
        return S_OK;
    });
}

// The synchronous pass used by the job. When the caller gives no list or mapping, the ones made
// here are dropped at the end and only the result code remains.
HRESULT runRigDetection(const AppServices& services, const RigDetectionParams& params, IRigList* list,
                        IRigMapping* mapping)
{
    Holder<IRigList> ownList(list);
    Holder<IRigMapping> ownMapping(mapping);
    if (!ownList)
        VM_RETURN_IF_FAILED(createRigListObject(ownList.put()));
    if (!ownMapping)
        VM_RETURN_IF_FAILED(createRigMapping(ownMapping.put()));
    // The mapper is checked before the source is walked.
    std::unique_ptr<RigMapper> mapper;
    // This mapper only tests the parameters, so a bad pattern or group size fails before a folder
    // is walked. detectRigsInPaths makes the one that does the mapping.
    VM_RETURN_IF_FAILED(makeMapper(params, mapper));
    std::u16string filter;
    VM_RETURN_IF_FAILED(rigDetectionFilter(filter));
    std::vector<std::u16string> paths;
    VM_RETURN_IF_FAILED(collectRigSourcePaths(services, params, paths));
    return detectRigsInPaths(params, paths, filter, ownList.get(), ownMapping.get());
}

HRESULT createRigDetectionJob(const AppServices& services, const RigDetectionParams& params, IRigList* list,
                              IRigMapping* mapping, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, RigDetectionJob>(out, services, params, list, mapping);
}

HRESULT submitRigDetection(const AppServices& services, const RigDetectionParams& params, IRigList* list,
                           IRigMapping* mapping)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createRigDetectionJob(services, params, list, mapping, job.put()));
    return services.queues->postBackgroundTask(job.get());
}

// Falls back to the default formats when the value cannot be read or decoded. A stored list with a
// count of 0 decodes well and stays empty.
void RigFormatHistory::load()
{
    texts_.clear();
    std::vector<std::uint8_t> bytes;
    if (SUCCEEDED(readAppRegistryBinary(kValueName, RegistryHive::CurrentUser, &bytes)) && decode(bytes, texts_))
        return;
    // A decode that failed halfway can leave some texts behind, so they are cleared before the
    // defaults go in.
    texts_.clear();
    for (const char16_t* text : kDefaultRigFormats)
        texts_.emplace_back(text);
}

HRESULT RigFormatHistory::save() const
{
    const std::vector<std::uint8_t> bytes = encode(texts_);
    return SUCCEEDED(writeAppRegistryBinary(kValueName, bytes.data(), bytes.size(), RegistryHive::CurrentUser))
               ? S_OK
               : E_FAIL;
}

// Compares exactly, so formats that differ only in letter case or in the kind of slash count as
// different.
bool RigFormatHistory::contains(const std::u16string& text) const
{
    for (const std::u16string& t : texts_)
        if (t == text)
            return true;
    return false;
}

// Newest first; beyond kMaxTexts the oldest text at the end is dropped. It does not look for
// duplicates, so the caller has to check with contains.
void RigFormatHistory::insertAtFront(const std::u16string& text)
{
    texts_.insert(texts_.begin(), text);
    if (texts_.size() > kMaxTexts)
        texts_.resize(kMaxTexts);
}

// Answers S_FALSE when nothing was stored: for another key, a missing text, a known text or one
// that does not parse. A known text keeps its place and does not move to the front.
HRESULT RigFormatHistory::onSettingChanged(IPropertySet* settings, const char16_t* key)
{
    if (!settings || !key || std::u16string_view(key) != u"rigRuleFormat")
        return S_FALSE;
    const char16_t* text = settings->GetString(u"rigRuleFormat", nullptr);
    if (!text || contains(text))
        return S_FALSE;
    std::u16string rule = text;
    for (char16_t& c : rule)
        if (c == u'\\')
            c = u'/';
    // Parsed only to test the format, and with slashes as in PatternRigMapper::init. The history
    // keeps the text as it was typed.
    RigNameRule compiled;
    if (FAILED(parseRigNameRule(compiled, rule.c_str())))
        return S_FALSE;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        insertAtFront(text);
        return S_OK;
    }));
    return save();
}

// Stores the count, then for each text its length in UTF-16 units and the units, low byte first.
// The single text "ab" takes 12 bytes: 01 00 00 00, 02 00 00 00, 61 00 62 00.
std::vector<std::uint8_t> RigFormatHistory::encode(const std::vector<std::u16string>& texts)
{
    std::vector<std::uint8_t> bytes;
    const std::size_t count = texts.size() < kMaxTexts ? texts.size() : kMaxTexts;
    appendU32(bytes, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        appendU32(bytes, static_cast<std::uint32_t>(texts[i].size()));
        for (char16_t c : texts[i]) {
            bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(c >> 8));
        }
    }
    return bytes;
}

// The reverse of encode, with every length checked against the bytes that are left. On false the
// output can hold the texts read before the break, and bytes after the last text are ignored.
bool RigFormatHistory::decode(const std::vector<std::uint8_t>& bytes, std::vector<std::u16string>& out)
{
    out.clear();
    if (bytes.size() < 4)
        return false;
    std::uint32_t count = u32At(bytes, 0);
    // A larger stored count is cut to the limit instead of refused, so the first texts are still
    // read.
    if (count > kMaxTexts)
        count = kMaxTexts;
    std::size_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        // at never passes the size, so this unsigned subtraction cannot wrap.
        if (bytes.size() - at < 4)
            return false;
        const std::uint32_t length = u32At(bytes, at);
        at += 4;
        // Halving the bytes left, rather than doubling the length, avoids an overflow where size_t
        // has 32 bits: a length of 0x80000000 doubled would become 0 and pass.
        if ((bytes.size() - at) / 2 < length)
            return false;
        std::u16string text;
        for (std::uint32_t k = 0; k < length; ++k, at += 2)
            text += static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
        out.push_back(std::move(text));
    }
    return true;
}

} // namespace vm

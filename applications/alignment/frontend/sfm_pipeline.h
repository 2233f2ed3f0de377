// SfmPipeline: the long-lived alignment front end of a project. It owns the
// project's alignment inputs (the position in its list is the input index
// used everywhere in alignment), the rig and rig-instance registries, the
// settings store and control-point store of the next run, the components a
// run continues from and produces, and the engine of the last successful
// run. The align run and the ground-control re-run are its operations.
//
// Threads: one recursive lock guards the inputs, the path map, the rig
// registries and the run components (a laser-scan input registers its rig
// from inside addInput, hence recursive); the input count is atomic. The
// runs execute on the processing thread.
//
// NullSfmPipeline: the front end of a program without alignment; constant
// answers.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/engine/stage_times.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/containers/interface_array.h"
#include "applications/core/entities/disk_cache_interface.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/metadata_cache.h"
#include "applications/imaging/sensors/sensor_database.h"
#include "platform/threading.h"

#include <atomic>
#include <cstdint>

namespace vm {

class SfmPipeline;

// Where the front end reaches code outside it: opening inputs, the engine
// and the run's input feeding. Tests and probes replace it; the default
// uses the real operations.
class FrontEndSeam {
public:
    virtual ~FrontEndSeam() = default;
    virtual HRESULT openImageInput(const char16_t* path, std::int32_t index, ISensorDatabase* sensors,
                                   IWICMetadataQueryReader* sharedXmp, std::uint32_t flags,
                                   ICoordinateSystemTable* systems, IMetadataCache* cache, ISfmInput** out);
    virtual HRESULT openLaserScanInput(const char16_t* path, std::int32_t index, ISfmPipeline* frontEnd,
                                       ICoordinateSystemTable* systems, ISfmInput** out);
    virtual HRESULT createSfmEngine(ISfmEngine** out, std::uint32_t inputCount, ISfmPipeline* frontEnd,
                                    IPropertySet* settings, IProgressReportCallback* progress);
    virtual HRESULT collectRunInputs(SfmPipeline& frontEnd, bool mergeOnly, InterfaceArray<ISfmInput>& out);
    virtual HRESULT collectComponentInputs(SfmPipeline& frontEnd, InterfaceArray<ISfmInput>& out);
    virtual HRESULT feedInputs(ISfmPipeline* frontEnd, ISfmEngine* engine, std::uint32_t count,
                               ISfmInput* const* inputs, IProgressReportCallback* progress);
};

// The seam that all front ends use unless given another.
FrontEndSeam& defaultFrontEndSeam();

// Stage codes of the runs.
inline constexpr std::uint32_t kStageAlignDefaultPreset = 0x10001;
inline constexpr std::uint32_t kStageAlignOtherPreset = 0x10002;
inline constexpr std::uint32_t kStageRealign = 0x10006;
inline constexpr std::uint32_t kStageImportAndRegister = 0x13000;
inline constexpr std::uint32_t kStageFinalize = 0x13010;
// The log line of one stage's wall time after an align run: the stage's
// one-word name (8-bit) and its seconds.
inline constexpr char16_t kStageTimeLogFormat[] = u"Stage %S: %.3f seconds.";
// A run component whose matches are imported.
inline constexpr std::uint32_t kComponentImportMatches = 0x10000;
// A camera record that does not count as using its input.
inline constexpr std::uint32_t kCameraRecordNotUsingInput = 0x4;

class SfmPipeline final : public ComObject<SfmPipeline, ISfmPipeline, ISfmRunOutput, IStageTimesHolder> {
public:
    ~SfmPipeline() override;

    HRESULT init(IPropertySet* appConfig, ICoordinateSystemTable* systems, IControlPointStore* controlPoints,
                 IDiskCache* diskCache, ISensorDatabase* sensors, IMetadataCache* metadataCache, FrontEndSeam* seam);

    // ISfmPipeline
    HRESULT addInput(const char16_t* path, IWICMetadataQueryReader* sharedXmp, std::uint32_t flags,
                     ISfmInput** out) override;
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override;
    std::uint32_t getInputCount() override { return inputCount_.load(std::memory_order_acquire); }
    HRESULT addRigDefinition(IRigDefinition* rig) override;
    HRESULT getRigDefinition(std::uint32_t index, IRigDefinition** out) override;
    HRESULT findRigDefinition(const GUID* id, IRigDefinition** out) override;
    std::uint32_t getRigDefinitionCount() override;
    HRESULT addRigInstance(IRigInstance* instance) override;
    HRESULT getRigInstance(std::uint32_t index, IRigInstance** out) override;
    HRESULT findRigInstance(const GUID* id, IRigInstance** out) override;
    HRESULT detectFeaturesInBackground(IProgressReportCallback* progress) override;
    HRESULT alignImages(IProgressReportCallback* progress) override;
    HRESULT setSfmSettingsStore(IPropertySet* settings) override;
    std::uint64_t getRunComponentCount() override;
    HRESULT getRunComponent(std::uint64_t index, IComponent** out) override;
    HRESULT resetRunComponents(std::uint64_t n) override;
    HRESULT setRunComponent(std::uint64_t index, IComponent* component) override;
    HRESULT realignToGroundControl(IProgressReportCallback* progress) override;
    HRESULT createStandaloneComponent(IComponent* component, std::uint32_t sourceCount, IComponent** sources,
                                      std::uint32_t cameraCount, const std::uint32_t* cameraIndexes,
                                      IProgressReportCallback* progress, IUnknown** out) override;
    HRESULT setControlPointStore(IControlPointStore* store) override;

    // ISfmRunOutput
    HRESULT setRunComponentCount(std::uint64_t n) override { return resetRunComponents(n); }

    // IStageTimesHolder: the stage times of the align run in progress or
    // of the last one (logged after the run).
    StageTimes* getStageTimes() override { return &runStages_; }

    // For the run's input collection (take `lock()` around them).
    CriticalSection& lock() { return lock_; }
    const InterfaceArray<ISfmInput>& inputs() const { return inputs_; }
    const InterfaceArray<IComponent>& runComponents() const { return runComponents_; }
    IPropertySet* settingsStore() const { return settings_.get(); }
    ISfmEngine* lastEngine() const { return lastEngine_.get(); }
    // The feature cache (may be null); take `lock()` around it.
    IDiskCache* diskCache() const { return diskCache_.get(); }

private:
    template <class I>
    struct Registry {
        InterfaceArray<I> items;
        GuidMap<std::uint32_t> ids;
    };
    template <class I>
    HRESULT addToRegistry(Registry<I>& registry, I* item, const GUID& id);
    template <class I>
    HRESULT getFromRegistry(Registry<I>& registry, std::uint32_t index, I** out);
    template <class I>
    HRESULT findInRegistry(Registry<I>& registry, const GUID* id, I** out);
    CriticalSection lock_{4000};
    bool initialised_ = false;
    FrontEndSeam* seam_ = nullptr;
    Holder<IDiskCache> diskCache_;
    InterfaceArray<ISfmInput> inputs_;
    std::atomic<std::uint32_t> inputCount_{0};
    NameMap<std::uint32_t> paths_;
    Registry<IRigDefinition> rigs_;
    Registry<IRigInstance> rigInstances_;
    Holder<IPropertySet> settings_;
    Holder<ISensorDatabase> sensors_;
    Holder<IMetadataCache> metadataCache_;
    Holder<ICoordinateSystemTable> systems_;
    Holder<IControlPointStore> controlPoints_;
    InterfaceArray<IComponent> runComponents_;
    Holder<ISfmEngine> lastEngine_;
    StageTimes runStages_;
};

// The real front end over the application's services (each may be null).
// `seam` null uses defaultFrontEndSeam().
HRESULT createSfmPipeline(ISfmPipeline** out, IPropertySet* appConfig, ICoordinateSystemTable* systems,
                          IControlPointStore* controlPoints, IDiskCache* diskCache, ISensorDatabase* sensors,
                          IMetadataCache* metadataCache, FrontEndSeam* seam = nullptr);

HRESULT createNullSfmPipeline(ISfmPipeline** out);

// The run's inputs: enabled ones; with `mergeOnly` and run components, only
// those the components use or that carry a position-and-rotation prior.
HRESULT collectRunInputs(SfmPipeline& frontEnd, bool mergeOnly, InterfaceArray<ISfmInput>& out);
// The inputs the run components' cameras use, in index order.
HRESULT collectComponentInputs(SfmPipeline& frontEnd, InterfaceArray<ISfmInput>& out);

} // namespace vm

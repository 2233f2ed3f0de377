// A scripted engine behind the front end's seam, for tests and the probe:
// every engine operation and seam step answers the codes a script gives it
// (successive calls take successive codes, the last one repeating; 0 when
// the script names none) and writes one trace line per call. The progress
// sink of the same trace records stages, so a run reads as one list:
//   begin 0x00010001 1
//   call loadAlignmentInputs -> 0x00000000
//   call addRunComponentCameras 0 -> 0x00000000
//   end 0x00000000
#pragma once

#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/testing/fake_image_input.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vm::testing {

// Codes go in by name, and counts and trace lines come out. The counts in calls last until a test
// clears them, so clearing the trace alone does not start a sequence of codes again.
struct RunScript {
  std::map<std::string, std::vector<HRESULT>> codes;
  std::map<std::string, std::size_t> calls;
  std::vector<std::string> trace;

  // The count goes up whether or not the name has codes. A step called twice before its codes are
  // set to {1, 0, 0, 5} therefore answers the third code next.
  HRESULT next(const std::string &name) {
    auto it = codes.find(name);
    const std::size_t n = calls[name]++;
    // An empty list counts as no script, which also keeps size() - 1 below from wrapping around.
    if (it == codes.end() || it->second.empty())
      return S_OK;
    // With codes {0, 1} the calls see n = 0, 1, 2 and get 0, 1, 1.
    return it->second[n < it->second.size() ? n : it->second.size() - 1];
  }
  // A negative index leaves the number out of the line. The code always takes the last ten
  // characters, and the failure test relies on that when it swaps codes in expected lines.
  HRESULT call(const std::string &name, long long index = -1) {
    const HRESULT hr = next(name);
    char line[160];
    if (index >= 0)
      std::snprintf(line, sizeof line, "call %s %lld -> 0x%08x", name.c_str(),
                    index, static_cast<unsigned>(hr));
    else
      std::snprintf(line, sizeof line, "call %s -> 0x%08x", name.c_str(),
                    static_cast<unsigned>(hr));
    trace.push_back(line);
    return hr;
  }
};

// Writes into the script that the engine also writes to, which is what interleaves stage lines
// with call lines. The script is borrowed and must outlive the sink.
class TraceProgress final
    : public ComObject<TraceProgress, IProgressReportCallback> {
public:
  HRESULT init(RunScript *s) {
    script = s;
    return S_OK;
  }
  void BeginStage(std::uint32_t code, float weight) override {
    char line[64];
    // %g prints six significant digits, so a float weight of 0.3 reads "0.3" and a weight of 1
    // reads "1".
    std::snprintf(line, sizeof line, "begin 0x%08x %g", code,
                  static_cast<double>(weight));
    script->trace.push_back(line);
  }
  HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
  HRESULT ReportIntermediateResult(std::uint32_t, void *) override {
    return S_OK;
  }
  HRESULT Log(TextOrStringId, ...) override { return S_OK; }
  // Never cancels, so a scripted run stops early only through the codes its steps answer.
  bool IsCancelled() override { return false; }
  void EndStage(HRESULT outcome, std::int32_t *) override {
    char line[32];
    std::snprintf(line, sizeof line, "end 0x%08x",
                  static_cast<unsigned>(outcome));
    script->trace.push_back(line);
  }
  HRESULT ReportError(HRESULT, TextOrStringId, const char16_t *) override {
    return S_OK;
  }
  HRESULT CreateChildSink(IProgressReportCallback **out) override {
    return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
  }
  RunScript *script = nullptr;
};

// Both pointers set by init are borrowed. The front end keeps the engine of its last successful
// run, so a counted reference back to it would form a cycle.
class ScriptedEngine final : public ComObject<ScriptedEngine, ISfmEngine> {
public:
  HRESULT init(RunScript *s, SfmPipeline *f) {
    script = s;
    frontEnd = f;
    return S_OK;
  }
  HRESULT addInputWithFeatures(ISfmInput *input,
                               const DetectorSettings *) override {
    return script->call("addInputWithFeatures", input->getInputIndex());
  }
  HRESULT addInputWithoutFeatures(ISfmInput *input) override {
    return script->call("addInputWithoutFeatures", input->getInputIndex());
  }
  HRESULT addRunComponentCameras(std::uint32_t index, IComponent *) override {
    return script->call("addRunComponentCameras", index);
  }
  // Only the component is passed in, so its index for the trace is looked up in the front end's
  // run components.
  HRESULT importComponentMatches(IComponent *c) override {
    return script->call("importComponentMatches", indexOf(c));
  }
  HRESULT markComponentCameras(IComponent *c) override {
    return script->call("markComponentCameras", indexOf(c));
  }
  HRESULT loadAlignmentInputs() override {
    return script->call("loadAlignmentInputs");
  }
  HRESULT warnConflictingGroupPriors() override {
    return script->call("warnConflictingGroupPriors");
  }
  HRESULT addAlignmentConstraints(IControlPointStore *) override {
    return script->call("addAlignmentConstraints");
  }
  HRESULT alignComponentsToGroundControl(IControlPointStore *,
                                         ISfmPipeline *) override {
    return script->call("alignComponentsToGroundControl");
  }
  // The link flag takes the place of the index: 1 for a linking pass, 0 otherwise.
  HRESULT runMatchingPass(bool link) override {
    return script->call("runMatchingPass", link ? 1 : 0);
  }
  HRESULT registerImages() override { return script->call("registerImages"); }
  HRESULT finalizeComponents() override {
    return script->call("finalizeComponents");
  }
  std::uint32_t countFinishedComponents() override { return 0; }
  HRESULT writeRunComponents(ISfmPipeline *, const AlignmentRunRecord *,
                             ISfmRunOutput *) override {
    return E_NOTIMPL;
  }
  std::int32_t getLiveComponentCount() override { return 0; }
  // The scripted code serves as the count itself: codes {3} returns 3 and is traced as 0x00000003.
  std::int32_t getDistanceConstraintCount() override {
    return script->call("getDistanceConstraintCount");
  }
  std::int32_t getControlPointCount() override {
    return script->call("getControlPointCount");
  }
  // Any nonzero code reads as 1 to the caller, while the trace shows the code as scripted.
  std::uint8_t getMergeFirst() override {
    return script->call("getMergeFirst") != 0 ? 1 : 0;
  }
  const DetectorSettings *getRunDetectorSettings() override {
    return &detector;
  }
  // The record is copied before the code is chosen, so a test can read it even when finishRun is
  // scripted to fail. A null record leaves the previous copy in place.
  HRESULT finishRun(const AlignmentRunRecord *r) override {
    if (r)
      record = *r;
    return script->call("finishRun");
  }
  HRESULT writeComponent(const GUID *, IUnknown *, SfmComponent *,
                         IComponent **) override {
    return E_NOTIMPL;
  }

  // Compares by pointer, so a component listed twice gives its first index. The result is -1 when
  // it is not a run component, and the trace line then carries no index.
  long long indexOf(IComponent *c) {
    const std::uint64_t n = frontEnd->getRunComponentCount();
    for (std::uint64_t i = 0; i < n; ++i) {
      Holder<IComponent> held;
      if (SUCCEEDED(frontEnd->getRunComponent(i, held.put())) &&
          held.get() == c)
        return static_cast<long long>(i);
    }
    return -1;
  }

  RunScript *script = nullptr;
  SfmPipeline *frontEnd = nullptr;
  DetectorSettings detector{};
  AlignmentRunRecord record{};
};

// The seam with the scripted engine. Input collection runs the real
// collection unless the script fails it; component inputs are every input
// in index order.
class ScriptedSeam final : public FrontEndSeam {
public:
  explicit ScriptedSeam(RunScript &s) : script(s) {}

  // Inputs are stand-ins named by their path; no file is read.
  HRESULT openImageInput(const char16_t *path, std::int32_t index,
                         ISensorDatabase *, IWICMetadataQueryReader *,
                         std::uint32_t, ICoordinateSystemTable *,
                         IMetadataCache *, ISfmInput **out) override {
    return createObject<ISfmInput, FakeImageInput>(out, path, 0u, 0u, index);
  }

  HRESULT createSfmEngine(ISfmEngine **out, std::uint32_t,
                          ISfmPipeline *frontEnd, IPropertySet *settings,
                          IProgressReportCallback *) override {
    *out = nullptr;
    // Traced before the arguments are checked, so a missing settings store still leaves a line
    // with the scripted code although the caller gets E_INVALIDARG.
    const HRESULT hr = script.call("createSfmEngine");
    if (FAILED(hr))
      return hr;
    if (!frontEnd || !settings)
      return E_INVALIDARG;
    Holder<ISfmEngine> engine;
    // The cast needs the front end to be an SfmPipeline, since indexOf works on that class.
    VM_RETURN_IF_FAILED((createObject<ISfmEngine, ScriptedEngine>(
        engine.put(), &script, static_cast<SfmPipeline *>(frontEnd))));
    // Holds no reference. Read through it only while the front end keeps this engine, as it does
    // after a successful run.
    last = static_cast<ScriptedEngine *>(engine.get());
    *out = engine.detach();
    return hr;
  }
  HRESULT collectRunInputs(SfmPipeline &frontEnd, bool mergeOnly,
                           InterfaceArray<ISfmInput> &out) override {
    const HRESULT hr = script.call("collectRunInputs");
    if (FAILED(hr))
      return hr;
    // The qualification is needed: inside this class the plain name finds the member function, not
    // the real collection.
    VM_RETURN_IF_FAILED(vm::collectRunInputs(frontEnd, mergeOnly, out));
    // Returning hr instead of S_OK lets a scripted success code such as S_FALSE reach the run.
    return hr;
  }
  // Run components are not looked at, so inputs that no camera uses are returned as well.
  HRESULT collectComponentInputs(SfmPipeline &frontEnd,
                                 InterfaceArray<ISfmInput> &out) override {
    const HRESULT hr = script.call("collectComponentInputs");
    if (FAILED(hr))
      return hr;
    const std::uint32_t n = frontEnd.getInputCount();
    for (std::uint32_t i = 0; i < n; ++i) {
      Holder<ISfmInput> input;
      VM_RETURN_IF_FAILED(frontEnd.getInput(i, input.put()));
      VM_RETURN_IF_FAILED(out.push(input));
    }
    return hr;
  }
  // Passes nothing on to the engine, so feeding shows up as this one line and not as a line per
  // input.
  HRESULT feedInputs(ISfmPipeline *, ISfmEngine *, std::uint32_t,
                     ISfmInput *const *, IProgressReportCallback *) override {
    return script.call("feedInputs");
  }

  RunScript &script;
  ScriptedEngine *last = nullptr; // the engine of the latest run
};

} // namespace vm::testing

// vmprobe sfm-run-trace: the align run (or the ground-control re-run)
// through a scripted engine, printed as its trace of stages and calls.
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/alignment/frontend/testing/scripted_engine.h"
#include "tools/vmprobe/probe_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

// Only these names may stand before the equals sign of a NAME=CODE argument. The match is exact,
// so a misspelt name ends the probe with exit code 2 instead of leaving a script entry that does
// nothing.
const char *const kNames[] = {
    "collectRunInputs",
    "createSfmEngine",
    "feedInputs",
    "loadAlignmentInputs",
    "addRunComponentCameras",
    "warnConflictingGroupPriors",
    "addAlignmentConstraints",
    "getControlPointCount",
    "getDistanceConstraintCount",
    "importComponentMatches",
    "markComponentCameras",
    "getMergeFirst",
    "runMatchingPass",
    "registerImages",
    "finalizeComponents",
    "finishRun",
    "collectComponentInputs",
    "addInputWithoutFeatures",
    "alignComponentsToGroundControl",
};

// Decimal (may be negative) or 0x hexadecimal, as a 32-bit word.
bool parseCode(const std::string &text, std::uint32_t *out) {
  // An empty text has to be refused here: strtoll would stop at the terminating zero, and the test
  // of *end below would pass it as the number 0.
  if (text.empty())
    return false;
  errno = 0;
  char *end = nullptr;
  // A bare 0x has size 2 and takes the decimal path, where parsing stops at the x and the text is
  // refused.
  const bool hex =
      text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  long long v =
      hex ? static_cast<long long>(std::strtoull(text.c_str() + 2, &end, 16))
          : std::strtoll(text.c_str(), &end, 10);
  // The range covers both the signed and the unsigned reading of a word, so -2147467259,
  // 2147500037 and 0x80004005 all store 0x80004005.
  if (errno || *end || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
    return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// Appends while it parses, so a failure can leave earlier values in out. An empty piece does not
// parse, which refuses an empty text, a trailing separator and a doubled one: 1;;2 fails at its
// second piece.
bool parseList(const std::string &text, char separator,
               std::vector<std::uint32_t> &out) {
  std::size_t start = 0;
  while (true) {
    const std::size_t stop = text.find(separator, start);
    std::uint32_t v = 0;
    if (!parseCode(text.substr(start, stop == std::string::npos
                                          ? std::string::npos
                                          : stop - start),
                   &v))
      return false;
    out.push_back(v);
    if (stop == std::string::npos)
      return true;
    start = stop + 1;
  }
}

int usage(const char *message) {
  std::fprintf(stderr, "sfm-run-trace: %s\n", message);
  return 2;
}

} // namespace

// Exit code 2 stands for a bad argument and 1 for a failed set-up. Once the run has been called
// the exit code is 0 even if the run fails, because its result is part of the printed output.
int runSfmRunTrace(int argc, char **argv) {
  using namespace vm;
  bool groundControl = false;
  std::uint32_t preset = 0;
  std::uint32_t inputCount = 0;
  std::vector<std::uint32_t> componentFlags;
  testing::RunScript script;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gc") {
      groundControl = true;
    } else if (a == "--preset" || a == "--inputs" || a == "--components") {
      if (++i >= argc)
        return usage("option without value");
      std::vector<std::uint32_t> values;
      // The preset and the input count take exactly one value; the component list takes one flags
      // word per component, so 1,0,4 asks for three components.
      if (!parseList(argv[i], ',', values) ||
          (a != "--components" && values.size() != 1))
        return usage("bad option value");
      if (a == "--preset")
        preset = values[0];
      else if (a == "--inputs")
        inputCount = values[0];
      else
        componentFlags = values;
    } else {
      const std::size_t equals = a.find('=');
      if (equals == std::string::npos)
        return usage("expected NAME=CODE");
      const std::string name = a.substr(0, equals);
      bool known = false;
      for (const char *n : kNames)
        known = known || name == n;
      std::vector<std::uint32_t> codes;
      if (!known || !parseList(a.substr(equals + 1), ';', codes))
        return usage("unknown name or bad code");
      // Codes for a repeated name are appended in argument order, whereas a repeated option
      // replaces its earlier value.
      for (std::uint32_t c : codes)
        script.codes[name].push_back(static_cast<HRESULT>(c));
    }
  }
  if (inputCount > 4096 || componentFlags.size() > 4096)
    return usage("too many inputs or components");

  // Built once the script holds its codes, and declared before the holders so that it is destroyed
  // after them: the pipeline is given its address.
  testing::ScriptedSeam seam(script);
  Holder<IPropertySet> settings;
  Holder<ISfmPipeline> frontEnd;
  Holder<IProgressReportCallback> progress;
  HRESULT hr = createPropertySet(settings.put());
  if (SUCCEEDED(hr))
    hr = settings->SetUInt32(u"activeSfmPresset", preset);
  if (SUCCEEDED(hr))
    hr = createSfmPipeline(frontEnd.put(), settings.get(), nullptr, nullptr,
                           nullptr, nullptr, nullptr, &seam);
  if (SUCCEEDED(hr))
    hr = createObject<IProgressReportCallback, testing::TraceProgress>(
        progress.put(), &script);
  for (std::uint32_t i = 0; SUCCEEDED(hr) && i < inputCount; ++i) {
    // The index is written as three base-26 letters, lowest digit first, which keeps the paths
    // distinct: 0 gives inputAAA.jpg, 27 gives inputBBA.jpg and 700 gives inputYAB.jpg. The limit
    // of 4096 inputs keeps the last letter at G or below.
    const std::u16string path =
        u"input" + std::u16string(1, char16_t(u'A' + i % 26)) +
        std::u16string(1, char16_t(u'A' + (i / 26) % 26)) +
        std::u16string(1, char16_t(u'A' + i / 676)) + u".jpg";
    hr = frontEnd->addInput(path.c_str(), nullptr, 0, nullptr);
  }
  if (SUCCEEDED(hr))
    hr = frontEnd->resetRunComponents(componentFlags.size());
  for (std::size_t i = 0; SUCCEEDED(hr) && i < componentFlags.size(); ++i) {
    Holder<IComponent> component;
    hr = createEmptyComponent(component.put());
    if (SUCCEEDED(hr)) {
      component->setFlags(componentFlags[i]);
      hr = frontEnd->setRunComponent(i, component.get());
    }
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "sfm-run-trace: set-up failed 0x%08x\n",
                 static_cast<unsigned>(hr));
    return 1;
  }
  const HRESULT result = groundControl
                             ? frontEnd->realignToGroundControl(progress.get())
                             : frontEnd->alignImages(progress.get());
  for (const std::string &line : script.trace)
    std::printf("%s\n", line.c_str());
  std::printf("result 0x%08x\n", static_cast<unsigned>(result));
  return 0;
}

} // namespace vmprobe

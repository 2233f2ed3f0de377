// Feeds arbitrary settings stores to the settings reader: every input is a
// list of 10-byte entries {key number, type, 8 value bytes} over the keys
// the reader knows. Whatever users put in their settings, the record must
// keep its ratio factor non-negative, its cell size at least 1, its four
// matching limits at most the ceiling and its downscale at least 1.
#include "applications/alignment/engine/alignment_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char16_t *const kKeys[] = {
    u"s001", u"s002", u"s003", u"s005", u"s007", u"s008", u"s009", u"s010",
    u"s103", u"s108", u"s112", u"s113", u"s116", u"s149", u"s200", u"s201",
    u"s202", u"s203", u"s220", u"s221", u"s222", u"s223", u"s229", u"s231",
    u"s232", u"f001", u"f002", u"f003", u"f004",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  vm::Holder<vm::IPropertySet> store;
  if (FAILED(vm::createPropertySet(store.put())))
    return 0;
  for (std::size_t at = 0; at + 10 <= size && at < 10 * 64; at += 10) {
    const char16_t *key = kKeys[data[at] % (sizeof kKeys / sizeof kKeys[0])];
    std::uint64_t bits = 0;
    std::memcpy(&bits, data + at + 2, 8);
    switch (data[at + 1] % 5) {
    case 0:
      (void)store->SetInt32(key, static_cast<std::int32_t>(bits));
      break;
    case 1:
      (void)store->SetUInt32(key, static_cast<std::uint32_t>(bits));
      break;
    case 2: {
      float f;
      const std::uint32_t low = static_cast<std::uint32_t>(bits);
      std::memcpy(&f, &low, 4);
      (void)store->SetFloat(key, f);
      break;
    }
    case 3: {
      double d;
      std::memcpy(&d, &bits, 8);
      (void)store->SetDouble(key, d);
      break;
    }
    default:
      (void)store->SetBool(key, static_cast<std::uint8_t>(bits & 1));
      break;
    }
  }
  vm::AlignmentSettings s{};
  vm::DetectorSettings d{};
  if (FAILED(vm::readAlignmentSettings(store.get(), nullptr, &s, &d)))
    std::abort();
  if (s.ratioFactor < 0 || s.cellSize < 1 || !(s.downscale >= 1.0f))
    std::abort();
  for (const std::uint32_t limit :
       {s.mainLimit, s.matcherLimit, s.guidedLimit, s.projectionLimit}) {
    if (limit > vm::kMatchingLimitCeiling)
      std::abort();
  }
  return 0;
}

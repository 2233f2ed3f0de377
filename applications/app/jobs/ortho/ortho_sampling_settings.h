// The settings of sampling an ortho projection into points: the distance
// between samples, the point count, the raw size and the name of the
// sampled projection's coordinate system. Each setter stores its value in
// the store and announces the change (kAppEventSettingChanged with the
// store and the key): the context's own reaction, the listeners, the
// notification centre, the main frame and the status window.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kOrthoSamplingDistanceKey[] = u"orthoSamplingDistance";
inline constexpr char16_t kOrthoSamplingPointsCountKey[] = u"orthoSamplingPointsCount";
inline constexpr char16_t kOrthoSamplingRawSizeKey[] = u"orthoSamplingRawSize";
inline constexpr char16_t kOrthoSamplingCoordinateSystemKey[] = u"orthoSamplingCoordinateSystem";
inline constexpr double kDefaultOrthoSamplingDistance = 1.0;

// A storing failure is returned before anything is announced; without a
// main window the change is still announced to the others and E_FAIL is
// returned. E_INVALIDARG for a null event broadcast or store.
HRESULT setOrthoSamplingDistance(const AppServices& services, IPropertySet* store, double distance);
// For the points count and the raw size (32-bit integers).
HRESULT setOrthoSamplingCount(const AppServices& services, IPropertySet* store, const char16_t* key,
                              std::uint32_t value);
HRESULT setOrthoSamplingCoordinateSystem(const AppServices& services, IPropertySet* store, const char16_t* name);

// The per-user settings store with a reference: E_POINTER for a null out
// pointer, E_FAIL when there is none.
HRESULT getSettingsStoreRef(ISettingsStores* settings, IPropertySet** out);

} // namespace vm

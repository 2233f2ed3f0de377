// The entity kinds of the application: the control points, ortho
// projections, models, entities and maps, each registered with its
// factory (where its subsystem provides one) and its names when the
// context starts.
#pragma once

#include "applications/core/entities/entity.h"
#include "platform/guid.h"

namespace vm {

inline constexpr GUID kControlPointsKind = makeGuid("AE3E2BDC-B38F-4844-98EC-71BF4F9C531B");
inline constexpr GUID kOrthoProjectionKind = makeGuid("6AD20C97-5952-464C-8255-01A0BB6715EE");
inline constexpr GUID kModelKind = makeGuid("962219FD-8596-4AC7-A2E6-2798D772CC11");
inline constexpr GUID kEntitiesKind = makeGuid("D7C6AA92-2E89-40B6-817A-26AE82D17288");
inline constexpr GUID kMapKind = makeGuid("ACED3E90-51D9-474F-B3AE-C73BB00A60D4");

// The factories of the kinds; a null one is not registered (the kind is
// then known by name only until its subsystem provides it).
struct EntityKindFactories {
    IEntityFactory* controlPoints = nullptr;
    IEntityFactory* orthoProjection = nullptr;
    IEntityFactory* model = nullptr;
    IEntityFactory* map = nullptr;
};

// Registers each kind's factory, then its names, in table order; the first
// failure stops and is returned.
HRESULT registerEntityKinds(IEntityTypeRegistry* registry, const EntityKindFactories& factories);

} // namespace vm

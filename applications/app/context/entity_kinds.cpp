/*
 * Walks a fixed table of kinds and hands each one's factory and names to the entity registry,
 * stopping at the first failure.
 */
#include "applications/app/context/entity_kinds.h"

namespace vm {

HRESULT registerEntityKinds(IEntityTypeRegistry* registry, const EntityKindFactories& factories)
{
    if (!registry)
        return E_INVALIDARG;
    struct Kind {
        const GUID* typeId;
        IEntityFactory* factory;
        const char* names[2];
    };
    const Kind kinds[] = {
        {&kControlPointsKind, factories.controlPoints, {"controlpoints", nullptr}},
        {&kOrthoProjectionKind, factories.orthoProjection, {"ortho", "orthoprojection"}},
        {&kModelKind, factories.model, {"model", nullptr}},
        {&kEntitiesKind, nullptr, {"entities", nullptr}},
        {&kMapKind, factories.map, {"map", nullptr}},
    };
    for (const Kind& kind : kinds) {
        // The entities row has a null factory, so that kind gets its name alone. Names that went
        // in before a failure are not taken back here.
        if (kind.factory)
            VM_RETURN_IF_FAILED(registry->RegisterFactory(*kind.typeId, kind.factory));
        for (const char* name : kind.names)
            if (name)
                VM_RETURN_IF_FAILED(registry->RegisterName(*kind.typeId, name));
    }
    return S_OK;
}

} // namespace vm

// The "map" entity: an id list (IIdList) kept in the project's entity list
// under the braced, upper-case GUID text of the item it belongs to, and
// stored in a data file of its own through IPersistentEntity. The list's
// rules (order, repeats, the change counter, pruning, the stored form) are
// the id list's; the entity adds only its kind and its data-file name.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/entities/entity.h"
#include "applications/core/selection/id_list.h"

namespace vm {

inline constexpr GUID kMapEntityTypeId = makeGuid("ACED3E90-51D9-474F-B3AE-C73BB00A60D4");
inline constexpr char kMapEntityTypeName[] = "map";

// An empty set (change counter 1) through its IEntity interface, one
// reference. It answers IIdList (whose IID is the kind's type id),
// IIdListStream, IPersistentEntity and IFileBacked.
HRESULT createDocumentEntity(IEntity** out);

// The factory of the "map" kind for the entity type registry.
HRESULT createMapEntityFactory(IEntityFactory** out);

// The name of the set that belongs to `owner`: "{XXXXXXXX-XXXX-XXXX-XXXX-
// XXXXXXXXXXXX}" with upper-case hexadecimal digits.
HRESULT mapEntityName(const GUID& owner, IString** out);

} // namespace vm

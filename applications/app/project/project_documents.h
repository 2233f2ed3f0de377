// The project's named documents: one element per document in the project
// file, each with the data file its entity writes through the save
// context. A new project holds "controlpoints" (the control-point store)
// and "entities" (a metadata container).
//
// The control-point store is the document layer's store; projects saved
// before it had content hold an empty data file, which reads as an empty
// store.
#pragma once

#include "applications/core/entities/entity.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/core/streams/indented_text_writer.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <string>
#include <vector>

namespace vm {

struct ProjectDocument {
    std::string name;
    Holder<IEntity> entity;
};
using ProjectDocuments = std::vector<ProjectDocument>;

inline constexpr char kControlPointStoreTypeName[] = "controlpoints";

// The control-point store as a project document (it also answers
// IControlPointStore and IControlPointStoreData) and the factory that makes
// it; `host` (may be null) stays the caller's and must outlive the stores.
HRESULT createControlPointStoreDocument(IEntity** out, ControlPointStoreHost* host = nullptr);
HRESULT createControlPointStoreFactory(IEntityFactory** out, ControlPointStoreHost* host = nullptr);

// The documents of a new project: "controlpoints" when `registry` can make
// one, and "entities". E_INVALIDARG for a null registry.
HRESULT createProjectDocuments(IEntityTypeRegistry* registry, ProjectDocuments& out);

// Reads the element the reader stands on as a document named after the
// entity it gives, replacing a document of that name. The element name
// selects the kind; a name no kind has fails (E_NOTIMPL or the registry's
// code).
HRESULT readProjectDocument(IXmlPullReader* reader, const char* elementName, IProjectLoadContext* context,
                            ProjectDocuments& documents);

// One element per document, in the collection's order, at the writer's
// level with CR LF line ends.
HRESULT writeProjectDocuments(IIndentedTextWriter* writer, IProjectSaveContext* context,
                              const ProjectDocuments& documents);

} // namespace vm

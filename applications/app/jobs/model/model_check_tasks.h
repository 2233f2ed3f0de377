// The model check tasks of the model tools: the topology check ("Check
// Topology"), the integrity check ("Check Integrity") and the unwrap check
// of the active model (or a given one). Each runs its check on the background queue,
// resubmits itself to the main queue for the report, and the integrity
// task, when the user chooses "Create", once more to the background queue
// for the repaired model, which becomes a new model of the same component.
// Without a model, "Model not selected." goes through the progress sink.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"
#include "applications/document/model/model_document.h"
#include "applications/mesh/checks/topology_check.h"

#include <cstdint>

namespace vm {

struct IComponentEntry;

inline constexpr std::uint32_t kTopologyCheckStage = 28;
inline constexpr std::uint32_t kIntegrityCheckStage = 23;
inline constexpr std::uint32_t kIntegrityRepairStage = 24;
inline constexpr std::uint32_t kUnwrapCheckStage = 23;

// The report of a topology check: the text (6242 all clear, 6243 with the
// joined model's values, 6244 without them), its height and how many of
// the ten arguments it takes.
struct TopologyReportChoice {
    std::uint32_t textId;
    std::uint32_t height;
    std::uint32_t argumentCount;
};
TopologyReportChoice chooseTopologyReport(const TopologyCheckResult& result);

// The list items of an integrity report: ids of the geometry, colouring and
// texturing items (0: the item is empty).
struct IntegrityReportItems {
    std::uint32_t geometry;
    std::uint32_t colouring;
    std::uint32_t texturing;
};
IntegrityReportItems chooseIntegrityItems(std::uint32_t geometry, std::uint32_t colouring, std::uint32_t texturing);

HRESULT createTopologyCheckTask(ITask** out, const AppServices& services, IModelDocument* model);
HRESULT createIntegrityCheckTask(ITask** out, const AppServices& services, IModelDocument* model);
// The unwrap check: the UV overlaps of the model counted on the background
// queue, reported on the main queue ("Model Unwrap Check": all, within
// charts, between charts).
HRESULT createUnwrapCheckTask(ITask** out, const AppServices& services, IModelDocument* model);
// Adds the model to the entry on the main queue and shows it (the project
// marked modified) as the undoable "Add model" step, waits there and
// answers the add's result; E_ABORT when the wait ends with the
// application.
HRESULT addModelOnMainQueue(const AppServices& services, IComponentEntry* entry, IModelDocument* model);

// The tasks of the active model, posted to the background queue.
HRESULT checkTopologyCommand(const AppServices& services);
HRESULT startModelIntegrityCheck(const AppServices& services);
HRESULT startModelUnwrapCheck(const AppServices& services);

} // namespace vm

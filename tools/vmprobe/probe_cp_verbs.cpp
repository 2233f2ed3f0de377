#include "tools/vmprobe/probe_cp_verbs.h"

#include "applications/app/jobs/control_point_commands.h"
#include "applications/core/text/guid_text.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmprobe {

const char kControlPointVerbsHelp[] =
    "Control-point verbs: cp-add, store-measure POINT_INDEX INPUT X Y [suggested], cp-remove ID,\n"
    "constraint-add TYPE E1 E2 [E3 E4] [VALUE_A] [disabled], constraint-remove ID, cp-dump (\"modified S\n"
    "project P\", per point, constraint and image set one line, \"highlight none\"); an id written @N is\n"
    "the id of the item of that kind at index N. select and highlight answer 0x80004001 until the\n"
    "object selection exists.\n";

namespace {

constexpr HRESULT kBadArgument = static_cast<HRESULT>(0x80070057);

bool parseInt(const std::string& text, long long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return end && *end == 0;
}

bool parseFloat(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end && *end == 0;
}

// A point id, or @N for the point at index N.
bool pointId(vm::IControlPointStore* store, const std::string& text, std::int32_t& id)
{
    long long v = 0;
    if (text.size() > 1 && text[0] == '@') {
        if (!parseInt(text.substr(1), v) || v < 0)
            return false;
        const vm::ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(v));
        if (!point)
            return false;
        id = point->id;
        return true;
    }
    if (!parseInt(text, v))
        return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

bool constraintId(vm::IControlPointStore* store, const std::string& text, std::int32_t& id)
{
    long long v = 0;
    if (text.size() > 1 && text[0] == '@') {
        if (!parseInt(text.substr(1), v) || v < 0)
            return false;
        const vm::DistanceConstraint* c = store->getDistanceConstraint(static_cast<std::uint32_t>(v));
        if (!c)
            return false;
        id = c->id;
        return true;
    }
    if (!parseInt(text, v))
        return false;
    id = static_cast<std::int32_t>(v);
    return true;
}

// Runs the command through the main queue so that it joins the history,
// and keeps its result.
class ObservedTask final : public vm::UndoableCommandObject<ObservedTask> {
public:
    HRESULT init(vm::IUndoableCommand* command)
    {
        command_.retain(command);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t worker, vm::IProgressReportCallback* sink) override
    {
        result = command_->Invoke(worker, sink);
        return result;
    }
    HRESULT Undo() override { return command_->Undo(); }
    HRESULT Redo() override { return command_->Redo(); }
    HRESULT GetName(vm::IString** out) override { return command_->GetName(out); }
    HRESULT result = E_UNEXPECTED;

private:
    friend class vm::ComObject<ObservedTask, vm::IUndoableCommand>;
    ~ObservedTask() override = default;
    vm::Holder<vm::IUndoableCommand> command_;
};

HRESULT runThroughQueue(vm::ITaskExecutor* main, vm::IUndoableCommand* command)
{
    vm::Holder<ObservedTask> observed;
    VM_RETURN_IF_FAILED((vm::createObject<ObservedTask, ObservedTask>(observed.put(), command)));
    VM_RETURN_IF_FAILED(main->Enqueue(observed.get()));
    (void)main->RunPending();
    return observed->result;
}

std::string utf8(const char16_t* text) { return text ? vm::utf16ToUtf8(text) : std::string(); }

void printList(const char* label, const vm::PointMeasurementList* list)
{
    std::printf(" %s ", label);
    for (std::uint32_t e = 0; list && e < list->count; ++e) {
        const vm::PointMeasurementEntry& entry = list->entries()[e];
        std::printf("%s%u:%.6g:%.6g", e ? "," : "", entry.inputId, entry.x, entry.y);
    }
}

} // namespace

bool isControlPointDump(const std::vector<std::string>& words) { return !words.empty() && words[0] == "cp-dump"; }

bool runControlPointVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main,
                         const std::vector<std::string>& words, HRESULT& result)
{
    if (words.empty())
        return false;
    const std::string& verb = words[0];
    vm::Holder<vm::IControlPointStore> store(context ? context->controlPointStore() : nullptr);
    const std::size_t n = words.size();
    result = kBadArgument;
    if (verb == "cp-dump") {
        if (n == 1)
            result = S_OK;
        return true;
    }
    if (verb == "select" || verb == "highlight") {
        result = n >= 3 ? E_NOTIMPL : kBadArgument;
        return true;
    }
    if (verb != "cp-add" && verb != "store-measure" && verb != "cp-remove" && verb != "constraint-add" &&
        verb != "constraint-remove")
        return false;
    if (!store || !main)
        return result = E_FAIL, true;
    vm::Holder<vm::IUndoableCommand> command;
    if (verb == "cp-add" && n == 1) {
        if (SUCCEEDED(result = vm::createAddControlPointCommand(command.put(), context)))
            result = runThroughQueue(main, command.get());
    } else if (verb == "store-measure" && (n == 5 || (n == 6 && words[5] == "suggested"))) {
        long long point = 0, input = 0;
        double x = 0, y = 0;
        if (parseInt(words[1], point) && parseInt(words[2], input) && input >= 0 && input <= 0xFFFFFFFFll &&
            parseFloat(words[3], x) && parseFloat(words[4], y) && point >= 0 && point < store->getControlPointCount()) {
            vm::ImageMeasurement m{
                static_cast<float>(x), static_cast<float>(y), {1, 1}, 0, static_cast<std::int32_t>(point), 0};
            result = store->addMeasurement(static_cast<std::uint32_t>(input), &m, nullptr, n == 6, -1);
        }
    } else if (verb == "cp-remove" && n == 2) {
        std::int32_t id = 0;
        vm::Holder<vm::ICommandGroup> group;
        if (pointId(store.get(), words[1], id) &&
            SUCCEEDED(result = vm::createRemoveControlPointGroup(context, id, group.put())))
            result = runThroughQueue(main, group.get());
    } else if (verb == "constraint-remove" && n == 2) {
        std::int32_t id = 0;
        vm::Holder<vm::ICommandGroup> group;
        if (constraintId(store.get(), words[1], id) &&
            SUCCEEDED(result = vm::createRemoveConstraintGroup(context, id, group.put())))
            result = runThroughQueue(main, group.get());
    } else if (verb == "constraint-add" && n >= 2) {
        long long type = 0;
        if (!parseInt(words[1], type) || type < 0 || type > 0xFFFFF)
            return true;
        vm::DistanceConstraint record{};
        record.kind = static_cast<std::uint32_t>(type);
        record.endpoints[0] = record.endpoints[1] = record.endpoints[2] = record.endpoints[3] = -1;
        const int ends = vm::constraintEndpointCount(record.kind);
        std::size_t at = 2;
        for (int j = 0; j < ends; ++j, ++at) {
            long long e = 0;
            if (at >= n || !parseInt(words[at], e) || e < -1 || e >= store->getControlPointCount())
                return true;
            record.endpoints[j] = static_cast<std::int32_t>(e);
        }
        record.flags = vm::kConstraintFirstValueUnset | vm::kConstraintSecondValueUnset;
        double value = 0;
        if (at < n && words[at] != "disabled") {
            if (!parseFloat(words[at], value))
                return true;
            record.value = value;
            record.flags &= ~vm::kConstraintFirstValueUnset;
            ++at;
        }
        if (at < n && words[at] == "disabled") {
            record.flags |= vm::kConstraintDisabled;
            record.kind |= vm::kConstraintKindDisabled;
            ++at;
        }
        if (at != n)
            return true;
        if (SUCCEEDED(result = vm::createAddConstraintCommand(command.put(), context, record)))
            result = runThroughQueue(main, command.get());
    }
    return true;
}

void printControlPointDump(vm::ApplicationContext* context)
{
    vm::Holder<vm::IControlPointStore> store(context ? context->controlPointStore() : nullptr);
    if (!store)
        return;
    vm::Holder<vm::IControlPointStoreData> data;
    const bool modified = SUCCEEDED(store->QueryInterface(vm::IControlPointStoreData::IID_,
                                                          reinterpret_cast<void**>(data.put()))) &&
                          data->isModified();
    std::printf("modified %d project %d\n", modified ? 1 : 0, context->isProjectModified() ? 1 : 0);
    store->lock();
    for (std::uint32_t i = 0; i < store->getControlPointCount(); ++i) {
        const vm::ControlPoint* p = store->controlPointAt(i);
        char guid[64] = {};
        if (FAILED(vm::formatGuid(p->guid, guid, sizeof guid)))
            guid[0] = 0;
        const std::string g = guid;
        std::printf(
            "point %u id %d name \"%s\" type %d guid %s pos %.6g %.6g %.6g header %.9g %.9g %.9g %.9g enabled %d "
            "triangulated %d",
            i, p->id, utf8(vm::stringText(p->name)).c_str(), p->type, g.c_str(), p->position[0], p->position[1],
            p->position[2], p->measurements ? p->measurements->position[0] : 0.0,
            p->measurements ? p->measurements->position[1] : 0.0, p->measurements ? p->measurements->position[2] : 0.0,
            p->measurements ? p->measurements->position[3] : 0.0,
            p->measurements && (p->measurements->flags & vm::kMeasurementListEnabled) ? 1 : 0, p->triangulated ? 1 : 0);
        printList("defined", p->measurements);
        printList("suggested", p->suggested);
        std::printf(" rejected ");
        if (const vm::PointSuggestionState* state = store->getSuggestionState(i))
            for (std::size_t k = 0; k < state->rejectedImages.size(); ++k)
                std::printf("%s%u", k ? "," : "", state->rejectedImages[k]);
        std::printf("\n");
    }
    for (std::uint32_t c = 0; c < store->getDistanceConstraintCount(); ++c) {
        const vm::DistanceConstraint* d = store->getDistanceConstraint(c);
        std::printf("constraint %u id %d kind 0x%08X ends %d %d %d %d values %.6g %.6g flags 0x%08X name \"%s\"\n", c,
                    d->id, d->kind, d->endpoints[0], d->endpoints[1], d->endpoints[2], d->endpoints[3], d->value,
                    d->secondValue, d->flags, utf8(vm::stringText(d->name)).c_str());
    }
    // Image sets in ascending input id order among the inputs measured.
    std::vector<std::uint32_t> inputs;
    for (std::uint32_t i = 0; i < store->getControlPointCount(); ++i)
        for (const vm::PointMeasurementList* list :
             {store->controlPointAt(i)->measurements, store->controlPointAt(i)->suggested})
            for (std::uint32_t e = 0; list && e < list->count; ++e) {
                bool seen = false;
                for (std::uint32_t v : inputs)
                    seen = seen || v == list->entries()[e].inputId;
                if (!seen)
                    inputs.push_back(list->entries()[e].inputId);
            }
    std::sort(inputs.begin(), inputs.end());
    for (std::uint32_t input : inputs) {
        std::printf("image %u", input);
        for (bool suggested : {false, true}) {
            std::uint32_t count = 0;
            const vm::ImageMeasurement* array = store->getImageMeasurements(input, &count, suggested);
            std::printf(" %s ", suggested ? "suggested" : "defined");
            for (std::uint32_t k = 0; k < count; ++k)
                std::printf("%s%d:%d:%.6g:%.6g", k ? "," : "", array[k].controlPoint, array[k].id, array[k].x,
                            array[k].y);
        }
        std::printf("\n");
    }
    store->unlock();
    std::printf("highlight none\n");
}

} // namespace vmprobe

/*
 * Renames sets of ortho projections with undo and builds the command group that deletes them.
 * Documents are remembered by id and looked up afresh through `findOrthoDocumentById` whenever a
 * command runs, so no document pointer is kept between runs. The edit command copies the ids when
 * it is created, saves the old names in `Redo` and puts them back in `Undo`, and both end by
 * announcing the change. Each post function builds its command or group first and then hands it to
 * the main queue.
 */
#include "applications/app/jobs/ortho/ortho_commands.h"

#include "applications/app/jobs/common/delete_commands.h"
#include "applications/core/tasks/project_modified_command.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/templates/template_value.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace vm {
namespace {

// One per projection in the set: the id is filled in by `init`, the old name by `Redo`.
struct OrthoRenameRecord {
    StringHolder oldValue; // the name before the last Redo; none before it ran
    GUID id{};
};

// `Undo` depends on the names that `Redo` saved, so it must follow a completed `Redo`.
class EditOrthoProjectionCommand final : public UndoableCommandObject<EditOrthoProjectionCommand> {
public:
    HRESULT init(const AppServices& services, IDocumentSet* projections, std::int32_t propertyId,
                 const PropertyValue* value)
    {
        // `queues` is not checked here because the command does not use it; the post function
        // checks it.
        if (!services.components || !services.events || !services.project || !projections || !value)
            return E_INVALIDARG;
        services_ = services;
        projections_.retain(projections);
        propertyId_ = propertyId;
        newValue_.type = value->type;
        newValue_.payload = value->payload;
        newValue_.text = value->text;
        const std::uint32_t count = projections->count();
        // Keeps the byte size of the record array within 32 bits.
        if (count > std::numeric_limits<std::uint32_t>::max() / sizeof(OrthoRenameRecord))
            return E_INVALIDARG;
        // An empty set is accepted. It leaves no records, and `Redo` and `Undo` then do nothing
        // but announce.
        if (count) {
            records_.reset(new (std::nothrow) OrthoRenameRecord[count]);
            if (!records_)
                return E_OUTOFMEMORY;
        }
        DocumentSetIterator it;
        // The order of this walk is stored in the records and later decides the numbers in the
        // names. The bound on `recordCount_` keeps the walk inside the array allocated for `count`
        // records.
        for (projections->begin(it); it.node && recordCount_ < count; it.table->next(it))
            records_[recordCount_++].id = it.node->key;
        return S_OK;
    }
    // The first run and a later redo take the same path.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Redo() override
    {
        for (std::uint32_t k = 0; k < recordCount_; ++k) {
            // The look-up comes before the property test, so a projection that no longer exists
            // fails the command whatever the property.
            Holder<IComponentEntry> entry;
            Holder<IOrthoDocument> ortho;
            VM_RETURN_IF_FAILED(
                findOrthoDocumentById(services_.components.get(), records_[k].id, entry.put(), ortho.put()));
            if (propertyId_ != kOrthoNameProperty)
                continue;
            // The old name has to be saved before `setName` replaces it. It is copied into a local
            // first, so a failed copy leaves the record as it was. A null name is saved as empty
            // text.
            StringHolder saved;
            VM_RETURN_IF_FAILED(setString(saved, ortho->getName() ? ortho->getName() : u""));
            records_[k].oldValue = std::move(saved);
            StringHolder name;
            // `k` counts from 0, while the numbers shown in names start at 1.
            VM_RETURN_IF_FAILED(newName(k + 1, name));
            VM_RETURN_IF_FAILED(ortho->setName(stringText(name) ? stringText(name) : u""));
        }
        return announce();
    }
    HRESULT Undo() override
    {
        for (std::uint32_t k = 0; k < recordCount_; ++k) {
            Holder<IComponentEntry> entry;
            Holder<IOrthoDocument> ortho;
            VM_RETURN_IF_FAILED(
                findOrthoDocumentById(services_.components.get(), records_[k].id, entry.put(), ortho.put()));
            if (propertyId_ != kOrthoNameProperty)
                continue;
            // A record without saved text restores an empty name, so `setName` is not given a null
            // pointer.
            const char16_t* old = stringText(records_[k].oldValue);
            VM_RETURN_IF_FAILED(ortho->setName(old ? old : u""));
        }
        return announce();
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"EditOrthoProjectionCommand"); }

private:
    friend class ComObject<EditOrthoProjectionCommand, IUndoableCommand>;
    ~EditOrthoProjectionCommand() override = default;

    // Works out the name for the projection numbered `k`, counted from 1. With the text "North", a
    // single projection becomes "North", while three become "North 1", "North 2" and "North 3". A
    // value that is not text, or is empty, leads to the default name instead.
    HRESULT newName(std::uint32_t k, StringHolder& out)
    {
        const char16_t* text = newValue_.type == PropertyValueType::Text ? stringText(newValue_.text) : nullptr;
        if (text && *text) {
            if (recordCount_ == 1)
                return setString(out, text);
            return formatString(out, u"%s %d", text, static_cast<int>(k));
        }
        // The default name comes from the message text with `k` as its index. If that cannot be
        // formatted, the fixed English text below is used, so the rename does not fail for lack of
        // a message.
        if (SUCCEEDED(formatMessageById(out, kOrthoDefaultNameText, 1, "index",
                                        static_cast<std::uint32_t>(TemplateValueType::UInt32), &k)))
            return S_OK;
        return formatString(out, u"Ortho projection %u", k);
    }
    // Listeners receive the whole set, not the single projection. The result of marking the
    // project is dropped, so this step does not fail a rename that has been made.
    HRESULT announce()
    {
        services_.events->broadcastAppEvent(kAppEventOrthoChanged, projections_.get());
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }

    AppServices services_;
    Holder<IDocumentSet> projections_;
    std::int32_t propertyId_ = 0;
    PropertyValue newValue_;
    std::unique_ptr<OrthoRenameRecord[]> records_;
    std::uint32_t recordCount_ = 0;
};

} // namespace

// Finds the component entry that holds `id`, then searches that entry's projections for the same
// id. Both outputs are cleared first and are set together on a match, so a failure leaves both
// null.
HRESULT findOrthoDocumentById(IComponentStore* components, const GUID& id, IComponentEntry** entry,
                              IOrthoDocument** out)
{
    if (!entry || !out)
        return E_POINTER;
    *entry = nullptr;
    *out = nullptr;
    if (!components)
        return E_INVALIDARG;
    Holder<IUnknown> foundEntry, item;
    VM_RETURN_IF_FAILED(components->findComponentAndItemById(id, foundEntry.put(), item.put()));
    // The projection list is reached through the concrete `ComponentEntry`, so an entry of another
    // class ends in E_FAIL.
    auto* known = dynamic_cast<ComponentEntry*>(static_cast<IComponentEntry*>(foundEntry.get()));
    if (!known)
        return E_FAIL;
    // `item` from the look-up above is not used; the match is made by comparing ids. A projection
    // that cannot be fetched or gives no id is passed over.
    for (std::uint32_t i = 0; i < known->getOrthoProjectionCount(); ++i) {
        Holder<IOrthoDocument> ortho;
        GUID candidate{};
        if (SUCCEEDED(known->getOrthoDocument(i, ortho.put())) && ortho && ortho->getId(&candidate) &&
            candidate == id) {
            *entry = Holder<IComponentEntry>(known).detach();
            *out = ortho.detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT createEditOrthoProjectionCommand(IUndoableCommand** out, const AppServices& services, IDocumentSet* projections,
                                         std::int32_t propertyId, const PropertyValue* value)
{
    return createObject<IUndoableCommand, EditOrthoProjectionCommand>(out, services, projections, propertyId, value);
}

HRESULT postEditOrthoProjectionCommand(const AppServices& services, IDocumentSet* projections, std::int32_t propertyId,
                                       const PropertyValue* value)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createEditOrthoProjectionCommand(command.put(), services, projections, propertyId, value));
    // The queue is checked after the command is built, so faulty arguments are reported first. If
    // it is missing, the holder releases the command.
    return services.queues ? services.queues->postMainTask(command.get()) : E_INVALIDARG;
}

// Builds one delete command for each id that can be resolved and adds them to a single group in
// the order of the set.
HRESULT buildOrthoRemovalGroup(const AppServices& services, IDocumentSet* ids, ICommandGroup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!services.components || !ids)
        return E_INVALIDARG;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), u"opDelCmdSeq"));
    HRESULT result = S_OK;
    DocumentSetIterator it;
    for (ids->begin(it); it.node; it.table->next(it)) {
        Holder<IComponentEntry> entry;
        Holder<IOrthoDocument> ortho;
        // An id that no longer leads to a projection document is skipped and does not stop the
        // others. If none can be resolved, the caller gets an empty group and S_OK.
        if (FAILED(findOrthoDocumentById(services.components.get(), it.node->key, entry.put(), ortho.put())))
            continue;
        Holder<IOrthoProjection> projection;
        // A document whose projection cannot be obtained gets no delete command.
        if (FAILED(ortho->getOrthoProjection(projection.put())) || !projection)
            continue;
        Holder<IUndoableCommand> command;
        result = createDeleteOrthoProjectionCommand(command.put(), services, entry.get(), ortho.get());
        if (SUCCEEDED(result))
            result = group->Add(command.get());
    }
    VM_RETURN_IF_FAILED(result);
    if (!group)
        return E_FAIL;
    *out = group.detach();
    return S_OK;
}

HRESULT postOrthoRemovalGroup(const AppServices& services, IDocumentSet* ids)
{
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(buildOrthoRemovalGroup(services, ids, group.put()));
    // The deletions go to the main queue as one task, so no other posted task runs between them.
    return services.queues ? services.queues->postMainTask(group.get()) : E_INVALIDARG;
}

} // namespace vm

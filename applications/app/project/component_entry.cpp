/*
 * Keeps one component of the project together with its models, ortho projections and other named
 * children, saves and loads that bundle as an XML element, and puts its content into a render
 * scene. Saving writes the component's data file first and then the element that refers to it;
 * loading collects the attributes, loads the data file once they are complete, and only then reads
 * the children. The scene methods gather their settings anew on each call, from a source set on
 * the entry or else from the application context, and pass them to build functions. Cameras are
 * addressed by input key and translated to an index first.
 */
#include "applications/app/project/component_entry.h"

#include "applications/app/project/component_pair_lists.h"

#include "applications/app/context/ui_services.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/text/text_builder.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/core/xml/xml_text_writer.h"
#include "applications/document/component/alignment_component.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace vm {

namespace {

// The longest "id" or "classId" text looked at.
constexpr std::size_t kMaxGuidTextUnits = 64;
constexpr std::uint32_t kComponentNameText = 8302;

// Null text is escaped as empty. The result is copied into `out` while the builder still exists,
// so the caller doesn't depend on the builder's buffer.
HRESULT escaped(const char16_t* text, std::string& out)
{
    TextBuilder builder;
    const char* bytes = nullptr;
    VM_RETURN_IF_FAILED(appendXmlEscapedUtf8(builder, text ? text : u"", &bytes));
    out = bytes ? bytes : "";
    return S_OK;
}

// A braced text needs its "}" as 38th character; an unbraced one at least
// the 36 characters of the 8-4-4-4-12 form.
HRESULT readComponentGuid(const char16_t* text, GUID& out)
{
    if (!text)
        return E_FAIL;
    // Counting stops at 64 units, so an overlong attribute isn't walked to its end. The length is
    // tested before text[37] is read, which keeps that access inside the text.
    std::size_t n = 0;
    while (n < kMaxGuidTextUnits && text[n])
        ++n;
    if (text[0] == u'{') {
        if (n < 38 || text[37] != u'}')
            return E_FAIL;
    } else if (n < 36) {
        return E_FAIL;
    }
    return SUCCEEDED(parseGuidBraced(text, &out)) ? S_OK : E_FAIL;
}

// A signed decimal, as written with "%d"; 0 without a number.
std::int32_t readSigned(const char16_t* text)
{
    // Looks at 16 characters at most. A character outside ASCII becomes '?', which ends the number
    // there: "12" gives 12, "-1" gives -1 and "7?" gives 7.
    char digits[16];
    std::size_t n = 0;
    for (; text && text[n] && n < sizeof digits; ++n)
        digits[n] = text[n] < 128 ? static_cast<char>(text[n]) : '?';
    const char* p = digits;
    const char* end = digits + n;
    // from_chars accepts a minus sign but no plus sign, so a leading '+' is skipped by hand.
    if (p < end && *p == '+')
        ++p;
    std::int32_t value = 0;
    const auto result = std::from_chars(p, end, value);
    // A number beyond 32 bits sets an error code and gives 0, the same as text without digits.
    // Leading blanks aren't skipped either, so " 5" also gives 0.
    return result.ec == std::errc() ? value : 0;
}

// How the component list sees a model or ortho document: its id and
// display name.
template <typename Document>
class DocumentItem final : public ComObject<DocumentItem<Document>, IComponentItem> {
public:
    HRESULT init(Document* document)
    {
        // The item holds its own reference, so the document stays alive as long as someone keeps
        // the item, even after the entry has dropped its slot.
        document_ = Holder<Document>(document);
        return S_OK;
    }
    HRESULT getItemId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        document_->getId(out);
        return S_OK;
    }
    HRESULT getItemName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, document_->getName() ? document_->getName() : u""));
        *out = name.detach();
        return S_OK;
    }
    // The item's own interfaces first, then the document's.
    HRESULT queryItemObject(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (SUCCEEDED(this->QueryInterface(iid, out)))
            return S_OK;
        // Reached when the item itself lacks the interface. The answer then belongs to the
        // document, a separate COM object, so the pointer handed out need not lead back to this
        // item.
        return document_ ? document_->QueryInterface(iid, out) : E_NOINTERFACE;
    }

private:
    Holder<Document> document_;
};

// Compares identity the COM way: one object may expose different pointers for different
// interfaces, but a query for IUnknown gives the same pointer each time. Null is equal to nothing,
// not even to null.
bool sameObject(IUnknown* a, IUnknown* b)
{
    if (!a || !b)
        return false;
    Holder<IUnknown> first, second;
    if (FAILED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(first.put()))) ||
        FAILED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(second.put()))))
        return false;
    return first.get() == second.get();
}

} // namespace

HRESULT createComponentEntry(ComponentEntry** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ComponentEntry, ComponentEntry>(out);
}

HRESULT ComponentEntry::getName(IString** out)
{
    if (!out)
        return E_POINTER;
    *out = StringHolder(name_).detach();
    // The holder copy made above gives up its reference to the caller, who has to release it;
    // name_ keeps its own.
    return S_OK;
}

HRESULT ComponentEntry::getComponent(IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component_)
        return E_FAIL;
    return component_.copyTo(out);
}

HRESULT ComponentEntry::getModel(std::uint32_t index, IComponentItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // An index outside the list and an empty slot are told apart: the first is the caller's error
    // and answers E_INVALIDARG, the second answers E_FAIL. The other indexed getters follow the
    // same rule.
    if (index >= models_.size())
        return E_INVALIDARG;
    if (!models_[index].item)
        return E_FAIL;
    return models_[index].item.copyTo(out);
}

HRESULT ComponentEntry::getModelDocument(std::uint32_t index, IModelDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index >= models_.size())
        return E_INVALIDARG;
    if (!models_[index].document)
        return E_FAIL;
    return models_[index].document.copyTo(out);
}

// Inserts before `index`; a negative index or one past the end appends. With two models, 1 puts
// the new one between them, while -1 and 5 put it last. The slot is completed before the list is
// touched, so a failure to create the item leaves the list as it was.
HRESULT ComponentEntry::insertModel(IModelDocument* model, std::int32_t index)
{
    if (!model)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        ModelSlot slot;
        slot.document = Holder<IModelDocument>(model);
        // The extra parentheses keep the commas between the template arguments from being read as
        // separators of macro arguments.
        VM_RETURN_IF_FAILED((createObject<IComponentItem, DocumentItem<IModelDocument>>(slot.item.put(), model)));
        const std::size_t at = index < 0 || static_cast<std::size_t>(index) > models_.size() ? models_.size()
                                                                                             : std::size_t(index);
        models_.insert(models_.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
        return S_OK;
    });
}

// The selection follows its model when an earlier one goes: with model 3 selected, removing 1
// makes the selection 2. Removing the selected model leaves -1, meaning none, and removing a later
// one changes nothing.
bool ComponentEntry::removeModel(std::uint32_t index)
{
    if (index >= models_.size())
        return false;
    models_.erase(models_.begin() + index);
    const auto removed = static_cast<std::int32_t>(index);
    if (selectedModel_ == removed)
        selectedModel_ = -1;
    else if (selectedModel_ > removed)
        --selectedModel_;
    return true;
}

// Compares the interface pointers as stored, without the identity query that containsObject makes,
// so the caller has to pass the same kind of pointer that was inserted.
std::int32_t ComponentEntry::indexOfModel(IModelDocument* model) const
{
    for (std::size_t i = 0; i < models_.size(); ++i)
        if (models_[i].document.get() == model)
            return static_cast<std::int32_t>(i);
    return -1;
}

HRESULT ComponentEntry::getOrthoProjection(std::uint32_t index, IComponentItem** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index >= orthos_.size())
        return E_INVALIDARG;
    if (!orthos_[index].item)
        return E_FAIL;
    return orthos_[index].item.copyTo(out);
}

HRESULT ComponentEntry::getOrthoDocument(std::uint32_t index, IOrthoDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index >= orthos_.size())
        return E_INVALIDARG;
    if (!orthos_[index].document)
        return E_FAIL;
    return orthos_[index].document.copyTo(out);
}

// Works like insertModel, with the same meaning of `index` and the same order of steps.
HRESULT ComponentEntry::insertOrtho(IOrthoDocument* ortho, std::int32_t index)
{
    if (!ortho)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        OrthoSlot slot;
        slot.document = Holder<IOrthoDocument>(ortho);
        VM_RETURN_IF_FAILED((createObject<IComponentItem, DocumentItem<IOrthoDocument>>(slot.item.put(), ortho)));
        const std::size_t at = index < 0 || static_cast<std::size_t>(index) > orthos_.size() ? orthos_.size()
                                                                                             : std::size_t(index);
        orthos_.insert(orthos_.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
        return S_OK;
    });
}

bool ComponentEntry::removeOrtho(std::uint32_t index)
{
    if (index >= orthos_.size())
        return false;
    orthos_.erase(orthos_.begin() + index);
    return true;
}

std::int32_t ComponentEntry::indexOfOrtho(IOrthoDocument* ortho) const
{
    for (std::size_t i = 0; i < orthos_.size(); ++i)
        if (orthos_[i].document.get() == ortho)
            return static_cast<std::int32_t>(i);
    return -1;
}

// Finds an object whichever of its interfaces the caller holds. Document and list item are
// separate objects, so each slot is tested for both. Children set with setChild are not searched.
bool ComponentEntry::containsObject(IUnknown* object)
{
    if (!object)
        return false;
    if (sameObject(component_.get(), object))
        return true;
    for (const ModelSlot& slot : models_)
        if (sameObject(slot.document.get(), object) || sameObject(slot.item.get(), object))
            return true;
    for (const OrthoSlot& slot : orthos_)
        if (sameObject(slot.document.get(), object) || sameObject(slot.item.get(), object))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Control-point content.

namespace {

// Asks the source for the inputs when the content is shown; a failing
// source still removes the old node.
// Without a source of its own the entry reads what the registered context
// gives.
HRESULT contextPointContent(PointContentInputs& out)
{
    Holder<IApplicationContext> context;
    if (SUCCEEDED(getApplicationContext(context.put())))
        readPointContentInputs(context.get(), out);
    // A missing application context isn't an error: the inputs keep their defaults and the caller
    // builds with them.
    return S_OK;
}

// Common path of the four show methods for control-point content. Hiding asks no source and calls
// `build` with default inputs. When the source fails, `build` runs once with false to remove what
// is shown, its own result is dropped, and the source's error is returned.
template <class Build>
HRESULT buildPointContent(const PointContentSource& source, bool show, Build build)
{
    PointContentInputs inputs;
    if (show) {
        const HRESULT hr = source ? source(inputs) : contextPointContent(inputs);
        if (FAILED(hr)) {
            (void)build(PointContentInputs{}, false);
            return hr;
        }
    }
    return build(inputs, show);
}

} // namespace

HRESULT ComponentEntry::showControlPoints(bool show, IRenderScene* scene)
{
    return buildPointContent(pointContentSource_, show, [&](const PointContentInputs& inputs, bool shown) {
        // The vm:: prefix is required: inside the class the plain name finds this method and hides
        // the free function of the same name. The same holds for the three methods below.
        return vm::showControlPoints(component_.get(), inputs, shown, scene);
    });
}

HRESULT ComponentEntry::showDistanceConstraints(bool show, IRenderScene* scene)
{
    return buildPointContent(pointContentSource_, show, [&](const PointContentInputs& inputs, bool shown) {
        return vm::showDistanceConstraints(component_.get(), inputs, shown, scene);
    });
}

HRESULT ComponentEntry::showControlPointRelations(bool show, IRenderScene* scene)
{
    return buildPointContent(pointContentSource_, show, [&](const PointContentInputs& inputs, bool shown) {
        return vm::showControlPointRelations(component_.get(), inputs, shown, scene);
    });
}

HRESULT ComponentEntry::showSuggestedRelations(bool show, IRenderScene* scene)
{
    return buildPointContent(pointContentSource_, show, [&](const PointContentInputs& inputs, bool shown) {
        return vm::showSuggestedRelations(component_.get(), inputs, shown, scene);
    });
}

// Takes the name as `unique` changes it, or as it is when no maker is given. The current name is
// replaced only after a new one is there, so a failure keeps the old one.
HRESULT ComponentEntry::setName(const char16_t* name, const UniqueNameMaker& unique)
{
    if (!name)
        return E_INVALIDARG;
    StringHolder chosen;
    if (unique)
        VM_RETURN_IF_FAILED(unique(name, chosen.put()));
    else
        VM_RETURN_IF_FAILED(setString(chosen, name));
    if (!chosen)
        return E_FAIL;
    name_ = chosen;
    return S_OK;
}

// Sets the component before the name is made, so a failure in naming leaves the entry with a
// component. Without the message text, index 4 gives "Component 4"; either form still goes through
// `unique`.
HRESULT ComponentEntry::initComponentEntry(IComponent* component, std::uint32_t index, const UniqueNameMaker& unique)
{
    if (!component)
        return E_INVALIDARG;
    component_ = Holder<IComponent>(component);
    // "Component $(index)", or its untranslated form when the text is missing.
    StringHolder text;
    const MessageArgument argument{"index", static_cast<std::uint32_t>(TemplateValueType::UInt32), &index};
    if (const char16_t* name = formatMessageTemplate(kComponentNameText, 1, &argument, text))
        return setName(name, unique);
    const std::string digits = std::to_string(index);
    const std::u16string name = u"Component " + std::u16string(digits.begin(), digits.end());
    return setName(name.c_str(), unique);
}

HRESULT ComponentEntry::setChild(const char16_t* name, IEntity* child)
{
    if (!name || !child)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        // A child with a known name takes over the existing place, so the order of the children in
        // the saved file doesn't change. A linear search is used because the list has to keep that
        // order.
        for (auto& entry : children_)
            if (entry.first == name) {
                entry.second = Holder<IEntity>(child);
                return S_OK;
            }
        children_.emplace_back(name, Holder<IEntity>(child));
        return S_OK;
    });
}

// Everything that concerns the component itself, including the save of its data file, is done
// before the first line is written, so a failure there leaves the writer untouched. Later
// failures, in a child, a model or an ortho projection, come after the start tag is out, and the
// caller has to discard the text.
HRESULT ComponentEntry::writeComponentElement(IIndentedTextWriter* writer, IProjectSaveContext* context)
{
    if (!writer || !context)
        return E_INVALIDARG;
    if (!component_)
        return E_FAIL;
    return answerOutOfMemory([&] {
        GUID id{};
        VM_RETURN_IF_FAILED(component_->getId(&id));
        const CLSID* classId = component_->getClassId();
        char idText[kGuidTextBytes];
        char classText[kGuidTextBytes];
        VM_RETURN_IF_FAILED(formatGuid(id, idText, sizeof idText));
        // A component without a class id of its own is saved under the plain component class, one
        // of the two classes that loadComponentFile can create.
        VM_RETURN_IF_FAILED(formatGuid(classId ? *classId : kComponentClassId, classText, sizeof classText));
        std::string name;
        VM_RETURN_IF_FAILED(escaped(stringText(name_), name));

        Holder<IDataFileObject> dataFile;
        VM_RETURN_IF_FAILED(
            component_->QueryInterface(iidOf<IDataFileObject>(), reinterpret_cast<void**>(dataFile.put())));
        // The file name is put into the element only after this call succeeded, so the element
        // never refers to a data file whose save failed.
        VM_RETURN_IF_FAILED(context->SaveDataFileObject(kComponentDataFilePrefix, dataFile.get()));
        std::string fileName;
        VM_RETURN_IF_FAILED(escaped(context->RelativeFileName(dataFile->GetFileName()), fileName));

        // The line is built whole: a long path is never cut short.
        std::string line = "<component name=\"" + name + "\" id=\"" + idText + "\" classId=\"" + classText +
                           "\" fileName=\"" + fileName + "\" selectedModel=\"" + std::to_string(selectedModel_) +
                           "\" sfmVisible=\"" + (sparsePointsVisible_ ? "1" : "0") + "\"> \r\n";
        // The selected model is written as an index. It stays right on loading because the models
        // are written in list order below and appended in file order by readModel.
        VM_RETURN_IF_FAILED(writer->writeIndented(line.c_str()));
        VM_RETURN_IF_FAILED(writer->beginIndentedBlock(nullptr));
        for (const auto& child : children_) {
            std::string element;
            for (char16_t c : child.first) {
                // The writer takes an element name of single bytes. A wider character is refused
                // here instead of being cut to a byte, which would give another name.
                if (c >= 128)
                    return E_INVALIDARG;
                element += static_cast<char>(c);
            }
            const HRESULT hr = writeEntityLines(writer, context, element.c_str(), child.second.get());
            if (FAILED(hr))
                return hr;
        }
        // The models in index order, each writing its own "model" line.
        for (const ModelSlot& slot : models_) {
            Holder<IEntity> entity;
            // The slots hold the documents under their own interfaces, while writeEntityLines
            // needs an entity, hence the query for each.
            VM_RETURN_IF_FAILED(slot.document.queryTo(entity));
            VM_RETURN_IF_FAILED(writeEntityLines(writer, context, kModelDocumentTypeName, entity.get()));
        }
        // Then the ortho projections in index order, one line each.
        for (const OrthoSlot& slot : orthos_) {
            Holder<IEntity> entity;
            VM_RETURN_IF_FAILED(slot.document.queryTo(entity));
            VM_RETURN_IF_FAILED(writeEntityLines(writer, context, kOrthoDocumentTypeName, entity.get()));
        }
        return writer->endIndentedBlock("</component>\r\n");
    });
}

// Reads attributes and children in one pass over the reader's items. The first item that isn't an
// attribute triggers the load of the data file, so the component is in place before any child is
// read. Models and children read before a failure stay in the entry, so a caller should drop an
// entry whose read failed.
HRESULT ComponentEntry::readComponentElement(IXmlPullReader* reader, IProjectLoadContext* context,
                                             const UniqueNameMaker& unique, IProgressReportCallback* progress)
{
    if (!reader || !context)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        StoredComponent stored;
        std::uint32_t seen = 0; // 1 name, 2 fileName, 4 id
        bool attributesDone = false;
        // The component is loaded once its attributes are read, before its
        // first child element.
        const auto loadOnce = [&]() -> HRESULT {
            attributesDone = true;
            // All three bits are needed, 1 + 2 + 4 = 7. An element with name and file name but no
            // id reaches 3 and is refused before any file is opened.
            return seen == 7 ? loadComponentFile(stored, context, progress) : E_INVALIDARG;
        };
        VM_RETURN_IF_FAILED(
            forEachChildItem(reader, [&](std::uint32_t kind, const char* item, const char16_t* value) -> HRESULT {
                // An attribute item that arrives after the load has no effect: it passes this test
                // by and is dropped further down as not being the start of an element.
                if (kind == ItemNameValue && !attributesDone) {
                    const std::string_view n(item ? item : "");
                    if (n == "name") {
                        VM_RETURN_IF_FAILED(setName(value ? value : u"", unique));
                        seen |= 1;
                    } else if (n == "fileName") {
                        stored.fileName = value ? value : u"";
                        seen |= 2;
                    } else if (n == "id") {
                        VM_RETURN_IF_FAILED(readComponentGuid(value, stored.id));
                        seen |= 4;
                    } else if (n == "classId") {
                        VM_RETURN_IF_FAILED(readComponentGuid(value, stored.classId));
                    } else if (n == "tiepoints") {
                        // Separate feature data can be attached only to an alignment component, so
                        // this attribute also settles the class. If a classId attribute follows,
                        // that one wins.
                        stored.classId = kAlignmentComponentClassId;
                        stored.tiePoints = value ? value : u"";
                    } else if (n == "selectedModel") {
                        selectedModel_ = readSigned(value);
                    } else if (n == "sfmVisible") {
                        sparsePointsVisible_ = readSigned(value) != 0;
                    }
                    return S_OK;
                }
                if (!attributesDone)
                    VM_RETURN_IF_FAILED(loadOnce());
                if (kind != ItemStart || !item)
                    return S_OK;
                return readComponentChild(reader, context, item, stored.fileName, progress);
            }));
        // An element without children never reaches the load inside the loop, so it's made up for
        // here. That also catches an element without any attributes, which fails on the missing
        // bits.
        if (!attributesDone)
            VM_RETURN_IF_FAILED(loadOnce());
        return S_OK;
    });
}

// Creates an empty component of the stored class, fills it from its data file and checks its id.
// component_ is assigned last, so a load that fails leaves the entry's component as it was.
HRESULT ComponentEntry::loadComponentFile(const StoredComponent& stored, IProjectLoadContext* context,
                                          IProgressReportCallback* progress)
{
    Holder<IComponent> loaded;
    // Stays in force when the class id matches neither branch: an unknown class is reported as a
    // loading error, and the steps below are skipped because each tests hr.
    HRESULT hr = E_NOTIMPL;
    if (stored.classId == kComponentClassId)
        hr = createEmptyComponent(loaded.put());
    else if (stored.classId == kAlignmentComponentClassId)
        hr = createAlignmentComponentLocked(loaded.put());
    Holder<IDataFileObject> dataFile;
    if (SUCCEEDED(hr))
        hr = loaded->QueryInterface(iidOf<IDataFileObject>(), reinterpret_cast<void**>(dataFile.put()));
    if (SUCCEEDED(hr))
        hr = context->LoadDataFile(stored.fileName.c_str(), dataFile.get());
    // An older project keeps the run's feature data in a file of
    // their own. Reading the component's stream forgets any such
    // file, so it is attached after the load; the component is then
    // modified: its next save writes the feature data into its own
    // data file, before the separate one can go as unreferenced.
    if (SUCCEEDED(hr) && !stored.tiePoints.empty()) {
        Holder<IAlignmentComponent> extension;
        StringHolder path;
        // The component is asked for its alignment interface through the new reference; one that
        // lacks it makes the whole load fail.
        hr = loaded.queryTo(extension);
        if (SUCCEEDED(hr))
            hr = context->ResolveDataFile(stored.tiePoints.c_str(), path.put());
        if (SUCCEEDED(hr))
            hr = extension->setFeatureDataFileName(stringText(path));
        if (SUCCEEDED(hr))
            (void)dataFile->SetModified(1);
    }
    if (FAILED(hr)) {
        if (progress)
            (void)progress->ReportError(hr, textArgument(u"Error loading component."), stored.fileName.c_str());
        return hr;
    }
    GUID id{};
    hr = loaded->getId(&id);
    // Guards against a data file that belongs to another component, for instance one replaced on
    // disk. A failure to get the id is treated as a mismatch and answered with the same code.
    if (FAILED(hr) || id != stored.id) {
        if (progress)
            (void)progress->ReportError(E_INVALIDARG, textArgument(u"Component ID does not match."),
                                        stored.fileName.c_str());
        return E_INVALIDARG;
    }
    component_ = loaded;
    return S_OK;
}

// Accepts models and ortho projections either directly below the component or inside a list
// element, and takes any other element as a named child. An error message names the component's
// data file, whichever child failed.
HRESULT ComponentEntry::readComponentChild(IXmlPullReader* reader, IProjectLoadContext* context, const char* item,
                                           const std::u16string& fileName, IProgressReportCallback* progress)
{
    const std::string_view n(item);
    // Reports a failure if there is a sink and hands the code back, so each branch can return the
    // result directly.
    const auto report = [&](HRESULT hr, const char16_t* message) {
        if (FAILED(hr) && progress)
            (void)progress->ReportError(hr, textArgument(message), fileName.c_str());
        return hr;
    };
    if (n == "model")
        return report(readModel(reader, context), u"Error loading model.");
    if (n == "orthoprojection")
        return report(readOrtho(reader, context), u"Error loading ortho projections.");
    if (n == "models" || n == "orthos") {
        const bool models = n == "models";
        const HRESULT hr = forEachChildItem(
            reader, [&](std::uint32_t listKind, const char* listItem, const char16_t*) -> HRESULT {
                // Attributes and unknown elements inside a list are passed over without an error,
                // unlike an unknown element directly below the component, which goes to
                // LoadEntity.
                if (listKind != ItemStart || !listItem)
                    return S_OK;
                const std::string_view m(listItem);
                if (m == "model")
                    return readModel(reader, context);
                if (m == "ortho")
                    return readOrtho(reader, context);
                return S_OK;
            });
        return report(hr, models ? u"Error loading models." : u"Error loading ortho projection.");
    }
    Holder<IEntity> child;
    StringHolder childName;
    VM_RETURN_IF_FAILED(context->LoadEntity(item, reader, child.put(), childName.put()));
    // A child without a name is stored under the empty name, so a second one like it replaces the
    // first.
    return setChild(childName ? stringText(childName) : u"", child.get());
}

// An entity that isn't a model ends the read with E_NOINTERFACE. A failure to set the name is
// tolerated, and the model is kept. It is appended, which preserves the order that the stored
// selection index relies on.
HRESULT ComponentEntry::readModel(IXmlPullReader* reader, IProjectLoadContext* context)
{
    Holder<IEntity> entity;
    StringHolder name;
    VM_RETURN_IF_FAILED(context->LoadEntity(kModelDocumentTypeName, reader, entity.put(), name.put()));
    Holder<IModelDocument> model;
    if (!entity || FAILED(entity.queryTo(model)))
        return E_NOINTERFACE;
    if (name)
        (void)model->setName(stringText(name));
    return insertModel(model.get(), -1);
}

// Unlike a model's, an ortho projection's name must take: a failure to set
// it ends the read.
HRESULT ComponentEntry::readOrtho(IXmlPullReader* reader, IProjectLoadContext* context)
{
    Holder<IEntity> entity;
    StringHolder name;
    VM_RETURN_IF_FAILED(context->LoadEntity(kOrthoListItemName, reader, entity.put(), name.put()));
    Holder<IOrthoDocument> ortho;
    if (!entity || FAILED(entity.queryTo(ortho)))
        return E_NOINTERFACE;
    if (name)
        VM_RETURN_IF_FAILED(ortho->setName(stringText(name)));
    return insertOrtho(ortho.get(), -1);
}

// Writes the entity into memory first and then passes it on line by line, so that the outer writer
// can put its current indentation before each line.
HRESULT writeEntityLines(IIndentedTextWriter* writer, IProjectSaveContext* context, const char* elementName,
                         IEntity* entity)
{
    if (!writer || !context || !elementName || !entity)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        Holder<IStream> memory;
        VM_RETURN_IF_FAILED(createPagedMemoryStream(memory.put()));
        {
            // The inner block ends the XML writer's life before the stream is measured and read
            // back.
            XmlTextWriter xml;
            VM_RETURN_IF_FAILED(xml.setXmlWriterStream(memory.get()));
            const HRESULT hr = context->WriteEntity(elementName, entity, &xml);
            // S_FALSE means there is nothing to write: no line goes out and the code is passed on.
            // As it isn't a failure, a caller that tests with FAILED goes on with its next entity.
            if (FAILED(hr) || hr == S_FALSE)
                return hr;
        }
        std::uint64_t size = 0;
        VM_RETURN_IF_FAILED(memory->Seek(0, STREAM_SEEK_END, &size));
        VM_RETURN_IF_FAILED(memory->Seek(0, STREAM_SEEK_SET, nullptr));
        // At most 1 GiB, that is 1073741824 bytes. The cast of the size to 32 bits for the read
        // below is exact within this limit.
        if (size > (1u << 30))
            return E_OUTOFMEMORY;
        std::string text(static_cast<std::size_t>(size), '\0');
        std::uint32_t read = 0;
        VM_RETURN_IF_FAILED(memory->Read(text.data(), static_cast<std::uint32_t>(size), &read));
        if (read != size)
            return E_FAIL;
        std::vector<std::string> lines;
        // Splits at '\n' and drops a '\r' before it, so both line endings are read. A last line
        // without an ending is kept, and text that ends in '\n' gives no extra empty line, since
        // start then equals the size.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            start = end + 1;
        }
        // An element without content is written on one line: a start tag
        // followed directly by its own end tag becomes "<name .../>".
        const std::string endTag = std::string("</") + elementName + ">";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string line = lines[i];
            // Tests that this line opens the element and isn't closed already. The size is tested
            // before the last two characters are looked at, and i + 1 must exist because the end
            // tag is expected there.
            if (i + 1 < lines.size() && line.size() > 1 && line.back() == '>' && line[line.size() - 2] != '/' &&
                line.compare(0, 1 + std::strlen(elementName), std::string("<") + elementName) == 0) {
                std::string next = lines[i + 1];
                // Removes the indentation that the XML writer put before the end tag; a line of
                // blanks alone becomes empty and can't match.
                next.erase(0, next.find_first_not_of(' ') == std::string::npos ? next.size()
                                                                               : next.find_first_not_of(' '));
                if (next == endTag) {
                    // Puts the slash before the final '>': "<item id="5">" followed by "</item>"
                    // becomes "<item id="5"/>". The extra step of i then skips the end tag, which
                    // would otherwise be written a second time.
                    line.insert(line.size() - 1, "/");
                    ++i;
                }
            }
            // The line ending removed by the split is put back in one form, whatever the entity's
            // own text used.
            line += "\r\n";
            VM_RETURN_IF_FAILED(writer->writeIndented(line.c_str()));
        }
        return S_OK;
    });
}

// ---------------------------------------------------------------------------
// Scene content.

// The clip box is the metadata's: one that cannot be inverted clips
// nothing.
ComponentSceneInputs ComponentEntry::sceneInputs() const
{
    ComponentSceneInputs inputs;
    // A source set on the entry replaces the application context entirely; the two are never
    // combined. Without either, the inputs keep their defaults.
    if (sceneInputs_) {
        sceneInputs_(inputs);
    } else {
        Holder<IApplicationContext> context;
        if (SUCCEEDED(getApplicationContext(context.put())))
            readSceneInputs(context.get(), inputs);
    }
    float box[16];
    // Done after the inputs are read, so a usable box in the component's metadata takes the place
    // of a clip box set by the source. Without one, the source's values stay.
    if (readUsableClipBox(findMetadata().get(), box)) {
        std::memcpy(inputs.clipBox, box, sizeof box);
        inputs.hasClipBox = true;
    }
    return inputs;
}

HRESULT ComponentEntry::showCameras(bool cameras, bool residuals, IRenderScene* scene)
{
    // The two flags are passed on as given; the test for position priors that buildSceneContent
    // applies to the residuals isn't made here.
    return buildCameraContent(component_.get(), cameras, residuals, scene, sceneInputs());
}

HRESULT ComponentEntry::showCameraResiduals(bool show, IRenderScene* scene)
{
    return buildCameraResiduals(component_.get(), show, scene, sceneInputs());
}

HRESULT ComponentEntry::showHotCameras(bool show, IRenderScene* scene)
{
    return buildHotCameras(component_.get(), show, scene, sceneInputs());
}

HRESULT ComponentEntry::showSparsePoints(bool show, IRenderScene* scene)
{
    // One copy of the inputs serves the whole call, so the cursor is set and reset on the same UI
    // object. The result is kept until after the reset, so a failed build doesn't leave the wait
    // cursor on.
    const ComponentSceneInputs inputs = sceneInputs();
    if (inputs.ui)
        inputs.ui->setWaitCursor(true);
    const HRESULT hr = buildSparsePoints(component_.get(), show, scene, inputs);
    if (inputs.ui)
        inputs.ui->setWaitCursor(false);
    return hr;
}

HRESULT ComponentEntry::showModel(bool show, IRenderScene* scene, std::uint32_t index)
{
    if (!scene)
        return E_INVALIDARG;
    Holder<ISceneGroup> models;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(u"reconstruction\\models", models.put()));
    if (!models)
        return E_FAIL;
    // The group is emptied before the index is looked at. Showing therefore replaces the model on
    // display, and a bad index fails with the group already empty. When hiding, the index isn't
    // used at all.
    VM_RETURN_IF_FAILED(models->removeAllChildren());
    if (!show)
        return S_OK;
    if (index >= models_.size())
        return E_INVALIDARG;
    IModelDocument* model = models_[index].document.get();
    return model ? model->setInScene(true) : E_FAIL;
}

// Builds the parts independently: a failure in one doesn't stop the others, and the answer is S_OK
// in any case. A part that is switched off is still called, with false, which lets it remove its
// old content.
HRESULT ComponentEntry::buildSceneContent(IRenderScene* scene)
{
    const ComponentSceneInputs inputs = sceneInputs();
    // The control points learn which component they belong to before their content is built
    // further down.
    if (inputs.controlPoints && component_)
        (void)inputs.controlPoints->setTriangulationComponent(component_.get());
    // Residuals are drawn only if the user setting asks for them and the component's flags show
    // position priors.
    const bool priors = component_ && (component_->getFlags() & kComponentPositionPriorFlags) != 0;
    (void)buildCameraContent(component_.get(), inputs.camerasVisible, inputs.residualsVisible && priors, scene, inputs);
    (void)buildSparsePoints(component_.get(), inputs.tiePointsVisible, scene, inputs);
    (void)showControlPoints(inputs.controlPointsVisible, scene);
    (void)showDistanceConstraints(inputs.controlPointsVisible, scene);
    // A negative selection means no model, and the test has to come before the cast, which would
    // turn -1 into a very large index.
    if (selectedModel_ >= 0)
        (void)showModel(true, scene, static_cast<std::uint32_t>(selectedModel_));
    return S_OK;
}

HRESULT ComponentEntry::clearSceneContent(IRenderScene* scene)
{
    (void)showCameras(false, false, scene);
    (void)showSparsePoints(false, scene);
    (void)showControlPoints(false, scene);
    (void)showModel(false, scene, 0);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Cameras by input key.

std::uint32_t ComponentEntry::getCameraIndexByInput(std::uint32_t key)
{
    // Answers kNoCamera for a key without a camera, and the methods below test for that value
    // before they use the index.
    return cameraIndexByInput(component_.get(), key);
}

HRESULT ComponentEntry::getCameraByInput(std::uint32_t key, CameraRecord* out)
{
    if (!out)
        return E_POINTER;
    const std::uint32_t index = getCameraIndexByInput(key);
    if (index == kNoCamera)
        return E_INVALIDARG;
    return component_->getCamera(index, out);
}

// Reads the whole camera record, changes one field and writes it back, because the component takes
// complete records. The flags are replaced, not merged: setting 2 on a camera with 5 leaves 2, so
// a caller has to include the bits it wants to keep.
HRESULT ComponentEntry::setCameraFlagsByInput(std::uint32_t key, std::uint32_t flags)
{
    const std::uint32_t index = getCameraIndexByInput(key);
    if (index == kNoCamera)
        return E_INVALIDARG;
    CameraRecord camera{};
    VM_RETURN_IF_FAILED(component_->getCamera(index, &camera));
    camera.cameraFlags = flags;
    return component_->setCamera(index, camera);
}

std::uint32_t ComponentEntry::getSharedPointCount(std::uint32_t keyA, std::uint32_t keyB)
{
    const std::uint32_t a = getCameraIndexByInput(keyA);
    const std::uint32_t b = getCameraIndexByInput(keyB);
    // An unknown key gives 0, which a caller can't tell from two cameras that share no points;
    // getPointPairs answers E_FAIL in that case.
    if (a == kNoCamera || b == kNoCamera)
        return 0;
    return countSharedPoints(component_.get(), a, b);
}

HRESULT ComponentEntry::getPointPairs(std::uint32_t keyA, std::uint32_t keyB, PointPairRecord* out,
                                      std::uint32_t capacity, std::uint32_t* written)
{
    if (!written)
        return E_POINTER;
    *written = 0;
    // The count was set to 0 beforehand, so a caller that reads it after a failed lookup sees no
    // pairs.
    const std::uint32_t a = getCameraIndexByInput(keyA);
    const std::uint32_t b = getCameraIndexByInput(keyB);
    if (a == kNoCamera || b == kNoCamera)
        return E_FAIL;
    return fillPointPairs(component_.get(), a, b, out, capacity, written);
}

// Counts the observations of all cameras on the first call and answers later calls from that
// table, so one pass over the component serves every key.
std::uint32_t ComponentEntry::getObservationCount(std::uint32_t key)
{
    const std::uint32_t camera = getCameraIndexByInput(key);
    if (camera == kNoCamera)
        return 0;
    // The flag and the table are tested, filled and read under one lock, so two threads can't
    // count at the same time or read a table that is half filled.
    std::lock_guard<std::mutex> guard(observationLock_);
    if (!observationsCounted_) {
        // The flag stays unset after a failure, so the next call tries again instead of answering
        // from an incomplete table.
        if (FAILED(countCameraObservations(component_.get(), &observationCounts_)))
            return 0;
        observationsCounted_ = true;
    }
    // The index is checked against the table because the table reflects the cameras at the time of
    // counting; a camera beyond its end gives 0.
    return camera < observationCounts_.size() ? observationCounts_[camera] : 0;
}

} // namespace vm

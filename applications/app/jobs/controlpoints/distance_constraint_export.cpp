/*
 * Feeds distance constraints to export templates and builds constraint names and status texts. A
 * provider holds a list of constraint indices; registering it ties two template functions to a
 * context, and each call comes back into the object through its user data. Both calls open a
 * scope, bind template variables to local buffers, read the store under its lock, and release the
 * lock before they expand the caller's text. The provider therefore has to be registered before a
 * template uses the functions. The status text helpers at the end do not depend on the provider
 * and share one append routine.
 */
#include "applications/app/jobs/controlpoints/distance_constraint_export.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"

#include "platform/wide_format.h"

#include <cstdarg>
#include <new>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kInvalidConstraintIndexText = 7166;
// The type number is added to this id, so types 0 to 8 occupy 7755 to 7763 and the next id serves
// the types above 8.
constexpr std::uint32_t kFirstConstraintNameText = 7755;
constexpr std::uint32_t kOtherConstraintNameText = 7764;

// Counts UTF-16 units up to the terminator; a null text counts as 0.
std::uint64_t length16(const char16_t* text)
{
    std::uint64_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

// Cuts the text to capacity - 1 units and terminates it in every case, so a capacity of 128 keeps
// at most 127 units. A null text gives an empty string. The capacity must be at least 1, because
// the terminator is written without a further test.
void copyText(char16_t* buffer, std::uint64_t capacity, const char16_t* text)
{
    std::uint64_t n = 0;
    for (; text && text[n] && n + 1 < capacity; ++n)
        buffer[n] = text[n];
    buffer[n] = 0;
}

// Holds references on the store and the component, but only a plain pointer to the context. The
// indices are a copy, so the caller's array may go once init has returned.
class DistanceConstraintData final : public ComObject<DistanceConstraintData, PlainTemplateDataProvider> {
public:
    HRESULT init(IControlPointStore* store, const std::uint32_t* indices, std::uint32_t count, IComponent* component)
    {
        // A null index array is accepted only together with a count of 0, which gives a provider
        // that exports no rows.
        if (!store || (count && !indices))
            return E_INVALIDARG;
        store_.retain(store);
        component_.retain(component);
        // The vector may throw when it allocates, so the copy runs inside answerOutOfMemory to
        // keep the exception from leaving an HRESULT method.
        return answerOutOfMemory([&] {
            indices_.assign(indices, indices + count);
            return S_OK;
        });
    }

    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        // The template calls receive no context argument, so both read it from here. Registering
        // the provider with a second context redirects both functions to that one.
        context_ = context;
        const HRESULT hr = registerTemplateFunction(context, "ExportDistanceConstraints", exportCall, this);
        (void)registerTemplateFunction(context, "DistanceConstraintError", errorCall, this);
        return hr;
    }

private:
    friend class ComObject<DistanceConstraintData, PlainTemplateDataProvider>;
    ~DistanceConstraintData() override = default;

    // Grows with the length of the list: 1000 constraints give 0.001.
    float expandWeight() override { return static_cast<float>(indices_.size() * 0.000001); }

    // The variables of one exported row. The descriptor table addresses these fields by offset and
    // value type, so a field changed here needs its table entry changed too: the flags are single
    // bytes read as Bool, the distances are floats, not doubles.
    struct Record {
        char16_t constraintName[128];
        char16_t pointA[128];
        char16_t pointB[128];
        std::uint8_t enable;
        std::uint8_t inCurrentComponent;
        float definedDistance;
        float calculatedDistance;
        float distanceError;
    };

    // The template functions are registered as plain function pointers; the user data is the
    // `this` that registerFunctions handed over.
    static HRESULT exportCall(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
    {
        return static_cast<DistanceConstraintData*>(userData)->exportConstraints(arguments, length);
    }
    static HRESULT errorCall(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
    {
        return static_cast<DistanceConstraintData*>(userData)->constraintError(arguments, length);
    }

    // Writes the point's own name or, when that is null or empty, a text such as "point 7" for
    // index 7. The buffer must hold 128 units. The index must not be negative, which the caller
    // ensures by resolving both end points first, and the caller holds the store's lock.
    void pointName(std::int32_t index, char16_t* buffer)
    {
        const char16_t* name = store_->getControlPointName(static_cast<std::uint32_t>(index));
        if (name && *name) {
            copyText(buffer, 128, name);
            return;
        }
        StringHolder shown;
        if (SUCCEEDED(formatString(shown, u"point %d", index)))
            copyText(buffer, 128, stringText(shown));
        else
            buffer[0] = 0;
    }

    // Expands the argument text once for each listed constraint that has kind 0 and two existing
    // end points. The variables are registered once, and the one record behind them is refilled
    // for every row, so it has to stay in place until the loop ends.
    HRESULT exportConstraints(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        Record record{};
        const TemplateVariableDescriptor table[] = {
            {"constraintName", static_cast<std::uint32_t>(TemplateValueType::WideText),
             offsetof(Record, constraintName)},
            {"pointA", static_cast<std::uint32_t>(TemplateValueType::WideText), offsetof(Record, pointA)},
            {"pointB", static_cast<std::uint32_t>(TemplateValueType::WideText), offsetof(Record, pointB)},
            {"Enable", static_cast<std::uint32_t>(TemplateValueType::Bool), offsetof(Record, enable)},
            {"InCurrentComponent", static_cast<std::uint32_t>(TemplateValueType::Bool),
             offsetof(Record, inCurrentComponent)},
            {"definedDistance", static_cast<std::uint32_t>(TemplateValueType::Float),
             offsetof(Record, definedDistance)},
            {"calculatedDistance", static_cast<std::uint32_t>(TemplateValueType::Float),
             offsetof(Record, calculatedDistance)},
            {"distanceError", static_cast<std::uint32_t>(TemplateValueType::Float), offsetof(Record, distanceError)},
        };
        // If this fails, the loop condition is false from the start and no row is written. With an
        // empty list its result is also the result of the call.
        HRESULT result = registerTemplateVariables(c, table, sizeof table / sizeof table[0], &record);
        // The first failure stands; a later expansion's success does not
        // replace it.
        for (std::size_t k = 0; SUCCEEDED(result) && k < indices_.size(); ++k) {
            // Everything taken from the store, including the two point pointers, is used before
            // the unlock below; the expansion afterwards works on the record alone.
            store_->lock();
            const DistanceConstraint* constraint = store_->getDistanceConstraint(indices_[k]);
            const ControlPoint* a = nullptr;
            const ControlPoint* b = nullptr;
            DistanceConstraint copy{};
            if (constraint && constraint->kind == 0) {
                copy = *constraint;
                a = copy.endpoints[0] >= 0 ? store_->controlPointAt(static_cast<std::uint32_t>(copy.endpoints[0]))
                                           : nullptr;
                b = copy.endpoints[1] >= 0 ? store_->controlPointAt(static_cast<std::uint32_t>(copy.endpoints[1]))
                                           : nullptr;
            }
            // S_FALSE means that the row is skipped and the export goes on. It stands when the
            // index is unknown, the kind is not 0 or an end point is missing.
            HRESULT step = S_FALSE;
            if (a && b) {
                char16_t name[128];
                copyText(record.constraintName, 128, formatConstraintName(copy, name, 128, indices_[k]));
                pointName(copy.endpoints[0], record.pointA);
                pointName(copy.endpoints[1], record.pointB);
                // The disabled flag only sets this variable; it does not skip the row, so a
                // template that wants enabled constraints alone has to test Enable.
                record.enable = (copy.flags & kConstraintDisabled) ? 0 : 1;
                record.inCurrentComponent = a->triangulated && b->triangulated ? 1 : 0;
                double distance = 0;
                // A first point without a measurement list gives E_UNEXPECTED, which ends the
                // whole export instead of skipping one row. Rows already expanded are not taken
                // back.
                step = a->measurements ? calculatedConstraintDistance(store_.get(), component_.get(), copy, &distance)
                                       : E_UNEXPECTED;
                record.definedDistance = static_cast<float>(copy.value);
                record.calculatedDistance = static_cast<float>(distance);
                // A calculated distance of exactly 0 counts as no result, so the error stays 0.
                // With a defined distance of 2.5, a calculated 2.53 gives 0.03, while a calculated
                // 0 gives 0 and not -2.5.
                record.distanceError = distance == 0.0 ? 0.0f : static_cast<float>(distance - copy.value);
            }
            store_->unlock();
            if (step == S_FALSE)
                continue;
            if (FAILED(step)) {
                result = step;
                break;
            }
            // Each expansion reads on through the source, so the source is set back to the start
            // of the arguments for every row.
            setTemplateSource(c, arguments, length);
            result = expandTemplateRange(c);
        }
        scope.pop();
        return result;
    }

    // Reads the index and the comma, then expands the rest of the arguments with constraintError
    // set. An unknown index is not a failure of the call: its message becomes the variable's text
    // and the expansion still runs.
    HRESULT constraintError(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        // The variable is bound to this array before the array is filled, so it must live until
        // the expansion is done. It starts empty and stays so when no distance can be calculated.
        char16_t text[128] = {};
        HRESULT hr = S_OK;
        setTemplateSource(c, arguments, length);
        TemplateValue value;
        hr = readTemplateArgument(c, &value);
        if (SUCCEEDED(hr))
            hr = expectTemplateChar(c, u',');
        if (SUCCEEDED(hr))
            hr = registerTemplateVariable(c, "constraintError", static_cast<std::uint32_t>(TemplateValueType::WideText),
                                          text);
        if (SUCCEEDED(hr)) {
            // The number is an index into the store, not a position in the provider's list: with a
            // list of 7 and 9, an argument of 3 looks up the store's constraint 3.
            const std::int32_t index = templateValueToInt(value);
            store_->lock();
            const DistanceConstraint* constraint = index >= 0 ? store_->getDistanceConstraint(
                                                                    static_cast<std::uint32_t>(index))
                                                              : nullptr;
            if (!constraint) {
                char16_t buffer[1024];
                copyText(text, 128, messageTextById(kInvalidConstraintIndexText, buffer));
            } else {
                const DistanceConstraint copy = *constraint;
                double distance = 0;
                const ControlPoint* a = copy.endpoints[0] >= 0
                                            ? store_->controlPointAt(static_cast<std::uint32_t>(copy.endpoints[0]))
                                            : nullptr;
                // If one of these conditions fails, the text stays empty. Otherwise %f writes six
                // decimals, so 2.53 calculated against 2.5 defined gives "0.030000".
                if (a && a->measurements &&
                    SUCCEEDED(calculatedConstraintDistance(store_.get(), component_.get(), copy, &distance)) &&
                    distance != 0.0) {
                    StringHolder formatted;
                    if (SUCCEEDED(formatString(formatted, u"%f", distance - copy.value)))
                        copyText(text, 128, stringText(formatted));
                }
            }
            store_->unlock();
            hr = expandTemplateRange(c);
        }
        scope.pop();
        return hr;
    }

    Holder<IControlPointStore> store_;
    Holder<IComponent> component_;
    std::vector<std::uint32_t> indices_;
    TemplateContext* context_ = nullptr;
};

} // namespace

// The result points either into the record's own name or into `buffer`, so callers must use the
// returned pointer and not assume that the buffer was filled. A named record needs no buffer; an
// unnamed one without a buffer gives null.
const char16_t* formatConstraintName(const DistanceConstraint& record, char16_t* buffer, std::uint64_t capacity,
                                     std::uint32_t index)
{
    if (record.name && stringText(record.name) && length16(stringText(record.name)) > 0)
        return stringText(record.name);
    if (!buffer || capacity == 0)
        return nullptr;
    const std::uint32_t type = record.kind & kConstraintTypeMask;
    // Type 2, for example, takes text 7757, and type 9 takes the common text 7764.
    const std::uint32_t id = type <= 8 ? kFirstConstraintNameText + type : kOtherConstraintNameText;
    if (!formatResourceString(buffer, capacity, id, 1, "index", static_cast<std::uint32_t>(TemplateValueType::UInt32),
                              &index))
        buffer[0] = 0;
    return buffer;
}

HRESULT createDistanceConstraintDataObject(ITemplateDataProvider** out, IControlPointStore* store,
                                           const std::uint32_t* indices, std::uint32_t count, IComponent* component)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITemplateDataProvider, DistanceConstraintData>(out, store, indices, count, component);
}

HRESULT registerDistanceConstraintFunctions(ITemplateDataProvider* provider, TemplateContext* context)
{
    // The cast gives null for a null provider and for a provider of another class, and both are
    // answered with E_INVALIDARG.
    auto* data = dynamic_cast<DistanceConstraintData*>(provider);
    return data ? data->registerFunctions(context) : E_INVALIDARG;
}

namespace {

// Appends the separator and the phrase, and measures the text again after each write. The length
// thus follows what really landed in the buffer, even when a phrase was cut.
void appendPhraseV(StatusTextBuilder& builder, const char16_t* format, va_list args)
{
    constexpr std::uint32_t kCapacity = StatusTextBuilder::kCapacity;
    // Keeps one unit for the terminator. Without this, a length of 128 or more would leave no
    // room, and the unsigned subtraction below could wrap around.
    if (builder.length >= kCapacity)
        builder.length = kCapacity - 1;
    if (builder.length > 0) {
        (void)formatText(builder.text + builder.length, kCapacity - builder.length, u", ");
        builder.length += static_cast<std::uint32_t>(length16(builder.text + builder.length));
    }
    (void)formatTextV(builder.text + builder.length, kCapacity - builder.length, format, args);
    builder.length += static_cast<std::uint32_t>(length16(builder.text + builder.length));
}

void appendPhrase(StatusTextBuilder& builder, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    appendPhraseV(builder, format, args);
    va_end(args);
}

} // namespace

// A null format counts as an empty phrase, which still adds the separator to a text that is not
// empty.
void appendStatusPhrase(StatusTextBuilder& builder, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    appendPhraseV(builder, format ? format : u"", args);
    va_end(args);
}

void appendStatusString(StatusTextBuilder& builder, std::uint32_t stringId, std::uint32_t count,
                        const MessageArgument* arguments)
{
    // The text may lie in this buffer or in the holder below, so both stay alive until the phrase
    // has been appended.
    char16_t buffer[1024] = {};
    const char16_t* text = nullptr;
    StringHolder expanded;
    if (count > 0)
        text = formatMessageTemplate(stringId, count, arguments, expanded);
    else
        text = messageTextById(stringId, buffer);
    // The text is passed as an argument and not as the format, so a percent sign in a translated
    // string is copied as it stands.
    appendPhrase(builder, u"%s", text ? text : u"");
}

} // namespace vm

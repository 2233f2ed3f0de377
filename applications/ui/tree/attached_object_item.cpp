#include "applications/ui/tree/attached_object_item.h"

#include "applications/core/base/out_of_memory.h"

namespace vm {

HRESULT AttachedObjectTreeItem::init(IUnknown* object)
{
    if (!object)
        return E_INVALIDARG;
    object_.retain(object);
    return S_OK;
}

HRESULT AttachedObjectTreeItem::getAttachedObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    return object_.copyTo(out);
}

HRESULT AttachedObjectTreeItem::setSlot(std::uint32_t index, IUnknown* object)
{
    return answerOutOfMemory([&] {
        if (index >= slots_.size())
            slots_.resize(static_cast<std::size_t>(index) + 1);
        slots_[index].retain(object);
        return S_OK;
    });
}

HRESULT AttachedObjectTreeItem::getSlot(std::uint32_t index, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index >= slots_.size())
        return E_INVALIDARG;
    return slots_[index] ? slots_[index].copyTo(out) : E_FAIL;
}

HRESULT AttachedObjectTreeItem::setName(const char16_t* text)
{
    return answerOutOfMemory([&] {
        name_ = text ? text : u"";
        return S_OK;
    });
}

HRESULT AttachedObjectTreeItem::setValueCells(const std::uint32_t* values, const std::uint8_t* flags,
                                              std::uint32_t count)
{
    if (count && (!values || !flags))
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        std::vector<std::uint32_t> newValues(values, values + count);
        std::vector<std::uint8_t> newFlags(flags, flags + count);
        values_ = std::move(newValues);
        flags_ = std::move(newFlags);
        return S_OK;
    });
}

HRESULT AttachedObjectTreeItem::valueAt(std::uint32_t index, std::uint32_t* out) const
{
    if (!out)
        return E_POINTER;
    if (index >= values_.size())
        return E_INVALIDARG;
    *out = values_[index];
    return S_OK;
}

void AttachedObjectTreeItem::drawName(std::int32_t x, std::int32_t y, TreePaintContext* context,
                                      std::int32_t /*reserved*/, std::int32_t line)
{
    drawItemName(context, x, y, line, std::u16string_view(name_));
}

std::int32_t AttachedObjectTreeItem::getValueCells(std::int32_t line, const std::uint32_t** values,
                                                   const std::uint8_t** flags)
{
    if (line != -1 || values_.empty() || !values || !flags)
        return 0;
    *values = values_.data();
    *flags = flags_.data();
    return static_cast<std::int32_t>(values_.size());
}

HRESULT createAttachedObjectTreeItem(AttachedObjectTreeItem** out, IUnknown* object)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!object)
        return E_INVALIDARG;
    return createObject<AttachedObjectTreeItem, AttachedObjectTreeItem>(out, object);
}

HRESULT itemValueAt(const AttachedObjectTreeItem* item, std::uint32_t index, std::uint32_t* out)
{
    if (!item)
        return E_INVALIDARG;
    return item->valueAt(index, out);
}

} // namespace vm

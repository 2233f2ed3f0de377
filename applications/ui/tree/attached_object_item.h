// A tree row that carries an object of its maker's (the thing the row
// stands for) with a few interface slots beside it, a name and a row of
// value cells, whose 32-bit values its users read back by position. It
// answers the panel-item interface and the cell-row interface
// (ICellRowSource); the cells are drawn and hit-tested by the cell-row
// base, and their clicks do nothing here.
//
// Holds the object and every filled slot with one reference until the
// last release. User-interface thread only, as every item.
#pragma once

#include "applications/ui/tree/cell_row.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

class AttachedObjectTreeItem final : public TreeItemObject<AttachedObjectTreeItem, CellRowItemBase> {
public:
    // E_INVALIDARG for a null object.
    HRESULT init(IUnknown* object);

    // The object with a reference; E_POINTER for a null out.
    HRESULT getAttachedObject(IUnknown** out);

    // Slot `index` holds `object` (null empties it); the slots grow to
    // hold the index. E_OUTOFMEMORY when they cannot.
    HRESULT setSlot(std::uint32_t index, IUnknown* object);
    // With a reference. E_POINTER for a null out, E_INVALIDARG past the
    // slots, E_FAIL for an empty slot.
    HRESULT getSlot(std::uint32_t index, IUnknown** out);
    std::uint32_t slotCount() const { return static_cast<std::uint32_t>(slots_.size()); }

    HRESULT setName(const char16_t* text);
    // The header row's value cells: `count` values and their flag bytes
    // (copied). E_INVALIDARG for null arrays with a nonzero count.
    HRESULT setValueCells(const std::uint32_t* values, const std::uint8_t* flags, std::uint32_t count);
    std::uint32_t valueCount() const { return static_cast<std::uint32_t>(values_.size()); }
    // Value number `index`; E_POINTER for a null out, E_INVALIDARG past the
    // values.
    HRESULT valueAt(std::uint32_t index, std::uint32_t* out) const;

    // --- ITreeItem ---
    void drawName(std::int32_t x, std::int32_t y, TreePaintContext* context, std::int32_t reserved,
                  std::int32_t line) override;

    // --- ICellRowSource ---
    std::int32_t getValueCells(std::int32_t line, const std::uint32_t** values, const std::uint8_t** flags) override;
    // The cells carry no hints.
    std::uint32_t getCellHint(std::int32_t) override { return 0; }

private:
    friend class TreeItemObject<AttachedObjectTreeItem, CellRowItemBase>;
    ~AttachedObjectTreeItem() override = default;

    Holder<IUnknown> object_;
    std::vector<Holder<IUnknown>> slots_;
    std::u16string name_;
    std::vector<std::uint32_t> values_;
    std::vector<std::uint8_t> flags_;
};

// A new item holding `object`, with one reference. E_POINTER for a null
// out, E_INVALIDARG for a null object, E_OUTOFMEMORY.
HRESULT createAttachedObjectTreeItem(AttachedObjectTreeItem** out, IUnknown* object);

// Value number `index` of the item's values: the item's valueAt, with
// E_INVALIDARG for a null item.
HRESULT itemValueAt(const AttachedObjectTreeItem* item, std::uint32_t index, std::uint32_t* out);

} // namespace vm

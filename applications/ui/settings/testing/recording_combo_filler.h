// A choice list for tests that keeps the items a row query fills in, in
// order.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vm::testing {

class RecordingComboFiller final : public ComObject<RecordingComboFiller, IComboFiller> {
public:
    HRESULT clearItems() override
    {
        items.clear();
        return S_OK;
    }
    HRESULT addItem(const char16_t* text, std::int32_t value) override
    {
        items.emplace_back(text ? text : u"", value);
        return S_OK;
    }
    std::vector<std::pair<std::u16string, std::int32_t>> items;
};

} // namespace vm::testing

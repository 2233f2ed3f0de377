// A component of three cameras of inputs 10, 11 and 12, looking along +z
// with identity rotations and centres (i, 0, 5), for the tests of what is
// drawn and framed of cameras.
#pragma once

#include "applications/document/component/component.h"

#include <gtest/gtest.h>

namespace vm {

inline Holder<IComponent> makeThreeCameraComponent(std::uint32_t flags = 0)
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    EXPECT_EQ(createComponent(GUID{}, 0x001, 3, 0, 0, 0, table.get(), component.put()), S_OK);
    for (std::uint32_t i = 0; i < 3; ++i) {
        CameraRecord record{};
        record.rotation = Matrix3::identity();
        record.translation = {-static_cast<double>(i), 0.0, -5.0};
        record.intrinsics = {0.9, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        record.inputIndex = 10 + i;
        setCalibrationGroup(record, kNoCameraGroup);
        EXPECT_EQ(component->setCamera(i, record), S_OK);
    }
    component->setFlags(component->getFlags() | flags);
    return component;
}

} // namespace vm

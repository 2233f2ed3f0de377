// The selection as `dump-selection` writes it.
#include "tools/vmwin/selection_dump.h"

#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vm::vmwin {
namespace {

// QJsonObject keeps its keys sorted, so the compact text is the same whatever order the keys were
// inserted in and can be compared as a whole.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

TEST(SelectionDump, WritesEveryKindInIncreasingOrder)
{
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(S_OK, createSelectionHolder(holder.put()));
    EXPECT_EQ(QString(R"({"cameras":[],"constraints":[],"controlPoints":[],"measurements":[],)"
                      R"("points":{"ids":[],"owner":null}})"),
              compact(dumpSelection(holder.get())));

    const GUID owner = makeGuid("0A1B2C3D-4E5F-4061-8273-948596A7B8C9");
    // Given out of order on purpose: 5, 1, 3 must be written as [1,3,5].
    const std::uint32_t cameraIds[] = {5, 1, 3};
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createIdSet(cameras.put(), 3, cameraIds, owner));
    const std::uint32_t pointIds[] = {9, 2};
    Holder<IPointSet> points;
    ASSERT_EQ(S_OK, createEmptyLike(points.put(), owner));
    ASSERT_EQ(S_OK, fillIdSet(points.get(), 2, pointIds, owner));
    Holder<IMeasurementSet> measurements;
    ASSERT_EQ(S_OK, createMeasurementSet(measurements.put()));
    // Each measurement is written as its two values followed by its id, so this one becomes
    // [2,7,40]. It is added first but must come after [1,7,12].
    ASSERT_EQ(S_OK, measurements->add(40, MeasurementValues{2, 7}));
    ASSERT_EQ(S_OK, measurements->add(12, MeasurementValues{1, 7}));
    Holder<IControlPointSet> controlPoints;
    ASSERT_EQ(S_OK, createSingleControlPointSet(controlPoints.put(), 7));
    // These are plain pointers borrowed from the holders above, which live to the end of the test.
    // Their order here differs from the order of the keys in the output.
    IUnknown* members[] = {points.get(), measurements.get(), cameras.get(), controlPoints.get()};
    Holder<IObjectSelection> selection;
    ASSERT_EQ(S_OK, createObjectSelection(selection.put(), 4, members));
    ASSERT_EQ(S_OK, holder->Set(selection.get()));
    EXPECT_EQ(QString(R"({"cameras":[1,3,5],"constraints":[],"controlPoints":[7],"measurements":[[1,7,12],[2,7,40]],)"
                      R"("points":{"ids":[2,9],"owner":"{0A1B2C3D-4E5F-4061-8273-948596A7B8C9}"}})"),
              compact(dumpSelection(holder.get())));

    // A point set held on its own, without an owner.
    Holder<IPointSet> loose;
    ASSERT_EQ(S_OK, createEmptyLike(loose.put(), GUID_NULL));
    ASSERT_EQ(S_OK, fillIdSet(loose.get(), 2, pointIds, GUID_NULL));
    // Set replaces the earlier selection, and it takes a bare point set as well as an object
    // selection. The GUID_NULL owner is written as null, as it is for an empty selection.
    ASSERT_EQ(S_OK, holder->Set(loose.get()));
    EXPECT_EQ(QJsonObject({{"ids", QJsonArray{2, 9}}, {"owner", QJsonValue()}}),
              dumpSelection(holder.get())["points"].toObject());
    // A null holder is accepted and gives no cameras.
    EXPECT_TRUE(dumpSelection(nullptr)["cameras"].toArray().isEmpty());
}

} // namespace
} // namespace vm::vmwin

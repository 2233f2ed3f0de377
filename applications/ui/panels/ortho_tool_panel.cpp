/*
 * Builds the row table of the ortho projection panel and keeps the settings store, the
 * reconstruction box and the direction widget in step while the user edits. Row edits come in by
 * row id and recompute the raster, start an estimate or create a projection; box notifications and
 * application events come in separately and adjust raster, rotation and direction. The raster
 * follows one relation: pixel size is box extent divided by pixel count, along the two box axes
 * that the current direction maps to the image. Box moves and direction changes go out as commands
 * on the main queue, and a shared counter tells the panel's own box moves from the user's.
 * Initialisation has to come first, since it supplies the store, widget, model and component that
 * the handlers use.
 */
#include "applications/ui/panels/ortho_tool_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/model/model_choices.h"
#include "applications/app/jobs/ortho/ortho_projection_task.h"
#include "applications/app/jobs/ortho/ortho_resolution_task.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/ortho_view_frame.h"
#include "applications/document/ortho/region_box.h"
#include "applications/document/ortho/region_parameters.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/render/tools/transform_commands.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "platform/wide_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace vm {

namespace {

using row_makers::table;

// Upper limit of the width and height rows, and also the clamp in doublePixelCount, so a computed
// count stays within what the rows accept.
constexpr std::uint32_t kMaxPixelCount = 1000000;
// Stands in for a width or height that the store does not hold; it matches the default text "1000"
// of those two rows.
constexpr std::uint32_t kDefaultRaster = 1000;
constexpr std::int32_t kPanelCloseButton = 1;

// One choice of a combo: the number stored when it is picked travels in the row's minimum field,
// so entry(u"Side", 2) stores 2.
constexpr SettingsRow entry(const char16_t* caption, std::int32_t value)
{
    SettingsRow row;
    row.label = caption;
    row.minimum = RowNumber::of(value);
    return row;
}

constexpr SettingsRow typedRow(std::uint16_t type, const char16_t* label, const char16_t* key, std::uint32_t rowId,
                               RowText defaultValue, const char16_t* description)
{
    return row_makers::valueRow(type, label, key, rowId, 0, defaultValue, description);
}

// The choices hang on the row as its child table, so that table must have static storage like the
// row itself.
constexpr SettingsRow comboRow(const char16_t* label, const char16_t* key, std::uint32_t rowId, RowText defaultValue,
                               const char16_t* description, const SettingsRowTable* entries)
{
    SettingsRow row = typedRow(kRowIntegerChoice, label, key, rowId, defaultValue, description);
    row.children = entries;
    return row;
}

// An integer row whose limits are both inclusive row numbers; the transparency row, for example,
// spans 0 to 100.
constexpr SettingsRow unsignedRow(const char16_t* label, const char16_t* key, std::uint32_t rowId, std::int32_t minimum,
                                  std::int32_t maximum, RowText defaultValue, const char16_t* description)
{
    SettingsRow row = typedRow(kRowUnsignedInteger, label, key, rowId, defaultValue, description);
    row.minimum = RowNumber::of(minimum);
    row.maximum = RowNumber::of(maximum);
    return row;
}

// The lower limit is the same constant that checkRowText compares typed text with; change them
// together or the row and its refusal will disagree.
constexpr SettingsRow pixelSizeRow()
{
    SettingsRow row = typedRow(kRowFloat, u"Ortho pixel size", kOrthoPixelSizeKey, kOrthoPixelSizeRow, u"0.05f",
                               u"Size of one orthoprojection pixel in 3D space");
    row.minimum = RowNumber::ofReal(kOrthoMinimumPixelSize);
    row.maximum = RowNumber::ofReal(10000);
    return row;
}

// For a button the default value slot carries the caption drawn on it, not a setting.
constexpr SettingsRow buttonRow(const char16_t* label, const char16_t* key, std::uint32_t rowId,
                                const char16_t* caption, const char16_t* description)
{
    return typedRow(kRowCommandButton, label, key, rowId, caption, description);
}

// `children` shown while `key` holds `value` ("1" when unset).
constexpr SettingsRow condition(const char16_t* key, std::int32_t value, const SettingsRowTable* children)
{
    SettingsRow row;
    row.type = kRowCondition;
    row.key = key;
    // Minimum and maximum are set equal, so the condition matches a single value rather than a
    // range.
    row.minimum = RowNumber::of(value);
    row.maximum = row.minimum;
    row.defaultValue = u"1";
    row.children = children;
    return row;
}

// Child table for the hidden state of a condition: with the key at 0 the condition adds nothing to
// the panel.
constexpr SettingsRowTable kNoRows{GUID{}, 0, nullptr};

// These numbers are what syncDirectionWithProjectionType reads back from the store as the
// projection type, so renumbering an entry changes which direction the widget is moved to.
constexpr SettingsRow kTypeEntries[] = {
    entry(u"Arbitrary", 0),
    entry(u"Top", 1),
    entry(u"Side", 2),
    entry(u"Map (GPS)", 3),
};
constexpr SettingsRowTable kTypeEntryTable = table(kTypeEntries);
constexpr SettingsRow kTypeRows[] = {
    comboRow(u"Type", kOrthoCommandTypeKey, kOrthoTypeRow, u"0", u"Type of the orthographic projection",
             &kTypeEntryTable),
};
constexpr SettingsRowTable kTypeTable = table(kTypeRows);

constexpr SettingsRow kColorTypeEntries[] = {entry(u"Texturing", 0), entry(u"Coloring", 1)};
constexpr SettingsRowTable kColorTypeEntryTable = table(kColorTypeEntries);
constexpr SettingsRow kColorTypeRows[] = {
    comboRow(u"Color type", kOrthoColorTypeKey, kOrthoColorTypeRow, u"0", u"Source used to calculate color of a pixel",
             &kColorTypeEntryTable),
};
constexpr SettingsRowTable kColorTypeTable = table(kColorTypeRows);

constexpr SettingsRow kBackFaceEntries[] = {entry(u"None", 0), entry(u"Fixed color", 1)};
constexpr SettingsRowTable kBackFaceEntryTable = table(kBackFaceEntries);
constexpr SettingsRow kBackFaceColourRows[] = {
    typedRow(kRowColour, u"Backface color", kOrthoBackFaceColorKey, kOrthoBackFaceColorRow, u"0xFF0000FF",
             u"Color of the backface"),
    unsignedRow(u"Backface color transparency", kOrthoBackFaceTransparencyKey, kOrthoBackFaceTransparencyRow, 0, 100,
                u"50", u"Transparency of the backface color"),
};
constexpr SettingsRowTable kBackFaceColourTable = table(kBackFaceColourRows);

// Conditions come in pairs on one key, 0 with one table and 1 with the other, so one of the two is
// shown. An unset key counts as 1, which shows the type row, the colour type row and the back-face
// colour rows until the store says otherwise. The render and batch buttons share one key and
// differ only in their row id.
constexpr SettingsRow kOrthoRows[] = {
    condition(kRegionDisplayCoordSystemKey, 0, &kNoRows),
    condition(kRegionDisplayCoordSystemKey, 1, &kTypeTable),
    row_makers::groupRow(u"Info", kOrthoInfoGroupRow, u"Info", &kRegionCoordinateRows),
    unsignedRow(u"Width", kOrthoWidthKey, kOrthoWidthRow, 1, kMaxPixelCount, u"1000",
                u"Width of orthographic projection in pixels"),
    unsignedRow(u"Height", kOrthoHeightKey, kOrthoHeightRow, 1, kMaxPixelCount, u"1000",
                u"Height of orthographic projection in pixels"),
    pixelSizeRow(),
    buttonRow(u"Estimate optimal resolution", u"mvsFltOpEstimate", kOrthoEstimateRow, u"Estimate",
              u"Estimate optimal resolution of orthograhic projections based on the closest image detail etc."),
    condition(kOrthoShowColorTypeKey, 0, &kNoRows),
    condition(kOrthoShowColorTypeKey, 1, &kColorTypeTable),
    comboRow(u"Backface color type", kOrthoBackFaceColorTypeKey, kOrthoBackFaceTypeRow, u"1",
             u"Color of triangles facing opposite to view direction", &kBackFaceEntryTable),
    condition(kOrthoBackFaceColorTypeKey, 0, &kNoRows),
    condition(kOrthoBackFaceColorTypeKey, 1, &kBackFaceColourTable),
    buttonRow(u"Render an orthographic projection", u"mvsFltOpCalculate", kOrthoRenderRow, u"Render",
              u"Render this orthographic projection"),
    buttonRow(u"Create an unprocessed orthographic projection", u"mvsFltOpCalculate", kOrthoAddToBatchRow,
              u"Add to batch", u"Add this orthographic projection into batch-processing"),
};
constexpr SettingsRowTable kOrthoTable = table(kOrthoRows, kOrthoToolRowTableId);

// The pixel count of a box size in double precision, with the clamps of
// orthoPixelCount.
std::uint32_t doublePixelCount(double extent, double pixelSize)
{
    // A result of 0 means "no usable answer" and makes the caller leave the settings alone. The
    // negated comparison also catches a NaN pixel size.
    if (!(pixelSize > 0) || !std::isfinite(pixelSize) || !std::isfinite(extent))
        return 0;
    // Partial pixels are dropped: an extent of 10 at pixel size 4 gives 2.5 and so 2 pixels.
    const double count = std::trunc(extent / pixelSize);
    // A valid but tiny extent still gets one pixel: 0.5 at pixel size 1 truncates to 0 and returns
    // 1.
    if (!(count >= 1))
        return 1;
    // The limit is tested before the conversion, because converting a double that does not fit
    // into 32 bits is undefined behaviour.
    return count >= kMaxPixelCount ? kMaxPixelCount : std::uint32_t(count);
}

// Rejects zero, negative, infinite and NaN sizes; the last two arise when an extent is divided by
// a stored count of 0.
bool usablePixelSize(float size) { return size > 0.0f && std::isfinite(size); }

// Length of the first three elements of one matrix row, summed in double. A row of (3, 4, 0) gives
// 5; applyOrthoParametersToPanel doubles this to get the full box size on that axis.
double rowLength(const Matrix4f& m, int row)
{
    const double x = m(row, 0), y = m(row, 1), z = m(row, 2);
    return std::sqrt(x * x + y * y + z * z);
}

// Falls back to the identity when there is no node or the node has no local transform, so the
// caller gets a usable matrix either way.
Matrix4f boxMatrixOf(ISceneNode* box)
{
    Matrix4f matrix = Matrix4f::identity();
    if (const float* local = box ? box->getLocalTransform() : nullptr)
        for (int k = 0; k < 16; ++k)
            matrix.m[k] = local[k];
    return matrix;
}

// The query result is ignored on purpose: a widget that is null or lacks the interface yields an
// empty holder, which the caller can test.
Holder<IOrthoDirectionSelection> selectionOf(IOrthoDirectionWidget* widget)
{
    Holder<IOrthoDirectionSelection> selection;
    if (widget)
        (void)widget->QueryInterface(IOrthoDirectionSelection::IID_, reinterpret_cast<void**>(selection.put()));
    return selection;
}

} // namespace

const SettingsRowTable* orthoToolRowTable() { return &kOrthoTable; }

std::u16string nextOrthoProjectionName()
{
    char text[64];
    // Only reads the counter: with 4 documents counted the name is "Ortho projection 5", and
    // asking twice without a new document gives the same name. The longest result, with a
    // ten-digit number, fits well within the buffer.
    std::snprintf(text, sizeof text, "Ortho projection %u", orthoProjectionNameCounter().load() + 1u);
    return utf8ToUtf16(text);
}

HRESULT OrthoToolPanel::initOrthoToolPanel(IOrthoDirectionWidget* widget, IPropertySet* store,
                                           IUnknown* pendingDocument)
{
    if (!widget || !store)
        return E_INVALIDARG;
    // Store and widget are kept before anything else because the raster, direction and take-over
    // steps below work through these members.
    store_.retain(store);
    widget_.retain(widget);
    // Without a box there is nothing to edit. The error goes to the progress sink if one can be
    // had, and initialisation fails whether or not it was reported.
    if (!widget->boxNode()) {
        Holder<IProgressReportCallback> sink;
        if (services_.queues && SUCCEEDED(services_.queues->getProgressSink(sink.put())) && sink)
            (void)sink->ReportError(E_INVALIDARG, stringIdArgument(kOrthoNoRegionText), nullptr);
        return E_INVALIDARG;
    }
    VM_RETURN_IF_FAILED(initRegionCoordinatePanel(widget->boxNode(), store));
    if (!services_.components || FAILED(findActiveModelDocument(services_.components.get(), model_.put())) || !model_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(model_->getReconstruction(reconstruction_.put()));
    // The model names its component only by id, so the component object has to be looked up in the
    // project. It is needed later for the similarity transform, the cameras and the frame of a
    // region.
    GUID componentId{};
    model_->getComponentId(&componentId);
    Holder<IComponentEntry> entry;
    if (FAILED(services_.components->findComponentEntryById(componentId, entry.put())) || !entry)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(entry->getComponent(modelComponent_.put()));
    (void)widget->refreshBoxExtents();
    // A pending document brings its own box, direction and raster. Otherwise the stored width is
    // kept, pixel size and height are derived from it, and the direction is brought into line with
    // the stored projection type.
    if (pendingDocument) {
        VM_RETURN_IF_FAILED(takeOverOrthoProjection(pendingDocument));
    } else {
        VM_RETURN_IF_FAILED(writeRasterFromWidth());
        VM_RETURN_IF_FAILED(syncDirectionWithProjectionType());
    }
    return updateColorTypeComboVisibility();
}

// A widget that offers no direction selection counts as looking along the default direction, so
// the raster can still be computed.
std::uint32_t OrthoToolPanel::currentDirection()
{
    Holder<IOrthoDirectionSelection> selection = selectionOf(widget_.get());
    return selection ? selection->getSideCornerIndex() : kDefaultOrthoDirection;
}

// Picks the two box extents that become image width and height. The axis tables depend on the
// direction, so the same box can give a different raster after a direction change.
void OrthoToolPanel::currentExtents(float& extH, float& extV)
{
    float extents[3] = {};
    widget_->getBoxExtents(extents);
    const BoxTables& tables = widget_->boxTables();
    const std::uint32_t direction = currentDirection();
    // The remainder keeps the index inside the three-element array whatever the table returns.
    extH = extents[orthoHorizontalAxis(tables, direction) % 3];
    extV = extents[orthoVerticalAxis(tables, direction) % 3];
}

HRESULT OrthoToolPanel::updateColorTypeComboVisibility()
{
    // A missing reconstruction or one without models counts as untextured, which hides the colour
    // type row.
    const bool textured = reconstruction_ && reconstruction_->getModelCount() > 0 &&
                          reconstruction_->allModelsTextured();
    return store_->SetUInt32(kOrthoShowColorTypeKey, textured ? 1 : 0);
}

// Width is the fixed value here. With extents 64 by 48 and width 512 the pixel size becomes 64 /
// 512 = 0.125 and the height 48 / 0.125 = 384.
HRESULT OrthoToolPanel::writeRasterFromWidth()
{
    float extH = 0, extV = 0;
    currentExtents(extH, extV);
    const float pixelSize = extH / float(store_->GetUInt32(kOrthoWidthKey, kDefaultRaster));
    const std::uint32_t height = orthoPixelCount(extV, pixelSize);
    // Both results are checked before the first write, so an unusable one leaves pixel size and
    // height as they were and is not treated as an error.
    if (!usablePixelSize(pixelSize) || height == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(store_->SetFloat(kOrthoPixelSizeKey, pixelSize));
    return store_->SetUInt32(kOrthoHeightKey, height);
}

// Mirror of writeRasterFromWidth with the height fixed: extents 64 by 48 and height 384 give pixel
// size 0.125 and width 512.
HRESULT OrthoToolPanel::writeRasterFromHeight()
{
    float extH = 0, extV = 0;
    currentExtents(extH, extV);
    const float pixelSize = extV / float(store_->GetUInt32(kOrthoHeightKey, kDefaultRaster));
    const std::uint32_t width = orthoPixelCount(extH, pixelSize);
    if (!usablePixelSize(pixelSize) || width == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(store_->SetFloat(kOrthoPixelSizeKey, pixelSize));
    return store_->SetUInt32(kOrthoWidthKey, width);
}

// Pixel size is the fixed value and is not written back; both counts follow from it, and neither
// is stored unless both are usable.
HRESULT OrthoToolPanel::writeRasterFromPixelSize()
{
    float extH = 0, extV = 0;
    currentExtents(extH, extV);
    const float pixelSize = store_->GetFloat(kOrthoPixelSizeKey, kDefaultOrthoPixelSize);
    const std::uint32_t width = orthoPixelCount(extH, pixelSize);
    const std::uint32_t height = orthoPixelCount(extV, pixelSize);
    if (width == 0 || height == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(store_->SetUInt32(kOrthoWidthKey, width));
    return store_->SetUInt32(kOrthoHeightKey, height);
}

// Used after an edit of a box size row. It takes the sizes from the settings instead of the
// widget's extents, and keeps the pixel size, so a larger box gets more pixels rather than coarser
// ones.
HRESULT OrthoToolPanel::writeRasterFromBoxSizes()
{
    const double sizes[3] = {store_->GetDouble(kRegionScaleXKey, 0), store_->GetDouble(kRegionScaleYKey, 0),
                             store_->GetDouble(kRegionScaleZKey, 0)};
    const double pixelSize = store_->GetDouble(kOrthoPixelSizeKey, 0);
    const BoxTables& tables = widget_->boxTables();
    const std::uint32_t direction = currentDirection();
    const std::uint32_t width = doublePixelCount(sizes[orthoHorizontalAxis(tables, direction) % 3], pixelSize);
    const std::uint32_t height = doublePixelCount(sizes[orthoVerticalAxis(tables, direction) % 3], pixelSize);
    // A missing pixel size reads as 0, which makes both counts 0 and skips the update.
    if (width == 0 || height == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(store_->SetUInt32(kOrthoWidthKey, width));
    return store_->SetUInt32(kOrthoHeightKey, height);
}

// Without a component, box or reconstruction the button does nothing and reports success; missing
// services are an error.
HRESULT OrthoToolPanel::postEstimate()
{
    ISceneNode* box = widget_->boxNode();
    if (!modelComponent_ || !box || !reconstruction_)
        return S_OK;
    if (!services_.stores || !services_.events)
        return E_UNEXPECTED;
    // The view frame and the task are given this one matrix, so both describe the same box
    // position.
    const Matrix4f matrix = boxMatrixOf(box);
    OrthoViewFrame frame{};
    VM_RETURN_IF_FAILED(
        orthoViewFrameForDirection(widget_->boxTables(), store_.get(), matrix, currentDirection(), frame));
    Holder<IComponentCameras> cameras;
    VM_RETURN_IF_FAILED(modelComponent_.queryTo(cameras));
    Holder<ICameraImageSource> source;
    VM_RETURN_IF_FAILED(createCameraImageSource(source.put(), nullptr, services_.stores->sfmPipeline(), cameras.get()));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createResolutionEstimateTask(task.put(), services_.events.get(), store_.get(), source.get(),
                                                     modelComponent_.get(), reconstruction_.get(), matrix, frame));
    return services_.queues ? services_.queues->postMainTask(task.get()) : E_UNEXPECTED;
}

// Shows the message, then returns a failure so that createOrthoProjectionFromPanel ends without
// making a job.
HRESULT OrthoToolPanel::refuseSmallRaster()
{
    StringHolder text;
    const char16_t* message = loadLocalizedString(kOrthoRasterTooSmallText, text, kOrthoRasterTooSmallMessage);
    StringHolder caption;
    const char16_t* title = loadLocalizedString(kOrthoToolPanelTitleText, caption, kOrthoToolPanelCaption);
    (void)showKindMessageBox(services_, message, title, 0, false, 0, kBoxClose);
    return E_INVALIDARG;
}

HRESULT OrthoToolPanel::createOrthoProjectionFromPanel(bool unprocessed)
{
    if (!modelComponent_ || !widget_->boxNode() || !model_)
        return E_INVALIDARG;
    // A component without a similarity transform is read with the identity, so the region values
    // are taken unscaled and unrotated.
    const SimilarityTransform* similarity = modelComponent_->getSimilarity();
    RegionParameters params{};
    VM_RETURN_IF_FAILED(readRegionParametersFromSettings(
        params, similarity ? *similarity : SimilarityTransform::identity(), store_.get()));
    Holder<IReconstructionRegion> region;
    VM_RETURN_IF_FAILED(buildRegion(params, region.put()));
    Holder<IOrthoParameters> parameters;
    VM_RETURN_IF_FAILED(createOrthoParametersFromSettings(parameters.put(), store_.get()));
    OrthoParametersRecord* record = parameters->getRecord();
    if (!record)
        return E_UNEXPECTED;
    // The limit itself is refused: 16 pixels in either dimension is too small, 17 in both is
    // accepted. The test precedes the name and model fields, so a refused raster costs no further
    // work.
    if (!(record->width > kOrthoMinimumRaster && record->height > kOrthoMinimumRaster))
        return refuseSmallRaster();
    // The settings do not supply these fields here: the direction comes from the widget, and the
    // model's name and id tie the projection to its source. An unnamed model is recorded with an
    // empty name.
    record->boxSideConerIndex = currentDirection();
    record->bEmpty = unprocessed;
    const char16_t* modelName = model_->getName();
    VM_RETURN_IF_FAILED(setString(record->modelName, modelName ? modelName : u""));
    model_->getId(&record->modelGuid);
    VM_RETURN_IF_FAILED(setString(record->name, nextOrthoProjectionName().c_str()));
    // A sink set through setOrthoJobSink replaces the posting altogether, and its result becomes
    // the result of the call.
    if (jobSink_)
        return jobSink_(parameters.get(), region.get());
    return postOrthoProjectionTask(services_, parameters.get(), region.get());
}

HRESULT OrthoToolPanel::submitSelection(std::uint32_t direction, std::uint32_t mode)
{
    Holder<IOrthoDirectionSelection> selection = selectionOf(widget_.get());
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createOrthoSelectionCommandFor(command.put(), selection.get(), direction, mode));
    // A direction change leaves the box where it is, so no box notice
    // comes back for the counter to absorb: counting it would swallow the
    // user's next drag of the box.
    return submitToMainQueue(command.get());
}

// Moves the direction only when the projection type demands it. It runs on each setting change the
// panel hears of, so it has to settle: once direction and mode match the store, no further command
// is submitted.
HRESULT OrthoToolPanel::syncDirectionWithProjectionType()
{
    Holder<IOrthoDirectionSelection> selection = selectionOf(widget_.get());
    if (!selection)
        return S_OK;
    const std::uint32_t type = store_->GetUInt32(kOrthoCommandTypeKey, kOrthoTypeArbitrary);
    const std::uint32_t direction = selection->getSideCornerIndex();
    const std::uint32_t moved = orthoDirectionForType(widget_->boxTables(), direction, type);
    // The mode is compared as well, so a type that accepts the present direction still reaches the
    // selection when only the mode differs.
    if (moved == direction && type == selection->getSelectionMode())
        return S_OK;
    return submitSelection(moved, type);
}

// Also hands the region's matrix back, because the caller needs the new box size before the queued
// command has necessarily run.
HRESULT OrthoToolPanel::moveBoxToRegion(IReconstructionRegion* region, Matrix4f& matrix)
{
    VM_RETURN_IF_FAILED(getRegionMatrix(region, modelComponent_.get(), matrix));
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetTransformCommand(command.put(), widget_->boxNode(), matrix.m));
    // Counted before submitting: if the command runs at once, its box notification must already
    // find the count, or it would be taken for a drag by the user.
    ++counter_;
    return submitToMainQueue(command.get());
}

HRESULT OrthoToolPanel::applyOrthoParametersToPanel(IReconstructionRegion* region, IOrthoParameters* parameters,
                                                    const Matrix4f& matrix)
{
    // The record is reset before it is filled from the region, so no field starts out undefined
    // when the settings are written.
    RegionParameters params{};
    VM_RETURN_IF_FAILED(resetRegionParameters(params));
    VM_RETURN_IF_FAILED(regionParametersFromRegion(params, region));
    VM_RETURN_IF_FAILED(writeRegionParametersToSettings(params, store_.get()));
    VM_RETURN_IF_FAILED(updateRegionCoordinateSystem());
    VM_RETURN_IF_FAILED(parameters->writeToSettings(store_.get()));
    const OrthoParametersRecord* record = parameters->getRecord();
    // The matrix rows are half axes, hence the factor 2: a row of length 25 is a box side of 50.
    const double sizes[3] = {2 * rowLength(matrix, 0), 2 * rowLength(matrix, 1), 2 * rowLength(matrix, 2)};
    // Uses the direction in the record, not currentDirection(), because the selection command was
    // only submitted and may not have taken effect yet.
    const std::uint32_t axis = orthoHorizontalAxis(widget_->boxTables(), record->boxSideConerIndex) % 3;
    // Written after the document's own settings so that the pixel size fits the box: a side of 50
    // at width 1000 gives 0.05. A width of 0 is skipped to avoid the division.
    if (record->width > 0)
        VM_RETURN_IF_FAILED(store_->SetFloat(kOrthoPixelSizeKey, float(sizes[axis] / record->width)));
    return postStoreChanged();
}

// Serves both a document given at opening and one sent later by event. The box, the direction and
// the settings are all derived from the same document, with the box moved first.
HRESULT OrthoToolPanel::takeOverOrthoProjection(IUnknown* document)
{
    Holder<IOrthoDocument> ortho;
    if (!document || FAILED(document->QueryInterface(IOrthoDocument::IID_, reinterpret_cast<void**>(ortho.put()))) ||
        !ortho)
        return E_INVALIDARG;
    if (!modelComponent_ || !widget_->boxNode())
        return E_UNEXPECTED;
    Holder<IOrthoParameters> parameters;
    Holder<IReconstructionRegion> region;
    VM_RETURN_IF_FAILED(ortho->getExportSettings(parameters.put()));
    VM_RETURN_IF_FAILED(ortho->getRegionRecord(region.put()));
    if (!parameters || !region || !parameters->getRecord())
        return E_UNEXPECTED;
    RegionComponentFrame frame{};
    VM_RETURN_IF_FAILED(componentFrameOf(modelComponent_.get(), frame));
    // The stored region is first converted to the frame of the current model's component; both the
    // box and the settings then use the converted one.
    Holder<IReconstructionRegion> rebased;
    VM_RETURN_IF_FAILED(rebaseRegion(frame, region.get(), rebased.put()));
    Matrix4f matrix{};
    VM_RETURN_IF_FAILED(moveBoxToRegion(rebased.get(), matrix));
    const OrthoParametersRecord* record = parameters->getRecord();
    VM_RETURN_IF_FAILED(submitSelection(record->boxSideConerIndex, record->projectionType));
    return applyOrthoParametersToPanel(rebased.get(), parameters.get(), matrix);
}

HRESULT OrthoToolPanel::onOrthoToolValueChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key)
        return S_OK;
    // Choice is by row id, not key, since two buttons share a key. Raster rows break out to the
    // announcement below; button rows return directly because they change no setting here.
    switch (rowId) {
    case kOrthoPixelSizeRow:
        VM_RETURN_IF_FAILED(writeRasterFromPixelSize());
        break;
    case kOrthoWidthRow:
        VM_RETURN_IF_FAILED(writeRasterFromWidth());
        break;
    case kOrthoHeightRow:
        VM_RETURN_IF_FAILED(writeRasterFromHeight());
        break;
    case kOrthoEstimateRow:
        return postEstimate();
    case kOrthoRenderRow:
        // Rendering needs a model selected in the active item; without one the click is ignored
        // without an error.
        if (!getModelSelectionOfActiveItem(services_))
            return S_OK;
        return createOrthoProjectionFromPanel(false);
    case kOrthoAddToBatchRow:
        return createOrthoProjectionFromPanel(true);
    default:
        // Other rows belong to the region part. Only the three box size rows also affect the
        // raster, so the rest, the projection type among them, end here.
        VM_RETURN_IF_FAILED(onRegionValueChanged(key));
        if (rowId != kRegionScaleXRow && rowId != kRegionScaleYRow && rowId != kRegionScaleZRow)
            return S_OK;
        VM_RETURN_IF_FAILED(writeRasterFromBoxSizes());
        break;
    }
    // Announced at once; without a main frame the others have heard it.
    if (services_.events) {
        SettingChange change{store_.get(), nullptr};
        (void)services_.events->dispatchAppEvent(kAppEventSettingChanged, &change);
    }
    return S_OK;
}

HRESULT OrthoToolPanel::onOrthoToolAppEvent(std::uint32_t code, void* data)
{
    // The region part sees the event first, and its failure ends the handling before any ortho
    // step.
    VM_RETURN_IF_FAILED(onRegionAppEvent(code, data));
    switch (code) {
    case kRegionModelRemovedEvent:
        removeSceneWidgets();
        return S_OK;
    case kOrthoTakeOverEvent:
        return takeOverOrthoProjection(static_cast<IUnknown*>(data));
    case kAppEventSettingChanged: {
        // Before initialisation there is no widget, hence no box or direction to adjust.
        if (!widget_)
            return S_OK;
        bool changed = false;
        // Rotation is settled before direction: a type may require the box rotations to be reset,
        // and only then is the direction matched to the type.
        VM_RETURN_IF_FAILED(resetRotationsForProjectionType(&changed));
        if (changed) {
            // Counts the move that applySettingsToBox causes, before it is made, as in
            // moveBoxToRegion.
            ++counter_;
            VM_RETURN_IF_FAILED(applySettingsToBox());
        }
        return syncDirectionWithProjectionType();
    }
    default:
        // The interface language (0x6000) is followed by the panel itself.
        return S_OK;
    }
}

HRESULT OrthoToolPanel::onOrthoToolBoxNotify(std::uint32_t flags)
{
    // The region part closes the panel, or absorbs the panel's own move or
    // reads the user's into the settings.
    const bool own = counter_ > 0;
    // This call may use up one count, so whether the move was the panel's own had to be read
    // beforehand.
    VM_RETURN_IF_FAILED(onRegionBoxNotify(flags));
    if ((flags & kRegionBoxToolClosed) || !(flags & kRegionBoxMoved))
        return S_OK;
    // Done for own moves too, so that later raster calculations see the new size; only a user's
    // move goes on to post a size update.
    VM_RETURN_IF_FAILED(widget_->refreshBoxExtents());
    if (own)
        return S_OK;
    float extH = 0, extV = 0;
    currentExtents(extH, extV);
    return postOrthoSizeUpdate(services_, store_.get(), extH, extV);
}

HRESULT OrthoToolPanel::onRowChanged(const char16_t* key, std::uint32_t rowId)
{
    return onOrthoToolValueChanged(key, rowId);
}

HRESULT OrthoToolPanel::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t code, void* data, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return onOrthoToolAppEvent(code, data);
}

bool OrthoToolPanel::onPanelButton(IStackPanel* /*panel*/, std::int32_t button, HRESULT* result)
{
    if (result)
        *result = S_OK;
    // Closing during an undo or redo leaves the scene tools alone.
    if (button == kPanelCloseButton && !undoingOrRedoing()) {
        // The posted call runs after this method may have returned, so it captures its own holder
        // on the views instead of reaching through the panel.
        Holder<ISceneViews> views = services_.views;
        (void)postMainCall(services_.queues.get(),
                           [views] { return deactivateSceneTools(views.get(), kRegionWidgetLevel); });
    }
    // False leaves the button to its normal handling, so the panel is still closed by whoever
    // asked.
    return false;
}

HRESULT OrthoToolPanel::checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                                     std::u16string* refusal)
{
    // Other rows, and text for another key, are accepted unseen.
    if (rowId != kOrthoPixelSizeRow || !key || std::u16string_view(key) != kOrthoPixelSizeKey || !text)
        return S_OK;
    const std::string narrow = utf16ToUtf8(text);
    const char* begin = narrow.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // A text that is no number is the row's own refusal.
    if (end == begin)
        return S_OK;
    while (*end == ' ')
        ++end;
    // Only trailing blanks are allowed after the number; other leftovers are not judged here.
    // "0.05" passes, while "0", "-1" and "1e-7" fall through to the refusal.
    if (*end != '\0' || value >= kOrthoMinimumPixelSize)
        return S_OK;
    if (refusal)
        *refusal = kOrthoPixelSizeRefusal;
    // S_FALSE is the refusal; it is still a success code, so a caller has to compare with it
    // rather than test for failure.
    return S_FALSE;
}

// The box node's change bits are passed on unchanged as the notification flags.
HRESULT OrthoToolPanel::onNodeChanged(ISceneNode* /*node*/, std::int32_t /*cookie*/, std::uint32_t bits)
{
    return onOrthoToolBoxNotify(bits);
}

HRESULT createOrthoToolPanel(OrthoToolPanel** out, const AppServices& services, IOrthoDirectionWidget* widget,
                             IPropertySet* store, IUnknown* pendingDocument, std::function<HRESULT()> closePanel)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!widget || !store)
        return E_INVALIDARG;
    Holder<OrthoToolPanel> panel(new (std::nothrow) OrthoToolPanel);
    if (!panel)
        return E_OUTOFMEMORY;
    // Services go in before initialisation, which looks up the components and the progress sink
    // through them.
    panel->setRegionServices(services, std::move(closePanel));
    // Listening before the first move, so that a move run at once is
    // uncounted by its own notification.
    if (widget->boxNode())
        VM_RETURN_IF_FAILED(panel->listenToBox(widget->boxNode()));
    const HRESULT hr = panel->initOrthoToolPanel(widget, store, pendingDocument);
    if (FAILED(hr)) {
        // The box registration is undone before the holder releases the half-built panel, so the
        // node does not keep notifying it.
        panel->stopListening();
        return hr;
    }
    *out = panel.detach();
    return S_OK;
}

// Both hooks capture the services by value, so they stay usable after the reference passed in here
// is gone.
OrthoToolPanelHooks openOrthoToolPanelHooks(const AppServices& services)
{
    OrthoToolPanelHooks hooks;
    hooks.open = [services](IOrthoDirectionWidget* widget, IPropertySet* store, IUnknown* pending) -> HRESULT {
        // The panel is fully initialised before its opening is posted; if that fails, nothing is
        // queued and the error goes back to the widget.
        Holder<OrthoToolPanel> panel;
        VM_RETURN_IF_FAILED(createOrthoToolPanel(panel.put(), services, widget, store, pending));
        Holder<ITask> open;
        VM_RETURN_IF_FAILED(createOpenPanelTaskForObject(open.put(), kOrthoToolPanelType, GUID{}, kOrthoToolPanelFlags,
                                                         panel.get(), true, kOpenPanelCreate));
        return services.queues ? services.queues->postMainTask(open.get()) : E_UNEXPECTED;
    };
    // Closing goes by panel type, so the hook needs no pointer to the panel it closes.
    hooks.close = [services]() { return postRegionPanelClose(services, kOrthoToolPanelType); };
    return hooks;
}

} // namespace vm

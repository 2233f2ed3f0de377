// The descriptions built from an E57 file's element tree: the root summary,
// the scans of "data3D" with their bounds, limits, pose and points, and the
// images of "images2D". Texts handed out are views into the tree and live
// as long as the document.
#pragma once

#include "libraries/laserscan/e57_compressed_vector.h"
#include "libraries/laserscan/e57_element.h"
#include "libraries/laserscan/e57_paged_file.h"
#include "libraries/laserscan/gold_parser.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vm::laserscan {

struct E57RootSummary {
    const std::u16string* formatName = nullptr;
    const std::u16string* guid = nullptr;
    std::uint32_t scanCount = 0;
    std::uint32_t imageCount = 0;
};

struct E57CartesianBounds {
    double xMinimum = -1.7976931348623157e308, xMaximum = 1.7976931348623157e308;
    double yMinimum = -1.7976931348623157e308, yMaximum = 1.7976931348623157e308;
    double zMinimum = -1.7976931348623157e308, zMaximum = 1.7976931348623157e308;
};

struct E57IndexBounds {
    std::int32_t rowMinimum = 0, rowMaximum = 0;
    std::int32_t columnMinimum = 0, columnMaximum = 0;
    std::int32_t returnMinimum = 0, returnMaximum = 0;
};

struct E57Pose {
    double rotation[4] = {0, 0, 0, 1}; // x, y, z, w
    double translation[3] = {0, 0, 0};
};

struct E57GroupingByLine {
    const std::u16string* idElementName = nullptr;
    std::unique_ptr<E57CompressedVector> groups;
};

struct E57PointGroupingSchemes {
    std::unique_ptr<E57GroupingByLine> groupingByLine;
};

struct E57Scan {
    const std::u16string* guid = nullptr;
    const std::u16string* name = nullptr;
    std::unique_ptr<E57CartesianBounds> cartesianBounds;
    std::unique_ptr<E57IndexBounds> indexBounds;
    std::unique_ptr<E57IntensityLimits> intensityLimits;
    std::unique_ptr<E57ColorLimits> colorLimits;
    std::unique_ptr<E57Pose> pose;
    std::unique_ptr<E57CompressedVector> points;
    std::unique_ptr<E57PointGroupingSchemes> pointGroupingSchemes;
};

struct E57ImageRepresentation {
    E57Blob jpegImage;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    double pixelWidth = 0;
    double pixelHeight = 0;
};

struct E57Image {
    const std::u16string* guid = nullptr;
    const std::u16string* name = nullptr;
    const std::u16string* associatedData3DGuid = nullptr;
    std::unique_ptr<E57Pose> pose;
    std::unique_ptr<E57ImageRepresentation> visualReferenceRepresentation;
    std::unique_ptr<E57ImageRepresentation> sphericalRepresentation;
};

class E57Document {
public:
    const E57RootSummary& summary() const { return summary_; }
    // Null for an index out of range or a scan without its required parts.
    std::unique_ptr<E57Scan> scan(std::uint32_t index) const;
    std::unique_ptr<E57Image> image(std::uint32_t index) const;
    const E57Node& root() const { return *root_; }

private:
    friend std::unique_ptr<E57Document> openE57Document(E57PagedFile& file, const GoldParser& parser);
    std::unique_ptr<E57Node> root_;
    const E57Element* e57Root_ = nullptr;
    E57RootSummary summary_;
};

// Reads the XML section (its length bounded by the file's logical size) and
// parses it with `parser`, which holds the XML grammar; null for any failure.
std::unique_ptr<E57Document> openE57Document(E57PagedFile& file, const GoldParser& parser);

// A typed leaf ("ScaledInteger", "Float" with an optional precision of
// "single" or "double", "Integer", "String") as a node.
bool readE57Number(const E57Element& parent, std::u16string_view child, E57Node& out);
bool readE57Double(const E57Element& parent, std::u16string_view child, double& out);
bool readE57Int32(const E57Element& parent, std::u16string_view child, std::int32_t& out);

struct ScanDescription;
// Rotation (column by column, floats) and translation from the pose; the
// identity and false without one.
bool setScanPoseFromE57(ScanDescription& record, const E57Pose* pose);

} // namespace vm::laserscan

// Calibration and lens groups of image inputs: images with the same
// calibration group share their intrinsic parameters in the alignment,
// images with the same lens group their distortion; -1 calibrates an image
// on its own. The grouping passes here are shared by the import, which
// groups the images it just added, and the grouping commands.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/selection/id_set.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>
#include <string>

namespace vm {

struct ImageGroupRecord {
    std::int32_t calibrationGroup = -1;
    std::int32_t lensGroup = -1;
};

// Reads or writes the record of an input that is an image; an input that
// is not (a laser scan) is left alone (S_FALSE).
HRESULT getImageGroupRecord(ISfmInput* input, ImageGroupRecord* out);
HRESULT setImageGroupRecord(ISfmPipeline* frontEnd, std::uint32_t inputIndex, const ImageGroupRecord& record);

// The key that identifies an image's camera and lens: make and model with
// the body serial, lens and lens serial ("*" for what is missing), focal
// length and aspect ratio. S_FALSE and an empty key without camera
// metadata; E_FAIL when the focal length is not above 0.
HRESULT makeGroupingKey(ISfmInput* input, std::u16string& key);

// {0, 0} for every image of `inputs`, or without a set for every image
// from `start` on. E_FAIL without a front end.
HRESULT applyConstantCalibrationGroups(ISfmPipeline* frontEnd, std::uint32_t start, ICameraSet* inputs);

// Groups the images of `inputs` (every image from `start` on without a
// set) by their grouping key, joining the groups of the images before
// `start` with the same key. E_FAIL without a front end.
HRESULT applyMetadataCalibrationGroups(ISfmPipeline* frontEnd, std::uint32_t start, ICameraSet* inputs);

} // namespace vm

// The list model's ordering over the background sort and statistics tasks:
// the model asks for an order or the records of the visible positions, and
// this answers E_PENDING while a task runs and the finished result once it
// ended and repainted the view. User-interface thread only.
#pragma once

#include "applications/ui/image_list_ordering.h"
#include "applications/ui/imagelist/image_list_model.h"

#include <memory>

namespace vm {

// `ordering` is shared with the tasks' posted repaints; the seam cancels
// both tasks when it goes.
std::unique_ptr<IImageListOrdering> makeBackgroundImageListOrdering(std::shared_ptr<ImageListOrdering> ordering);

} // namespace vm

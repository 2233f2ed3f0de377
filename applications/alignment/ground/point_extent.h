// IPointExtent: the robust box of a component's tie points along an up axis
// and two horizontal axes. The ground-frame estimator of this folder offers
// it, and so do the engine's own extent objects, with this one signature.
#pragma once

#include "applications/core/base/object_model.h"

namespace vm {

struct IPointExtent : IUnknown {
    static constexpr IID IID_ = makeGuid("29F083AC-35EA-46E5-B409-5806C22A4DCA");

    // `up`, `axisX` and `axisY` are three doubles each. With `axesGiven`
    // false, axisX and axisY are first replaced (and written back) by
    // horizontal axes the implementation estimates for `up`. `minimum` and
    // `maximum` receive the bounds per axis in the order axis X, axis Y, up.
    virtual HRESULT estimateExtent(double* up, double* axisX, double* axisY, bool axesGiven, double* minimum,
                                   double* maximum) = 0;
};

} // namespace vm

// The implementation base of objects whose primary interface extends
// IWICBitmapSource (decoded frames, converters, scalers).
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_interfaces.h"

namespace vm::imaging {

template <class Derived, class Primary>
class BitmapSourceObject : public ComObject<Derived, Primary> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The bitmap-source table is the prefix of the primary one.
        if (iid == IWICBitmapSource::IID_) {
            if (out) {
                *out = static_cast<IWICBitmapSource*>(this->primary());
                this->AddRef();
            }
            return S_OK;
        }
        return ComObject<Derived, Primary>::QueryInterface(iid, out);
    }
};

} // namespace vm::imaging

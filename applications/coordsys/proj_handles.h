// Owners of PROJ's context and objects, so every path frees them.
#pragma once

#include "platform/hresult.h"

#include <proj.h>

namespace vm::coordsys {

class ProjContext {
public:
    ProjContext() = default;
    ~ProjContext()
    {
        if (ctx_)
            proj_context_destroy(ctx_);
    }
    ProjContext(const ProjContext&) = delete;
    ProjContext& operator=(const ProjContext&) = delete;

    // A context of its own that keeps quiet: failures are reported through
    // result codes, not printed.
    HRESULT create()
    {
        ctx_ = proj_context_create();
        if (!ctx_)
            return E_OUTOFMEMORY;
        proj_log_level(ctx_, PJ_LOG_NONE);
        return S_OK;
    }
    PJ_CONTEXT* get() const { return ctx_; }

private:
    PJ_CONTEXT* ctx_ = nullptr;
};

class ProjObject {
public:
    ProjObject() = default;
    explicit ProjObject(PJ* pj) : pj_(pj) {}
    ~ProjObject() { reset(); }
    ProjObject(const ProjObject&) = delete;
    ProjObject& operator=(const ProjObject&) = delete;
    ProjObject(ProjObject&& other) noexcept : pj_(other.pj_) { other.pj_ = nullptr; }
    ProjObject& operator=(ProjObject&& other) noexcept
    {
        if (this != &other) {
            reset();
            pj_ = other.pj_;
            other.pj_ = nullptr;
        }
        return *this;
    }

    void reset()
    {
        if (pj_)
            proj_destroy(pj_);
        pj_ = nullptr;
    }
    PJ* get() const { return pj_; }
    explicit operator bool() const { return pj_ != nullptr; }

private:
    PJ* pj_ = nullptr;
};

} // namespace vm::coordsys

// The services that content made through a plain factory pointer (one of
// the view contexts' image content factories) reads the application
// through, and the registration of such a factory: the main frame sets
// both for its life; the factories read the services on any thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/common/view_contexts.h"

#include <mutex>

namespace vm {

class ContentServicesSlot {
public:
    void set(const AppServices& services)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        services_ = services;
    }
    AppServices get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return services_;
    }

private:
    mutable std::mutex mutex_;
    AppServices services_;
};

// Puts `factory` in `slot` of the registered factories, the others kept.
template <class F>
void registerImageContentFactory(F ImageContentFactories::*slot, F factory)
{
    ImageContentFactories factories = imageContentFactories();
    factories.*slot = factory;
    setImageContentFactories(factories);
}

// Empties `slot` when `factory` is still the one there.
template <class F>
void unregisterImageContentFactory(F ImageContentFactories::*slot, F factory)
{
    ImageContentFactories factories = imageContentFactories();
    if (factories.*slot == factory)
        factories.*slot = nullptr;
    setImageContentFactories(factories);
}

} // namespace vm

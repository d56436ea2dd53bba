/*
 * Keeps one lazily built ApplicationServices in a function-local static holder. The scope object
 * marks main()'s lifetime and destroys the services when it ends. The accessor throws when called
 * outside that scope and builds the services on first use inside it.
 */
#include "cli/CliServices.h"

#include "platform/Error.h"

#include <memory>

namespace tarnwick::cli {
namespace {

struct Holder {
    bool inScope = false;
    std::unique_ptr<ApplicationServices> services;
};

Holder& holder() {
    static Holder instance;
    return instance;
}

} // namespace

ApplicationServicesScope::ApplicationServicesScope() {
    holder().inScope = true;
}

ApplicationServicesScope::~ApplicationServicesScope() {
    holder().services.reset();
    holder().inScope = false;
}

ApplicationServices& applicationServices() {
    auto& current = holder();
    if (!current.inScope)
        throw Error(kAppErrorDomain, 6, "The application services are used outside main().");
    if (!current.services)
        current.services = std::make_unique<ApplicationServices>();
    return *current.services;
}

} // namespace tarnwick::cli

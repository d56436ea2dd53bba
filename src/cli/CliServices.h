#pragma once

#include "app/ApplicationServices.h"

namespace tarnwick::cli {

// Holds the command's application services for as long as main() runs; they are built on first use,
// so commands that need no accounts never load them. Declare it after the main queue is installed.
class ApplicationServicesScope {
public:
    ApplicationServicesScope();
    ~ApplicationServicesScope();
    ApplicationServicesScope(const ApplicationServicesScope&) = delete;
    ApplicationServicesScope& operator=(const ApplicationServicesScope&) = delete;
};

// The services of the running command; main thread.
ApplicationServices& applicationServices();

} // namespace tarnwick::cli

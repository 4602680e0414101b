#pragma once
// The desktop shell: a builder with one setup step and one command handler, and the application that opens
// the context's windows on GTK and runs the event loop until the last window has closed.

#include "shell/app_context.h"
#include "shell/app_core.h"
#include "shell/app_handle.h"
#include "shell/invoke.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tallomir::shell {

class ShellError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using SetupStep = std::function<void(const AppHandle& app)>;

class Application;

class AppBuilder {
public:
    AppBuilder& setup(SetupStep step);
    AppBuilder& invoke_handler(InvokeHandler handler);

    // Connects to the display. Throws ShellError when there is none.
    Application build(AppContext context);

private:
    SetupStep setup_;
    InvokeHandler handler_;
};

class Application {
public:
    AppHandle handle() const { return AppHandle(core_); }

    // Runs the setup step, opens the windows and runs the event loop; returns once every window has closed.
    void run();

private:
    friend class AppBuilder;
    Application(std::shared_ptr<AppContext> context, std::shared_ptr<AppCore> core, SetupStep setup);

    std::shared_ptr<AppContext> context_;  // shared: the page scheme reads it for the program's life
    std::shared_ptr<AppCore> core_;
    SetupStep setup_;
};

}  // namespace tallomir::shell

#pragma once
// What every transport of the shell shares: the managed-state registry, the one command handler and the
// list of open windows. The GTK window and the test transport both hand their page calls to `invoke`.

#include "shell/app_handle.h"
#include "shell/invoke.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace tallomir::shell {

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    void set_handler(InvokeHandler handler);

    // Hands one page call to the handler; a call that it does not take is rejected as not found.
    void invoke(std::string command, nlohmann::json args, std::string window, InvokeReply reply);

    void add_window(std::shared_ptr<Window> window);
    void remove_window(const std::string& label);
    void remove_window(const Window* window);
    std::shared_ptr<Window> window(const std::string& label) const;
    std::size_t window_count() const;

    bool emit(const std::string& event, const std::string& payload_json);
    bool emit(PageEvent event);

    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type) const;

private:
    mutable std::mutex mutex_;
    InvokeHandler handler_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tallomir::shell

#pragma once

#include <string>

namespace tarnwick {

// What a front end (the tray program, the daemon) does for the application object. Every call comes on
// the main thread.
class ApplicationFrontEnd {
public:
    virtual ~ApplicationFrontEnd() = default;

    // Creates the status item (tray icon and menu), once, during launch.
    virtual void setupStatusItem() = 0;
    // Redraws the status item after a change of the status model.
    virtual void refreshStatusItemIcon() = 0;
    // Rebuilds the status menu's entries when the front end has a menu.
    virtual void refreshStatusMenu() = 0;
    // Shows the window with this identifier ("settings", "help", "debug", "uninstall"), creating it when
    // needed. A front end without windows ignores the request.
    virtual void openWindow(const std::string& windowId) = 0;
    // Raises and activates the first window with this title; does nothing when there is none yet.
    virtual void bringWindowToFront(const std::string& windowTitle) = 0;
};

} // namespace tarnwick

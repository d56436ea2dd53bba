#pragma once

#include <string>

namespace tarnwick {

// What the status menu's update item shows and does; the update checker provides it. Main thread.
class UpdateMenuItemSource {
public:
    virtual ~UpdateMenuItemSource() = default;
    virtual std::string menuTitle() const = 0;
    // True only while a newer version is offered; the item can be chosen only then.
    virtual bool offersUpdate() const = 0;
    virtual void installPendingUpdate() = 0;
};

// The item's title before any answer from the update feed: "v<installed version> is up to date."
std::string checkingUpdateMenuTitle();

} // namespace tarnwick

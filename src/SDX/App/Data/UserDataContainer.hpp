#pragma once

namespace qel {

// One opaque pointer of caller context, carried by scan data and tasks for
// whoever runs them (the scheduler keeps an entry's run context here). The
// container never owns or reads it, and a copy starts without one: the
// context belongs to the object it was given to, not to its copies.
class UserDataContainer {
public:
    void SetUserData(void* data) noexcept { userData_ = data; }
    void* GetUserData() const noexcept { return userData_; }

protected:
    UserDataContainer() = default;
    UserDataContainer(const UserDataContainer&) noexcept {}
    UserDataContainer& operator=(const UserDataContainer&) noexcept { return *this; }
    ~UserDataContainer() = default;

private:
    void* userData_ = nullptr;
};

} // namespace qel

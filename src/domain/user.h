#pragma once

#include <string>

namespace domain {

// The local profile of the program's user; its existence marks onboarding as done.
struct UserProfile {
    std::string id;
    std::string name;
    std::string field;
    std::string institution;
    std::string color;

    bool operator==(const UserProfile&) const = default;
};

} // namespace domain

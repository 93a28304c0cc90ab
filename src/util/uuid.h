#pragma once

#include <string>

namespace util::uuid {

// A new UUID version 7 (unix milliseconds, then random bits), hyphenated lower case. Ids made
// later always sort after earlier ones, also within one millisecond and when the clock steps
// back, so rows keyed by them keep their creation order.
std::string v7();

} // namespace util::uuid

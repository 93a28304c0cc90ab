#pragma once

#include "domain/library.h"

#include <cstdint>

namespace test_support {

// A calendar day as the date fields and filters take it.
constexpr domain::Date day(int year, int month, int d) {
    return {year, static_cast<uint8_t>(month), static_cast<uint8_t>(d)};
}

} // namespace test_support

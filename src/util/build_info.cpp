/*
 * Reports the commit id set at build time, or "unknown".
 */
#include "util/build_info.h"

#ifndef TAVREL_BUILD_SHA
#define TAVREL_BUILD_SHA "unknown"
#endif

namespace util::build_info {

std::string_view build_sha() {
    return TAVREL_BUILD_SHA;
}

} // namespace util::build_info

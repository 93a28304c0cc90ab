#include "telemetry/runtime.h"

namespace telemetry {

void track_error(ErrorKind, std::string_view, std::string_view, std::optional<std::string>,
                 std::optional<std::string>) {}

std::atomic<uint64_t>& guard_counter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}

} // namespace telemetry

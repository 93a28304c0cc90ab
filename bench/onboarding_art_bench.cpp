// What one frame of the onboarding art costs: the screen draws a 768 x 768 picture 30 times a
// second, so a frame has about 33 ms, most of it for everything else.
#include "ui/components/onboarding_art.h"

#include <benchmark/benchmark.h>

namespace {

using namespace components::onboarding_art;

void render_frame(benchmark::State& state) {
    const uint64_t seed = art_hash("", "", "");
    const auto size = static_cast<uint32_t>(state.range(0));
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_art(seed, 0x2563EB, size, t));
        t += 1.0f / 30.0f;
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(render_frame)->Arg(384)->Arg(768)->Arg(1536)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

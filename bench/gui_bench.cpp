// Building the GUI layer's node tree without a display: a chain of N nodes, each made by AddNode
// under the one made before (the deepest tree N nodes can make), for N = 1000, 10000 and 100000,
// and a row of 100000 nodes under one node (the flattest). The time per node stays flat as N
// grows when building is linear, and the chain costs what the row costs when a node's depth
// costs nothing. The floor makes the same records and links them by hand (new Node, parent and
// children set), without the registry, the id and the node's kind that AddNode also keeps.
//
//   gui_bench [Google Benchmark's flags]
//
// Rows: guichain<N>_ours, guichain<N>_floor and guirow100000_ours; items_per_second is nodes a
// second.
//
// AddNode's nodes live for the whole process (nothing frees them, as in the program), so each
// row builds its N nodes once a repetition (Iterations(1)): 211000 nodes a repetition, about
// 200 MB. The floor's nodes are freed after each iteration, untimed. The nodes made earlier in the
// process make the registry larger for the rows that come later: with random interleaving, each
// row comes early in some repetitions and late in others.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_support.h"
#include "gui/gui.h"
#include "gui/node.h"

namespace {

namespace gui = panel::gui;

void chainOurs(benchmark::State& state, std::int64_t n) {
  for (auto _ : state) {
    gui::Node* at = gui::Root()->AddNode("chain");
    for (std::int64_t i = 1; i < n; ++i) at = at->AddNode("link");
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void rowOurs(benchmark::State& state, std::int64_t n) {
  for (auto _ : state) {
    gui::Node* row = gui::Root()->AddNode("row");
    for (std::int64_t i = 1; i < n; ++i) benchmark::DoNotOptimize(row->AddNode("cell"));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void chainFloor(benchmark::State& state, std::int64_t n) {
  for (auto _ : state) {
    auto* first = new gui::Node;
    first->Name = "chain";
    gui::Node* at = first;
    for (std::int64_t i = 1; i < n; ++i) {
      auto* next = new gui::Node;
      next->Name = "link";
      next->parent = at;
      at->children.push_back(next);
      at = next;
    }
    benchmark::DoNotOptimize(at);
    state.PauseTiming();
    for (gui::Node* m = first; m != nullptr;) {
      gui::Node* next = m->children.empty() ? nullptr : m->children.front();
      delete m;
      m = next;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

int main(int argc, char** argv) {
  bench::setUp();
  gui::init();  // its line goes to /dev/null, with the rest of standard error

  for (const std::int64_t n : {std::int64_t{1000}, std::int64_t{10000}, std::int64_t{100000}}) {
    const std::string size = std::to_string(n);
    benchmark::RegisterBenchmark(("guichain" + size + "_ours").c_str(), chainOurs, n)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("guichain" + size + "_floor").c_str(), chainFloor, n)
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("guirow100000_ours", rowOurs, std::int64_t{100000})->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

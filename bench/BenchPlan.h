#pragma once
// What the benchmark compares: the setups both sides run in, the workloads
// of each, and under which name and in which group each ratio is reported.

#include <string>
#include <vector>

#include "BenchSide.h"

namespace bench {

enum class Group {
    // The same work with the same durability and locking on both sides.
    LikeForLike,
    // Each side answers by a different algorithm; the ratio says how much
    // the algorithm buys, not how fast the same work runs.
    DifferentAlgorithms,
};

struct Measure {
    std::string workload; // as the harness runs it: "load", "save", ...
    std::string ratio;    // the name in the "ratio NAME VALUE" line
    Group group = Group::LikeForLike;
    std::string reason; // for DifferentAlgorithms: why, in one line
};

struct Setup {
    std::string name;    // passed to the child with --setup
    std::string caption; // printed above the setup's rows
    SideSetup side;
    std::vector<Measure> measures;
    // Whether the memory figures come from this setup when it runs.
    bool reportsMemory = false;

    bool Runs(const std::string &workload) const;
};

// Every setup, in the order the parent runs them.
const std::vector<Setup> &Setups();
const Setup *FindSetup(const std::string &name);

} // namespace bench

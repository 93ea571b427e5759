#pragma once
// A copy of everything a pass of the viscous iteration may change in the
// state, so that the iteration can go back to the state before a pass: the
// whole ViscousState but its source-influence matrix, which no pass changes.
#include <vector>

#include "dorvo/canonical_state.hpp"

namespace kestrane::dorvo {

// The state as it stood when kept; its `dij` stays empty.
struct IterationSnapshot {
    ViscousState state;
};

// What the rescue keeps: the operating point's start state, the state the
// plain iteration ended in, and the vorticities of the continuation while it
// changes the angle.
struct RescueWorkspace {
    IterationSnapshot start, plain_end;
    std::vector<double> vorticities;
};

// Copies every field of `state` but `dij` into `snapshot`, reusing the
// snapshot's lists (no allocation once they have the state's sizes).
void keep_iteration_state_into(ViscousState& state, IterationSnapshot& snapshot);

// Copies the kept fields back into `state`; its `dij` is left as it is.
void restore_iteration_state(const IterationSnapshot& snapshot, ViscousState& state);

}  // namespace kestrane::dorvo

#include "dorvo/iteration_snapshot.hpp"

#include <utility>

namespace kestrane::dorvo {

void keep_iteration_state_into(ViscousState& state, IterationSnapshot& snapshot) {
    // The matrix steps aside while the rest is copied, so that it is neither
    // copied nor dropped.
    inviscid::DijMatrix dij;
    dij.swap(state.dij);
    snapshot.state = state;
    dij.swap(state.dij);
}

void restore_iteration_state(const IterationSnapshot& snapshot, ViscousState& state) {
    inviscid::DijMatrix dij;
    dij.swap(state.dij);
    state = snapshot.state;
    dij.swap(state.dij);
}

}  // namespace kestrane::dorvo

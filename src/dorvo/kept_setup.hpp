#pragma once
// The set-up a thread keeps from one single viscous call to the next: a user
// who analyses one contour at angle after angle, one call at a time, has its
// factored system and the airfoil part of its source-influence matrix built
// once instead of at every call.
//
// What the set-up depends on: the node list alone. build_viscous_setup reads
// the configuration only to validate it (the row runner it passes on gives
// the same bits for every split); the wake length, the flow and the angle
// enter only the operating point's own set-up (viscal_setup), which every call
// makes afresh. So a call whose node list is, coordinate for coordinate, the
// same bits (0.0 and -0.0 differ, as they may in atan2) as that of the thread's
// previous call reuses that call's set-up, and its results are the bits of a
// call that built its own.
//
// Bounded: one set-up per thread, and with the thread's viscous workspace
// (viscous_workspace.hpp) within core::kWorkspaceCapBytes after every call.
// When the two together pass the cap, the workspace's buffers are given back
// first (filling them again costs less than a set-up); a set-up that alone
// passes the cap is not kept. A set-up that fails, or whose build is ended by
// an exception, is never kept, and the set-up kept before it is gone.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "core/point.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/viscous_setup.hpp"

namespace kestrane::dorvo {

// The set-up of one single call: the thread's kept one (shared with the
// thread, which may keep it for later calls) or the call's own.
struct SingleCallSetup {
    std::shared_ptr<const ViscousSetup> kept;
    std::optional<ViscousSetup> own;
    const ViscousSetup& setup() const { return kept ? *kept : *own; }
};

// validate_config; then the thread's kept set-up when `nodes` are bit for bit
// the nodes it was built from, else build_viscous_setup(nodes, config), kept
// for the thread's next call when it fits (see above). The set-up kept before
// is let go before a new one is built, so that the two are never held at once.
// Fails as build_viscous_setup does.
std::expected<SingleCallSetup, ViscousError> single_call_setup(const core::PointList& nodes,
                                                               const SolverConfig& config);

// viscal over a single call's set-up; a set-up of the call's own is released
// once the operating point's set-up has read it (viscal_releasing_setup).
// Afterwards, also when viscal throws, the thread's viscous workspace and its
// kept set-up are brought within the cap (bound_kept_setup). Same results as
// viscal.
std::expected<ViscousResult, ViscousError> viscal_single_call(ViscousState& state, SingleCallSetup&& setup,
                                                              const SolverConfig& config,
                                                              const StopCheck& stop = {});

// Bytes of a set-up's arrays: the factors, the airfoil block and its tail
// right-hand sides, the pivots, the geometry's and unit solutions' vectors.
std::size_t setup_bytes(const ViscousSetup& setup);

// Bytes the calling thread keeps in its set-up (the nodes of its key
// included); 0 when it keeps none.
std::size_t kept_setup_bytes();

// Gives the calling thread's viscous workspace buffers back when they and its
// kept set-up together pass core::kWorkspaceCapBytes. Called after every
// single call. Within a lease of the workspace (a call made from within a
// call) it sees a fresh workspace of its own and leaves the one in use alone.
void bound_kept_setup();

}  // namespace kestrane::dorvo

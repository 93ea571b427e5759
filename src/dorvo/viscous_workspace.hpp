#pragma once
// The buffers of one viscous operating-point iteration, kept by the calling
// thread from call to call (core/runtime/workspace.hpp): the Newton system with its
// mass coupling, the elimination's working copies and solution, the scratch
// lists of assembly, update and forces, the station records of a pass, and
// the storage of the source-influence matrix.
#include <cstddef>
#include <vector>

#include "bl/station.hpp"
#include "coupling/global_newton.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/iteration_snapshot.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/update.hpp"
#include "inviscid/dij.hpp"

namespace kestrane::dorvo {

struct ViscousWorkspace {
    coupling::NewtonSystem newton;
    BlsolvWorkspace blsolv;
    NewtonSolution solution;
    SetblWorkspace setbl;
    UpdateWorkspace update;
    ForceWorkspace force;
    // The station records the system is assembled from; the update of the
    // same pass starts from them (the state does not change in between).
    std::vector<bl::BlStation> bl_upper, bl_lower;
    // The states the rescue iteration goes back to.
    RescueWorkspace rescue;
    // Storage of the state's source-influence matrix while an iteration runs.
    inviscid::DijMatrix dij;
};

// Bytes of the workspace's matrices (the mass coupling, the elimination's
// copy of it, DIJ and the assembly's line-ordered copy of it): those that
// grow with the square of the point count.
std::size_t workspace_bytes(const ViscousWorkspace& workspace);

}  // namespace kestrane::dorvo

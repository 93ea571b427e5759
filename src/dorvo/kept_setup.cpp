#include "dorvo/kept_setup.hpp"

#include <cstring>
#include <utility>

#include "core/runtime/workspace.hpp"
#include "dorvo/viscous_workspace.hpp"

namespace kestrane::dorvo {

namespace {

// A kept set-up with the nodes it was built from and the bytes both take.
struct KeptEntry {
    core::PointList nodes;
    ViscousSetup setup;
    std::size_t bytes = 0;
};

// The calling thread's kept set-up. Shared, so that a call that reads it
// keeps it alive even when a call made from within it (a signal handler run
// between passes) puts another in its place.
std::shared_ptr<const KeptEntry>& kept_slot() {
    thread_local std::shared_ptr<const KeptEntry> slot;
    return slot;
}

static_assert(sizeof(core::Point) == 2 * sizeof(double), "a point is its two coordinates, without padding");

// Every coordinate the same bits: the whole key, not a digest of it.
bool same_bits(const core::PointList& a, const core::PointList& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(core::Point)) == 0);
}

template <class V>
std::size_t vector_bytes(const V& v) {
    return v.capacity() * sizeof(typename V::value_type);
}

std::size_t node_bytes(const core::PointList& nodes) { return vector_bytes(nodes); }

// bound_kept_setup when the thread ends a call's work on its set-up, also by an exception.
struct BoundAtEnd {
    BoundAtEnd() = default;
    BoundAtEnd(const BoundAtEnd&) = delete;
    BoundAtEnd& operator=(const BoundAtEnd&) = delete;
    ~BoundAtEnd() { bound_kept_setup(); }
};

}  // namespace

std::size_t setup_bytes(const ViscousSetup& setup) {
    const inviscid::InviscidSystem& system = setup.system;
    const inviscid::PanelGeometry& g = system.geometry;
    const auto matrix_doubles = static_cast<std::size_t>(system.lu.matrixLU().size() + system.source_rhs.size() +
                                                         setup.airfoil_sources.block.size() +
                                                         setup.airfoil_sources.tail_rhs.size());
    // The pivots: the permutation and the row transpositions of the factors.
    const auto pivots = static_cast<std::size_t>(system.lu.permutationP().indices().size()) * 2 * sizeof(int);
    std::size_t vectors = vector_bytes(system.gamma_0) + vector_bytes(system.gamma_90);
    for (const std::vector<double>* v : {&g.x, &g.y, &g.s, &g.xp, &g.yp, &g.nx, &g.ny, &g.apanel})
        vectors += vector_bytes(*v);
    return matrix_doubles * sizeof(double) + pivots + vectors;
}

std::size_t kept_setup_bytes() {
    const std::shared_ptr<const KeptEntry>& kept = kept_slot();
    return kept ? kept->bytes : 0;
}

void bound_kept_setup() {
    const core::WorkspaceLease<ViscousWorkspace> lease;
    if (workspace_bytes(*lease) + kept_setup_bytes() > core::kWorkspaceCapBytes) *lease = ViscousWorkspace{};
}

std::expected<SingleCallSetup, ViscousError> single_call_setup(const core::PointList& nodes,
                                                               const SolverConfig& config) {
    if (auto valid = validate_config(config); !valid) return std::unexpected(valid.error());
    std::shared_ptr<const KeptEntry>& slot = kept_slot();
    if (slot && same_bits(slot->nodes, nodes)) return SingleCallSetup{{slot, &slot->setup}, std::nullopt};

    // Another contour: its set-up goes before this one is built, and none is
    // kept until this one is whole.
    slot.reset();
    auto built = build_viscous_setup(nodes, config);
    if (!built) return std::unexpected(built.error());
    auto entry = std::make_shared<KeptEntry>();
    entry->setup = std::move(*built);
    entry->nodes = nodes;
    entry->bytes = setup_bytes(entry->setup) + node_bytes(entry->nodes);
    if (entry->bytes > core::kWorkspaceCapBytes) return SingleCallSetup{nullptr, std::move(entry->setup)};

    std::shared_ptr<const ViscousSetup> setup(entry, &entry->setup);
    // Published whole. A call made from within the build (a signal handler)
    // may have kept a set-up meanwhile; this one takes its place.
    slot = std::move(entry);
    bound_kept_setup();
    return SingleCallSetup{std::move(setup), std::nullopt};
}

std::expected<ViscousResult, ViscousError> viscal_single_call(ViscousState& state, SingleCallSetup&& setup,
                                                              const SolverConfig& config, const StopCheck& stop) {
    const BoundAtEnd bound;
    if (setup.kept) return viscal(state, *setup.kept, config, stop);
    return viscal_releasing_setup(state, std::move(*setup.own), config, stop);
}

}  // namespace kestrane::dorvo

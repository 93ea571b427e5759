// Loops over independent rows handed to a runner: how a runner's pieces cover
// a loop, and that a runner on several threads gives the serial bits through
// the set-up matrices, the source-influence matrix, the elimination and the
// stand-alone inviscid solve.
#include "core/runtime/row_runner.hpp"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/body.hpp"
#include "core/runtime/fault.hpp"
#include "core/naca.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/viscous_setup.hpp"
#include "dorvo/wake_panel.hpp"
#include "solver/inviscid.hpp"
#include "support/fresh_workspace.hpp"
#include "support/thread_row_runner.hpp"

namespace kestrane::dorvo {
namespace {

using testing::ThreadRowRunner;

// Each case runs twice: once with the default runner and once with the thread-backed one. The
// visit counts show whether the pieces overlap or leave gaps. The call count and thread check show
// how the loop was split.
TEST(RowRunner, PiecesAreDisjointAndCoverTheRows) {
    struct Case {
        std::size_t n, grain;
    };
    // The cases cover an empty loop, one below the grain, exactly one grain, one row over, a count
    // that is not a multiple of the grain (37 by 4), and a grain of one over many rows.
    for (const Case c : {Case{0, 4}, Case{3, 4}, Case{4, 4}, Case{5, 4}, Case{37, 4}, Case{100, 1}}) {
        for (const bool threaded : {false, true}) {
            ThreadRowRunner threads;
            // A default-constructed RowRunner is the empty runner, which the checks below expect
            // to run the whole loop as one call on this thread.
            const core::RowRunner runner = threaded ? threads.runner() : core::RowRunner{};
            std::vector<int> visits(c.n, 0);
            std::size_t calls = 0;
            // Pieces may run at once on worker threads, so every update of the shared counters
            // inside the callback is taken under this mutex.
            std::mutex mutex;
            const std::thread::id caller = std::this_thread::get_id();
            bool off_caller = false;
            core::run_rows(runner, c.n, c.grain, [&](std::size_t begin, std::size_t end) {
                const std::lock_guard lock(mutex);
                ++calls;
                // The flag becomes true if any piece runs away from the test's own thread, and
                // then stays true.
                off_caller = off_caller || std::this_thread::get_id() != caller;
                // A piece with begin equal to end would mean the runner handed out an empty range.
                EXPECT_LT(begin, end);
                for (std::size_t i = begin; i < end; ++i) ++visits[i];
            });
            const std::string where = std::to_string(c.n) + "/" + std::to_string(c.grain) + (threaded ? " threaded" : "");
            // Exactly one visit per row shows that the pieces are disjoint and together cover all
            // n rows.
            for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(visits[i], 1) << where << " row " << i;
            // An empty loop calls nothing; one of at most a grain, or any loop of
            // the empty runner, is one call on this thread.
            if (c.n == 0) {
                EXPECT_EQ(calls, 0u) << where;
            }
            if (c.n > 0 && (!threaded || c.n <= c.grain)) {
                EXPECT_EQ(calls, 1u) << where;
                EXPECT_FALSE(off_caller) << where;
            }
            // A threaded runner given more rows than one grain must split the loop into more than
            // one piece.
            if (threaded && c.n > c.grain) {
                EXPECT_GT(calls, 1u) << where;
            }
        }
    }
    // A piece's exception reaches the caller.
    ThreadRowRunner threads;
    // Pieces that begin at row 20 or later fail their require. run_rows must rethrow that
    // InternalFault to the caller, even though the piece ran on a worker thread.
    EXPECT_THROW(core::run_rows(threads.runner(), 50, 4,
                                [](std::size_t begin, std::size_t) { require(begin < 20, "row fault"); }),
                 InternalFault);
}

// Compares raw bytes rather than using ==, so -0.0 and 0.0 count as different and two NaNs must
// match bit for bit. That is what "the serial bits" demands.
bool same_bits(const double* a, const double* b, std::size_t count) {
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

template <class M>
bool same_matrix(const M& a, const M& b) {
    // The shapes are checked first, so the memcmp over a.size() entries reads only storage that
    // both matrices have.
    return a.rows() == b.rows() && a.cols() == b.cols() &&
           same_bits(a.data(), b.data(), static_cast<std::size_t>(a.size()));
}

bool same_vector(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

// Both vectors of the pair must have the same lengths, and then match byte for byte.
bool same_solution(const NewtonSolution& a, const NewtonSolution& b) {
    return a.first.size() == b.first.size() && a.second.size() == b.second.size() &&
           std::memcmp(a.first.data(), b.first.data(), a.first.size() * sizeof(coupling::Vec3)) == 0 &&
           std::memcmp(a.second.data(), b.second.data(), a.second.size() * sizeof(coupling::Vec3)) == 0;
}

bool same_result(const ViscousResult& a, const ViscousResult& b) {
    // The eight scalar results are gathered in the same order on both sides, so one memcmp checks
    // them all. The iteration count and flag are compared directly.
    const double va[] = {a.cl, a.cd, a.cm, a.x_tr_upper, a.x_tr_lower, a.residual, a.cd_friction, a.cd_pressure};
    const double vb[] = {b.cl, b.cd, b.cm, b.x_tr_upper, b.x_tr_lower, b.residual, b.cd_friction, b.cd_pressure};
    return same_bits(va, vb, 8) && a.iterations == b.iterations && a.converged == b.converged;
}

// A NACA section with 2 per_side - 1 points, less `dropped` points taken
// out of the upper surface (an even node count when one is dropped).
core::PointList section(std::uint32_t designation, std::uint64_t per_side, std::size_t dropped) {
    core::PointList points = core::naca4_points(designation, per_side);
    // The erase always happens at index per_side / 2, and each removal shifts the next point into
    // that slot. With per_side 80 and dropped 1, the point at index 40 goes.
    for (std::size_t k = 0; k < dropped; ++k) points.erase(points.begin() + static_cast<std::ptrdiff_t>(per_side / 2));
    return points;
}

TEST(RowRunner, ThreadedRowsGiveTheSerialBits) {
    struct Case {
        std::uint32_t designation;
        std::uint64_t per_side;
        std::size_t dropped;
        double alpha_deg;
    };
    // The three cases remove zero, one and two points, so both odd and even node counts pass
    // through every threaded stage.
    const Case cases[] = {{2412, 123, 0, 4.0}, {12, 80, 1, 2.0}, {4412, 100, 2, 6.0}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.designation) + "/" + std::to_string(c.per_side);
        auto body = core::body_new(section(c.designation, c.per_side, c.dropped));
        ASSERT_TRUE(body) << name;
        const core::PointList nodes = panel_nodes(*body);
        ThreadRowRunner threads;
        SolverConfig serial;
        SolverConfig threaded;
        // The two configurations differ only in the row runner, so any bit difference below comes
        // from how rows were split.
        threaded.rows = threads.runner();

        // Set-up: the factored matrix, the unit solutions, the airfoil source block.
        auto s = build_viscous_setup(nodes, serial);
        auto t = build_viscous_setup(nodes, threaded);
        ASSERT_TRUE(s && t) << name;
        EXPECT_TRUE(same_matrix(s->system.lu.matrixLU(), t->system.lu.matrixLU())) << name;
        EXPECT_TRUE(same_vector(s->system.gamma_0, t->system.gamma_0)) << name;
        EXPECT_TRUE(same_vector(s->system.gamma_90, t->system.gamma_90)) << name;
        EXPECT_TRUE(same_matrix(s->airfoil_sources.block, t->airfoil_sources.block)) << name;
        EXPECT_TRUE(same_matrix(s->airfoil_sources.tail_rhs, t->airfoil_sources.tail_rhs)) << name;

        // The source-influence matrix of the operating point's wake.
        ViscousState ss = start_operating_point(*s, c.alpha_deg);
        ViscousState ts = start_operating_point(*t, c.alpha_deg);
        ASSERT_TRUE(viscal_setup(ss, *s, serial) && viscal_setup(ts, *t, threaded)) << name;
        EXPECT_TRUE(same_matrix(ss.dij, ts.dij)) << name;

        // One elimination of the assembled system, copied and in place.
        const coupling::NewtonSystem sys = setbl(ss, serial.reynolds, serial.ncrit, serial.mach, 1, 1.0, 1.0);
        BlsolvWorkspace ws;
        NewtonSolution want, got, in_place;
        // With no runner argument this is the serial reference elimination.
        blsolv_into(sys, ws, want);
        blsolv_into(sys, ws, got, threads.runner());
        EXPECT_TRUE(same_solution(want, got)) << name << " lines " << sys.line_count;
        // The in-place elimination consumes its system, so it gets a copy and sys stays intact for
        // comparison.
        coupling::NewtonSystem work = sys;
        blsolv_in_place(work, ws, in_place, threads.runner());
        EXPECT_TRUE(same_solution(want, in_place)) << name;

        // The whole iteration.
        auto rs = solve_operating_point(*s, c.alpha_deg, serial, {});
        auto rt = solve_operating_point(*t, c.alpha_deg, threaded, {});
        ASSERT_TRUE(rs && rt) << name;
        EXPECT_TRUE(same_result(*rs, *rt)) << name;

        // The stand-alone inviscid set-up, open and with the first point repeated.
        core::PointList closed = section(c.designation, c.per_side, c.dropped);
        // Appending the first point closes the contour, which the inviscid set-up must handle the
        // same way with or without threads.
        closed.push_back(closed.front());
        for (const core::PointList& points : {section(c.designation, c.per_side, c.dropped), closed}) {
            auto b = core::body_new(points);
            ASSERT_TRUE(b) << name;
            auto us = solver::prepare_inviscid(*b);
            auto ut = solver::prepare_inviscid(*b, threads.runner());
            ASSERT_TRUE(us && ut) << name;
            EXPECT_TRUE(same_vector(us->unit_0, ut->unit_0)) << name << " points " << points.size();
            EXPECT_TRUE(same_vector(us->unit_90, ut->unit_90)) << name << " points " << points.size();
        }
        // The runner must have recorded more than 20 pieces over this case, so the comparisons
        // really exercised split loops rather than one serial call each.
        EXPECT_GT(threads.pieces.size(), 20u) << name;
    }
}

}  // namespace
}  // namespace kestrane::dorvo

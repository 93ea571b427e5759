// The operating-point iteration allocates nothing per Newton pass: a solve
// limited to k passes and one limited to k + 1 passes make the same number of
// heap allocations on the calling thread, once the thread's workspace has
// grown to the contour's size. The global allocation functions of
// this test program count the allocations of each thread and forward to
// malloc/free.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "dorvo/oper.hpp"
#include "support/viscous_fixture.hpp"

namespace {

thread_local std::uint64_t allocations_of_thread = 0;

void* counted_allocation(std::size_t size) {
    ++allocations_of_thread;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t align) {
    ++allocations_of_thread;
    const std::size_t a = static_cast<std::size_t>(align);
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations_of_thread;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations_of_thread;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t align) { return counted_aligned_allocation(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return counted_aligned_allocation(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace kestrane;

// Allocations of one solve of the fixture's set-up limited to `passes` passes;
// `iterations` receives the passes it ran.
std::uint64_t allocations_of_solve(const kestrane::testing::ViscousFixture& fx, double alpha, std::uint64_t passes,
                                   std::uint64_t& iterations) {
    dorvo::SolverConfig config = fx.config;
    config.max_iterations = passes;
    const std::uint64_t before = allocations_of_thread;
    auto r = dorvo::solve_operating_point(fx.start.setup, alpha, config);
    const std::uint64_t made = allocations_of_thread - before;
    EXPECT_TRUE(r.has_value());
    iterations = r ? r->iterations : 0;
    return made;
}

struct PassCase {
    std::uint32_t designation;
    double alpha;
    std::uint64_t passes;  // k: compared with k + 1, both short of convergence
};

}  // namespace

TEST(PassAllocations, ANewtonPassAllocatesNothing) {
    const PassCase cases[] = {{2412, 4.0, 2}, {2412, 4.0, 4}, {12, 0.0, 3}};
    for (const PassCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "NACA " << c.designation << " at " << c.alpha << " deg, " << c.passes
                                        << " passes");
        const kestrane::testing::ViscousFixture& fx = kestrane::testing::naca_viscous(c.designation, c.alpha);
        std::uint64_t ran_k = 0, ran_k1 = 0;
        // The thread's workspace first grows to this contour's size, so that
        // neither measured solve grows it.
        allocations_of_solve(fx, c.alpha, c.passes + 1, ran_k1);
        const std::uint64_t k = allocations_of_solve(fx, c.alpha, c.passes, ran_k);
        const std::uint64_t k1 = allocations_of_solve(fx, c.alpha, c.passes + 1, ran_k1);
        ASSERT_EQ(ran_k, c.passes);
        ASSERT_EQ(ran_k1, c.passes + 1);
        EXPECT_EQ(k1, k) << "one more pass made " << static_cast<std::int64_t>(k1 - k) << " allocations";
    }
}

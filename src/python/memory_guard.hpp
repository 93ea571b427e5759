#pragma once
// The memory an analysis takes at its peak, and the refusal of analyses that
// would not fit in the memory available.
#include <cstddef>
#include <optional>
#include <string>

namespace kestrane::python {

enum class AnalysisKind { Inviscid, Viscous };

// Estimated peak bytes of one analysis of a contour of `points` points, in two
// parts: what the angles of a batch share (built once per call) and what each
// angle solved at once holds.
// - shared, inviscid: the (n+1)^2 influence matrix and its LU factors,
//   2 (n+1)^2 doubles; viscous: the factors and the airfoil part of the
//   source-influence matrix, 2 (n+1)^2 doubles;
// - per angle, inviscid: nothing but the vectors of the solve; viscous: the
//   source-influence matrix of airfoil and wake, m^2, and the mass coupling of
//   the Newton system, 3 m^2, with m = n + the wake points (1 chord of wake);
// the matrices times kPeakMargin; each angle adds kFixedBytes and
// kBytesPerPoint per point for the vectors of the solve. Measured peaks
// (growth of the resident size) of single analyses of 200 to 6000 points lie
// 10 to 20 % below the terms before the margin for the larger sizes; below
// 1000 points the fixed allowance covers the rest.
double analysis_shared_bytes(AnalysisKind kind, std::size_t points);
double analysis_angle_bytes(AnalysisKind kind, std::size_t points);

// One analysis: the two parts together.
double analysis_peak_bytes(AnalysisKind kind, std::size_t points);

// Bytes the results of one angle take until the call returns: its record and
// its dictionary. Inviscid: the cp and cp_x lists, about 2 n values, each a
// double of the record and a Python float with its list slot; viscous: a
// dictionary of fourteen values. Each adds kResultFixedBytes for the
// dictionary and the record itself. `float_bytes` is what one Python float
// takes with its list slot (python_float_bytes()).
double analysis_result_bytes(AnalysisKind kind, std::size_t points, std::size_t float_bytes);

// Nothing when `concurrent` analyses of `points` points at once, over one
// shared part, and the results of `angles` angles fit in `budget` bytes (the
// shared part once, the per-angle part `concurrent` times, the results
// `angles` times); otherwise the failure text, which says how many points
// would fit (the largest count whose need is at most 90 % of the budget, so
// that it still fits when the process has grown a little by the next call):
// "Not enough memory: an analysis of {} points needs about {} MB, {} MB are
// available; at most {} points fit", or for a batch "...: {} analyses of {}
// points at once need about ...", with ", with the results of {} angles,"
// after "at once" when the batch has more angles than run at once. The
// results count with `float_bytes` per Python float (analysis_result_bytes).
std::optional<std::string> memory_refusal(AnalysisKind kind, std::size_t points, std::size_t concurrent,
                                          std::size_t angles, std::size_t budget, std::size_t float_bytes);

// memory_refusal against core::memory_budget(). Under an address-space limit
// the pool's threads are started first (start_pool_threads), so that the
// address space they reserve is counted as used.
std::optional<std::string> memory_refusal(AnalysisKind kind, std::size_t points, std::size_t concurrent,
                                          std::size_t angles);

// memory_refusal of a single viscous call (one angle) on the calling thread,
// whose budget counts the set-up the thread keeps between its single calls
// (dorvo/kept_setup.hpp) as available: the call either reuses it as the
// shared part of its estimate (which covers it: the estimate's factors and
// airfoil block, with the margin) or lets it go before building its own.
std::optional<std::string> single_viscous_memory_refusal(std::size_t points);

}  // namespace kestrane::python

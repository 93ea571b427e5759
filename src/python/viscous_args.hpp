#pragma once
// Conversion of the nine arguments shared by the viscous analyses.
#include <cstdint>
#include <vector>

#include "python/binding.hpp"

namespace kestrane::python {

struct ViscousArgs {
    std::vector<double> coords;
    double alpha_deg = 0.0;                 // or, for the batch, the angles in `alphas`
    std::vector<double> alphas;
    double reynolds = 1.0e6;
    double mach = 0.0;
    double ncrit = 9.0;
    std::uint64_t max_iterations = 100;
    std::uint8_t re_type = 1;
    double xstrip_upper = 1.0;
    double xstrip_lower = 1.0;
};

// Converts the bound arguments in parameter order; the second parameter is
// `alphas` (a sequence) when `batch` is set, else `alpha_deg`.
bool convert_viscous_args(const BoundArgs& args, bool batch, ViscousArgs& out);

}  // namespace kestrane::python

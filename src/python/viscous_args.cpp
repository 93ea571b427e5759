/*
 * Fills a ViscousArgs from the nine bound arguments in parameter order, returning false at the
 * first conversion that fails, so later fields keep their defaults; on success every field holds
 * either its converted argument or its default.
 */
#include "python/viscous_args.hpp"

namespace kestrane::python {

bool convert_viscous_args(const BoundArgs& args, bool batch, ViscousArgs& out) {
    if (!convert_float_seq(args[0], "coords", out.coords)) return false;
    // Slot 1 is read as the angle list for a batch, otherwise as one angle.
    if (batch) {
        if (!convert_float_seq(args[1], "alphas", out.alphas)) return false;
    } else if (!convert_float(args[1], "alpha_deg", out.alpha_deg)) {
        return false;
    }
    // An empty optional slot skips conversion and keeps the struct's default, e.g. reynolds stays
    // 1e6.
    if (args[2] && !convert_float(args[2], "reynolds", out.reynolds)) return false;
    if (args[3] && !convert_float(args[3], "mach", out.mach)) return false;
    if (args[4] && !convert_float(args[4], "ncrit", out.ncrit)) return false;
    if (args[5] && !convert_u64(args[5], "max_iterations", out.max_iterations)) return false;
    if (!extract_re_type(args[6], "re_type", out.re_type)) return false;
    if (args[7] && !convert_float(args[7], "xstrip_upper", out.xstrip_upper)) return false;
    if (args[8] && !convert_float(args[8], "xstrip_lower", out.xstrip_lower)) return false;
    return true;
}

}  // namespace kestrane::python

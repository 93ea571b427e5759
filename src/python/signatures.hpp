#pragma once
// Parameter lists of the nine module functions, in registration order.
#include "python/binding.hpp"

namespace kestrane::python {

inline constexpr const char* kViscousParams[] = {"coords",         "alpha_deg", "reynolds",
                                                 "mach",           "ncrit",     "max_iterations",
                                                 "re_type",        "xstrip_upper", "xstrip_lower"};
inline constexpr const char* kViscousBatchParams[] = {"coords",         "alphas",  "reynolds",
                                                      "mach",           "ncrit",   "max_iterations",
                                                      "re_type",        "xstrip_upper", "xstrip_lower"};
inline constexpr const char* kInviscidParams[] = {"coords", "alpha_deg"};
inline constexpr const char* kInviscidBatchParams[] = {"coords", "alphas"};
inline constexpr const char* kNacaParams[] = {"designation", "n_points_per_side"};
inline constexpr const char* kRepanelParams[] = {"coords", "n_panels", "curv_param", "te_le_ratio",
                                                 "te_spacing_ratio"};
inline constexpr const char* kFlapParams[] = {"coords", "hinge_x_frac", "deflection_deg", "hinge_y_frac"};
inline constexpr const char* kDatParams[] = {"path"};

inline constexpr FunctionSpec kAnalyzeFaithfulSpec{"analyze_faithful", kViscousParams, 2};
inline constexpr FunctionSpec kAnalyzeInviscidSpec{"analyze_inviscid", kInviscidParams, 2};
inline constexpr FunctionSpec kAnalyzeFaithfulBatchSpec{"analyze_faithful_batch", kViscousBatchParams, 2};
inline constexpr FunctionSpec kAnalyzeInviscidBatchSpec{"analyze_inviscid_batch", kInviscidBatchParams, 2};
inline constexpr FunctionSpec kGenerateNaca4Spec{"generate_naca4", kNacaParams, 1};
inline constexpr FunctionSpec kRepanelDorvoSpec{"repanel_dorvo", kRepanelParams, 1};
inline constexpr FunctionSpec kDeflectFlapSpec{"deflect_flap", kFlapParams, 3};
inline constexpr FunctionSpec kParseDatFileSpec{"parse_dat_file", kDatParams, 1};
inline constexpr FunctionSpec kGetBlDistributionSpec{"get_bl_distribution", kViscousParams, 2};

// Function bodies, each in the file of its concern; they run after binding.
PyObject* analyze_faithful(const BoundArgs& args);
PyObject* analyze_inviscid(const BoundArgs& args);
PyObject* analyze_faithful_batch(const BoundArgs& args);
PyObject* analyze_inviscid_batch(const BoundArgs& args);
PyObject* generate_naca4(const BoundArgs& args);
PyObject* repanel_dorvo(const BoundArgs& args);
PyObject* deflect_flap(const BoundArgs& args);
PyObject* parse_dat_file(const BoundArgs& args);
PyObject* get_bl_distribution(const BoundArgs& args);

}  // namespace kestrane::python

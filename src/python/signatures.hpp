/*
 * Each function is a record of converted arguments, a compile-time table of rows built by
 * param<Kind, member path...>, and a Function that joins the name, the table, the two docstring
 * texts and the body. module.cpp passes these Function objects as template arguments, so each
 * signature line, parameter-name list and default value is a constant made during the build. At a
 * call, the bound arguments fill the record row by row, any omitted argument takes its row's
 * default, and only then does the body run on the filled record. A table must list its rows
 * without default first; spec_of counts those leading rows as the required ones.
 */
#pragma once
// The nine module functions, each described once: the record its converted
// arguments fill, its parameter table (name, kind, default, field), its
// docstring texts and its body. module.cpp registers them in the order listed
// there; the binding, the conversion, the signature line and the defaults of
// omitted arguments all come from these tables.
//
// Adding an argument: a row in the table (the field it fills, in the call's
// record or in the solver's configuration) and its use in the solver.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/repanel.hpp"
#include "dorvo/canonical_state.hpp"
#include "python/param_table.hpp"

namespace kestrane::python {

// ---- Records of the converted arguments ----

// analyze_faithful, get_bl_distribution (alpha_deg) and analyze_faithful_batch (alphas).
struct ViscousCall {
    std::vector<double> coords;
    // The single-point table fills only alpha_deg and the batch table only alphas, so the other
    // field keeps its initial value, 0.0 or empty.
    double alpha_deg = 0.0;
    std::vector<double> alphas;
    // The settings the arguments fill; solver_config() adds those no argument sets.
    dorvo::SolverConfig config;
};

// Both rows of its table are required, so it has no defaults.
struct InviscidCall {
    std::vector<double> coords;
    double alpha_deg = 0.0;
};

struct InviscidBatchCall {
    std::vector<double> coords;
    std::vector<double> alphas;
};

struct NacaCall {
    // Converted as a U32, so an integer of 2^32 or more is refused.
    std::uint32_t designation = 0;
    // Stays empty both when the argument is omitted and when it is None.
    std::optional<std::uint64_t> n_points_per_side;
};

struct RepanelCall {
    std::vector<double> coords;
    std::uint64_t n_panels = 0;
    // Its fields are reached through a two-member path, RepanelCall::params then the field.
    core::RepanelParams params;
};

struct FlapCall {
    std::vector<double> coords;
    double hinge_x_frac = 0.0;
    double deflection_deg = 0.0;
    // The only row of its table with a default, and so the last.
    double hinge_y_frac = 0.0;
};

struct DatCall {
    // Valid only while the call's arguments are alive, i.e. for the duration of the body.
    PyObject* path = nullptr;  // borrowed from the call's arguments
};

// ---- Bodies, each in the file of its concern; they run after conversion ----

PyObject* analyze_faithful(const ViscousCall& call);
PyObject* analyze_inviscid(const InviscidCall& call);
PyObject* analyze_faithful_batch(const ViscousCall& call);
PyObject* analyze_inviscid_batch(const InviscidBatchCall& call);
PyObject* generate_naca4(const NacaCall& call);
PyObject* repanel_dorvo(const RepanelCall& call);
PyObject* deflect_flap(const FlapCall& call);
PyObject* parse_dat_file(const DatCall& call);
PyObject* get_bl_distribution(const ViscousCall& call);

// ---- Parameter tables ----

// The viscous parameters, with `angle` (alpha_deg or alphas) second.
consteval std::array<Param<ViscousCall>, 9> viscous_params(Param<ViscousCall> angle) {
    using C = dorvo::SolverConfig;
    using V = ViscousCall;
    // coords and the angle are required and come first, so the required count is 2; the seven
    // defaulted rows follow. The re_type text "1" is read with a limit of 255 and stored as
    // dorvo::re_type_code(1).
    return {{
        param<Kind::FloatSeq, &V::coords>("coords"),
        angle,
        param<Kind::Float, &V::config, &C::reynolds>("reynolds", "1.0e6"),
        param<Kind::Float, &V::config, &C::mach>("mach", "0.0"),
        param<Kind::Float, &V::config, &C::ncrit>("ncrit", "9.0"),
        param<Kind::U64, &V::config, &C::max_iterations>("max_iterations", "100"),
        param<Kind::ReTypeCode, &V::config, &C::re_type>("re_type", "1"),
        param<Kind::Float, &V::config, &C::xstrip_upper>("xstrip_upper", "1.0"),
        param<Kind::Float, &V::config, &C::xstrip_lower>("xstrip_lower", "1.0"),
    }};
}

// The two viscous tables differ only in their second row; both have nine rows.
inline constexpr auto kViscousParams = viscous_params(param<Kind::Float, &ViscousCall::alpha_deg>("alpha_deg"));
inline constexpr auto kViscousBatchParams = viscous_params(param<Kind::FloatSeq, &ViscousCall::alphas>("alphas"));

// Two required rows and no defaults.
inline constexpr Param<InviscidCall> kInviscidParams[] = {
    param<Kind::FloatSeq, &InviscidCall::coords>("coords"),
    param<Kind::Float, &InviscidCall::alpha_deg>("alpha_deg"),
};
inline constexpr Param<InviscidBatchCall> kInviscidBatchParams[] = {
    param<Kind::FloatSeq, &InviscidBatchCall::coords>("coords"),
    param<Kind::FloatSeq, &InviscidBatchCall::alphas>("alphas"),
};

// "None" is the only default text an OptU64 row accepts.
inline constexpr Param<NacaCall> kNacaParams[] = {
    param<Kind::U32, &NacaCall::designation>("designation"),
    param<Kind::OptU64, &NacaCall::n_points_per_side>("n_points_per_side", "None"),
};

// "0.667" is read as 667 with scale -3, giving 667 / 1000.0, the nearest double; "160" is read
// with integer_value against UINT64_MAX.
inline constexpr Param<RepanelCall> kRepanelParams[] = {
    param<Kind::FloatSeq, &RepanelCall::coords>("coords"),
    param<Kind::U64, &RepanelCall::n_panels>("n_panels", "160"),
    param<Kind::Float, &RepanelCall::params, &core::RepanelParams::curv_param>("curv_param", "1.0"),
    param<Kind::Float, &RepanelCall::params, &core::RepanelParams::te_le_ratio>("te_le_ratio", "0.15"),
    param<Kind::Float, &RepanelCall::params, &core::RepanelParams::te_spacing_ratio>("te_spacing_ratio", "0.667"),
};

// hinge_x_frac and deflection_deg have no default, so the required count is 3.
inline constexpr Param<FlapCall> kFlapParams[] = {
    param<Kind::FloatSeq, &FlapCall::coords>("coords"),
    param<Kind::Float, &FlapCall::hinge_x_frac>("hinge_x_frac"),
    param<Kind::Float, &FlapCall::deflection_deg>("deflection_deg"),
    param<Kind::Float, &FlapCall::hinge_y_frac>("hinge_y_frac", "0.5"),
};

// A Text row cannot have a default, so path is always required.
inline constexpr Param<DatCall> kDatParams[] = {
    param<Kind::Text, &DatCall::path>("path"),
};

// ---- The functions ----

inline constexpr const char* kPointsReturned = "Returns a list of (x, y) tuples.";

// Shares kViscousParams with kGetBlDistribution, so both have the same signature line, beginning
// "analyze_faithful(coords, alpha_deg, reynolds=1.0e6, mach=0.0, ...".
inline constexpr Function<ViscousCall> kAnalyzeFaithful{
    "analyze_faithful", kViscousParams, "Viscous (DORVO-faithful) analysis at a single operating point.",
    "Returns a dict with keys: cl, cd, cm, converged, iterations, residual,\n"
    "x_tr_upper, x_tr_lower, cd_friction, cd_pressure, alpha_deg, reynolds_eff, success, error.",
    &analyze_faithful};

inline constexpr Function<InviscidCall> kAnalyzeInviscid{
    "analyze_inviscid", kInviscidParams, "Inviscid panel-method analysis at a single angle of attack.",
    "Returns a dict with keys: cl, cm, cp, cp_x, success, error.", &analyze_inviscid};

inline constexpr Function<ViscousCall> kAnalyzeFaithfulBatch{
    "analyze_faithful_batch", kViscousBatchParams,
    "Batch viscous analysis: solve multiple alphas in parallel on the module's worker thread pool.",
    "Returns a list of dicts (same schema as analyze_faithful), one per alpha.", &analyze_faithful_batch};

inline constexpr Function<InviscidBatchCall> kAnalyzeInviscidBatch{
    "analyze_inviscid_batch", kInviscidBatchParams,
    "Batch inviscid analysis: solve multiple alphas in parallel on the module's worker thread pool.",
    "Returns a list of dicts (same schema as analyze_inviscid), one per alpha.", &analyze_inviscid_batch};

// kPointsReturned gives this function and repanel_dorvo the same returns text.
inline constexpr Function<NacaCall> kGenerateNaca4{
    "generate_naca4", kNacaParams, "Generate NACA 4-series airfoil using DORVO's exact algorithm.", kPointsReturned,
    &generate_naca4};

inline constexpr Function<RepanelCall> kRepanelDorvo{
    "repanel_dorvo", kRepanelParams, "Repanel airfoil using DORVO's curvature-based algorithm.", kPointsReturned,
    &repanel_dorvo};

inline constexpr Function<FlapCall> kDeflectFlap{
    "deflect_flap", kFlapParams, "Deflect a flap on an airfoil by rotating points aft of the hinge.",
    "Returns a list of (x, y) tuples with the flap applied.", &deflect_flap};

inline constexpr Function<DatCall> kParseDatFile{
    "parse_dat_file", kDatParams, "Parse a Selig/Lednicer .dat file and return coordinate tuples.",
    "Returns a list of (x, y) tuples. Skips header lines automatically.", &parse_dat_file};

inline constexpr Function<ViscousCall> kGetBlDistribution{
    "get_bl_distribution", kViscousParams, "Compute boundary-layer distributions for a viscous operating point.",
    "Returns a dict with keys: x_upper, x_lower, theta_upper, theta_lower,\n"
    "delta_star_upper, delta_star_lower, h_upper, h_lower, cf_upper, cf_lower,\n"
    "ue_upper, ue_lower, x_tr_upper, x_tr_lower, converged, iterations,\n"
    "residual, success, error.",
    &get_bl_distribution};

}  // namespace kestrane::python

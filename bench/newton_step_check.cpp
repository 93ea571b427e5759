// The Newton step of every pass of one operating point against the residual
// it is meant to cancel. For each pass the driver's own steps run (set-up,
// residual, elimination, guarded update, stagnation-point move, forces); in
// between, at the assembled state, the residual is evaluated along the
// step's direction without the march: stations with ctau-or-ampl, theta and
// mass moved by t times the step, edge velocities moved by what the mass
// changes imply through DIJ, dstar = mass/ue, arc lengths moved by the
// stagnation-point terms. Two such curves:
//   K(t), from the marched edge velocities with no forced changes: the
//     Jacobian check. K'(0) (central differences in t) must be minus the
//     assembled residual R when the assembled Jacobian is the derivative of
//     the residual at the state it was linearised at.
//   G(t), from the mass-implied edge velocities: G(0) differs from R by the
//     error of the first-order forced changes, and G at the applied
//     relaxation is the residual the update leaves before the next march.
// Printed per pass: the residual RMS, the relaxation, the stagnation node and
// transition stations, |G(0) - R| and |G'(0) + R| (relative to |R|), the RMS
// of G at the applied relaxation against (1 - rlx) |R|, the ratio of this
// pass's residual to the previous pass's G (what the march and the
// stagnation-point move added), and |K'(0) + R| / |R|; then the four lines
// where K'(0) + R is largest, with their stations. A step whose K'(0) misses
// -R points at the Jacobian; one whose G at the relaxation is small but whose
// next pass is not points at the march or the stagnation-point move.
//
//   newton_step_check POINTS_FILE ALPHA_DEG [PASSES] [RE]
// POINTS_FILE: one "x y" pair per line (a repaneled contour).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bl/station.hpp"
#include "core/body.hpp"
#include "coupling/global_newton.hpp"
#include "dorvo/assembly.hpp"
#include "dorvo/canonical_state.hpp"
#include "dorvo/forces.hpp"
#include "dorvo/iteration_guard.hpp"
#include "dorvo/oper.hpp"
#include "dorvo/setbl.hpp"
#include "dorvo/solve.hpp"
#include "dorvo/state_ops.hpp"
#include "dorvo/update.hpp"
#include "dorvo/viscous_setup.hpp"

namespace {

using namespace kestrane;
using bl::BlStation;
using bl::FlowType;

struct Where {
    bool upper = true;
    std::size_t station = 0;
};

// The assembled residuals of stations moved by t times the step `sol` from
// the records the pass was assembled from.
struct DirectionalResidual {
    const dorvo::ViscousState& state;
    const coupling::NewtonSystem& sys;
    const dorvo::NewtonSolution& sol;
    const std::vector<BlStation>& up0;
    const std::vector<BlStation>& lo0;
    const std::vector<FlowType>& reg_up;
    const std::vector<FlowType>& reg_lo;
    const std::vector<double>& mue_up;   // mass-implied edge velocities of the assembled state
    const std::vector<double>& mue_lo;
    double ncrit, msq, re;
    // false: from the mass-implied edge velocities; true: from the marched
    // ones (the state the system was linearised at)
    bool from_march = false;

    std::vector<double> operator()(double t) const {
        std::vector<BlStation> up = up0, lo = lo0;
        const std::size_t N = sys.line_count;
        auto line_of = [&](bool upper, std::size_t i) {
            return upper ? coupling::upper_line(i) : coupling::lower_line(sys.nbl_upper, i);
        };
        auto dm = [&](bool upper, std::size_t i) {
            const std::size_t iv = line_of(upper, i);
            return iv <= N && iv < sol.first.size() ? sol.first[iv][2] : 0.0;
        };
        // edge velocity change of every station from the mass changes
        auto due_of = [&](const BlStation& s, double sign) {
            double sum = 0.0;
            if (s.panel < 0 || s.panel >= state.dij.rows()) return 0.0;
            for (std::size_t j = 1; j < up0.size(); ++j) {
                if (up0[j].panel < 0 || up0[j].panel >= state.dij.cols()) continue;
                sum += -sign * 1.0 * state.dij(s.panel, up0[j].panel) * t * dm(true, j);
            }
            for (std::size_t j = 1; j < lo0.size(); ++j) {
                if (lo0[j].panel < 0 || lo0[j].panel >= state.dij.cols()) continue;
                sum += -sign * -1.0 * state.dij(s.panel, lo0[j].panel) * t * dm(false, j);
            }
            return sum;
        };
        std::vector<double> ue_up(up.size()), ue_lo(lo.size());
        for (std::size_t i = 0; i < up.size(); ++i)
            ue_up[i] = (from_march ? up0[i].ue : mue_up[i]) + (i == 0 ? 0.0 : due_of(up0[i], 1.0));
        for (std::size_t i = 0; i < lo.size(); ++i)
            ue_lo[i] = (from_march ? lo0[i].ue : mue_lo[i]) + (i == 0 ? 0.0 : due_of(lo0[i], -1.0));
        // arc lengths follow the stagnation point: the edge velocities of the
        // two first stations against the ones the march left
        const double d1 = up.size() > 1 ? ue_up[1] - up0[1].ue : 0.0;
        const double d2 = lo.size() > 1 ? ue_lo[1] - lo0[1].ue : 0.0;
        const double dxi = sys.stagnation_arc_d_gamma_ist * d1 - sys.stagnation_arc_d_gamma_next * d2;
        auto move = [&](std::vector<BlStation>& st, const std::vector<double>& ue, bool upper,
                        const std::vector<FlowType>& reg) {
            for (std::size_t i = 1; i < st.size(); ++i) {
                const std::size_t iv = line_of(upper, i);
                if (iv > N || iv >= sol.first.size()) continue;
                BlStation& s = st[i];
                const auto& d = sol.first[iv];
                (s.is_laminar ? s.ampl : s.ctau) += t * d[0];
                s.theta += t * d[1];
                const double mass = s.mass + t * d[2];
                s.ue = ue[i];
                s.dstar = mass / s.ue - (s.is_wake ? s.dw : 0.0);
                s.xi += upper ? dxi : -dxi;
                const FlowType f = i - 1 < reg.size() ? reg[i - 1] : FlowType::Laminar;
                bl::compute_station_vars(s, f, msq, re);
            }
        };
        move(up, ue_up, true, reg_up);
        move(lo, ue_lo, false, reg_lo);
        coupling::NewtonSystem g;
        dorvo::sized_newton_system_into(state, g);
        g.xforced_upper = sys.xforced_upper ? std::optional<double>(*sys.xforced_upper + dxi) : std::nullopt;
        g.xforced_lower = sys.xforced_lower ? std::optional<double>(*sys.xforced_lower - dxi) : std::nullopt;
        const std::vector<double> op_up(up.size(), 0.0), op_lo(lo.size(), 0.0);
        dorvo::AssemblyWorkspace ws;
        dorvo::build_newton_system(g,
                                   dorvo::AssemblyInputs{.upper = {up, ue_up, reg_up, ue_up, op_up},
                                                         .lower = {lo, ue_lo, reg_lo, ue_lo, op_lo},
                                                         .dij = state.dij,
                                                         .ncrit = ncrit,
                                                         .msq = msq,
                                                         .re = re},
                                   ws);
        std::vector<double> out;
        for (std::size_t iv = 1; iv <= N; ++iv)
            for (int k = 0; k < 3; ++k) out.push_back(g.VDEL.residual[iv][k]);
        return out;
    }
};

double rms(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return v.empty() ? 0.0 : std::sqrt(s / static_cast<double>(v.size()));
}

core::PointList read_points(const char* path) {
    core::PointList pts;
    std::ifstream in(path);
    double x = 0.0, y = 0.0;
    while (in >> x >> y) pts.push_back({x, y});
    return pts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s POINTS_FILE ALPHA_DEG [PASSES] [RE]\n", argv[0]);
        return 2;
    }
    const core::PointList pts = read_points(argv[1]);
    const double alpha = std::atof(argv[2]);
    const std::uint64_t passes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 30;
    dorvo::SolverConfig config;
    if (argc > 4) config.reynolds = std::atof(argv[4]);
    auto body = core::body_new(pts);
    if (!body) {
        std::fprintf(stderr, "body failed\n");
        return 1;
    }
    auto setup = dorvo::viscous_setup_of(*body, config);
    if (!setup) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    dorvo::ViscousState state = dorvo::start_operating_point(*setup, alpha);
    if (!dorvo::viscal_setup(state, *setup, config)) {
        std::fprintf(stderr, "viscal set-up failed\n");
        return 1;
    }
    const double msq = config.mach * config.mach;
    dorvo::IterationGuard guard = dorvo::start_iteration_guard();
    double predicted = NAN;
    std::printf("pass        rms      rlx  ist  tr_u  tr_l  |G0-R|/|R| |G'+R|/|R|   |G(rlx)|  (1-rlx)|R|  prev-pred"
                "  |K'+R|/|R|\n");
    for (std::uint64_t pass = 1; pass <= passes; ++pass) {
        const double re_eff = dorvo::effective_reynolds(config, state.cl);
        coupling::NewtonSystem sys;
        std::vector<BlStation> bl_up, bl_lo;
        dorvo::SetblWorkspace sws;
        dorvo::setbl_into(state, dorvo::setbl_conditions(config, re_eff, pass, dorvo::march_options(guard)), sys,
                          bl_up, bl_lo, sws);
        const double r = dorvo::newton_residual_rms(sys);
        guard_residual_measured(guard, r, config.tolerance);
        dorvo::BlsolvWorkspace bws;
        dorvo::NewtonSolution sol;
        dorvo::blsolv_into(sys, bws, sol);

        // the assembly's inputs at this state
        const std::size_t cu = bl_up.size(), cl = bl_lo.size();
        std::vector<FlowType> reg_up, reg_lo;
        dorvo::classify_station_regimes_into(std::span(state.stations_upper).first(cu), state.iblte_upper,
                                             state.itran_upper, reg_up);
        dorvo::classify_station_regimes_into(std::span(state.stations_lower).first(cl), state.iblte_lower,
                                             state.itran_lower, reg_lo);
        dorvo::MassImpliedUeScratch scratch;
        dorvo::MassImpliedUe mue;
        dorvo::mass_implied_ue_into(state, cu, cl, scratch, mue);
        const DirectionalResidual G{state, sys, sol, bl_up, bl_lo, reg_up, reg_lo, mue.upper, mue.lower,
                                    config.ncrit, msq, re_eff};
        std::vector<double> R;
        for (std::size_t iv = 1; iv <= sys.line_count; ++iv)
            for (int k = 0; k < 3; ++k) R.push_back(sys.VDEL.residual[iv][k]);
        const double h = 1e-6;
        const std::vector<double> g0 = G(0.0), gp = G(h), gm = G(-h);
        std::vector<double> e0(R.size()), e1(R.size()), e2(R.size());
        for (std::size_t i = 0; i < R.size(); ++i) {
            e0[i] = g0[i] - R[i];
            e1[i] = (gp[i] - gm[i]) / (2.0 * h) + R[i];
        }
        DirectionalResidual K = G;
        K.from_march = true;
        const std::vector<double> kp = K(h), km = K(-h);
        for (std::size_t i = 0; i < R.size(); ++i) e2[i] = (kp[i] - km[i]) / (2.0 * h) + R[i];

        // The update changes its station records in place; the directional residual keeps the assembled ones.
        std::vector<BlStation> up_records = bl_up, lo_records = bl_lo;
        dorvo::UpdateWorkspace uws;
        const dorvo::UpdateSummary us = dorvo::newton_update(
            state, sol, {.msq = msq, .re = re_eff, .relaxation_cap = relaxation_cap(guard)},
            dorvo::UpdateRecords{up_records, lo_records, sws.memo_upper, sws.memo_lower}, uws);
        const std::vector<double> grlx = G(us.rlx);
        std::printf("%4llu %11.4e %7.4f %4zu %5zu %5zu %11.3e %11.3e %11.4e %11.4e %10.3g %11.3e\n",
                    static_cast<unsigned long long>(pass), r, us.rlx, state.ist, state.itran_upper,
                    state.itran_lower, rms(e0) / rms(R), rms(e1) / rms(R), rms(grlx), (1.0 - us.rlx) * rms(R),
                    std::isfinite(predicted) ? r / predicted : NAN, rms(e2) / rms(R));
        // the lines where the Jacobian check misses most
        std::vector<std::size_t> order(R.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::partial_sort(order.begin(), order.begin() + std::min<std::size_t>(4, order.size()), order.end(),
                          [&](std::size_t a, std::size_t b) { return std::fabs(e2[a]) > std::fabs(e2[b]); });
        auto describe = [&](std::size_t idx) {
            const std::size_t iv = idx / 3 + 1;
            const int k = static_cast<int>(idx % 3);
            const bool upper = iv < sys.nbl_upper;
            const std::size_t st = upper ? iv : iv - (sys.nbl_upper - 1);
            const BlStation& b = upper ? bl_up[st] : bl_lo[st];
            std::printf("      %s %3zu eq%d  R % .3e  G0-R % .3e  G'+R % .3e  K'+R % .3e  G(rlx) % .3e  xi %.5f "
                        "ue %.4f mue %.4f H %.3f %s\n",
                        upper ? "U" : "L", st, k, R[idx], e0[idx], e1[idx], e2[idx], grlx[idx], b.xi, b.ue,
                        upper ? mue.upper[st] : mue.lower[st], b.dstar / b.theta,
                        b.is_wake ? "wake" : (b.is_laminar ? "lam" : "turb"));
        };
        for (std::size_t i = 0; i < std::min<std::size_t>(4, order.size()); ++i) describe(order[i]);
        predicted = rms(grlx);

        if (config.move_stagnation) dorvo::stmove(state);
        dorvo::force_step(state, msq, re_eff);
        if (r <= config.tolerance) {
            std::printf("converged at pass %llu\n", static_cast<unsigned long long>(pass));
            break;
        }
        guard_pass_ended(guard, r, {state.itran_upper, state.itran_lower, state.ist});
        if (!std::isfinite(r)) break;
    }
    return 0;
}

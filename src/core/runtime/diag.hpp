#pragma once
// Diagnostic switches and the number forms of trace lines. A switch is an
// environment variable, on whenever it is set to valid UTF-8 text (even an
// empty value or "0"). The module reads all switches once per call, on the
// calling thread while it holds the interpreter lock, and installs that
// snapshot for the solve on whichever thread runs it: no worker thread reads
// the environment, which another thread may be changing. Code that runs
// without an installed snapshot (direct C++ callers) reads the environment
// at the point of use. Trace lines go to standard error, one whole line per
// write so concurrent solves never mix within a line.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::core {

// Every switch the solver reads, in the order of the computation; the last one
// changes behaviour (the module turns it into SolverConfig::move_stagnation =
// false, which skips the stagnation-point move), the others only trace.
inline constexpr std::array<std::string_view, 28> kSwitchNames = {
    "KESTRANE_CL_DEBUG",          "KESTRANE_SETBL_HANDOFF_DEBUG",     "KESTRANE_WAKE_MARCH_DEBUG",
    "KESTRANE_TRCHEK_DEBUG",      "KESTRANE_WAKE_ITER_DEBUG",         "KESTRANE_TAIL_ITER_DEBUG",
    "KESTRANE_REZC_DEBUG",        "KESTRANE_UESET_STATE_DEBUG",       "KESTRANE_UESET_DETAIL_DEBUG",
    "KESTRANE_SETBL_DEBUG",       "KESTRANE_TRANSITION_BRANCH_DEBUG", "KESTRANE_TRANSITION_BLOCK_DEBUG",
    "KESTRANE_BLDIF_DEBUG",       "KESTRANE_RAW_RES_DEBUG",           "KESTRANE_NEWTON_CMP",
    "KESTRANE_TRANS_DEBUG",       "KESTRANE_NEWTON_DEBUG",            "KESTRANE_TESYS_DEBUG",
    "KESTRANE_DUE_DEBUG",         "KESTRANE_FORCED_DEBUG",            "KESTRANE_FC_DEBUG",
    "KESTRANE_BLSOLV_STEP_DEBUG", "KESTRANE_FINAL_DELTA_DEBUG",       "KESTRANE_SOLVE_DEBUG",
    "KESTRANE_LE_UPDATE_DEBUG",   "KESTRANE_UPDATE_DEBUG",            "KESTRANE_STMOVE_DEBUG",
    "KESTRANE_DISABLE_STMOVE",
};

// One switch, named by its environment variable. The name is looked up in
// kSwitchNames when the program is compiled: a name not in the list does not compile.
struct Switch {
    std::size_t index;
    consteval Switch(const char* name) : index(lookup(name)) {}

private:
    static consteval std::size_t lookup(std::string_view name) {
        for (std::size_t i = 0; i < kSwitchNames.size(); ++i)
            if (kSwitchNames[i] == name) return i;
        throw "not a switch name";  // reached only at compile time: the call does not compile
    }
};

// The state of every switch at one moment, indexed like kSwitchNames.
struct SwitchSnapshot {
    std::array<bool, kSwitchNames.size()> on{};
};

// True when the variable `name` is set and its value is valid UTF-8. Reads the
// environment: call it only where no other thread can be changing it.
bool env_switch_on(const char* name);

// Every switch as the environment holds it now (env_switch_on for each name).
SwitchSnapshot read_switches();

// The snapshot installed on this thread, or, without one, the environment read now.
SwitchSnapshot current_switches();

// Installs a copy of `snapshot` as this thread's switch states while the scope
// lives and puts back the one it replaced when it ends. The scope owns its copy,
// so a temporary snapshot (SwitchScope s(read_switches());) is safe. Scopes nest
// and must end in the reverse order of their start on the thread that made them.
class SwitchScope {
public:
    explicit SwitchScope(const SwitchSnapshot& snapshot);
    ~SwitchScope();
    SwitchScope(const SwitchScope&) = delete;
    SwitchScope& operator=(const SwitchScope&) = delete;

private:
    SwitchSnapshot snapshot_;
    const SwitchSnapshot* previous_;
};

// The state of `s`: from the snapshot installed on this thread, else read from the environment.
bool switch_on(Switch s);

// Writes `line` (which carries its own line breaks) to standard error under the stream's lock.
void trace(std::string_view line);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Number forms of the trace lines; every one prints a NaN as "NaN" and an
// infinity as "inf" or "-inf".
// Shortest decimal that reads back exactly, never in exponent form (1.0 -> "1").
std::string fmt_g(double v);
// Exponent form with `digits` after the point: 1.5 -> "1.5e0", -0.05 -> "-5.0e-2".
std::string fmt_e(double v, int digits);
// Fixed-point form with `digits` after the point.
std::string fmt_f(double v, int digits);
// Shortest exact form with ".0" on integral values, exponent form below 1e-4
// (not zero) or from 1e16 on: 1.0 -> "1.0", 1e-5 -> "1e-5".
std::string fmt_debug(double v);
// `text` right-aligned in `width` columns.
std::string pad_left(const std::string& text, std::size_t width);

}  // namespace kestrane::core

/*
 * Implements the diagnostic switches and the number forms of trace lines. A thread-local pointer
 * holds the snapshot a SwitchScope installs; switch_on and current_switches use it when set and
 * otherwise read the environment through env_switch_on, which accepts only values that pass
 * is_valid_utf8. Each fmt_ function first maps NaN and infinities through non_finite. Its exponent
 * forms pass through plain_exponent, which drops a plus sign and leading exponent zeros.
 */
#include "core/runtime/diag.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrane::core {

namespace {

// Fills `out` and returns true only for NaN or an infinity. For a finite v it leaves `out` empty,
// so callers return `out` only on true.
bool non_finite(double v, std::string& out) {
    if (std::isnan(v)) {
        out = "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out = v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// Rewrites a C exponent suffix ("e-05", "e+07") to the plain form ("e-5", "e7").
std::string plain_exponent(const char* text) {
    std::string s(text);
    const std::size_t e = s.find_first_of("eE");
    // Text without an exponent, such as fixed output, comes back unchanged.
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e);
    const char* p = s.c_str() + e + 1;
    bool neg = false;
    // The sign is consumed and only a minus is kept. The zero skipping below stops at the last
    // digit, so "e+00" becomes "e0" and "e-05" becomes "e-5".
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    while (*p == '0' && p[1] != '\0') ++p;
    return mant + "e" + (neg ? "-" : "") + p;
}

}  // namespace

namespace {

// The snapshot of the call this thread is running, if any; set only by SwitchScope.
thread_local const SwitchSnapshot* t_switches = nullptr;

}  // namespace

bool env_switch_on(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && is_valid_utf8(value);
}

SwitchSnapshot read_switches() {
    SwitchSnapshot snapshot;
    // The names are literals of the list, each ending in a NUL.
    for (std::size_t i = 0; i < kSwitchNames.size(); ++i) snapshot.on[i] = env_switch_on(kSwitchNames[i].data());
    return snapshot;
}

// Returns a copy, so the caller keeps the states after the installing scope has ended.
SwitchSnapshot current_switches() { return t_switches != nullptr ? *t_switches : read_switches(); }

// previous_ captures the outer pointer before t_switches is repointed at this scope's own copy, so
// the destructor restores the outer scope, or none, exactly.
SwitchScope::SwitchScope(const SwitchSnapshot& snapshot) : snapshot_(snapshot), previous_(t_switches) {
    t_switches = &snapshot_;
}

SwitchScope::~SwitchScope() { t_switches = previous_; }

// Reads one entry without copying the whole snapshot, unlike current_switches.
bool switch_on(Switch s) {
    if (t_switches != nullptr) return t_switches->on[s.index];
    return env_switch_on(kSwitchNames[s.index].data());
}

void trace(std::string_view line) {
    std::FILE* err = stderr;
    // The lock is held across both the write and the flush, so no other thread's output lands
    // inside this line before it leaves the stream.
    flockfile(err);
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    funlockfile(err);
}

bool is_valid_utf8(std::string_view s) {
    using u8 = unsigned char;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const u8 c = static_cast<u8>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        u8 lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // The lead byte sets the length. E0, ED, F0 and F4 narrow the second byte's range, which
        // excludes overlong forms, surrogates and values above U+10FFFF. C0, C1, F5-FF and lone
        // continuation bytes fail.
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else return false;
        // Checked before any following byte is read, so a sequence cut off by the end of the view
        // fails without reading past it.
        if (n - i < len) return false;
        const u8 second = static_cast<u8>(s[i + 1]);
        if (second < lo || second > hi) return false;
        // Bytes after the second must all be continuation bytes, 80 to BF.
        for (std::size_t k = 2; k < len; ++k) {
            const u8 b = static_cast<u8>(s[i + k]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

std::string fmt_g(double v) {
    std::string out;
    if (non_finite(v, out)) return out;
    char buf[400];
    // Fixed format without a precision gives the shortest digits that read back exactly. The 400
    // bytes hold the longest such form of any double.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string fmt_e(double v, int digits) {
    std::string out;
    if (non_finite(v, out)) return out;
    char buf[64];
    // %e always writes at least two exponent digits, as in "5.0e-02", which plain_exponent
    // shortens to "5.0e-2".
    std::snprintf(buf, sizeof buf, "%.*e", digits, v);
    return plain_exponent(buf);
}

std::string fmt_f(double v, int digits) {
    std::string out;
    if (non_finite(v, out)) return out;
    char buf[400];
    // snprintf never writes past the 400 bytes; longer output is cut at its end.
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string fmt_debug(double v) {
    std::string out;
    if (non_finite(v, out)) return out;
    const double a = std::fabs(v);
    char buf[64];
    // Zero takes the fixed branch and prints "0.0". 2.5e16 takes the scientific branch: to_chars
    // gives "2.5e+16", and plain_exponent makes it "2.5e16".
    if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
        // to_chars writes no terminating NUL, and plain_exponent reads a C string, so the NUL is
        // stored by hand after the digits.
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        *res.ptr = '\0';
        return plain_exponent(buf);
    }
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    // The shortest fixed form of an integral value has no point, as in 3.0 -> "3", hence the
    // appended ".0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string pad_left(const std::string& text, std::size_t width) {
    // Text as wide as `width` or wider comes back whole, never cut.
    if (text.size() >= width) return text;
    return std::string(width - text.size(), ' ') + text;
}

}  // namespace kestrane::core

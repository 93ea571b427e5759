#pragma once
// Environment variables for the life of one scope. A test that turns a solver
// switch on, or needs one off, sets or clears it here; the value it replaced (or
// its absence) comes back when the scope ends, so the suite neither leaks switches
// into later tests nor depends on the switches its caller has set.
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/diag.hpp"

namespace kestrane::test {

class ScopedEnv {
public:
    // Sets `name` to `value`, or clears it when `value` is null.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A switch (a diagnostic one, say) set for the scope.
struct SwitchOn : ScopedEnv {
    explicit SwitchOn(const char* name) : ScopedEnv(name, "") {}
};

// Every solver switch cleared for the scope.
class AllSwitchesOff {
public:
    AllSwitchesOff() {
        for (std::string_view name : core::kSwitchNames) cleared_.emplace_back(name.data(), nullptr);
    }

private:
    std::deque<ScopedEnv> cleared_;
};

}  // namespace kestrane::test

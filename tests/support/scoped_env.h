#pragma once
// Sets or clears one environment variable for a scope, for what the module and
// its tools read from the environment when they start, then puts back the value
// the test run was started with.

#include <cstdlib>
#include <optional>
#include <string>

namespace velk::test {

class ScopedEnv {
public:
    // value nullptr clears the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* was = std::getenv(name)) saved_ = was;
        set(value);
    }
    ~ScopedEnv() { set(saved_ ? saved_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) const {
        if (value) {
            ::setenv(name_.c_str(), value, 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace velk::test

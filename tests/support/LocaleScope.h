// Switches one locale category for a scope and puts the old one back, even when a test fails
// half-way.
#pragma once

#include <clocale>
#include <string>

class LocaleScope {
public:
    LocaleScope(int category, const char* name)
        : category_(category), saved_(std::setlocale(category, nullptr))
    {
        ok_ = std::setlocale(category, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(category_, saved_.c_str()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;
    // Whether the locale is installed here.
    bool ok() const { return ok_; }

private:
    int category_;
    std::string saved_;
    bool ok_ = false;
};

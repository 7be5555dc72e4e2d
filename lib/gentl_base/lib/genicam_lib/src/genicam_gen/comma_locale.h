#pragma once

// Test support: a decimal-comma locale for the duration of a scope, in the C library (setlocale)
// and as the C++ global locale, the way a consumer process may have set itself up. Both are put
// back when the scope ends, also when an assertion leaves the test early.
//
//     const scoped_comma_locale comma;
//     if (!comma.active()) {
//         GTEST_SKIP() << "no decimal-comma locale installed";
//     }

#include <clocale>
#include <cstring>
#include <locale>
#include <string>

namespace genicam_gen::test {

class scoped_comma_locale {
public:
    scoped_comma_locale() : previous_c_(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                    name_ = name;
                    break;
                }
                std::setlocale(LC_ALL, previous_c_.c_str());
            }
        }
        if (active()) {
            previous_cpp_ = std::locale::global(std::locale(std::locale::classic(), new comma));
        }
    }

    ~scoped_comma_locale()
    {
        if (active()) {
            std::locale::global(previous_cpp_);
            std::setlocale(LC_ALL, previous_c_.c_str());
        }
    }

    scoped_comma_locale(const scoped_comma_locale&) = delete;
    scoped_comma_locale& operator=(const scoped_comma_locale&) = delete;

    bool active() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

private:
    struct comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };

    std::string previous_c_;
    std::locale previous_cpp_;
    std::string name_;
};

} // namespace genicam_gen::test

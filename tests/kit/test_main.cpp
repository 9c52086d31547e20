#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>

// With TEST_LOCALE set (for example de_DE.UTF-8, which writes 1,5 and groups 7.000) the
// whole process runs in that locale, so number formatting and parsing cannot depend on it.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* name = std::getenv("TEST_LOCALE")) {
        if (!std::setlocale(LC_ALL, name)) {
            std::fprintf(stderr, "locale %s is not installed (run scripts/setup.sh)\n", name);
            return 1;
        }
        std::locale::global(std::locale(name));
    }
    return RUN_ALL_TESTS();
}

// The code on the projector: four digits, and a new one is never the one it replaces.
#include "station/ScreenCode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ScreenCode, ARenewedCodeIsFourDigitsAndNeverTheOneBefore) {
    std::string before = ScreenCode::Current();
    int seen[10] = {};
    for (int i = 0; i < 3000; ++i) {
        const uint64_t generation = ScreenCode::Generation();
        ScreenCode::Renew();
        const std::string code = ScreenCode::Current();
        ASSERT_EQ(4u, code.size()) << code;
        ASSERT_EQ(std::string::npos, code.find_first_not_of("0123456789")) << code;
        ASSERT_NE(before, code) << "renewal " << i << " drew the same code again";
        EXPECT_GT(ScreenCode::Generation(), generation);
        ++seen[code[0] - '0'];
        before = code;
    }
    for (int digit = 0; digit < 10; ++digit)
        EXPECT_GT(seen[digit], 150) << "first digit " << digit << " is drawn about a tenth of the time";
}

} // namespace

// Small hostile files of every format: each loads or fails with a text, in a child process
// whose address space is limited to 1 GB beyond its own. Time is the benchmark's business.
#include <gtest/gtest.h>

#include <cctype>

#include "hostile/HostileCases.h"

namespace {

constexpr rlim_t kExtraAddressSpace = rlim_t(1) << 30;

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, LoadsOrFailsCleanlyWithinTheLimit) {
    const HostileCase& c = GetParam();
    const HostileOutcome outcome = DecodeInChild(c, kExtraAddressSpace);
    ASSERT_TRUE(outcome.finished) << "the decoder aborted or was killed";
    if (!outcome.loaded) {
        EXPECT_FALSE(outcome.errorText.empty()) << "a failure without a text";
    }
    if (c.failText) {
        EXPECT_FALSE(outcome.loaded);
        EXPECT_EQ(outcome.errorText, c.failText);
    }
}

std::string CaseName(const ::testing::TestParamInfo<HostileCase>& info) {
    std::string name;
    for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFile, ::testing::ValuesIn(AllHostileCases()), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HostileFile);

}  // namespace

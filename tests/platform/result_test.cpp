// What the platform's own functions return: a value, or the reason there is
// none; Result<void> for a function with nothing to give back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Result.h"

namespace {

using platform::Failure;
using platform::Result;

Result<void> refuse_when(bool refuse) {
    if (refuse) return Failure{"refused"};
    return {};
}

TEST(Result, AValueOrTheReasonForNone) {
    Result<int> seven = 7;
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, 7);
    EXPECT_EQ(seven.Reason(), "");

    Result<std::unique_ptr<int>> none = Failure{"gone"};
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Reason(), "gone");
    EXPECT_EQ(none.Take(), nullptr);

    Result<std::unique_ptr<int>> made = std::make_unique<int>(3);
    ASSERT_TRUE(made);
    std::unique_ptr<int> taken = made.Take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 3);
}

TEST(Result, VoidSaysOnlyWhetherAndWhy) {
    Result<void> done = refuse_when(false);
    EXPECT_TRUE(done);
    EXPECT_EQ(done.Reason(), "");
    Result<void> refused = refuse_when(true);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.Reason(), "refused");
}

// A code for the caller that must tell failures apart; none unless given,
// and none on success.
TEST(Result, AFailureCarriesTheCodeItWasGiven) {
    EXPECT_EQ(Result<int>(Failure{"gone", 42}).Code(), 42);
    EXPECT_EQ(Result<void>(Failure{"gone", -7}).Code(), -7);
    EXPECT_EQ(Result<void>(Failure{"gone"}).Code(), 0);
    EXPECT_EQ(Result<int>(3).Code(), 0);
    EXPECT_EQ(refuse_when(false).Code(), 0);
}

TEST(Result, AFailureAlwaysSaysSomething) {
    EXPECT_EQ(Result<void>(Failure{}).Reason(), "no reason given");
    EXPECT_EQ(Result<int>(Failure{}).Reason(), "no reason given");
}

}  // namespace

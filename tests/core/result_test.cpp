/*
 * Tests Result: it holds either a value or an error wrapped in Err, and Err keeps the two apart
 * even when both types are int. A default-constructed Result<void, int> counts as success.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamrin {
namespace {

enum class Failure { Bad };

Result<std::string, Failure> parse(bool good) {
  if (!good)
    return Err{Failure::Bad};
  return std::string("value");
}

TEST(Result, CarriesValueOrError) {
  auto good = parse(true);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "value");
  auto bad = parse(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), Failure::Bad);
}

TEST(Result, SameTypeForValueAndErrorStaysDistinct) {
  Result<int, int> value = 3;
  // Only the Err wrapper makes this an error, since a plain 3 would convert to the value.
  Result<int, int> error = Err{3};
  EXPECT_TRUE(value.ok());
  EXPECT_FALSE(error.ok());
  Result<void, int> done;
  EXPECT_TRUE(done.ok());
}

}  // namespace
}  // namespace tamrin

#include "Token.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "LockState.h"
#include "MD5Api.h"
#include "padlock_settings.h"

namespace {

using padlock::MakeToken;

// The token is the MD5 text of the decimal value with its eight four-character groups reversed.
std::string ClosedForm(int value) {
  const std::string hex = md5::TextDigestHex(std::to_string(value));
  std::string token;
  for (int group = 7; group >= 0; --group) token += hex.substr(4 * group, 4);
  return token;
}

TEST(Token, KnownAnswers) {
  // md5("-1") = 6bb61e3b 7bce0931 da574d19 d1d82c88; md5("0") = cfcd2084 95d565ef 66e7dff9 f98764da
  EXPECT_EQ(MakeToken(-1), "2c88d1d84d19da5709317bce1e3b6bb6");
  EXPECT_EQ(MakeToken(0), "64daf987dff966e765ef95d52084cfcd");
}

TEST(Token, EqualsTheClosedFormForManyIntegers) {
  for (int v = -1000; v <= 1000; ++v) ASSERT_EQ(MakeToken(v), ClosedForm(v)) << v;
  for (int v : {INT_MIN, INT_MIN + 1, -65536, 65536, 99999999, INT_MAX}) {
    EXPECT_EQ(MakeToken(v), ClosedForm(v)) << v;
  }
}

TEST(Token, DialValuesGiveElevenDistinctValidTokens) {
  std::set<std::string> seen;
  for (int v = -1; v <= 9; ++v) {
    const std::string token = MakeToken(v);
    EXPECT_TRUE(md5::IsDigestHex(token)) << token;
    EXPECT_EQ(MakeToken(v), token) << "not repeatable for " << v;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 11u);
  EXPECT_EQ(MakeToken(-1), ClosedForm(-1));  // the off value is the token of the text "-1"
}

TEST(LockState, CombinationIsComparedThroughTheDialAssignment) {
  padlock::LockState state{};
  const int slots[4] = {1, 3, 0, 2};  // dial a <- slot 2, b <- slot 4, c <- slot 1, d <- slot 3
  for (int k = 0; k < 4; ++k) state.ReferenceTokens[k] = MakeToken(k + 1);  // digits 1 2 3 4

  auto set_dials = [&](int a, int b, int c, int d) {
    const int values[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) state.DialTokens[i] = MakeToken(values[i]);
  };
  EXPECT_FALSE(padlock::CombinationMatches(state, slots)) << "untouched dials are empty";
  set_dials(2, 4, 1, 3);
  EXPECT_TRUE(padlock::CombinationMatches(state, slots));
  set_dials(1, 2, 3, 4);
  EXPECT_FALSE(padlock::CombinationMatches(state, slots)) << "storage order is not the answer";
  set_dials(2, 4, 1, -1);
  EXPECT_FALSE(padlock::CombinationMatches(state, slots)) << "fourth dial off";
  set_dials(2, 4, 1, 3);
  state.DialTokens[3].clear();
  EXPECT_FALSE(padlock::CombinationMatches(state, slots)) << "fourth dial never set";
}

TEST(Settings, BuildSettingsAreAValidCombination) {
  bool used[4] = {};
  bool plain = true;
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(padlock_settings::kSecretDigits[i], 0);
    EXPECT_LE(padlock_settings::kSecretDigits[i], 9);
    const int slot = padlock_settings::kDialSlot[i];
    ASSERT_GE(slot, 0);
    ASSERT_LE(slot, 3);
    EXPECT_FALSE(used[slot]) << "slot used twice";
    used[slot] = true;
    plain = plain && slot == i;
  }
  EXPECT_FALSE(plain);
}

}  // namespace

// Named resources are found even where the linker, merging the resource sections of several
// objects (here the program's resources and this test's own), left their names in an order that
// the loader's binary search does not expect.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Internal.h"

namespace {

BOOL CALLBACK AddName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  if (!IS_INTRESOURCE(name)) reinterpret_cast<std::vector<std::wstring>*>(names)->push_back(name);
  return TRUE;
}

TEST(ResourceLookup, EveryNamedRcDataIsFoundWhateverTheLinkersOrder) {
  std::vector<std::wstring> names;
  EnumResourceNamesW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(10), AddName,
                     reinterpret_cast<LONG_PTR>(&names));
  ASSERT_GE(names.size(), 2u);
  for (const auto& name : names) {
    SCOPED_TRACE(forms::detail::Narrow(name));
    const auto [data, size] = forms::detail::FindRcData(name.c_str());
    EXPECT_NE(data, nullptr);
    EXPECT_GT(size, 0u);
  }
  const auto [data, size] = forms::detail::FindRcData(L"forms_lookup");  // any case
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), "lookup");
  EXPECT_EQ(forms::detail::FindRcData(L"NO_SUCH_NAME").first, nullptr);
}

}  // namespace

/*
 * Checks that velmora.dll exports fixed-result stubs at the listed ordinals and nothing at a
 * sample of other ordinals. The DLL is looked up among modules already loaded, not loaded here.
 * Every stub is called through one four-argument pointer type with a distinctive first argument.
 * That separates stubs that echo their first argument from stubs that return constants.
 */
#include <gtest/gtest.h>

#include "wintest.h"

namespace {

using AnyExport = INT_PTR(WINAPI*)(INT_PTR, INT_PTR, INT_PTR, INT_PTR);

HMODULE Velmora() {
  return GetModuleHandleW(L"velmora.dll");
}

FARPROC ByOrdinal(int ordinal) {
  return GetProcAddress(Velmora(), MAKEINTRESOURCEA(ordinal));
}

}  // namespace

TEST(Exports, StubResultsByOrdinal) {
  constexpr INT_PTR kFirst = 0x5A5A1234;
  constexpr INT_PTR kFail = static_cast<LONG>(E_FAIL);
  struct Case {
    int ordinal;
    INT_PTR result;
  };
  const Case cases[] = {
      {9, 1},       {10, 1},        {21, 1},      {88, 1},                       // returns 1
      {39, kFirst}, {2006, kFirst}, {97, kFirst}, {183, kFirst}, {184, kFirst},  // first argument
      {108, kFail}, {128, kFail},   {231, kFail}, {232, kFail},  {312, kFail},  {2008, kFail},
      {155, 87},    {156, 87},      {157, 87},  // invalid parameter
      {2, 0},       {65, 0},        {115, 0},     {48, 0},       {70, 0},       {96, 0},  // zero
  };
  ASSERT_NE(Velmora(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ordinal " << c.ordinal);
    auto fn = reinterpret_cast<AnyExport>(reinterpret_cast<void*>(ByOrdinal(c.ordinal)));
    ASSERT_NE(fn, nullptr);
    const INT_PTR got = fn(kFirst, 2, 3, 4);
    // E_FAIL is negative, so only the 32-bit LONG part is compared; whatever the upper half of a
    // 64-bit INT_PTR holds does not count.
    if (c.result == kFail)
      EXPECT_EQ(static_cast<LONG>(got), E_FAIL);
    else
      EXPECT_EQ(got, c.result);
  }
}

TEST(Exports, UnlistedOrdinalsGiveNoFunction) {
  for (int ordinal : {1, 60, 77, 99, 1000, 2007, 2009}) {
    SCOPED_TRACE(testing::Message() << "ordinal " << ordinal);
    EXPECT_EQ(ByOrdinal(ordinal), nullptr);
  }
}

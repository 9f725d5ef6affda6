// Exports without work to do: each returns its fixed value and ignores its
// arguments. The export table maps many names onto each of these.
#include "internal.h"

extern "C" {

INT_PTR WINAPI VelmoraReturnZero() {
  return 0;
}
INT_PTR WINAPI VelmoraReturnOne() {
  return 1;
}
INT_PTR WINAPI VelmoraReturnFirst(INT_PTR first) {
  return first;
}
LONG WINAPI VelmoraReturnFail() {
  return E_FAIL;
}
INT_PTR WINAPI VelmoraReturnInvalidParameter() {
  return ERROR_INVALID_PARAMETER;
}
}

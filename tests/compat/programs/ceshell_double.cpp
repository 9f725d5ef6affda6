// Stand-in for the old shell library. The unnamed ordinals answer 100 + the
// ordinal, the named functions 1000 + the ordinal that older programs used.
#include <windows.h>

extern "C" {
int WINAPI CeshellOrdinal12() {
  return 112;
}
int WINAPI CeshellOrdinal30() {
  return 130;
}
int WINAPI CeshellOrdinal31() {
  return 131;
}
int WINAPI CeshellOrdinal66() {
  return 166;
}
int WINAPI PathFindExtension() {
  return 1030;
}
int WINAPI ILFree() {
  return 1066;
}
int WINAPI SHGetMalloc() {
  return 1012;
}
}

/*
 * Registers window classes and repoints old ceshell imports when the library loads; unregisters
 * the classes on unload.
 */
#include "internal.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      velmora::RegisterClasses();
      velmora::FixCeshellImports();
      break;
    case DLL_PROCESS_DETACH:
      velmora::UnregisterClasses();
      break;
    default:
      break;
  }
  return TRUE;
}

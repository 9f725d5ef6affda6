// Shared between the units of velmora.dll; not part of its interface.
#pragma once

#include "velmora.h"

namespace velmora {

inline constexpr wchar_t kMenuWorkerClass[] = L"menu_worker";

// Sizes of the records the toolbar and the menu bar take, on this target.
// A 32-bit build sees the handheld's 36 and 32 bytes.
static_assert(sizeof(SHMENUBARINFO) == (sizeof(void*) == 8 ? 56 : 36));
static_assert(sizeof(TBBUTTONINFOW) == (sizeof(void*) == 8 ? 48 : 32));

bool RegisterClasses();
void UnregisterClasses();
void FixCeshellImports();

LRESULT CALLBACK MenuWorkerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Work area of the primary screen.
RECT WorkArea();

}  // namespace velmora

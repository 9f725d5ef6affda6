// velmora: the handheld shell API for Win32 targets that lack it.
// Records and exports as programs written against that API see them.
#pragma once

#include <windows.h>
// (after windows.h)
#include <commctrl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Menu bar description for SHCreateMenuBar.
typedef struct SHMENUBARINFO {
  DWORD cbSize;
  HWND hwndParent;  // becomes the owner of the menu bar window
  DWORD dwFlags;    // SHCMBF_*
  UINT nToolBarId;  // menu bar resource (raw data) and menu of the same id
  HINSTANCE hInstRes;
  int nBmpId;
  int cBmpImages;
  HWND hwndMB;  // receives the toolbar of the menu bar
  COLORREF clrBk;
} SHMENUBARINFO, *PSHMENUBARINFO;

#define SHCMBF_EMPTYBAR 0x0001
#define SHCMBF_HIDDEN 0x0002

// Messages the menu bar's toolbar answers besides the usual toolbar ones.
#define SHCMBM_GETSUBMENU (WM_USER + 401)  // wParam: command id
#define SHCMBM_GETMENU (WM_USER + 402)

// Gesture request for SHRecognizeGesture.
typedef struct SHRGINFO {
  DWORD cbSize;
  HWND hwndClient;
  POINT ptDown;   // client coordinates of the stylus-down
  DWORD dwFlags;  // SHRG_*
} SHRGINFO, *PSHRGINFO;

#define SHRG_RETURNCMD 0x0001
#define SHRG_NOTIFYPARENT 0x0002
#define GN_CONTEXTMENU 1000

// Notification sent for a recognised gesture.
typedef struct NMRGINFO {
  NMHDR hdr;
  POINT ptAction;  // screen coordinates
  DWORD dwItemSpec;
} NMRGINFO, *PNMRGINFO;

// Dialog request for SHInitDialog.
typedef struct SHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;  // SHIDIF_*
} SHINITDLGINFO, *PSHINITDLGINFO;

#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIPDOWN 0x0008
#define SHIDIF_SIZEDLG 0x0002
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004

// Extended window style bits: the caption OK button, and the mark that
// SHInitDialog has handled the window.
#define WS_EX_CAPTIONOKBTN 0x80000000u
#define VELMORA_WS_EX_DIALOGDONE 0x40000000u

#define SHDB_SHOW 0x0001
#define SHDB_HIDE 0x0002

// Height of the menu bar at the bottom of the work area.
#define VELMORA_MENUBAR_HEIGHT 26

BOOL WINAPI SHCreateMenuBar(SHMENUBARINFO* pmbi);
HWND WINAPI SHFindMenuBar(HWND hwnd);
DWORD WINAPI SHRecognizeGesture(SHRGINFO* shrg);
BOOL WINAPI SHInitDialog(SHINITDLGINFO* pshidi);
BOOL WINAPI SHDoneButton(HWND hwnd, DWORD dwState);

#ifdef __cplusplus
}
#endif

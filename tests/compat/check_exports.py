#!/usr/bin/python3
"""Checks velmora.dll's export table with the cross toolchain's objdump:
every named export at its ordinal, the unnamed ordinals with code, and all
other ordinals from 2 to 2008 present with address 0."""
import re
import subprocess
import sys

NAMED = {
    "SHGetAppKeyAssoc": 2, "SHSetAppKeyWndAssoc": 3, "SHSipInfo": 4, "SHFileNotifyAdd": 5,
    "SHFileNotifyRemove": 6, "SHFileNotifyFree": 7, "SHImListPopup": 8, "SHInitExtraControls": 9,
    "SHCloseApps": 10, "GetRegisteredAppInfo": 11, "SetRegisteredAppInfo": 12,
    "FreeRegisteredAppInfo": 13, "Shell_HeapCreate": 14, "Shell_Alloc": 15, "Shell_Free": 16,
    "Shell_AllocString": 17, "Shell_CatStrAlloc": 18, "Shell_LoadStringAlloc": 19,
    "Shell_RegAllocString": 20, "SHSipPreference": 21, "SHAppNotifyDone": 22,
    "PathFindExtension": 23, "PathAddBackslash": 24, "PathRemoveBackslash": 25, "PathCombine": 26,
    "PathFindFileName": 27, "PathIsRelative": 28, "ComboEditAutoComplete": 29,
    "SHHandleSipChange": 30, "SHHandleActivate": 31, "SHMessageBox": 32, "SHForceBaseState": 33,
    "SHCreateMenuBar": 34, "SHCreateWorkerWindow": 35, "SHCommandBar_GetCommandBarByID": 36,
    "SHCommandBar_EnableCommand": 37, "SHCommandBar_GetClientRect": 38, "SHInputDialog": 39,
    "SHRecognizeGesture": 40, "SHCreateContextMenu": 41, "PathRemoveBlanks": 42,
    "SHCreateMainWindow": 43, "EditSubProc": 44, "ComboSubProc": 45, "ComboBoxEditSubProc": 46,
    "SubClassThisWindow": 47, "SHEnableEditMenu": 49, "SHRunCpl": 50, "StrStrI": 51,
    "CancelSIPUp": 52, "SHCreateSystemFont": 53, "SHInitDialog": 56, "SHTrackPopupMenu": 57,
    "MinPowerOff": 63, "SHFullScreen": 65, "SHMenuBar_GetMenu": 66, "SHShowContextMenu": 67,
    "SHGetSysColor": 68, "SHDoneButton": 69, "SHHandleWMSettingChange": 83,
    "SHHandleWMActivate": 84, "SHSetNavBarText": 88, "SHNoCompImeTrailer": 89,
    "SHGetAutoRunPath": 90, "SHEnumPropSheetHandlers": 98, "SHLoadContextMenuExtensions": 100,
    "SHInvokeContextMenuCommand": 101, "SHFreeContextMenuExtensions": 102, "SHCreateNewItem": 108,
    "SHChangeNotifyRegister": 113, "SHChangeNotifyDeregister": 114, "SHChangeNotifyFree": 115,
    "SHGetEmergencyCallList": 128, "SHNotificationAdd": 155, "SHNotificationUpdate": 156,
    "SHNotificationRemove": 157, "SHFindMenuBar": 188, "SHSetInputContext": 231,
    "SHGetInputContext": 232, "SHGetUIMetrics": 312, "SHIdleTimerReset": 2006,
    "SHOnPluginDataChange": 2008,
}
UNNAMED = [48, 54, 55, 58, 59, 62, 64, *range(70, 77), *range(79, 83), 85, 86, 87,
           *range(91, 97), 97, 183, 184]
FIRST, LAST = 2, 2008


def main():
    objdump, dll = sys.argv[1], sys.argv[2]
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    errors = []

    base = int(re.search(r"Export Address Table -- Ordinal Base (\d+)", text).group(1))
    count = int(re.search(r"^\s*Export Address Table\s+([0-9a-fA-F]+)\s*$", text, re.M).group(1), 16)
    if base != FIRST or base + count - 1 != LAST:
        errors.append(f"export table covers {base}..{base + count - 1}, wanted {FIRST}..{LAST}")

    with_code = {int(o) for o, rva in re.findall(r"\+base\[\s*(\d+)\]\s+([0-9a-fA-F]+) Export RVA", text)
                 if int(rva, 16) != 0}
    names = {}
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1] if "[Ordinal/Name Pointer] Table" in text else ""
    for index, name in re.findall(r"^\s*\[\s*(\d+)\]\s+(\S+)\s*$", table, re.M):
        names[name] = int(index) + base

    for name, ordinal in NAMED.items():
        if names.get(name) != ordinal:
            errors.append(f"{name}: at ordinal {names.get(name)}, wanted {ordinal}")
    for name in sorted(set(names) - set(NAMED)):
        errors.append(f"unexpected named export {name}")
    listed = set(NAMED.values()) | set(UNNAMED)
    for ordinal in sorted(listed - with_code):
        errors.append(f"ordinal {ordinal} has no code")
    for ordinal in sorted(with_code - listed):
        errors.append(f"unlisted ordinal {ordinal} has code")

    for e in errors:
        print("check_exports:", e)
    print(f"check_exports: {len(names)} names, {len(with_code)} ordinals with code, "
          f"{count - len(with_code)} empty ordinals between {base} and {base + count - 1}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

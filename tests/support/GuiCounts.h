// Counts of the process's GDI and USER objects, for leak checks. Where the system does not count
// them (Wine answers 0), the GDI objects are found by asking every handle number for its type,
// and the USER objects are the windows of this thread with all their descendants.
#pragma once

#include <windows.h>

namespace gui_counts {

inline int GdiObjects() {
  const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (counted != 0) return static_cast<int>(counted);
  int n = 0;
  for (ULONG_PTR h = 1; h < 0x10000; ++h) {
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(h)) != 0) ++n;
  }
  return n;
}

// The GDI objects of the kinds a program makes itself (bitmaps, memory DCs, fonts, brushes, pens,
// ...): everything but window DCs and regions, which Wine creates for its own cache of window DCs
// as more windows get painted, up to a bound of its own. Our library takes window DCs only from
// BeginPaint and makes no regions.
inline int ProgramGdiObjects() {
  const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (counted != 0) return static_cast<int>(counted);
  int n = 0;
  for (ULONG_PTR h = 1; h < 0x10000; ++h) {
    const DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(h));
    if (type != 0 && type != OBJ_DC && type != OBJ_REGION) ++n;
  }
  return n;
}

inline BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

inline BOOL CALLBACK CountWindowAndChildren(HWND h, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  EnumChildWindows(h, CountWindow, count);
  return TRUE;
}

inline int UserObjects() {
  const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  if (counted != 0) return static_cast<int>(counted);
  int n = 0;
  EnumThreadWindows(GetCurrentThreadId(), CountWindowAndChildren, reinterpret_cast<LPARAM>(&n));
  return n;
}

}  // namespace gui_counts

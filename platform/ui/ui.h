#pragma once
// User-interface stand-in: message boxes, window classes and windows with a
// per-thread message queue, the message pump, monitors and the cursor
// counter. Headless: nothing is drawn.
#include "platform/common/types.h"

// ---- Message boxes ----------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- Messages ---------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_INPUT = 0x00FF;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_XBUTTONDOWN = 0x020B;
constexpr UINT WM_XBUTTONUP = 0x020C;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;

constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_RESTORE = 0xF120;

// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SIZING edges.
constexpr WPARAM WMSZ_LEFT = 1;
constexpr WPARAM WMSZ_RIGHT = 2;
constexpr WPARAM WMSZ_TOP = 3;
constexpr WPARAM WMSZ_TOPLEFT = 4;
constexpr WPARAM WMSZ_TOPRIGHT = 5;
constexpr WPARAM WMSZ_BOTTOM = 6;
constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

// Key-state bits of mouse messages' wParam; the extra buttons' numbers in
// its high word.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr WPARAM MK_XBUTTON1 = 0x0020;
constexpr WPARAM MK_XBUTTON2 = 0x0040;
constexpr WORD XBUTTON1 = 0x0001;
constexpr WORD XBUTTON2 = 0x0002;
constexpr int WHEEL_DELTA = 120;

// Virtual keys the engine names.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_CAPITAL = 0x14;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_SEPARATOR = 0x6C;
constexpr UINT VK_F4 = 0x73;
constexpr UINT VK_F10 = 0x79;
constexpr UINT VK_NUMLOCK = 0x90;
constexpr UINT VK_SCROLL = 0x91;
constexpr UINT VK_LSHIFT = 0xA0;
constexpr UINT VK_LCONTROL = 0xA2;
constexpr UINT VK_LMENU = 0xA4;
constexpr UINT VK_LWIN = 0x5B;
constexpr UINT VK_RWIN = 0x5C;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

constexpr UINT PM_NOREMOVE = 0x0;
constexpr UINT PM_REMOVE = 0x1;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

constexpr int GWLP_USERDATA = -21;
constexpr int GWL_STYLE = -16;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

ATOM RegisterClassA(const WNDCLASSA* cls);
BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance);
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
HWND GetFocus();
HWND SetFocus(HWND hwnd);
HMENU GetMenu(HWND hwnd);
BOOL DestroyMenu(HMENU menu);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
inline LPCSTR const IDC_ARROW = reinterpret_cast<LPCSTR>(uintptr_t{32512});

int ShowCursor(BOOL show);

// ---- Geometry ---------------------------------------------------------------------
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;

constexpr UINT WPF_RESTORETOMAXIMIZED = 0x0002;

struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

// The frame of a captioned, sizable window is 8 pixels on the left, right
// and bottom and 31 on top (our own fixed margins); a menu adds 20 on top.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu);
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
BOOL IsZoomed(HWND hwnd);
BOOL IsIconic(HWND hwnd);

// ---- Mouse capture and keys --------------------------------------------------------
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

using SHORT = int16_t;
// Bit 15 (and the low byte's bit 7: 0xFF80) while the key is down, bit 0
// while a toggle key is on; as of the messages the thread has taken.
SHORT GetKeyState(int virtual_key);

constexpr UINT MAPVK_VK_TO_VSC = 0;
constexpr UINT MAPVK_VK_TO_CHAR = 2;
// A US layout: the unshifted character of a key (letters in upper case,
// Enter 13), or its scan code.
UINT MapVirtualKeyA(UINT code, UINT map_type);

// ---- Keyboard hook, keyboard state and the foreground ---------------------------------
// Keys pass the low-level hooks (newest first) before they reach a queue; a
// hook that answers non-zero swallows the key, which then changes neither
// the key state nor any queue.
constexpr int WH_KEYBOARD_LL = 13;
constexpr int HC_ACTION = 0;
constexpr DWORD LLKHF_EXTENDED = 0x01;
constexpr DWORD LLKHF_ALTDOWN = 0x20;
constexpr DWORD LLKHF_UP = 0x80;
constexpr DWORD ERROR_GLOBAL_ONLY_HOOK = 1429;
struct KBDLLHOOKSTRUCT {
  DWORD vkCode;
  DWORD scanCode;
  DWORD flags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};
struct HHOOK__;
using HHOOK = HHOOK__*;
using HOOKPROC = LRESULT (*)(int code, WPARAM wparam, LPARAM lparam);
// Low-level hooks are global: the thread id must be 0 (else null with
// ERROR_GLOBAL_ONLY_HOOK). The hook runs on the installing thread.
HHOOK SetWindowsHookExA(int id, HOOKPROC proc, HINSTANCE instance, DWORD thread_id);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam);

// The thread's key states as of the messages it has taken: bit 7 down,
// bit 0 toggled (Caps Lock, Num Lock, Scroll Lock).
BOOL GetKeyboardState(BYTE state[256]);

// The foreground window (null while another application is active), the
// thread that made a window, and what a thread's input state holds.
HWND GetForegroundWindow();
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id);
struct GUITHREADINFO {
  DWORD cbSize;
  DWORD flags;
  HWND hwndActive;
  HWND hwndFocus;
  HWND hwndCapture;
  HWND hwndMenuOwner;
  HWND hwndMoveSize;
  HWND hwndCaret;
  RECT rcCaret;
};
// Thread 0: the foreground thread. cbSize must be set.
BOOL GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO* info);

// Parent of a message-only window: it is never shown, never has the focus
// and gets no input but what is sent or posted to it.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

// ---- Raw input ----------------------------------------------------------------------
using USHORT = uint16_t;
struct HRAWINPUT__;
using HRAWINPUT = HRAWINPUT__*;
constexpr DWORD RIM_TYPEMOUSE = 0;
constexpr DWORD RIM_TYPEKEYBOARD = 1;
constexpr DWORD RIM_TYPEHID = 2;
constexpr WPARAM RIM_INPUT = 0;      // WM_INPUT's wParam: while in the foreground
constexpr WPARAM RIM_INPUTSINK = 1;  // while in the background (input sink)
struct RAWINPUTDEVICELIST {
  HANDLE hDevice;
  DWORD dwType;
};
struct RID_DEVICE_INFO_HID {
  DWORD dwVendorId;
  DWORD dwProductId;
  DWORD dwVersionNumber;
  USHORT usUsagePage;
  USHORT usUsage;
};
struct RID_DEVICE_INFO {
  DWORD cbSize;
  DWORD dwType;
  union {
    RID_DEVICE_INFO_HID hid;
    DWORD other[6];  // the mouse and keyboard forms
  };
};
static_assert(sizeof(RID_DEVICE_INFO) == 32);
constexpr UINT RIDI_DEVICENAME = 0x20000007;
constexpr UINT RIDI_DEVICEINFO = 0x2000000B;
// All devices' handles and types; with a null list, the count. Returns the
// count written, or (UINT)-1 with ERROR_INSUFFICIENT_BUFFER and the count
// needed when the list is too short.
UINT GetRawInputDeviceList(RAWINPUTDEVICELIST* list, UINT* count, UINT entry_size);
// RIDI_DEVICEINFO: the device's type and HID identity (cbSize must be set);
// with a null buffer, the size needed.
UINT GetRawInputDeviceInfoA(HANDLE device, UINT command, void* data, UINT* size);

struct RAWINPUTDEVICE {
  USHORT usUsagePage;
  USHORT usUsage;
  DWORD dwFlags;
  HWND hwndTarget;
};
constexpr DWORD RIDEV_REMOVE = 0x00000001;
constexpr DWORD RIDEV_INPUTSINK = 0x00000100;
// One registration per usage page and usage; a new one replaces the old.
// An input sink needs a target window; removal takes none.
BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT entry_size);

struct RAWINPUTHEADER {
  DWORD dwType;
  DWORD dwSize;  // the whole input's size, header included
  HANDLE hDevice;
  WPARAM wParam;
};
static_assert(sizeof(RAWINPUTHEADER) == 24);
struct RAWHID {
  DWORD dwSizeHid;  // bytes of each report
  DWORD dwCount;    // reports that follow
  BYTE bRawData[1];
};
struct RAWINPUT {
  RAWINPUTHEADER header;
  union {
    RAWHID hid;
    DWORD other[6];
  } data;
};
constexpr UINT RID_INPUT = 0x10000003;
constexpr UINT RID_HEADER = 0x10000005;
// The input of a WM_INPUT message. With a null buffer the size needed goes
// to *size and the result is 0; otherwise the bytes copied, or (UINT)-1
// when the buffer is too small (ERROR_INSUFFICIENT_BUFFER, *size set to the
// size needed), the header size is not sizeof(RAWINPUTHEADER) or the handle
// is not a live input. An input lives until its message has been taken and
// the next drain begins.
UINT GetRawInputData(HRAWINPUT input, UINT command, void* data, UINT* size, UINT header_size);

// ---- Monitors -------------------------------------------------------------------
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
static_assert(sizeof(MONITORINFO) == 40);

using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, RECT*, LPARAM);

HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC fn, LPARAM data);
constexpr UINT SPI_GETWORKAREA = 0x0030;
BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID out, UINT flags);

// Signatures of the entry points looked up by name.
using PFN_MonitorFromWindow = HMONITOR (*)(HWND, DWORD);
using PFN_GetMonitorInfo = BOOL (*)(HMONITOR, MONITORINFO*);
using PFN_EnumDisplayMonitors = BOOL (*)(HDC, const RECT*, MONITORENUMPROC, LPARAM);

// ---- Stand-in extensions ----------------------------------------------------
namespace plat {

// Called once by the program's main: SIGINT and SIGTERM then close the
// window at the next pump drain, as a user closing it would. The message-box
// answers (ZORVANE_MSGBOX) and the input script (ZORVANE_INPUT) are read
// here, so a word that is no answer or a bad script line stops the program
// (exit code -1) before it starts. On the virtual clock the start is also
// the first frame boundary: the clock steps from here on (platform/common/
// clock.h).
void ui_start();

// The frame index: the count of main-thread pump drains begun so far (a
// drain ends when PeekMessageA finds nothing or takes WM_QUIT). Other
// stand-ins stamp their records with it.
uint32_t ui_frame_index();

// What is still alive: low-level hooks, and windows (message-only ones
// included). The stand-ins' exit summaries report them.
int ui_hooks_alive();
int ui_windows_alive();

}  // namespace plat

// The Windows entry point does nothing of its own: all set-up and tear-down happen in
// Dll_Start_Rtn and Dll_End_Rtn.
#ifdef _WIN32
#include "win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

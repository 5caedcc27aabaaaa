// The floor of the benchmark: a DLL whose one export does nothing, with the
// signature of DoOperation, so that calling it through a pointer costs what any
// call into a DLL costs and nothing more.
#include <windows.h>

extern "C" __declspec(dllexport) short __cdecl DoNothing(unsigned long, void*) { return 0; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The two classic mistakes of a DoOperation written without the interface header,
// one a build: a stdcall function (WRONG_STDCALL) and a C++ name. Each loads, and the
// host must name what it found instead of DoOperation.
#ifdef WRONG_STDCALL
extern "C" __declspec(dllexport) short __stdcall DoOperation(unsigned long, void*) { return 0; }
#else
__declspec(dllexport) short DoOperation(unsigned long, void*) { return 0; }
#endif

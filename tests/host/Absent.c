/* A library the plug-in NeedsAbsent.plug imports; the tests leave it out. */
__declspec(dllexport) int AbsentFunction(void) { return 0; }

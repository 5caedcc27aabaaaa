/* A library that loads but exports no DoOperation: the host must refuse it. */
__declspec(dllexport) int NotDoOperation(void) { return 0; }

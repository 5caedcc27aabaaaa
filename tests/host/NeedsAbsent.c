/* A plug-in that imports AbsentFunction from Absent.dll: without that library beside
   it (or with another of the name that lacks the function) it cannot load. */
__declspec(dllimport) int AbsentFunction(void);
__declspec(dllexport) short DoOperation(unsigned long operation, void* params) {
  (void)operation;
  (void)params;
  return (short)AbsentFunction();
}

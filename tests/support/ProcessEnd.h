// How a test program ends once GoogleTest has reported.
//
// The process ends by TerminateProcess, not through the runtime's exit, whose static
// destructors race GoogleTest's thread-local watcher threads (one per thread that
// used its thread-local values, the main thread's among them). Terminating kills
// every other thread where it stands, and under Wine a thread killed while it is
// still starting (its Linux side not yet set up, before it runs any Windows code)
// faults, and the fault ends the whole Linux process by signal 11 after every case
// has passed. GoogleTest starts the main thread's watcher during the first case, so
// a short program ends a moment after that thread was made; on two busy processors
// it had often not yet run. So the end first waits until every thread of the
// process has started (its DLL_THREAD_ATTACH has come) or has gone.
#pragma once

// Flushes the standard streams and ends the process with inCode, once no thread of
// it is still starting (5 s at most; past that it says so on standard error and
// ends all the same).
[[noreturn]] void EndTestProcess(int inCode);

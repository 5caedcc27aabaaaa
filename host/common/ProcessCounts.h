// What a process holds, counted from outside the code under test: the load-cycle
// checks compare these before and after loading a plug-in many times.
#pragma once

// Top-level and message-only windows of this process, hidden ones included.
int CountProcessWindows();
// Threads of this process; -1 when the system gives no snapshot.
int CountProcessThreads();
// Open handles of this process; 0 where the system does not count them (Wine).
unsigned long CountProcessHandles();
// Open handles of this process from the system's handle list, which Wine keeps too;
// -1 when the list cannot be read.
long CountOpenHandles();
// Handles the system makes on first use, at no fixed cycle (the handle of a lock the
// first time two threads meet at it): a load-cycle leak grows beyond these.
const long kFirstUseHandles = 4;

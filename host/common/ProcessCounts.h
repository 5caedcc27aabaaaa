// What a process holds, counted from outside the code under test: the load-cycle
// checks compare these before and after loading a plug-in many times.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Top-level and message-only windows of this process, hidden ones included.
std::vector<HWND> ProcessWindows();
int CountProcessWindows();
// A window as a reader knows it: its class and title ("STATIC" "left behind"), read
// without a message to its thread.
std::string DescribeWindow(HWND window);
// Threads of this process; -1 when the system gives no snapshot.
int CountProcessThreads();
// Open handles of this process; 0 where the system does not count them (Wine).
unsigned long CountProcessHandles();
// Open handles of this process, each handle value asked after in turn (Wine counts
// these too; the system-wide handle list is not read: under load, listing it now
// and then brings Wine's server down, and every program of the session with it).
long CountOpenHandles();
// Handles the system makes on first use, at no fixed cycle (the handle of a lock the
// first time two threads meet at it): a load-cycle leak grows beyond these.
const long kFirstUseHandles = 4;

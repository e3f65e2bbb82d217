#pragma once
// The end of the application once its event loop has returned: the loads stop and every worker
// thread is joined within the quit wait, before the windows, modules and views they call go;
// then the singletons go and the settings are synced, all before the application object is
// destroyed. Whatever is stuck, the process ends within the quit wait.

#include <chrono>

// From the start of the quit to the end of the process.
inline constexpr std::chrono::milliseconds XVQuitWait{5000};
// The part of it kept for what follows the wait for workers (the settings, the windows).
inline constexpr std::chrono::milliseconds XVQuitSettle{500};

// The last resort of the quit: a thread outside the worker registry ends the process with
// `status` at `deadline` if it is still running then, whatever any other thread, the GUI
// thread included, is stuck in. What was being written is left to the next start.
void XVEndProcessAtDeadline(int status, std::chrono::steady_clock::time_point deadline);

// Stops the loads (the running modules are asked to stop) and waits until `deadline` for every
// worker thread. Returns once they have all ended. When one still runs at the deadline (a DjVu
// conversion or a page render cannot be stopped), the settings are synced and the process ends
// at once with `status`, without running destructors beneath it; what that worker was writing
// is swept from the cache at the next start.
void XVEndWorkers(int status, std::chrono::steady_clock::time_point deadline);

// XVEndWorkers(), then the singletons are released and the settings synced. Answers `status`.
int XVEndApplication(int status, std::chrono::steady_clock::time_point deadline);

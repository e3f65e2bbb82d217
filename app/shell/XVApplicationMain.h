#pragma once
// The program: one running instance per user and display, its window, its event loop and its end.

#include <functional>

class AppDelegate;

// Runs the application with the process arguments (paths to open) and answers its exit status.
// `started`, when given, is called once the window is up and the launch's files are on their way.
int XVApplicationMain(int argc, char** argv, const std::function<void(AppDelegate&)>& started = nullptr);

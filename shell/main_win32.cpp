#include "shell/app_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // Never destroyed: the worker and the lookup threads use it until the process ends.
  porvane::App& app = *new porvane::App;
  if (!porvane::StartApp(app, instance, showCommand, porvane::AppStartOptions())) return app.exitCode;
  return porvane::RunMessageLoop(app);
}

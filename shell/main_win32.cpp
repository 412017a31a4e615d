#include "shell/app_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  // Never destroyed: the worker and the lookup threads use it until the process ends.
  porvane::App& app = *new porvane::App;
  porvane::AppStartOptions options;
  options.findHostMode = true;
  if (!porvane::StartApp(app, instance, showCommand, options)) return app.exitCode;
  return porvane::RunMessageLoop(app);
}

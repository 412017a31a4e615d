// A scene of the test program for the README's second picture: the process properties
// dialog over the real list. scripts/screenshot-properties.sh runs it; the tests never do.
#pragma once

namespace porvane {
namespace wintest {

constexpr char PropertiesSceneFlag[] = "--screenshot-properties";

// Run by main instead of the tests: sets the scene up, says READY on standard output once
// the dialog is on the screen, and holds it until a line or the end of standard input
// comes. The process exit code (0 when the scene came up and went as it should).
int RunPropertiesScene(int argc, char** argv);

}  // namespace wintest
}  // namespace porvane

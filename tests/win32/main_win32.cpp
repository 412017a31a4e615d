#include <winsock.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/win32/properties_scene.h"
#include "tests/win32/socket_holder.h"

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(0x0101, &data);
  // Started by a test as a helper process: hold sockets instead of running the tests.
  const char* flag = porvane::wintest::HoldSocketsFlag;
  if (argc > 1 && std::strncmp(argv[1], flag, std::strlen(flag)) == 0)
    return porvane::wintest::RunSocketHolder(std::atoi(argv[1] + std::strlen(flag)));
  if (argc > 1 && std::strcmp(argv[1], porvane::wintest::PropertiesSceneFlag) == 0)
    return porvane::wintest::RunPropertiesScene(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

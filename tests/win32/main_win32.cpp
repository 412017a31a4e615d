#include <winsock.h>
#include <windows.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  WSADATA data;
  WSAStartup(0x0101, &data);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

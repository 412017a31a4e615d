/*
 * Runs the name resolver and the name services against the system's real name functions and checks
 * what must hold on any machine: a returned name is terminated inside its buffer, loopback and
 * zero addresses have fixed texts, and a background lookup fills the cache and notifies once. The
 * resolver tests keep one order: InitNameResolver with a counting notifier, the lookups, then
 * StopNameResolver while the notifier is still in scope. The last test needs no resolver and
 * follows one notification into a window's message queue.
 */
#include <winsock.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/endpoint_row.h"
#include "names/name_resolver.h"
#include "names/name_services.h"
#include "names/post_notifier_win32.h"

namespace porvane {
namespace {

class QuietNotifier : public LookupNotifier {
 public:
  void LookupFinished() override { ++count; }
  // Read by the tests only once lookups are over: after StopNameResolver or after
  // WaitForLookupsIdle.
  volatile LONG count = 0;
};

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

TEST(NamesWine, ReverseLookupOfLoopbackGivesAName) {
  uint32_t addr = Loopback();
  char name[EndpointTextSize];
  // With no zero byte left in the buffer, a terminator that strlen finds inside it can only have
  // been written by the call.
  std::memset(name, 'x', sizeof name);
  ASSERT_TRUE(SystemNameServices().HostByAddr(reinterpret_cast<const uint8_t*>(&addr), 4,
                                              FamilyIpv4, name, sizeof name));
  EXPECT_GT(std::strlen(name), 0u);
  EXPECT_LT(std::strlen(name), sizeof name);
}

TEST(NamesWine, ServiceLookupAnswersOrNotWithoutHarm) {
  for (const char* protocol : {"TCP", "TCPV6", "UDP", "UDPV6", "tcp"}) {
    char name[8];
    std::memset(name, 'x', sizeof name);
    bool known = SystemNameServices().ServiceByPort(htons(80), protocol, name, sizeof name);
    // Whether port 80 has a name depends on the machine's services database, so a failed lookup is
    // accepted; a reported success must have left a terminated name within the 8 bytes.
    if (known) EXPECT_LT(std::strlen(name), sizeof name) << protocol;
  }
  char name[EndpointTextSize];
  EXPECT_FALSE(SystemNameServices().ServiceByPort(htons(1), "NOSUCHPROTO", name, sizeof name));
}

TEST(NamesWine, SpecialAddressesThroughTheSystemServices) {
  QuietNotifier notifier;
  NameResolver resolver;
  InitNameResolver(resolver, SystemNameServices(), notifier);
  char own[256] = {};
  ASSERT_EQ(gethostname(own, sizeof own), 0);

  char text[EndpointTextSize];
  EXPECT_TRUE(AddressText(resolver, KindTcp, TextForm::Resolved, EndpointSide::Remote, Loopback(), nullptr, text, sizeof text));
  EXPECT_STREQ(text, "localhost");
  EXPECT_TRUE(AddressText(resolver, KindTcp, TextForm::Resolved, EndpointSide::Local, Loopback(), nullptr, text, sizeof text));
  EXPECT_STREQ(text, own);
  // On the local side the zero address reads as this host's name, just like loopback.
  EXPECT_TRUE(AddressText(resolver, KindUdp, TextForm::Resolved, EndpointSide::Local, 0, nullptr, text, sizeof text));
  EXPECT_STREQ(text, own);
  // Address and port go in network order: 1025 is 0x0401, which htons turns into 0x0104 on a
  // little-endian machine, and the text must still read 1025.
  EndpointText(resolver, KindTcp, TextForm::Numeric, EndpointSide::Remote, Loopback(), nullptr, htons(1025), text,
               sizeof text);
  EXPECT_STREQ(text, "127.0.0.1:1025");
  StopNameResolver(resolver);
  EXPECT_EQ(notifier.count, 0);
}

TEST(NamesWine, BackgroundLookupCachesALowerCaseName) {
  QuietNotifier notifier;
  NameResolver resolver;
  InitNameResolver(resolver, SystemNameServices(), notifier);
  RequestLookup(resolver, KindTcp, Loopback(), nullptr);
  WaitForLookupsIdle(resolver);
  char name[EndpointTextSize];
  // The request gave the address in network order under TCP; the cache is asked in host order
  // (0x7F000001) under UDP, so both kinds must share the entry.
  ASSERT_TRUE(FindCachedName(resolver, KindUdp, INADDR_LOOPBACK, nullptr, name));
  EXPECT_GT(std::strlen(name), 0u);
  for (const char* c = name; *c != '\0'; ++c) EXPECT_FALSE(*c >= 'A' && *c <= 'Z') << name;
  EXPECT_EQ(notifier.count, 1);
  StopNameResolver(resolver);
}

TEST(NamesWine, FinishedLookupIsPostedAsAppMessage) {
  HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  PostMessageNotifier notifier(window, WM_APP);
  notifier.LookupFinished();
  MSG message;
  // PeekMessage does not wait, so the message must already be queued when LookupFinished returns.
  ASSERT_TRUE(PeekMessageA(&message, window, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_EQ(message.lParam, 0);
  DestroyWindow(window);
}

}  // namespace
}  // namespace porvane

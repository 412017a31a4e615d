// The real window's rows of one owner show one shared icon, made once however many rows
// come and go, and destroyed with the last of them.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "process/process_services.h"
#include "tests/forwarding_seams.h"
#include "tests/win32/app_test_support.h"

namespace porvane {
namespace wintest {
namespace {

// The system's process services, counting the icons made through them and not destroyed,
// and the shell icons asked for this process's own image.
class CountedIcons : public ForwardingProcessServices {
 public:
  CountedIcons() : ForwardingProcessServices(SystemProcessServices()) {}

  IconHandle FileIcon(const char* path, bool smallIcon) override {
    IconHandle icon = inner_.FileIcon(path, smallIcon);
    if (icon) ++live;
    if (lstrcmpiA(path, OwnImage().c_str()) == 0) ++ownAsked;
    return icon;
  }
  void DestroyIcon(IconHandle icon) override {
    if (icon) --live;
    inner_.DestroyIcon(icon);
  }
  IconHandle CopyIcon(IconHandle icon) override {
    IconHandle copy = inner_.CopyIcon(icon);
    if (copy) ++live;
    return copy;
  }

  static std::string OwnImage() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
  }

  std::atomic<int> live{0};
  std::atomic<int> ownAsked{0};
};

// A loopback UDP socket that has sent and received: only then does Wine's table name its owner.
class OwnedUdp {
 public:
  OwnedUdp() : socket_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
    sockaddr_in address = LoopbackAddress();
    bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    address = LoopbackAddress(static_cast<u_short>(LocalPortOf(socket_.Get())));
    char byte = 'x';
    sendto(socket_.Get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    recv(socket_.Get(), &byte, 1, 0);
    own_.emplace(false, LocalPortOf(socket_.Get()));
  }

 private:
  Socket socket_;
  std::optional<OwnPort> own_;
};

class SharedIconsWine : public AppTest {
 protected:
  // How many listed rows show each icon, and those of this process's rows.
  struct Shown {
    std::map<IconHandle, int> rowsOf;
    std::map<IconHandle, int> ownRowsOf;
  };
  Shown IconsShown() {
    Shown shown;
    std::vector<EndpointRow*> rows = ListedRows(app_->endpointList);
    RowStore::Locked locked(app_->engine.store);
    for (const EndpointRow* row : rows) {
      if (!row || !row->icon) continue;
      ++shown.rowsOf[row->icon];
      if (row->pid == GetCurrentProcessId()) ++shown.ownRowsOf[row->icon];
    }
    return shown;
  }
};

TEST_F(SharedIconsWine, RowsOfOneOwnerShareOneIconThatGoesWithTheWindow) {
  CountedIcons icons;
  ManualClock clock(100000);
  AppStartOptions options;
  options.clock = &clock;
  options.process = &icons;
  StorePausedDefaults();
  std::vector<std::unique_ptr<OwnedUdp>> sockets;
  for (int i = 0; i < 8; ++i) sockets.push_back(std::make_unique<OwnedUdp>());
  Start(options);

  Shown first = IconsShown();
  ASSERT_EQ(first.ownRowsOf.size(), 1u) << "this process's rows show one icon between them";
  const IconHandle own = first.ownRowsOf.begin()->first;
  EXPECT_GE(first.ownRowsOf[own], 8) << "a row for each socket";
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(static_cast<HICON>(own), &info)) << "not a live icon";
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  EXPECT_EQ(icons.live.load(), int(first.rowsOf.size())) << "one icon per owner shown, no copies";
  const int askedFirst = icons.ownAsked.load();
  EXPECT_GE(askedFirst, 1);

  // Endpoints come and go over several cycles; the owner's icon is neither asked for nor
  // made again while rows hold it.
  for (int round = 0; round < 3; ++round) {
    sockets.erase(sockets.begin());
    sockets.push_back(std::make_unique<OwnedUdp>());
    clock.Advance(PhaseHoldMs);
    RefreshNow();
  }
  Shown later = IconsShown();
  ASSERT_EQ(later.ownRowsOf.size(), 1u);
  EXPECT_EQ(later.ownRowsOf.begin()->first, own);
  EXPECT_EQ(icons.ownAsked.load(), askedFirst);
  EXPECT_EQ(icons.live.load(), int(later.rowsOf.size()));

  // Hiding unconnected endpoints deletes every item; the icon goes with its last row.
  uint32_t cycles = app_->engine.cyclesDone.load();
  Command(*app_, IDM_SHOW_UNCONNECTED);
  ASSERT_TRUE(WaitForCycles(cycles + 1, 300000));
  Shown hidden = IconsShown();
  EXPECT_TRUE(hidden.ownRowsOf.empty());
  EXPECT_EQ(icons.live.load(), int(hidden.rowsOf.size())) << "an icon outlived its rows";
}

}  // namespace
}  // namespace wintest
}  // namespace porvane

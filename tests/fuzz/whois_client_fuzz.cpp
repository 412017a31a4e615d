// The whois conversation on arbitrary answers. The input names the host, then, for every
// conversation, its outcome and the answer's pieces as the receives deliver them: a piece
// may be repeated to build answers up to the cap, and may hold NUL bytes, no line feeds,
// or a marker cut at its end.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "whois/whois_client.h"

namespace porvane {
namespace {

constexpr size_t ReceiveChunk = 4096;  // what one receive of the real conversation takes at most

struct Conversation {
  std::string server;
  std::string request;
  std::string answer;  // as the client was handed it
};

// Serves the input as the servers' answers, keeping to the conversation's contract: the
// answer grows one receive at a time and stops at the cap.
class FuzzWhoisNetwork : public WhoisNetwork {
 public:
  explicit FuzzWhoisNetwork(FuzzInput& input) : input_(input) {}

  uint32_t Converse(const char* server, const char* request, std::string& answer) override {
    FUZZ_CHECK(server != nullptr && request != nullptr);
    conversations.push_back({server, request, std::string()});
    // A reset or a time-out before any data is the conversation's error; after some (the
    // time-out below) it only ends the answer.
    const uint8_t how = input_.Byte();
    if (how % 8 == 7) return 10054;  // WSAECONNRESET
    if (how % 8 == 6) return WhoisErrorTimedOut;

    // Up to eight pieces, each received in bites of an input-given size; now and then a
    // piece is repeated up to the cap and beyond.
    const size_t pieces = 1 + input_.Byte() % 8;
    for (size_t p = 0; p < pieces && answer.size() < WhoisAnswerCap; ++p) {
      std::string piece = input_.Bytes(input_.Byte());
      const uint8_t repeat = input_.Byte();
      size_t bite = std::min<size_t>(ReceiveChunk, 1 + input_.Byte() * 17);
      if (piece.empty()) continue;
      const size_t room = WhoisAnswerCap - answer.size();
      std::string arriving;
      if (repeat == 0xFF) {
        // From half the room to past it: slow, so rare.
        const size_t wanted = room / 2 + (room / 2 + 100) * input_.Byte() / 255;
        while (arriving.size() < wanted) arriving += piece;
        bite = std::max<size_t>(bite, 1024);  // a megabyte a byte at a time says nothing more
      } else {
        arriving = piece;
      }
      for (size_t at = 0; at < arriving.size() && answer.size() < WhoisAnswerCap;) {
        const size_t got = std::min({bite, arriving.size() - at, WhoisAnswerCap - answer.size()});
        answer.append(arriving, at, got);
        at += got;
      }
    }
    conversations.back().answer = answer;
    return how % 8 == 5 ? WhoisErrorTimedOut : 0;
  }

  std::vector<Conversation> conversations;

 private:
  FuzzInput& input_;
};

std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string WithoutNul(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\0') out.push_back(c);
  return out;
}

// Every line feed after the first character has a carriage return before it.
bool HasCrLfLineEnds(const std::string& text) {
  for (size_t i = 1; i < text.size(); ++i)
    if (text[i] == '\n' && text[i - 1] != '\r') return false;
  return true;
}

// The shown text is a tail of the answer with carriage returns added before line feeds:
// the client only starts later, it never drops or changes a byte. Walking from the end,
// each byte matches the answer's or is a CR added before a LF.
bool IsAnswerTailWithReturns(const std::string& shown, const std::string& answer) {
  size_t s = shown.size();
  size_t a = answer.size();
  while (s > 0) {
    if (a > 0 && shown[s - 1] == answer[a - 1]) {
      --s;
      --a;
      continue;
    }
    if (shown[s - 1] == '\r' && s < shown.size() && shown[s] == '\n') {
      --s;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace
}  // namespace porvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace porvane;
  FuzzInput input(data, size);
  std::string host = input.Bytes(input.Byte() % 128);
  FuzzWhoisNetwork network(input);
  WhoisOutcome outcome = WhoisLookup(network, host.c_str());

  const std::string hostText(host.c_str());  // the client sees the name up to its first NUL
  const auto& asked = network.conversations;
  FUZZ_CHECK(asked.size() <= static_cast<size_t>(WhoisRequestCap));
  if (!asked.empty()) {
    // The first server is the directory's name for the host's top-level domain.
    std::string upper = Upper(hostText);
    std::string topLevel = upper.substr(upper.rfind('.') + 1);
    FUZZ_CHECK(asked[0].server == topLevel + "." + WhoisDirectorySuffix);
  }
  for (size_t i = 0; i < asked.size(); ++i) {
    const Conversation& c = asked[i];
    FUZZ_CHECK(c.server.size() < WhoisTextCapacity && c.request.size() < WhoisTextCapacity);
    FUZZ_CHECK(!c.server.empty());
    FUZZ_CHECK(c.request.size() >= 2 && c.request.compare(c.request.size() - 2, 2, "\r\n") == 0);
    // One request line: nothing of the host name or an answer adds a line end of its own.
    FUZZ_CHECK(c.request.find_first_of("\r\n") == c.request.size() - 2);
    FUZZ_CHECK(c.answer.size() <= WhoisAnswerCap);
    if (i > 0) {
      // Later servers are the one asked before or a name its answer referred to.
      const std::string before = WithoutNul(asked[i - 1].answer);
      FUZZ_CHECK(c.server == asked[i - 1].server ||
                 before.find("Whois Server: " + c.server) != std::string::npos);
    }
  }
  if (outcome.error != 0) FUZZ_CHECK(!outcome.shown && outcome.text.empty());
  if (outcome.shown) {
    FUZZ_CHECK(outcome.error == 0 && !asked.empty());
    const std::string answer = WithoutNul(asked.back().answer);
    FUZZ_CHECK(!answer.empty());
    FUZZ_CHECK(outcome.text.find('\0') == std::string::npos);
    FUZZ_CHECK(HasCrLfLineEnds(outcome.text));
    FUZZ_CHECK(outcome.text.size() <= 2 * answer.size());
    FUZZ_CHECK(IsAnswerTailWithReturns(outcome.text, answer));
  }
  return 0;
}

#include "whois/whois_client.h"

#include <cstdio>
#include <cstring>

namespace porvane {

// Every top-level domain T has the CNAME "T.whois-servers.net" naming its registry's server.
const char WhoisDirectorySuffix[] = "whois-servers.net";

const char GenericTldTable[GenericTldCount][32] = {"COM", "ORG", "NET", "BIZ", "GOV", "EDU", "INFO"};

namespace {

constexpr char SingleOutMarker[] = "To single out one record";
constexpr char NoMatchMarker[] = "No match";
constexpr char WhoisServerMarker[] = "Whois Server: ";
constexpr char RegistrantMarker[] = "Registrant:\n";

using WorkingText = char[WhoisTextCapacity];

// What snprintf wrote was the whole text: a working text is never sent cut.
bool Fits(int length) { return length >= 0 && static_cast<size_t>(length) < WhoisTextCapacity; }

WhoisOutcome Ended(uint32_t error) {
  WhoisOutcome outcome;
  outcome.error = error;
  return outcome;
}

// The candidate moves one label to the right while two more dots follow it (for other
// top-level domains only while a ":" follows as well, which a name without its port never has).
const char* DomainOf(const char* host, bool generic) {
  const char* candidate = host;
  for (;;) {
    const char* d1 = std::strchr(candidate + 1, '.');
    if (d1 == nullptr) break;
    const char* d2 = std::strchr(d1 + 1, '.');
    if (d2 == nullptr) break;
    if (!generic && std::strchr(d2 + 1, ':') == nullptr) break;
    candidate = d1;
  }
  return *candidate == '.' ? candidate + 1 : candidate;
}

// The output control cannot hold a NUL, and cutting the answer there would lose the rest of
// the record: NUL bytes are dropped, everything else is kept as it came.
void CleanAnswer(std::string& answer) {
  if (answer.size() > WhoisAnswerCap) answer.resize(WhoisAnswerCap);
  size_t kept = 0;
  for (char c : answer) {
    if (c != '\0') answer[kept++] = c;
  }
  answer.resize(kept);
}

// The registrar's server named by a thin record, or empty when the answer is no referral.
std::string ReferredServer(const std::string& answer, const char* domain) {
  std::string record = std::string("Domain Name: ") + domain + "\n";
  size_t at = answer.find(record);
  if (at == std::string::npos) return std::string();
  size_t marker = answer.find(WhoisServerMarker, at);
  if (marker == std::string::npos) return std::string();
  size_t begin = marker + std::strlen(WhoisServerMarker);
  size_t end = answer.find('\n', begin);
  if (end == std::string::npos) end = answer.size();
  while (end > begin && (answer[end - 1] == ' ' || answer[end - 1] == '\t' || answer[end - 1] == '\r')) --end;
  return answer.substr(begin, end - begin);
}

std::string ShownText(const std::string& answer) {
  size_t start = answer.find("domain:");
  if (start == std::string::npos) start = answer.find("Domain ID:");
  if (start == std::string::npos) {
    size_t registrant = answer.find(RegistrantMarker);
    start = registrant == std::string::npos ? 0 : registrant + std::strlen(RegistrantMarker);
  }
  std::string shown;
  shown.reserve(answer.size() - start + answer.size() / 16);
  for (size_t i = start; i < answer.size(); ++i) {
    char c = answer[i];
    if (c == '\n' && !shown.empty() && shown.back() != '\r') shown.push_back('\r');
    shown.push_back(c);
  }
  return shown;
}

WhoisOutcome Shown(const std::string& answer) {
  WhoisOutcome outcome;
  outcome.shown = true;
  outcome.text = ShownText(answer);
  return outcome;
}

}  // namespace

bool IsGenericTld(const char* topLevelDomain) {
  for (const char* entry : GenericTldTable) {
    if (std::strcmp(entry, topLevelDomain) == 0) return true;
  }
  return false;
}

uint32_t WhoisQuery(WhoisNetwork& network, const char* server, const char* request,
                    std::string& answer) {
  std::printf("Connecting to %s...\n", server);
  answer.clear();
  return network.Converse(server, request, answer);
}

WhoisOutcome WhoisLookup(WhoisNetwork& network, const char* hostName) {
  if (hostName == nullptr) return Ended(WhoisErrorHostNotFound);
  WorkingText host;
  size_t length = std::strlen(hostName);
  if (length >= sizeof host) return Ended(WhoisErrorNameTooLong);
  // The name goes into the request line: a control character (a line end above all, which
  // a reverse lookup's answer may hold) would let it say more than one request.
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(hostName[i]);
    if (c < 0x20 || c == 0x7F) return Ended(WhoisErrorHostNotFound);
  }
  std::memcpy(host, hostName, length + 1);
  for (char* c = host; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }

  const char* lastDot = std::strrchr(host, '.');
  if (lastDot == nullptr || lastDot[1] == '\0') return Ended(WhoisErrorHostNotFound);
  const char* topLevel = lastDot + 1;
  bool generic = IsGenericTld(topLevel);
  const char* domain = DomainOf(host, generic);

  WorkingText server;
  WorkingText query;
  if (!Fits(std::snprintf(server, sizeof server, "%s.%s", topLevel, WhoisDirectorySuffix)))
    return Ended(WhoisErrorNameTooLong);
  bool japan = !generic && std::strcmp(topLevel, "JP") == 0;
  if (!Fits(std::snprintf(query, sizeof query, japan ? "%s/e\r\n" : "%s\r\n", domain)))
    return Ended(WhoisErrorNameTooLong);

  std::string answer;
  for (int sent = 1;; ++sent) {
    // Whatever ended the receiving, bytes that arrived are this request's answer.
    uint32_t error = WhoisQuery(network, server, query, answer);
    if (error != 0 && answer.empty()) return Ended(error);
    CleanAnswer(answer);
    if (answer.empty()) return Ended(0);
    // Servers that keep listing matches, or refer to one another, end here.
    bool mayAskAgain = sent < WhoisRequestCap;

    if (answer.find(SingleOutMarker) != std::string::npos) {
      if (!mayAskAgain) break;
      if (!Fits(std::snprintf(query, sizeof query, "=%s\r\n", domain)))
        return Ended(WhoisErrorNameTooLong);
      continue;
    }
    if (answer.find(NoMatchMarker) != std::string::npos) {
      std::printf("No whois information found.\n\n");
      break;
    }
    std::string referred = ReferredServer(answer, domain);
    if (referred.empty() || !mayAskAgain) break;
    if (referred.size() >= sizeof server) return Ended(WhoisErrorNameTooLong);
    std::memcpy(server, referred.c_str(), referred.size() + 1);
    if (!Fits(std::snprintf(query, sizeof query, "%s\r\n", domain)))
      return Ended(WhoisErrorNameTooLong);
  }
  return Shown(answer);
}

}  // namespace porvane

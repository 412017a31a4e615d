// The settings decoder on arbitrary stored values: the input's first byte says whether the
// value is laid over the defaults or over a record read before, the rest is the value.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shell/settings.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace porvane;
  FuzzInput input(data, size);
  const uint8_t how = input.Byte();
  ListFontRecord systemFont;
  std::memset(&systemFont, how, sizeof systemFont);
  Settings settings = DefaultSettings((how & 1) != 0, systemFont);
  if ((how & 2) != 0) {
    // A record read before, with whatever a value can put in it.
    std::vector<uint8_t> junk(SettingsRecordSize, static_cast<uint8_t>(how ^ 0xFF));
    DecodeSettings(junk.data(), junk.size(), settings);
  }
  const std::string value = input.Rest();
  Settings before = settings;
  const std::vector<uint8_t> beforeBytes = EncodeSettings(before);

  // Exactly the value's bytes, so that a read past its end is one past the allocation.
  std::vector<uint8_t> stored(value.begin(), value.end());
  DecodeSettings(stored.empty() ? nullptr : stored.data(), stored.size(), settings);
  std::vector<uint8_t> afterBytes = EncodeSettings(settings);
  FUZZ_CHECK(afterBytes.size() == SettingsRecordSize);

  if (stored.empty() || stored.size() > SettingsRecordSize) {
    FUZZ_CHECK(afterBytes == beforeBytes);  // the record stays as it was
    return 0;
  }
  // The value's bytes replace the record's from the start and the rest stay (the record's
  // size is always stored as 120). Mending nonsense is MakeSettingsUsable's, after this.
  for (size_t i = 4; i < SettingsRecordSize; ++i) {
    const uint8_t expected = i < stored.size() ? stored[i] : beforeBytes[i];
    FUZZ_CHECK(afterBytes[i] == expected);
  }
  // Decoding what was encoded changes nothing.
  Settings again = settings;
  DecodeSettings(afterBytes.data(), afterBytes.size(), again);
  FUZZ_CHECK(EncodeSettings(again) == afterBytes);
  return 0;
}

// Fuzzes what a station's bytes reach before any key is agreed or after a record is opened: the
// frame reader, option sections, error bodies, chunk joining and the station hello parser.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "datahost/protocol/frame.h"
#include "datahost/protocol/handshake.h"
#include "datahost/protocol/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dhproto;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // A stream of frames, split as the session splits opened payloads, then joined.
  StringSource source(input);
  BufferedReader reader(source, 64);
  std::vector<Frame> frames;
  while (frames.size() < 64) {
    auto wire = ReadWireFrame(reader);
    if (!wire) break;
    if (wire->Payload.size() < wire->OptionLength) continue;
    Frame f;
    f.Type = wire->Type;
    f.Flags = wire->Flags;
    f.Sequence = wire->Sequence;
    f.Options =
        DecodeOptionSection(std::string_view(wire->Payload).substr(0, wire->OptionLength)).value_or(OptionTable{});
    f.Body = wire->Payload.substr(wire->OptionLength);
    frames.push_back(std::move(f));
  }
  if (auto joined = Reassemble(frames)) {
    size_t total = 0;
    for (const Frame& f : frames) total += f.Body.size();
    if (joined->size() != total) __builtin_trap();
  }

  // The same bytes as the bodies that the session and the handshake read.
  (void)ParseServerHello(input);
  (void)ParseErrorBody(input);
  (void)DecodeOptionSection(input);
  (void)parseOffset(input);

  Reader r(input);
  while (!r.Done()) {
    auto tag = r.Field();
    if (!tag || !r.Skip(tag->wire)) break;
  }

  // What is written reads back.
  if (auto hello = ParseServerHello(input)) {
    if (hello->PublicKey.size() != 32 || hello->Random.empty() || hello->Payload != input) __builtin_trap();
  }
  auto options = DecodeOptionSection(input);
  if (!options) return 0;
  auto again = DecodeOptionSection(EncodeInvokeSection("/dh/k", *options));
  if (!again || *again != *options) __builtin_trap();
  return 0;
}

/*
 * Walks a snapshot body field by field with forEachField, copies each listed varint into a
 * Snapshot whose other members keep their defaults, and checks the time once the whole body is
 * read.
 */
#include "datahost/protocol/snapshot.h"

#include "datahost/protocol/decoding.h"

namespace dhproto {

Result<Snapshot> DecodeSnapshotResponse(std::string_view body) {
  Snapshot s;
  // Only varints are listed; a listed number in another form is skipped like an unlisted one.
  TR_TRY(forEachField(
      body,
      [&s](const FieldTag& tag, Reader& r) -> Result<bool> {
        if (tag.wire != WireVarint) return false;
        const uint64_t v = TR_TRY(r.Varint());
        // A field number seen twice keeps its last value, since each case overwrites the member.
        switch (tag.number) {
          case 1: s.Time = v; break;
          case 2: s.Open = readSigned(v); break;
          case 3: s.Now = readSigned(v); break;
          case 4: s.High = readSigned(v); break;
          case 5: s.Low = readSigned(v); break;
          case 6: s.Volume = v; break;
          case 7: s.Money = readSigned(v); break;
          case 12: s.Status = readSigned(v); break;
          case 14:
            s.Scale = lowUint32(v);
            // Set apart from the value so an explicit 0, as in the bytes 70 00, still reads as
            // present.
            s.HasScale = true;
            break;
          case 32: s.UpLimit = readSigned(v); break;
          case 33: s.DownLimit = readSigned(v); break;
          case 34: s.PrevClose = readSigned(v); break;
          case 66:
            s.UpAll = lowUint32(v);
            s.HasUpAll = true;
            break;
          case 67:
            s.DownAll = lowUint32(v);
            s.HasDownAll = true;
            break;
          default: break;  // an unlisted varint: read and dropped, as a skip would
        }
        return true;
      },
      "snapshot field %d: %w"));
  // Runs after the loop, so an empty body checks a Time of 0.
  TR_TRY(checkInstant("snapshot time", s.Time));
  return s;
}

}  // namespace dhproto

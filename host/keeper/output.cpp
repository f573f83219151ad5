/*
 * Renders the timeline up to a given time piece by piece through one fixed buffer, so a long
 * stretch needs none of its full length.
 */
#include "host/keeper/output.h"

#include <algorithm>

namespace host::sound {
namespace {

constexpr size_t kChunk = 16384;

}  // namespace

void render_pieces(KeeperParts& parts, uint64_t t,
                   const std::function<void(const int16_t* samples, size_t n)>& take) {
  const uint64_t piece = parts.renderer.clocks_at(kChunk);
  int16_t chunk[kChunk];
  // Runs at least once, so samples rendered earlier but still unread are taken even when t adds
  // nothing.
  for (uint64_t at = parts.renderer.rendered_clocks();;) {
    at = std::min(t, at + piece);
    parts.renderer.render_until(parts.timeline, at);
    for (size_t got; (got = parts.renderer.read(chunk, kChunk)) > 0;) take(chunk, got);
    if (at >= t) break;
  }
  parts.timeline.discard_before(t);
}

}  // namespace host::sound

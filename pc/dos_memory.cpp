// DOS: memory blocks (functions 48h, 49h, 4Ah) over the arena. Each block is preceded by its
// one-paragraph control block, so a block of n paragraphs at S is followed by the next at S+n+1.
#include <algorithm>

#include "pc/dos.h"
#include "pc/machine.h"

namespace pc {

namespace {

void fail(Regs& r, uint16_t error) {
  r.ax.x = error;
  r.carry = true;
}

uint16_t largest_free(const std::vector<MemoryBlock>& arena) {
  uint16_t largest = 0;
  for (const MemoryBlock& b : arena)
    if (!b.owned) largest = std::max(largest, b.paragraphs);
  return largest;
}

std::vector<MemoryBlock>::iterator owned_block(std::vector<MemoryBlock>& arena, uint16_t segment) {
  return std::find_if(arena.begin(), arena.end(), [segment](const MemoryBlock& b) {
    return b.owned && b.segment == segment;
  });
}

// Free neighbours become one block, their control blocks with them.
void merge_free(std::vector<MemoryBlock>& arena) {
  for (size_t i = 0; i + 1 < arena.size();) {
    if (!arena[i].owned && !arena[i + 1].owned) {
      arena[i].paragraphs = static_cast<uint16_t>(arena[i].paragraphs + 1 + arena[i + 1].paragraphs);
      arena.erase(arena.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
      ++i;
    }
  }
}

// Splits off what lies beyond `keep` paragraphs of the block at `i` as a free block.
void split(std::vector<MemoryBlock>& arena, size_t i, uint16_t keep) {
  MemoryBlock& b = arena[i];
  if (b.paragraphs <= keep) return;
  uint16_t rest = static_cast<uint16_t>(b.paragraphs - keep - 1);  // one goes to the control block
  MemoryBlock tail{static_cast<uint16_t>(b.segment + keep + 1), rest, false};
  b.paragraphs = keep;
  arena.insert(arena.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
  merge_free(arena);
}

}  // namespace

// 48h: BX paragraphs, first fit. Answers AX = segment, or error 8 with the largest free size in BX.
void Dos::allocate(Regs& r) {
  uint16_t wanted = r.bx.x;
  for (size_t i = 0; i < arena.size(); ++i) {
    if (arena[i].owned || arena[i].paragraphs < wanted) continue;
    arena[i].owned = true;
    split(arena, i, wanted);
    r.ax.x = arena[i].segment;
    return;
  }
  r.bx.x = largest_free(arena);
  fail(r, dos_error::kNotEnoughMemory);
}

// 49h: the block at ES goes back.
void Dos::free_block(Regs& r) {
  auto it = owned_block(arena, r.es);
  if (it == arena.end()) return fail(r, dos_error::kInvalidBlock);
  it->owned = false;
  merge_free(arena);
}

// 4Ah: the block at ES to BX paragraphs. Growing takes from a free block that follows; when that
// is not enough, error 8 with the most the block could hold in BX.
void Dos::resize(Regs& r) {
  auto it = owned_block(arena, r.es);
  if (it == arena.end()) return fail(r, dos_error::kInvalidBlock);
  size_t i = static_cast<size_t>(it - arena.begin());
  uint16_t wanted = r.bx.x;
  if (wanted <= arena[i].paragraphs) {
    split(arena, i, wanted);
    return;
  }
  uint32_t most = arena[i].paragraphs;
  bool free_after = i + 1 < arena.size() && !arena[i + 1].owned;
  if (free_after) most += 1u + arena[i + 1].paragraphs;
  if (wanted > most) {
    r.bx.x = static_cast<uint16_t>(std::min<uint32_t>(most, 0xFFFF));
    return fail(r, dos_error::kNotEnoughMemory);
  }
  arena[i].paragraphs = static_cast<uint16_t>(most);
  arena.erase(arena.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  split(arena, i, wanted);
}

}  // namespace pc

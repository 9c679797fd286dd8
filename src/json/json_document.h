// The blocks of a parsed document. Internal to src/json.
//
// A document is a chain of blocks. The first starts with a DocumentHead:
// the chain, the length of the text it was parsed from less what decoding
// its escapes saved for good (the writers' guess
// at the length of its compact text) and the header of the root container,
// at a fixed place so that the root value finds the chain from the header
// it points at. Records, strings and container headers follow, packed.
#pragma once

#include <cstddef>
#include <new>

#include "json/json.h"

namespace host::json::detail {

struct Block {
  Block* next;
  std::size_t size;  // of the whole block, this header included
};

struct DocumentHead {
  Block block;
  std::size_t text_size;
  union Root {
    JsonArray array;
    JsonMap object;
    Root() noexcept {}
    ~Root() {}
  } root;
};
static_assert(sizeof(JsonArray) == sizeof(JsonMap));

inline DocumentHead* head_of(const void* root_header) noexcept {
  return reinterpret_cast<DocumentHead*>(const_cast<char*>(static_cast<const char*>(root_header)) -
                                         offsetof(DocumentHead, root));
}

inline void free_blocks(Block* block) noexcept {
  while (block != nullptr) {
    Block* next = block->next;
    ::operator delete(block);
    block = next;
  }
}

}  // namespace host::json::detail

// Runs the host's round trip on one corpus file a given number of times and
// nothing else, for counting what one round trip executes: run it under
// valgrind --tool=callgrind with N + 1 and with 1 rounds, and divide the
// difference by N. The counts do not depend on how busy the machine is,
// which wall-clock figures here do.
//
//   json_roundtrip_count FILE ROUNDS     e.g. objects_500k 11
#include <charconv>
#include <cstdio>
#include <string_view>

#include "corpus.h"
#include "peers.h"

int main(int argc, char** argv) {
  unsigned rounds = 0;
  const std::string_view count = argc == 3 ? argv[2] : "";
  if (argc != 3 || std::from_chars(count.data(), count.data() + count.size(), rounds).ec != std::errc()) {
    std::fprintf(stderr, "usage: json_roundtrip_count FILE ROUNDS\n");
    return 2;
  }
  for (const bench::CorpusFile& file : bench::make_corpus()) {
    if (file.name != argv[1]) continue;
    std::size_t written = 0;
    for (unsigned i = 0; i < rounds; ++i) written += bench::roundtrip_host(file.bytes()).size();
    std::printf("%s: %u round trips, %zu bytes written\n", argv[1], rounds, written);
    return written == 0 && rounds != 0 ? 1 : 0;
  }
  std::fprintf(stderr, "no corpus file %s\n", argv[1]);
  return 2;
}
